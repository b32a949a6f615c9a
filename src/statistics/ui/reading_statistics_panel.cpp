/*
 * Shows one book's reading speed, today's time, total time and a chart of the last seven days. The
 * constructor lays out the widgets, fills them once without totals and then subscribes to the
 * book's reading totals; every update goes through showData. The totals supply the title, speed
 * and total time, while the days are read again from the database on each call, so both parts move
 * together.
 */
#include "statistics/ui/reading_statistics_panel.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "statistics/statistics_format.h"
#include "statistics/ui/reading_time_chart.h"
#include "statistics/ui/statistics_widgets.h"
#include "theme/kit_theme.h"
#include "view/widgets/page_scaffold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// The layout must be complete before the first showData, which writes to the title, the tiles and
// the chart.
ReadingStatisticsPanel::ReadingStatisticsPanel(const QString &bookId, QWidget *parent) : ReaderPanel(parent), m_bookId(bookId)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    auto *heading = new QLabel(tr->keyText("statistics"));
    QFont hf = heading->font();
    hf.setPixelSize(18);
    hf.setWeight(QFont::Bold);
    heading->setFont(hf);
    column->addWidget(heading);
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QPalette muted = m_title->palette();
    muted.setColor(QPalette::WindowText, currentAppTheme().colors.mutedForeground);
    m_title->setPalette(muted);
    column->addWidget(m_title);

    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(20);
    m_speed = new QuantityTile(tr->keyText("statistics_card_reading_speed"));
    m_today = new QuantityTile(tr->keyText("reading_stats_time") + pairedText(" · 今日", " · Today"));
    m_total = new QuantityTile(tr->keyText("statistics_rank_total_reading"));
    tiles->addWidget(m_speed);
    tiles->addWidget(m_today);
    tiles->addWidget(m_total);
    tiles->addStretch();
    column->addLayout(tiles);

    auto *days = new QLabel(pairedText("最近 7 天", "Last 7 Days"));
    // A size of -1 leaves the point size at the default, so only the weight is changed.
    days->setFont(QFont(days->font().family(), -1, QFont::DemiBold));
    column->addWidget(days);
    m_chart = new ReadingTimeChart;
    column->addWidget(m_chart);
    column->addStretch();

    // Gives the panel a defined state before the first totals arrive, and it is what remains if
    // there is no record store to watch. The daily figures are already read at this point, as they
    // do not depend on the totals.
    showData(std::nullopt);
    if (auto *dao = ServiceLocator::instance().tryGet<ReadRecordDao>()) {
        // The callback uses this panel, so the subscription is kept in a member to tie its life to
        // the panel's. An error in the stream is only logged, and the figures on screen stay as
        // they are.
        m_subscription = dao->watchBookReadTotals(bookId).listen(
            [this](const std::optional<BookReadTotals> &t) { showData(t); },
            [](const std::exception_ptr &e) {
                classLogger<ReadingStatisticsPanel>().error(QStringLiteral("watch reading totals error"), e);
            });
    }
}

std::optional<double> ReadingStatisticsPanel::maxWidth(const QWidget *context) const
{
    // The flag tells the sizing function whether the panel is docked at the bottom.
    return readerFirstPanelSize(context, dockSide(context) == MenuViewLayoutDirection::bottom);
}

// Redraws everything from the given totals. Without totals the title is empty and the speed and
// total time are zero, but the days are still read.
void ReadingStatisticsPanel::showData(const std::optional<BookReadTotals> &totals)
{
    m_totals = totals;
    const std::shared_ptr<const Translations> tr = currentTranslations();
    m_title->setText(totals ? totals->book.title : QString());
    // Seven rows of one book: small enough to read here whenever the totals move.
    m_days.clear();
    // The list was emptied before this, so a missing database or a failed query leaves no days,
    // and not those of the previous update. The date is taken on each call, so the window moves on
    // when an update comes after midnight.
    if (AppDatabase *db = ServiceLocator::instance().tryGet<AppDatabase>()) {
        try {
            m_days = lastSevenDays(*db, m_bookId, QDate::currentDate());
        } catch (const std::exception &e) {
            classLogger<ReadingStatisticsPanel>().error(QStringLiteral("load the last days error"), e);
        }
    }
    const qint64 speed = totals ? wordsPerMinute(totals->wordCount, totals->readSeconds) : 0;
    m_speed->setQuantity(speedQuantity(speed));
    // The last point of the series is taken as today. The test for an empty list is required, as
    // last() must not be called on one.
    m_today->setQuantity(formatDuration(m_days.isEmpty() ? 0 : m_days.last().readSeconds));
    m_total->setQuantity(formatDuration(totals ? totals->readSeconds : 0));
    // The final argument asks for weekday names under the bars; the week range makes the tooltips
    // show full dates.
    m_chart->setSeries(DateRange::week, m_days, true);
}

void openReadingStatisticsPanel(const QString &bookId)
{
    // Without a reader page nothing would take the panel.
    if (!ReaderPanelHost::registered())
        return;
    // The panel is created only after the host is known to exist, so no panel is left without an
    // owner.
    showReaderPanel(ReaderPanelRequest { new ReadingStatisticsPanel(bookId) });
}
