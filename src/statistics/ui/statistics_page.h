#pragma once

#include "app/core/app_enums.h"
#include "statistics/statistics_queries.h"

#include <QList>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QuantityTile;
class ReadingTimeChart;
class StatisticsChangeWatch;

// The statistics page: a range from day to all, all books or one, the cards, the reading-time
// trend, the ranking and the reset. Figures are read on a worker.
class StatisticsPage : public QWidget {
    Q_OBJECT
public:
    explicit StatisticsPage(QWidget *parent = nullptr);

    DateRange range() const { return m_range; }
    void setRange(DateRange range);
    const std::optional<BookEntry> &book() const { return m_book; }
    // None: all books.
    void setBook(const std::optional<BookEntry> &book);
    // The last figures shown; none before the first read lands.
    const std::optional<StatisticsData> &data() const { return m_data; }
    ReadingTimeChart *chart() const { return m_chart; }
    QPushButton *resetButton() const { return m_reset; }
    QPushButton *bookButton() const { return m_bookButton; }
    // The titles the ranking shows, in order.
    QStringList rankingTitles() const;
    // The picker of the book the page narrows to.
    void openBookPicker();
    // The destructive confirmation, then the reset of the chosen book or all books.
    void confirmReset();

    // No read is pending and the newest one is shown.
    bool settled() const;

Q_SIGNALS:
    void dataChanged();

private:
    void reload();
    void showData(const StatisticsData &data);
    void rebuildRanking();
    void markRange();

    DateRange m_range;
    std::optional<BookEntry> m_book;
    std::optional<StatisticsData> m_data;
    StatisticsChangeWatch *m_watch;
    QButtonGroup *m_ranges;
    QPushButton *m_bookButton;
    QPushButton *m_reset;
    QList<QuantityTile *> m_tiles;
    ReadingTimeChart *m_chart;
    QVBoxLayout *m_ranking;
};
