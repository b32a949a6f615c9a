/*
 * Builds the statistics page and keeps its figures in step with the chosen range, the chosen book
 * and the database. A change of range or book is stored in a member and ends in reload(), which
 * fills a query, reads on a worker and takes a generation number from m_watch. A result that is
 * still current goes to showData(), which fills the tiles, the chart and the ranking and then
 * emits dataChanged. m_watch also calls reload() by itself when watched tables or the private-book
 * lock change.
 */
#include "statistics/ui/statistics_page.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/private_books.h"
#include "statistics/statistics_settings.h"
#include "statistics/ui/book_picker_dialog.h"
#include "statistics/ui/reading_time_chart.h"
#include "statistics/ui/statistics_widgets.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/page_header.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

Logger &log() { return classLogger<StatisticsPage>(); }

// Entries past this count stay in m_data but get no row.
constexpr int kRankingRows = 10;

struct RangeChoice {
    DateRange range;
    PairedText label;
};
// The buttons appear in this order, and the enum value of a range becomes its button id, so a
// range missing here could not be picked by a click.
const RangeChoice kRanges[] = {
    { DateRange::day, { "日", "Day" } },
    { DateRange::week, { "周", "Week" } },
    { DateRange::month, { "月", "Month" } },
    { DateRange::year, { "年", "Year" } },
    { DateRange::all, { "全部", "All" } },
};

// Book titles end up in these labels. With QLabel's automatic format a title such as "<b>x</b>"
// would be drawn as markup, so the format is fixed.
QLabel *plain(const QString &text)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

// The page opens on the range kept in the settings; setRange() changes m_range alone and does not
// write that setting.
StatisticsPage::StatisticsPage(QWidget *parent) : QWidget(parent), m_range(readSetting(defaultDateRangeSetting()))
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_bookButton = secondaryButton(tr->keyText("statistics_book_picker_all_data"));
    m_bookButton->setObjectName(QStringLiteral("statisticsBook"));
    m_bookButton->setToolTip(tr->keyText("statistics_page_switch_book"));
    connect(m_bookButton, &QPushButton::clicked, this, &StatisticsPage::openBookPicker);
    m_reset = ghostButton(tr->keyText("statistics_page_reset_data"));
    m_reset->setObjectName(QStringLiteral("statisticsReset"));
    connect(m_reset, &QPushButton::clicked, this, &StatisticsPage::confirmReset);
    PageHeader::Options header;
    header.title = tr->keyText("statistics_page_title");
    header.actions = { m_bookButton, m_reset };
    root->addWidget(new PageHeader(header));

    QVBoxLayout *column = addScrollingColumn(root);

    auto *rangeRow = new QHBoxLayout;
    rangeRow->setSpacing(4);
    m_ranges = new QButtonGroup(this);
    m_ranges->setExclusive(true);
    for (const RangeChoice &c : kRanges) {
        auto *b = secondaryButton(c.label.text());
        b->setCheckable(true);
        b->setObjectName(QStringLiteral("range_") + enumName(c.range));
        b->setChecked(c.range == m_range);
        m_ranges->addButton(b, int(c.range));
        rangeRow->addWidget(b);
    }
    rangeRow->addStretch();
    // idClicked comes from user clicks and not from setChecked(), so the setChecked() inside
    // setRange() does not lead back here.
    connect(m_ranges, &QButtonGroup::idClicked, this, [this](int id) { setRange(DateRange(id)); });
    markRange();
    column->addLayout(rangeRow);

    auto *cards = new StatisticsCard(QString());
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(16);
    // showData() matches its values to the tiles by index, so a caption added or moved here needs
    // the same change there.
    const char *captions[] = { "statistics_card_reading_time", "statistics_card_reading_days", "statistics_card_total_read",
                               "statistics_card_finished", "statistics_card_reading_words", "statistics_card_notes",
                               "statistics_card_reading_speed" };
    int i = 0;
    for (const char *key : captions) {
        auto *tile = new QuantityTile(tr->keyText(key));
        tile->setObjectName(QString::fromLatin1(key));
        m_tiles << tile;
        // Four tiles to a row: the fifth has i = 4 and lands in row 1, column 0.
        grid->addWidget(tile, i / 4, i % 4);
        ++i;
    }
    cards->body()->addLayout(grid);
    column->addWidget(cards);

    auto *trend = new StatisticsCard(tr->keyText("statistics_chart_reading_time_title"));
    m_chart = new ReadingTimeChart;
    trend->body()->addWidget(m_chart);
    column->addWidget(trend);

    auto *rank = new StatisticsCard(tr->keyText("statistics_rank_title"));
    // The layout is kept because rebuildRanking() empties and refills it at each read.
    m_ranking = rank->body();
    column->addWidget(rank);
    column->addStretch();


    // The watch runs its callback from a timer, so m_watch is already assigned when reload() asks
    // it for a generation.
    m_watch = new StatisticsChangeWatch(this, [this] { reload(); });
    // A private book chosen while the lock was open leaves with the lock.
    connect(&PrivateBooks::instance(), &PrivateBooks::hiddenChanged, this, [this] {
        // The watch reloads on this signal too, but with m_book unchanged; setBook() drops the
        // book and takes its title off the button.
        if (m_book && m_book->isPrivate && privateBooksHidden())
            setBook(std::nullopt);
    });
}

