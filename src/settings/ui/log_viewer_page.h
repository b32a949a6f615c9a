#pragma once

#include "settings/log_entries.h"

#include <QFrame>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;
class QPushButton;

// One entry's card: the level symbol and the time, then the message.
class LogEntryTile : public QFrame {
    Q_OBJECT
public:
    explicit LogEntryTile(const LogEntry &entry, QWidget *parent = nullptr);
    static QString levelIcon(const QString &level);
};

// "系统日志": logs/app.log read backwards in chunks, newest first, filtered by level.
class LogViewerPage : public QWidget {
    Q_OBJECT
public:
    // The log file the page reads (the program's app.log unless a test gives another).
    explicit LogViewerPage(QString path = QString(), QWidget *parent = nullptr);

    void loadMoreLogEntries();
    const QList<LogEntry> &entries() const { return m_entries; }
    bool hasMore() const { return m_more; }
    bool loading() const { return m_loading; }
    // "ALL", "INFO", "ERROR" or "WARN".
    void setFilter(const QString &chip);
    const QSet<QString> &filter() const { return m_filter; }
    // The entries shown now (those whose level is in the filter).
    QList<LogEntry> shownEntries() const;
    QList<QPushButton *> chips() const { return m_chips; }
    bool showsEmptyState() const;

private:
    void rebuild();
    void append(const QList<LogEntry> &entries);
    void onScroll();

    QString m_path;
    QList<LogEntry> m_entries;
    qint64 m_nextEnd = -1; // where the next older chunk ends; -1 before the first
    bool m_loading = false;
    bool m_more = true;
    QSet<QString> m_filter;
    QList<QPushButton *> m_chips;
    QScrollArea *m_scroll;
    QWidget *m_body;
    QVBoxLayout *m_list;
    QWidget *m_empty = nullptr;
};
