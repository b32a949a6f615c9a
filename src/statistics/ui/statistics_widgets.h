#pragma once

#include "data/database/stream.h"
#include "statistics/statistics_format.h"

#include <QFrame>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QLabel;
class QVBoxLayout;

// Calls reload at once and again, coalesced, after every committed write to the reading
// records, books or notes, and whenever the private-book lock hides or shows private books.
class StatisticsChangeWatch : public QObject {
    Q_OBJECT
public:
    StatisticsChangeWatch(QObject *parent, std::function<void()> reload);
    // A read whose generation is no longer current was overtaken and is dropped.
    quint64 nextGeneration() { return ++m_generation; }
    bool isCurrent(quint64 generation) const { return generation == m_generation; }
    // The read of that generation is shown.
    void markShown(quint64 generation) { m_shown = generation; }
    // Nothing waits to be read and the newest read is shown (or failed).
    bool settled() const { return !m_timer.isActive() && m_shown == m_generation; }

private:
    std::function<void()> m_reload;
    Subscription m_subscription;
    QTimer m_timer;
    quint64 m_generation = 0;
    quint64 m_shown = 0;
};

// The scrolling column of a statistics page under its header: added to root, returned.
QVBoxLayout *addScrollingColumn(QVBoxLayout *root);

// A rounded card with a title (none when empty) over its content.
class StatisticsCard : public QFrame {
    Q_OBJECT
public:
    explicit StatisticsCard(const QString &title, QWidget *parent = nullptr);
    QVBoxLayout *body() const { return m_body; }
    // Widgets at the right end of the title row.
    void addTitleWidget(QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_body;
    class QHBoxLayout *m_titleRow;
};

// A muted caption over a quantity set as rich text.
class QuantityTile : public QWidget {
    Q_OBJECT
public:
    explicit QuantityTile(const QString &caption, QWidget *parent = nullptr);
    void setQuantity(const FormattedQuantity &quantity);
    const FormattedQuantity &quantity() const { return m_quantity; }
    QLabel *valueLabel() const { return m_value; }

private:
    QLabel *m_value;
    FormattedQuantity m_quantity;
};

// A count with its plural unit word ("3 本" / "3 books").
FormattedQuantity countQuantity(qint64 count, const char *pluralUnitKey);
// Words a minute: "300字/分钟" / "300 words/min".
FormattedQuantity speedQuantity(qint64 wordsPerMinute);
