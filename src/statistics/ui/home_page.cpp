/*
 * Shows the home dashboard and keeps it current from two sources. Statistics come through reload,
 * which queries them and the cover in the background and hands the result to showData on the page;
 * the goal comes from its setting, whose change signal runs showGoal alone without a new query.
 * Both routes meet in showGoal, which combines the stored figures with the setting as it stands at
 * that moment. Each read carries a generation number, so a late result of an older read is dropped
 * instead of overwriting newer figures.
 */
#include "statistics/ui/home_page.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/private_books.h"
#include "statistics/statistics_format.h"
#include "statistics/ui/goal_share_card.h"
#include "statistics/ui/reading_goal_dialog.h"
#include "statistics/ui/statistics_widgets.h"
#include "theme/kit_theme.h"
#include "view/page/bookshelf/cover_cache.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/page_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

Logger &log() { return classLogger<HomePage>(); }

// The size on the page; reload asks for the picture at twice this, 132 by 176, so that it stays
// sharp on dense screens.
const QSize kCoverSize(66, 88);

// Book titles and author names go through such labels, so text that looks like markup must appear
// as typed.
QLabel *plain(const QString &text = QString())
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The colour is looked up inside the callback and not captured, so each run takes it from the
// theme current at that time.
void setMuted(QLabel *label)
{
    followAppTheme(label, [label] {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, currentAppTheme().colors.mutedForeground);
        label->setPalette(p);
    });
}

// A goal's progress: the track in the theme's muted colour, the part reached in its primary.
class GoalBar : public QProgressBar {
public:
    // The range counts in thousandths and must match the scale setBar writes. It is finer than
    // percent, so a wide bar moves in smaller steps.
    GoalBar()
    {
        setTextVisible(false);
        setFixedHeight(6);
        setRange(0, 1000);
    }

protected:
    // Draws the whole bar itself without calling the base class, so the application style has no
    // part in its look. The track goes first and the reached part over it.
    void paintEvent(QPaintEvent *) override
    {
        const KitColorScheme &c = currentAppTheme().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF track = QRectF(rect());
        const double r = track.height() / 2;
        // A dark theme takes its secondary colour made 1.6 times brighter, a light theme its muted
        // colour made slightly darker, which sets the track apart from the surface behind it.
        p.setBrush(c.dark ? c.secondary.lighter(160) : c.muted.darker(110));
        p.drawRoundedRect(track, r, r);
        // An empty range counts as no progress, which also avoids dividing by zero.
        const double share = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0;
        // At zero nothing is drawn over the track. Above zero the filled part is at least as wide
        // as the bar is high, so its round ends keep their shape: 1% of a 300 wide bar would be 3
        // pixels, but 6 are drawn.
        if (share > 0) {
            p.setBrush(c.primary);
            p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(std::max(track.height(), track.width() * share), track.height())), r, r);
        }
    }
};

QProgressBar *goalBar() { return new GoalBar; }

// Turns the figure into thousandths of the goal, in whole numbers and capped at full: 1500 of 2000
// gives 750, and 2500 of 2000 gives 1000. A goal of zero shows a full bar, in step with
// GoalProgress, where any count from zero up meets it; the test also keeps the division from a
// zero goal.
void setBar(QProgressBar *bar, qint64 value, qint64 goal)
{
    bar->setValue(goal <= 0 ? 1000 : int(std::min<qint64>(1000, value * 1000 / goal)));
}

} // namespace

// The values fill GoalProgress by position, each figure followed by its goal, so the order must
// follow the struct's fields. Seconds are cut to whole minutes: 119 seconds count as 1, and a goal
// of 2 minutes is met only at 120.
GoalProgress goalProgress(const HomeFigures &f, const ReadGoal &goal)
{
    return { f.todayWords, goal.words, f.todaySeconds / 60, goal.minutes, f.finishedThisYear, goal.books };
}

