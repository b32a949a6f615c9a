#pragma once

#include "statistics/statistics_queries.h"
#include "statistics/statistics_settings.h"

#include <QImage>
#include <QWidget>

#include <optional>

class BookCover;
class QLabel;
class QProgressBar;
class QPushButton;
class QuantityTile;
class StatisticsChangeWatch;

// Today's words and minutes against the daily goal, and the books finished this year against
// the yearly one, as the goal card shows them.
struct GoalProgress {
    qint64 words = 0, wordsGoal = 0;
    qint64 minutes = 0, minutesGoal = 0;
    qint64 books = 0, booksGoal = 0;
    bool dailyDone() const { return words >= wordsGoal && minutes >= minutesGoal; }
    bool yearlyDone() const { return books >= booksGoal; }
};
// Minutes are whole minutes read today.
GoalProgress goalProgress(const HomeFigures &figures, const ReadGoal &goal);

// The home dashboard: total and today's reading time, the book to continue, and the goals.
// Figures are read on a worker; private books stay out while they are hidden.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget *parent = nullptr);

    const std::optional<HomeFigures> &figures() const { return m_figures; }
    QPushButton *continueButton() const { return m_continue; }
    QPushButton *editGoalButton() const { return m_editGoal; }
    QPushButton *shareGoalButton() const { return m_shareGoal; }
    QLabel *dailyStatus() const { return m_dailyStatus; }
    QLabel *yearlyStatus() const { return m_yearlyStatus; }
    QLabel *continueTitle() const { return m_continueTitle; }
    QString todayMinutesText() const;
    void openGoalEditor();

    // No read is pending and the newest one is shown.
    bool settled() const;

Q_SIGNALS:
    void figuresChanged();

private:
    void reload();
    void showData(const HomeFigures &figures, const QImage &cover);
    void showGoal();

    std::optional<HomeFigures> m_figures;
    StatisticsChangeWatch *m_watch;
    QuantityTile *m_total;
    QuantityTile *m_today;
    QWidget *m_continueBox;
    BookCover *m_cover;
    QLabel *m_continueTitle;
    QLabel *m_continueAuthor;
    QLabel *m_noRecord;
    QPushButton *m_continue;
    QPushButton *m_editGoal;
    QPushButton *m_shareGoal;
    QLabel *m_wordsLine;
    QLabel *m_minutesLine;
    QLabel *m_booksLine;
    QProgressBar *m_wordsBar;
    QProgressBar *m_minutesBar;
    QProgressBar *m_booksBar;
    QLabel *m_dailyStatus;
    QLabel *m_yearlyStatus;
};
