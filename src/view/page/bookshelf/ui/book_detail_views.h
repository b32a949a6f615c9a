#pragma once

#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/stream.h"
#include "statistics/statistics_format.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QVBoxLayout;

// The "Info" sheet of one book, following its row, tag links and tags while it is open.
class BookInfoSheet : public QWidget {
    Q_OBJECT
public:
    explicit BookInfoSheet(const QString &bookId, QWidget *parent = nullptr);
    ~BookInfoSheet() override;

    const std::optional<BookDetail> &detail() const { return m_detail; }
    // Every text the sheet shows now, top to bottom (empty before the first delivery and after
    // a deletion).
    QStringList shownTexts() const;

private:
    void show(const std::optional<BookDetail> &detail);

    QString m_bookId;
    std::optional<BookDetail> m_detail;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_layout = nullptr;
    Subscription m_subscription;
};

// The summary card of one book: cover, title, author, description, four totals, progress,
// status and "Continue Reading". Rebuilt by its owner with new totals.
class BookReadingCard : public QWidget {
    Q_OBJECT
public:
    struct Options {
        BookReadTotals total;
        bool loading = false;
        int notesCount = 0;
        // Instead of opening the book.
        std::function<void()> onContinue;
    };
    explicit BookReadingCard(Options options, QWidget *parent = nullptr);
    QStringList shownTexts() const;
    QWidget *continueButton() const { return m_continue; }

private:
    Options m_options;
    QWidget *m_continue = nullptr;
    QList<QLabel *> m_muted;
    std::vector<std::pair<QLabel *, FormattedQuantity>> m_values;
};