// Builds the widgets card by card. The steps at the end depend on that: showData and showGoal
// write to nearly every label and bar, so they may only run once all of these exist.
HomePage::HomePage(QWidget *parent) : QWidget(parent)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    PageHeader::Options header;
    header.title = tr->keyText("home_title");
    auto *subtitle = plain(tr->keyText("home_subtitle"));
    setMuted(subtitle);
    header.subtitle = subtitle;
    root->addWidget(new PageHeader(header));

    QVBoxLayout *column = addScrollingColumn(root);

    // Total and today's time.
    auto *times = new StatisticsCard(tr->keyText("home_stats_reading_time"));
    auto *timeRow = new QHBoxLayout;
    timeRow->setSpacing(32);
    m_total = new QuantityTile(tr->keyText("home_stats_total_reading"));
    m_total->setObjectName(QStringLiteral("homeTotal"));
    m_today = new QuantityTile(pairedText("今日", "Today"));
    m_today->setObjectName(QStringLiteral("homeToday"));
    timeRow->addWidget(m_total);
    timeRow->addWidget(m_today);
    timeRow->addStretch();
    times->body()->addLayout(timeRow);
    column->addWidget(times);

    // Continue reading.
    auto *cont = new StatisticsCard(tr->keyText("home_continue_reading"));
    // The cover, the texts and the button share one container, so showData can swap the whole row
    // against the no-record label with one call.
    m_continueBox = new QWidget;
    auto *bookRow = new QHBoxLayout(m_continueBox);
    bookRow->setContentsMargins(0, 0, 0, 0);
    bookRow->setSpacing(14);
    m_cover = new BookCover;
    m_cover->setFixedSize(kCoverSize);
    bookRow->addWidget(m_cover);
    auto *bookText = new QVBoxLayout;
    bookText->setSpacing(4);
    m_continueTitle = plain();
    m_continueTitle->setObjectName(QStringLiteral("continueTitle"));
    QFont tf = m_continueTitle->font();
    tf.setPixelSize(16);
    tf.setWeight(QFont::DemiBold);
    m_continueTitle->setFont(tf);
    m_continueAuthor = plain();
    setMuted(m_continueAuthor);
    bookText->addWidget(m_continueTitle);
    bookText->addWidget(m_continueAuthor);
    bookText->addStretch();
    bookRow->addLayout(bookText, 1);
    m_continue = primaryButton(tr->keyText("home_continue_reading"));
    m_continue->setObjectName(QStringLiteral("continueReading"));
    bookRow->addWidget(m_continue, 0, Qt::AlignVCenter);
    // The book is looked up at the click, so the button opens the one from the latest figures.
    // Both tests are needed: m_figures is empty until the first result arrives, and a result may
    // hold no book to continue.
    connect(m_continue, &QPushButton::clicked, this, [this] {
        if (m_figures && m_figures->continueReading)
            openBook(this, *m_figures->continueReading);
    });
    m_noRecord = plain(tr->keyText("home_no_reading_record"));
    m_noRecord->setObjectName(QStringLiteral("noReadingRecord"));
    m_noRecord->setWordWrap(true);
    setMuted(m_noRecord);
    cont->body()->addWidget(m_continueBox);
    cont->body()->addWidget(m_noRecord);
    m_continueBox->hide();
    column->addWidget(cont);

    // Goals.
    auto *goals = new StatisticsCard(tr->keyText("home_reading_goal"));
    m_editGoal = ghostButton(tr->keyText("edit"));
    m_editGoal->setObjectName(QStringLiteral("editGoal"));
    m_editGoal->setToolTip(tr->keyText("home_reading_goal_desc"));
    connect(m_editGoal, &QPushButton::clicked, this, &HomePage::openGoalEditor);
    goals->addTitleWidget(m_editGoal);
    m_shareGoal = ghostButton(tr->keyText("poster_share"));
    m_shareGoal->setObjectName(QStringLiteral("shareGoal"));
    // Before the first result the card is built from default figures against the current goal, so
    // the button works at once.
    connect(m_shareGoal, &QPushButton::clicked, this, [this] {
        showGoalShareCard(goalProgress(m_figures.value_or(HomeFigures {}), readGoalSetting().state()), this);
    });
    goals->addTitleWidget(m_shareGoal);
    auto *desc = plain(tr->keyText("home_reading_goal_desc"));
    setMuted(desc);
    goals->body()->addWidget(desc);
    auto *daily = plain(tr->keyText("home_daily_goal"));
    QFont hf = daily->font();
    hf.setWeight(QFont::DemiBold);
    daily->setFont(hf);
    goals->body()->addWidget(daily);
    m_wordsLine = plain();
    m_wordsBar = goalBar();
    m_minutesLine = plain();
    m_minutesBar = goalBar();
    m_dailyStatus = plain();
    m_dailyStatus->setObjectName(QStringLiteral("dailyStatus"));
    // The list type is spelled out because labels and bars have no common type the compiler could
    // deduce. The order in the list is the order on the card.
    for (QWidget *w : std::initializer_list<QWidget *> { m_wordsLine, m_wordsBar, m_minutesLine, m_minutesBar, m_dailyStatus })
        goals->body()->addWidget(w);
    auto *yearly = plain(tr->keyText("home_yearly_books"));
    yearly->setFont(hf);
    goals->body()->addWidget(yearly);
    m_booksLine = plain();
    m_booksBar = goalBar();
    m_yearlyStatus = plain();
    m_yearlyStatus->setObjectName(QStringLiteral("yearlyStatus"));
    for (QWidget *w : std::initializer_list<QWidget *> { m_booksLine, m_booksBar, m_yearlyStatus })
        goals->body()->addWidget(w);
    column->addWidget(goals);
    column->addStretch();


    // A new goal changes only the comparison, not the figures read, so the goal card is redrawn
    // without going to the database.
    connect(&readGoalSetting(), &SettingEntryBase::changed, this, [this] { showGoal(); });
    m_watch = new StatisticsChangeWatch(this, [this] { reload(); });
    // Gives each label and bar its empty state, so the page has no blank parts while the first
    // read runs.
    showData(HomeFigures {}, QImage());
    // showData has just stored the default figures. Clearing them lets figures() tell "nothing
    // loaded yet" from a loaded result that happens to be zero.
    m_figures.reset();
}

