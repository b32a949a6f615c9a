/*
 * Builds a poster of the reader's goals as a column of text labels and shows it. showGoalShareCard
 * passes the finished column to a 400 wide PosterSheet, while buildGoalShareContent can be called
 * alone to get the same widget undisplayed. The figures come in ready-made through GoalProgress,
 * so nothing here reads the database or the settings.
 */
#include "statistics/ui/goal_share_card.h"

#include "i18n/locale_settings.h"
#include "statistics/statistics_format.h"
#include "view/page/notes/ui/posters.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
// The label has no parent yet; adding it to the column's layout gives it one. Plain text keeps any
// markup in a translation from being interpreted, and size is in pixels, so it does not follow the
// point size of the application font.
QLabel *cardText(const QString &text, int size, const QColor &colour, int weight = 300)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(size);
    f.setWeight(QFont::Weight(weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}
} // namespace

QWidget *buildGoalShareContent(const GoalProgress &g)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    const QColor gold(0xE2, 0xC7, 0x92), grey(0x8E, 0x8E, 0x8E);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(cardText(tr->keyText("poster_reading_share"), 20, gold, 600));
    column->addSpacing(12);
    // The completed mark needs both halves of the daily goal: 3000 of 2000 words with 10 of 30
    // minutes leaves it off.
    column->addWidget(cardText(tr->keyText("poster_daily_goal") + (g.dailyDone() ? QStringLiteral(" · ") + tr->keyText("poster_completed") : QString()),
                               16, gold));
    column->addWidget(cardText(tr->keyText("poster_reading_words") + QStringLiteral("  ") + formatWordCountText(g.words) + QStringLiteral(" / ")
                                   + formatWordCountText(g.wordsGoal),
                               14, grey));
    // The plural form follows the goal, the number the unit stands next to.
    column->addWidget(cardText(tr->keyText("poster_reading_time") + QStringLiteral("  ") + QString::number(g.minutes) + QStringLiteral(" / ")
                                   + QString::number(g.minutesGoal) + QLatin1Char(' ') + tr->keyPlural("unit_minutes", g.minutesGoal),
                               14, grey));
    column->addSpacing(12);
    column->addWidget(cardText(tr->keyText("poster_yearly_goal") + (g.yearlyDone() ? QStringLiteral(" · ") + tr->keyText("poster_completed") : QString()),
                               16, gold));
    column->addWidget(cardText(tr->keyText("poster_books_read", { { "current", g.books }, { "total", g.booksGoal } }), 14, grey));
    column->addSpacing(20);
    column->addWidget(cardText(tr->keyText("poster_daily_motto"), 14, gold));
    column->addSpacing(20);
    column->addWidget(cardText(tr->keyText("poster_from_folimo"), 12, gold));
    return content;
}

void showGoalShareCard(const GoalProgress &progress, QWidget *context)
{
    showPoster(new PosterSheet(buildGoalShareContent(progress), 400), context);
}
