#pragma once

#include "statistics/statistics_settings.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

// The goal editor: daily words, daily minutes and books a year, whole numbers from 0 up to a
// cap each. OK stays off while any field holds something else; it stores "reading.goal".
class ReadingGoalDialog : public QWidget {
    Q_OBJECT
public:
    explicit ReadingGoalDialog(const ReadGoal &goal, QWidget *parent = nullptr);
    QLineEdit *wordsField() const { return m_words; }
    QLineEdit *minutesField() const { return m_minutes; }
    QLineEdit *booksField() const { return m_books; }
    QPushButton *okButton() const { return m_ok; }
    // The goal the fields hold, none while one is not acceptable.
    std::optional<ReadGoal> typedGoal() const;
    // Stores the typed goal and closes; nothing while a field is not acceptable.
    void save();

private:
    QLineEdit *m_words;
    QLineEdit *m_minutes;
    QLineEdit *m_books;
    QPushButton *m_ok;
};