// Starts one background read of the figures and the cover. The privacy flag and the date are taken
// here and copied into the job, so the whole query works with one value of each, even if midnight
// passes meanwhile.
void HomePage::reload()
{
    const bool hide = privateBooksHidden();
    const QDate today = QDate::currentDate();
    // Taken before the job starts, this number marks the read as the newest; the result handler
    // compares against it.
    const quint64 generation = m_watch->nextGeneration();
    using Result = std::pair<HomeFigures, QImage>;
    whenDone(runInBackground(
                 [hide, today]() -> Result {
                     HomeFigures f = queryHomeFigures(ServiceLocator::instance().get<AppDatabase>(), today, hide);
                     // The cover travels as a QImage, which may be used off the GUI thread, unlike
                     // a QPixmap. It stays null when there is no book to continue.
                     QImage cover;
                     if (f.continueReading)
                         cover = loadCoverImage(CoverSource::of(*f.continueReading), kCoverSize * 2);
                     return { f, cover };
                 },
                 true),
             this,
             [this, generation](const Result &r) {
                 // A later reload has begun since, so this result is out of date and is left to
                 // the newer one.
                 if (!m_watch->isCurrent(generation))
                     return;
                 m_watch->markShown(generation);
                 showData(r.first, r.second);
             },
             [this, generation](const std::exception_ptr &e) {
                 // The failed read is marked as shown too, though the page simply keeps the
                 // figures it already had.
                 m_watch->markShown(generation);
                 log().error(QStringLiteral("load home figures error"), e);
             });
}

// Puts one complete result on the page: times, the book to continue and the goals. A null cover is
// accepted, as the spec also carries the title and type of the book.
void HomePage::showData(const HomeFigures &figures, const QImage &cover)
{
    // Stored first, since showGoal below reads the figures from the member and not from the
    // parameter.
    m_figures = figures;
    m_total->setQuantity(formatDuration(figures.totalSeconds));
    m_today->setQuantity(formatDuration(figures.todaySeconds));
    if (figures.continueReading) {
        const BookEntry &b = *figures.continueReading;
        BookCoverSpec spec;
        spec.image = cover;
        spec.title = b.title;
        spec.type = b.type;
        m_cover->setSpec(spec);
        m_continueTitle->setText(b.title);
        m_continueAuthor->setText(b.author.value_or(QString()));
        m_continueBox->show();
        m_noRecord->hide();
    } else {
        m_continueBox->hide();
        m_noRecord->show();
    }
    showGoal();
    // Sent last, so a listener that reads the labels or figures() finds them already updated.
    Q_EMIT figuresChanged();
}

// Returns the whole line as displayed, with its label, the goal and the unit, not just the number.
QString HomePage::todayMinutesText() const { return m_minutesLine->text(); }

// Takes no arguments and reads both the stored figures and the goal setting afresh, so it can be
// called after either of them changes. Without figures it compares the goal with default ones.
void HomePage::showGoal()
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    const GoalProgress g = goalProgress(m_figures.value_or(HomeFigures {}), readGoalSetting().state());
    // Chinese writes the unit directly after the number; the other case needs a space between
    // them.
    const QString gap = tr->isChinese() ? QString() : QStringLiteral(" ");
    const QString colon = pairedText("：", ": ");
    m_wordsLine->setText(tr->keyText("reading_stats_words") + colon + formatWordCountText(g.words)
                         + QStringLiteral(" / ") + formatWordCountText(g.wordsGoal));
    // The plural follows the goal and not the minutes read, because the unit stands right after
    // the goal.
    m_minutesLine->setText(tr->keyText("reading_stats_time") + colon + QString::number(g.minutes)
                           + QStringLiteral(" / ") + QString::number(g.minutesGoal) + gap
                           + tr->keyPlural("unit_minutes", g.minutesGoal));
    m_booksLine->setText(QString::number(g.books) + QStringLiteral(" / ") + QString::number(g.booksGoal) + gap
                         + tr->keyPlural("unit_book", g.booksGoal));
    setBar(m_wordsBar, g.words, g.wordsGoal);
    setBar(m_minutesBar, g.minutes, g.minutesGoal);
    setBar(m_booksBar, g.books, g.booksGoal);
    // The text is cleared and the label hidden as well: a hidden label takes no room in the card,
    // and its text does not keep an old message.
    m_dailyStatus->setText(g.dailyDone() ? tr->keyText("home_daily_goal_completed") : QString());
    m_dailyStatus->setVisible(g.dailyDone());
    m_yearlyStatus->setText(g.yearlyDone() ? tr->keyText("home_yearly_goal_completed") : QString());
    m_yearlyStatus->setVisible(g.yearlyDone());
}

// The dialog starts from the goal as stored now. Nothing comes back here: a saved goal reaches the
// page through the setting's change signal connected in the constructor.
void HomePage::openGoalEditor() { showAppDialog(this, new ReadingGoalDialog(readGoalSetting().state())); }

bool HomePage::settled() const { return m_watch->settled(); }
