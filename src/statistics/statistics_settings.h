#pragma once

#include "app/core/app_enums.h"
#include "settings/setting_entry.h"

#include <QString>

#include <optional>

// The reading goals: words and minutes a day, books finished a year.
struct ReadGoal {
    qint64 words = 10000;
    qint64 minutes = 30;
    qint64 books = 12;

    // Compared as whole numbers in the order words, minutes, books.
    bool operator==(const ReadGoal &other) const = default;
    QString toString() const;
};

// What the goal editor accepts for each figure.
inline constexpr qint64 kMaxGoalWords = 1000000;
inline constexpr qint64 kMaxGoalMinutes = 1440;
inline constexpr qint64 kMaxGoalBooks = 1000;

// A figure typed into the goal editor: digits only, from 0 up to the cap; none otherwise.
std::optional<qint64> parseGoalFigure(const QString &text, qint64 cap);

// {"words", "minutes", "books"}.
QString readGoalToJsonText(const ReadGoal &goal);
// Throws AppError unless the text is an object of three whole numbers from 0 up.
ReadGoal readGoalFromJsonText(const QString &text);

// "reading.goal": synced, so a write stamps its update time and schedules a sync. A stored text
// that does not decode reads as the default goal (with a warning).
SettingEntry<ReadGoal> &readGoalSetting();
// "statistics.defaultDateRange": the range the statistics page opens with; an unknown name reads
// as month (with a warning).
SettingEntry<DateRange> &defaultDateRangeSetting();
