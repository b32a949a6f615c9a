/*
 * Builds the reading-goal share card from fixed progress numbers, shows it in a poster sheet and
 * checks both its label texts and the width of the captured image.
 */
#include "i18n/locale_settings.h"
#include "statistics/ui/goal_share_card.h"
#include "view/page/notes/ui/posters.h"

#include "support/test_env.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

TEST(GoalShareCard, ShowsTheGoalsAndRendersAt400Wide)
{
    testenv::useFreshSettingsStore();
    LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    // Both daily goals are passed, 12000 of 10000 words and 31 of 30 minutes, hence "Completed"
    // below. The yearly goal stays open at 2 of 12.
    GoalProgress g;
    g.words = 12000;
    g.wordsGoal = 10000;
    g.minutes = 31;
    g.minutesGoal = 30;
    g.books = 2;
    g.booksGoal = 12;
    PosterSheet sheet(buildGoalShareContent(g), 400);
    sheet.resize(460, 800);
    sheet.show();
    QApplication::processEvents();
    QStringList texts;
    for (QLabel *l : sheet.card()->findChildren<QLabel *>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Reading Share")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Daily Reading Goal · Completed")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Yearly Reading Goal")));
    EXPECT_TRUE(texts.contains(QStringLiteral("2/12 books read")));
    EXPECT_TRUE(texts.contains(QStringLiteral("From Folimo Reader")));
    const QImage png(capturePosterPng(sheet.card()));
    // The card is 400 wide and the image 1200, so it is captured at three times its size.
    EXPECT_EQ(png.width(), 1200);
}
