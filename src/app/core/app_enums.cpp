/*
 * Turns enum values into stored text and back. The header's enum macro passes its enumerator list
 * as text to the splitter here, and the resulting names serve the generic lookups. Screen timeouts
 * and built-in book tags are stored under texts other than their names, so two tables map them in
 * both directions. The decoders differ in how they treat an unknown text: two fall back to a
 * value, one throws.
 */
#include "app/core/app_enums.h"

#include "app/core/app_error.h"

namespace enums::detail {

// "push, pull, delete_" gives push, pull and delete: parts are trimmed and lose one trailing
// underscore. enumName uses the value as an index into this list, so enumerators must not be given
// explicit values.
QStringList splitEnumNames(const char *declaration)
{
    QStringList names;
    for (QString part : QString::fromLatin1(declaration).split(QLatin1Char(','))) {
        part = part.trimmed();
        if (part.endsWith(QLatin1Char('_')))
            part.chop(1);
        names << part;
    }
    return names;
}

} // namespace enums::detail

namespace {
struct ScreenTimeout {
    ScreenTimeoutType type;
    const char *stored;
    int minutes;
};
constexpr ScreenTimeout kScreenTimeouts[] = {
    { ScreenTimeoutType::system, "system", 0 },
    { ScreenTimeoutType::min10, "10min", 10 },
    { ScreenTimeoutType::min30, "30min", 30 },
    { ScreenTimeoutType::never, "never", -1 },
};

// Indexed by the value of BookTagDefaults, so the order must follow its declaration: toReadList is
// 1 and gives "to_be_read".
constexpr const char *kBookTagIds[] = { "all", "to_be_read", "read_finished", "no_tag" };
} // namespace

QString screenTimeoutStoredText(ScreenTimeoutType type)
{
    for (const auto &t : kScreenTimeouts)
        if (t.type == type)
            return QString::fromLatin1(t.stored);
    return QString();
}

std::optional<ScreenTimeoutType> screenTimeoutFromStoredText(const QString &text)
{
    for (const auto &t : kScreenTimeouts)
        if (text == QLatin1String(t.stored))
            return t.type;
    return std::nullopt;
}

int screenTimeoutMinutes(ScreenTimeoutType type)
{
    for (const auto &t : kScreenTimeouts)
        if (t.type == type)
            return t.minutes;
    return 0;
}

QString bookTagDefaultId(BookTagDefaults tag) { return QString::fromLatin1(kBookTagIds[int(tag)]); }

std::optional<BookTagDefaults> bookTagDefaultById(const QString &id)
{
    for (int i = 0; i < enumCount<BookTagDefaults>(); ++i)
        if (id == QLatin1String(kBookTagIds[i]))
            return BookTagDefaults(i);
    return std::nullopt;
}

SortType decodeNoteSortType(const QString &stored)
{
    return stored == QLatin1String("chapter") ? SortType::chapter : SortType::time;
}

BookSortType decodeBookSortType(const QString &stored)
{
    return enumByName<BookSortType>(stored, BookSortType::title);
}

DateRange decodeDateRange(const QString &stored)
{
    if (auto range = enumByName<DateRange>(stored))
        return *range;
    throw AppError(QStringLiteral("no DateRange named ") + stored);
}

OS currentOS()
{
#if defined(Q_OS_LINUX)
    return OS::linux;
#elif defined(Q_OS_WIN)
    return OS::windows;
#elif defined(Q_OS_MACOS)
    return OS::macos;
#else
    return OS::unknown;
#endif
}

QString osDisplayName(OS os)
{
    if (os == OS::ios)
        return QStringLiteral("iOS");
    if (os == OS::macos)
        return QStringLiteral("macOS");
    QString name = enumName(os);
    // A value outside the enum has an empty name, with no first letter to raise.
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}