void StatisticsPage::setRange(DateRange range)
{
    m_range = range;
    // The group is exclusive, so checking this button unchecks the former one, and markRange() can
    // then go by the checked states.
    if (QAbstractButton *b = m_ranges->button(int(range)))
        b->setChecked(true);
    markRange();
    reload();
}

void StatisticsPage::markRange()
{
    // The chosen range in the primary style, the others in the secondary one.
    for (QAbstractButton *b : m_ranges->buttons()) {
        b->setProperty("variant", b->isChecked() ? "primary" : "secondary");
        // A changed dynamic property does not restyle a widget by itself; unpolish and polish make
        // the style look at "variant" again.
        b->style()->unpolish(b);
        b->style()->polish(b);
    }
}

void StatisticsPage::setBook(const std::optional<BookEntry> &book)
{
    m_book = book;
    // The button doubles as the display of the current choice.
    m_bookButton->setText(book ? book->title : currentTranslations()->keyText("statistics_book_picker_all_data"));
    reload();
}

void StatisticsPage::reload()
{
    // The query is filled here and copied into the worker's lambda, so later changes of range or
    // book do not reach a read that is under way.
    StatisticsQuery q;
    // Taken anew at each reload, so a page left open past midnight moves on with its next one. The
    // period is worked out from the same date, so the two cannot disagree.
    q.today = QDate::currentDate();
    q.period = statisticsPeriod(m_range, q.today);
    q.hidePrivate = privateBooksHidden();
    if (m_book)
        q.bookId = m_book->id;
    // Clicking Week and then Month may start reads 5 and 6. If 5 finishes last, isCurrent(5) is
    // false and its figures do not replace those of 6.
    const quint64 generation = m_watch->nextGeneration();
    whenDone(runInBackground([q] { return queryStatistics(ServiceLocator::instance().get<AppDatabase>(), q); }, true), this,
             [this, generation](const StatisticsData &data) {
                 if (!m_watch->isCurrent(generation))
                     return;
                 // Marked before showData() emits dataChanged, so a listener that asks settled()
                 // there does not find this read still open.
                 m_watch->markShown(generation);
                 showData(data);
             },
             [this, generation](const std::exception_ptr &e) {
                 m_watch->markShown(generation);
                 // The figures of the last good read stay on the page and in m_data.
                 log().error(QStringLiteral("load statistics error"), e);
             });
}

