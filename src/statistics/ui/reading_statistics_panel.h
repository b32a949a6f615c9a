#pragma once

#include "data/database/dao/notes_dao.h"
#include "data/database/stream.h"
#include "statistics/statistics_queries.h"
#include "view/page/reader/ui/reader_panel_host.h"

#include <optional>

class QLabel;
class QuantityTile;
class ReadingTimeChart;

// The reader's statistics of the open book: its reading speed, today's time and the last seven
// days, kept live from the book's reading totals.
class ReadingStatisticsPanel : public ReaderPanel {
    Q_OBJECT
public:
    explicit ReadingStatisticsPanel(const QString &bookId, QWidget *parent = nullptr);
    std::optional<double> maxWidth(const QWidget *context) const override;

    const std::optional<BookReadTotals> &totals() const { return m_totals; }
    const QList<SeriesPoint> &lastDays() const { return m_days; }
    QuantityTile *speedTile() const { return m_speed; }
    QuantityTile *todayTile() const { return m_today; }
    ReadingTimeChart *chart() const { return m_chart; }

private:
    void showData(const std::optional<BookReadTotals> &totals);

    QString m_bookId;
    Subscription m_subscription;
    std::optional<BookReadTotals> m_totals;
    QList<SeriesPoint> m_days;
    QLabel *m_title;
    QuantityTile *m_speed;
    QuantityTile *m_today;
    QuantityTile *m_total;
    ReadingTimeChart *m_chart;
};

// Opens the panel of the book over the reader page through the panel host.
void openReadingStatisticsPanel(const QString &bookId);
