#pragma once

#include "app/core/app_enums.h"
#include "statistics/statistics_queries.h"

#include <QList>
#include <QString>
#include <QWidget>

class QChartView;
class QLabel;
class QStackedLayout;

// The label under a bar and its tooltip's date: week days for a week (or any run of days that
// should read as week days), day numbers for a month, month numbers for a year, years for all.
QString readingChartLabel(DateRange range, const QDate &start, bool weekDays);
QString readingChartTooltip(DateRange range, const SeriesPoint &point);

// Bars of reading time in minutes, with a tooltip per bar; "no data" in place of the chart when
// no bar has any time.
class ReadingTimeChart : public QWidget {
    Q_OBJECT
public:
    explicit ReadingTimeChart(QWidget *parent = nullptr);
    // weekDays labels the bars by week day (the week range, the reader's last seven days).
    void setSeries(DateRange range, const QList<SeriesPoint> &series, bool weekDays);
    bool showsNoData() const;
    QStringList labels() const { return m_labels; }
    // The tooltip of a bar, as hovering shows it.
    QString tooltipAt(int index) const;

private:
    QStackedLayout *m_stack;
    QChartView *m_view;
    QLabel *m_noData;
    DateRange m_range = DateRange::week;
    QList<SeriesPoint> m_series;
    QStringList m_labels;
};