void StatisticsPage::showData(const StatisticsData &data)
{
    // Set before rebuildRanking(), which reads m_data.
    m_data = data;
    const StatisticsTotals &t = data.totals;
    const std::shared_ptr<const Translations> tr = currentTranslations();
    // One value per tile, in the order of the captions in the constructor. The loop below runs
    // over the tiles, so a shorter array would be read past its end.
    const FormattedQuantity values[] = { formatDuration(t.readSeconds), countQuantity(t.readingDays, "unit_days"),
                                         countQuantity(t.booksRead, "unit_book"), countQuantity(t.finishedBooks, "unit_book"),
                                         formatWordCount(t.words), countQuantity(t.notes, "unit_notes"), speedQuantity(t.wordsPerMinute) };
    for (int i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setQuantity(values[i]);
    // The range is that of the query behind these figures, so the labels belong to the same bars.
    m_chart->setSeries(data.query.period.range, data.series, data.query.period.range == DateRange::week);
    rebuildRanking();
    Q_EMIT dataChanged();
}

void StatisticsPage::rebuildRanking()
{
    // takeAt() hands over the item but leaves the row a child of the card, so both are deleted,
    // the widget first because it is reached through the item.
    while (QLayoutItem *item = m_ranking->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::shared_ptr<const Translations> tr = currentTranslations();
    if (!m_data || m_data->ranking.isEmpty()) {
        auto *empty = new EmptyState(tr->keyText("statistics_rank_no_data"));
        empty->setObjectName(QStringLiteral("rankNoData"));
        m_ranking->addWidget(empty);
        return;
    }
    const QColor muted = currentAppTheme().colors.mutedForeground;
    // With 3 books this gives 3 rows, with 25 it gives 10.
    for (int i = 0; i < std::min<int>(kRankingRows, int(m_data->ranking.size())); ++i) {
        const BookReadTotals &entry = m_data->ranking[i];
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("rankRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto *place = plain(QString::number(i + 1));
        place->setFixedWidth(24);
        QFont pf = place->font();
        pf.setWeight(QFont::Bold);
        place->setFont(pf);
        line->addWidget(place);
        auto *title = plain(entry.book.title);
        // rankingTitles() finds the label by this name.
        title->setObjectName(QStringLiteral("rankTitle"));
        // The stretch gives the title the spare width and so pushes the figures to the right.
        line->addWidget(title, 1);
        auto *figures = plain(tr->keyText("statistics_rank_total_reading") + QStringLiteral(" ")
                              + formatDurationText(entry.readSeconds, true) + QStringLiteral(" · ")
                              + formatWordCountText(entry.wordCount));
        QPalette pal = figures->palette();
        pal.setColor(QPalette::WindowText, muted);
        figures->setPalette(pal);
        line->addWidget(figures);
        m_ranking->addWidget(row);
    }
}

QStringList StatisticsPage::rankingTitles() const
{
    QStringList out;
    // Read back from the widgets and not from m_data, so the answer is what the page shows; a
    // widget without a title label adds nothing.
    for (int i = 0; i < m_ranking->count(); ++i)
        if (QWidget *row = m_ranking->itemAt(i)->widget())
            if (auto *title = row->findChild<QLabel *>(QStringLiteral("rankTitle")))
                out << title->text();
    return out;
}

void StatisticsPage::openBookPicker()
{
    // The choice may arrive after the page is gone; the pointer is then null and the choice is
    // dropped.
    QPointer<StatisticsPage> self(this);
    showAppDialog(this, new BookPickerDialog([self](const std::optional<BookEntry> &book) {
        if (self)
            self->setBook(book);
    }));
}

void StatisticsPage::confirmReset()
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    const QString target = m_book ? tr->keyText("statistics_page_reset_book", { { "bookName", m_book->title } })
                                  : tr->keyText("statistics_page_reset_all");
    ConfirmDialog::Options o;
    o.title = tr->keyText("statistics_page_reset_data");
    o.message = tr->keyText("statistics_page_reset_confirm", { { "target", target } }) + QStringLiteral("\n")
        + tr->keyText("statistics_page_reset_warning");
    o.confirmLabel = tr->keyText("statistics_page_reset");
    o.destructive = true;
    QPointer<StatisticsPage> self(this);
    // Copied when the dialog opens, so the reset applies to the book named in the message even if
    // the page's book changes meanwhile.
    const std::optional<QString> bookId = m_book ? std::optional<QString>(m_book->id) : std::nullopt;
    o.onConfirm = [self, bookId] {
        try {
            AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
            // The lock's state is read on confirmation, not when the dialog opens.
            ServiceLocator::instance().get<ReadRecordDao>().deleteRowsByBookIds(
                statisticsResetBookIds(db, bookId, privateBooksHidden()));
        } catch (const std::exception &e) {
            log().error(QStringLiteral("reset statistics error"), e);
            showToast(pairedText("重置失败", "Reset failed"));
            return;
        }
        // The deletion does not need the page, just the refresh does.
        if (self)
            self->reload();
    };
    showAppDialog(this, new ConfirmDialog(o));
}

bool StatisticsPage::settled() const { return m_watch->settled(); }
