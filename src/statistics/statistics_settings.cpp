/*
 * Defines two stored settings, the reading goal and the default range of the statistics page, with
 * the conversions they need. The goal is kept as JSON text, and its reader checks each figure
 * before a ReadGoal is returned. Input typed by the user takes a separate path, which answers bad
 * text with no value instead of throwing.
 */
#include "statistics/statistics_settings.h"

#include "app/core/app_error.h"

#include <nlohmann/json.hpp>

QString ReadGoal::toString() const
{
    return QStringLiteral("ReadGoal(words: %1, minutes: %2, books: %3)").arg(words).arg(minutes).arg(books);
}

std::optional<qint64> parseGoalFigure(const QString &text, qint64 cap)
{
    const QString t = text.trimmed();
    // Twelve digits fit easily in 64 bits, so the conversion below cannot overflow. Leading zeros
    // count towards the length.
    if (t.isEmpty() || t.size() > 12)
        return std::nullopt;
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const qint64 value = t.toLongLong();
    if (value > cap)
        return std::nullopt;
    return value;
}

QString readGoalToJsonText(const ReadGoal &goal)
{
    // The ordered kind writes the keys in the order they are set, so equal goals give equal text.
    nlohmann::ordered_json j;
    j["words"] = goal.words;
    j["minutes"] = goal.minutes;
    j["books"] = goal.books;
    return QString::fromStdString(j.dump());
}

ReadGoal readGoalFromJsonText(const QString &text)
{
    // With exceptions turned off, bad JSON comes back as a discarded value, which is no object and
    // so is refused by the same test.
    const auto j = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (!j.is_object())
        throw AppError(QStringLiteral("a reading goal is no JSON object: ") + text);
    auto figure = [&](const char *key) -> qint64 {
        // A number written as 5.0 is refused too, since it parses as a floating-point value.
        if (!j.contains(key) || !j[key].is_number_integer() || j[key].get<qint64>() < 0)
            throw AppError(QStringLiteral("a reading goal has no whole number \"%1\": %2").arg(QString::fromLatin1(key), text));
        return j[key].get<qint64>();
    };
    ReadGoal goal;
    goal.words = figure("words");
    goal.minutes = figure("minutes");
    goal.books = figure("books");
    return goal;
}

SettingEntry<ReadGoal> &readGoalSetting()
{
    // The static makes the definition run once, on the first call; later calls return the same
    // entry.
    static SettingEntry<ReadGoal> &entry = defineSyncedSetting<ReadGoal>(
        QStringLiteral("reading.goal"), ReadGoal(),
        [](const QVariant &stored) -> std::optional<ReadGoal> {
            return readGoalFromJsonText(settings::detail::storedText(stored));
        },
        [](const ReadGoal &goal) -> std::optional<QVariant> { return QVariant(readGoalToJsonText(goal)); });
    return entry;
}

SettingEntry<DateRange> &defaultDateRangeSetting()
{
    static SettingEntry<DateRange> &entry = defineEnumSetting<DateRange>(
        QStringLiteral("statistics.defaultDateRange"), DateRange::month,
        [](const QString &name) -> std::optional<DateRange> { return decodeDateRange(name); });
    return entry;
}
