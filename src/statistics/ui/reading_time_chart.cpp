/*
 * Draws reading time as a bar chart, or a plain message when there is nothing to draw. setSeries
 * is the entry point: it keeps the range and the points for later tooltips, then builds a new
 * chart and puts it in place of the old one. The two free functions turn a point into its axis
 * label and its tooltip, so both follow the same range. Bar, label and point share one index,
 * which is how a hovered bar finds its text.
 */
#include "statistics/ui/reading_time_chart.h"

#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "statistics/statistics_format.h"
#include "theme/kit_theme.h"

#include <QCursor>
#include <QLabel>
#include <QStackedLayout>
#include <QToolTip>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QValueAxis>

#include <algorithm>

// The label names just the part of the date that differs between neighbouring bars: the month
// within a year, the year over all time, and otherwise the day of the month.
QString readingChartLabel(DateRange range, const QDate &start, bool weekDays)
{
    // Qt numbers the days from 1 for Monday to 7 for Sunday, so the translated list has to begin
    // with Monday: a Thursday gives 4 and reads entry 3.
    if (weekDays)
        return currentTranslations()->keyList("statistics_chart_week_days").value(start.dayOfWeek() - 1);
    switch (range) {
    case DateRange::year: return QString::number(start.month());
    case DateRange::all: return QString::number(start.year());
    default: return QString::number(start.day());
    }
}

// The date is as exact as one bar: year and month in the year range, the year alone over all time,
// and the full date otherwise. The reading time follows on a second line.
QString readingChartTooltip(DateRange range, const SeriesPoint &point)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    const QDate d = point.start;
    QString date;
    if (range == DateRange::year)
        date = tr->keyText("statistics_chart_tooltip_format_month", { { "year", d.year() }, { "month", d.month() } });
    else if (range == DateRange::all)
        date = tr->keyText("statistics_chart_tooltip_format_year", { { "year", d.year() } });
    else
        date = tr->keyText("statistics_chart_tooltip_format", { { "year", d.year() }, { "month", d.month() }, { "day", d.day() } });
    return date + QStringLiteral("\n") + tr->keyText("statistics_chart_reading_time") + pairedText("：", ": ")
        + formatDurationText(point.readSeconds, true);
}

// Both pages have the same minimum height, so switching between chart and message does not make
// the surroundings jump. The message is in front until setSeries brings some reading time.
ReadingTimeChart::ReadingTimeChart(QWidget *parent) : QWidget(parent)
{
    m_stack = new QStackedLayout(this);
    m_view = new QChartView;
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setMinimumHeight(220);
    m_noData = new QLabel(currentTranslations()->keyText("statistics_chart_no_data"));
    m_noData->setObjectName(QStringLiteral("chartNoData"));
    m_noData->setAlignment(Qt::AlignCenter);
    m_noData->setMinimumHeight(220);
    m_stack->addWidget(m_view);
    m_stack->addWidget(m_noData);
    m_stack->setCurrentWidget(m_noData);
}

bool ReadingTimeChart::showsNoData() const { return m_stack->currentWidget() == m_noData; }

// An index outside the current series gives an empty text, so the caller need not check it.
QString ReadingTimeChart::tooltipAt(int index) const
{
    if (index < 0 || index >= m_series.size())
        return QString();
    return readingChartTooltip(m_range, m_series[index]);
}

// The range and series are stored before the early return, so tooltipAt matches the newest data
// even when no chart is built for it.
void ReadingTimeChart::setSeries(DateRange range, const QList<SeriesPoint> &series, bool weekDays)
{
    m_range = range;
    m_series = series;
    m_labels.clear();
    // An empty series and one with only zeros are treated alike: both show the message instead of
    // bare axes.
    const bool any = std::any_of(series.begin(), series.end(), [](const SeriesPoint &p) { return p.readSeconds > 0; });
    if (!any) {
        m_stack->setCurrentWidget(m_noData);
        return;
    }
    const AppTheme &theme = currentAppTheme();
    auto *set = new QBarSet(currentTranslations()->keyText("statistics_chart_reading_time"));
    set->setColor(theme.colors.primary);
    set->setBorderColor(theme.colors.primary);
    double most = 0;
    for (const SeriesPoint &p : series) {
        // Minutes stay fractional, so 90 seconds give a bar of 1.5 and short readings remain
        // visible. Points without reading add a zero bar, which keeps the bar index equal to the
        // series index.
        const double minutes = double(p.readSeconds) / 60.0;
        *set << minutes;
        most = std::max(most, minutes);
        m_labels << readingChartLabel(range, p.start, weekDays);
    }
    // The set passes to the bar series and then to the chart, so this connection ends when the
    // chart is deleted.
    connect(set, &QBarSet::hovered, this, [this](bool status, int index) {
        if (status)
            QToolTip::showText(QCursor::pos(), tooltipAt(index), this);
        else
            QToolTip::hideText();
    });
    auto *bars = new QBarSeries;
    bars->append(set);
    bars->setBarWidth(0.6);

    auto *chart = new QChart;
    chart->addSeries(bars);
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    // Up to a dozen bars carry a label each; a month's days are labelled every fifth day.
    QAbstractAxis *x = nullptr;
    if (m_labels.size() <= 12) {
        auto *categories = new QBarCategoryAxis;
        categories->append(m_labels);
        x = categories;
    } else {
        auto *sparse = new QCategoryAxis;
        sparse->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        // Each bar is centred on its index, so half a unit is added on both sides to hold the
        // first and last bar in full: 31 days run from -0.5 to 30.5.
        sparse->setRange(-0.5, m_labels.size() - 0.5);
        // Indexes 0, 4, 9, 14 and so on get a label, which for a month that starts on its first
        // day are the days 1, 5, 10, 15.
        for (int i = 0; i < m_labels.size(); ++i)
            if (i == 0 || (i + 1) % 5 == 0)
                sparse->append(m_labels[i], i);
        x = sparse;
    }
    x->setGridLineVisible(false);
    x->setLabelsColor(theme.colors.mutedForeground);
    auto *y = new QValueAxis;
    // Leaves 15% of space above the highest bar, so a highest value of 40 asks for 46. The lower
    // limit of 1 keeps the axis from shrinking to almost nothing when only seconds were read.
    y->setRange(0, std::max(1.0, most * 1.15));
    y->applyNiceNumbers();
    // Chosen after the rounding above, since that can change the maximum. On a short axis the
    // ticks may fall between whole minutes, and without a decimal some would show the same number.
    y->setLabelFormat(y->max() < 5 ? QStringLiteral("%.1f") : QStringLiteral("%.0f"));
    y->setTitleText(currentTranslations()->keyText("unit_minutes_short"));
    y->setLabelsColor(theme.colors.mutedForeground);
    y->setTitleBrush(theme.colors.mutedForeground);
    y->setGridLineColor(theme.colors.border);
    // The axes have to belong to the chart before the series can be attached to them, and the
    // series was added further up for the same reason.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    bars->attachAxis(x);
    bars->attachAxis(y);

    QChart *old = m_view->chart();
    m_view->setChart(chart);
    // The view owned the old chart only until setChart; it is ours to delete now.
    if (old && old != chart)
        old->deleteLater();
    // The chart page comes forward only once the new chart is in the view, so bars from an earlier
    // series are not brought back.
    m_stack->setCurrentWidget(m_view);
}
