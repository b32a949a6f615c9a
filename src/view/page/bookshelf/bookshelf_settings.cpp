/*
 * Defines the bookshelf's stored settings and holds its search text. Each accessor keeps a static
 * reference to its entry, so the entry is defined on the first call and later calls return the
 * same object. The key strings name the stored values: renaming one would leave what users have
 * saved under the old key unread. The search text is kept apart from the settings, in a single
 * in-memory object that signals its changes.
 */
#include "view/page/bookshelf/bookshelf_settings.h"

// Passes its own decoder, unlike bookshelfLayoutTypeSetting, so what an unmatched stored name
// reads as is up to decodeBookSortType.
SettingEntry<BookSortType> &bookshelfSortTypeSetting()
{
    static SettingEntry<BookSortType> &entry = defineEnumSetting<BookSortType>(
        QStringLiteral("bookshelf.sortType"), BookSortType::recent,
        [](const QString &stored) -> std::optional<BookSortType> { return decodeBookSortType(stored); });
    return entry;
}

SettingEntry<bool> &bookshelfSortDescSetting()
{
    static SettingEntry<bool> &entry = defineSetting<bool>(QStringLiteral("bookshelf.sortDesc"), true);
    return entry;
}

SettingEntry<QString> &bookshelfTagCodeSetting()
{
    // The text "all" shares this key with tag row ids, so readers have to check for it before
    // treating the value as an id.
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("bookshelf.tagCode"), QStringLiteral("all"));
    return entry;
}

namespace {
// An optional text: absent while the key was never written; the empty text reads as absent.
SettingEntry<std::optional<QString>> &defineOptionalTextSetting(const QString &key)
{
    // The two optionals mean different things: the outer one says whether the stored value could
    // be read, the inner one is the setting's value. An empty stored text gives a filled outer
    // optional around an empty inner one, which is a successful read of "absent". Writing goes the
    // other way and stores an absent value as the empty text, so absent survives a round trip,
    // while a value set to the empty text comes back as absent.
    return defineSetting<std::optional<QString>>(
        key, std::nullopt,
        [](const QVariant &stored) -> std::optional<std::optional<QString>> {
            const QString text = settings::detail::storedText(stored);
            return text.isEmpty() ? std::optional<QString>() : std::optional<QString>(text);
        },
        [](const std::optional<QString> &value) -> std::optional<QVariant> { return QVariant(value.value_or(QString())); });
}
} // namespace

SettingEntry<std::optional<QString>> &bookshelfFilterTypeSetting()
{
    // Type and author filters each need a static of their own here, because the helper calls
    // defineSetting every time it runs.
    static auto &entry = defineOptionalTextSetting(QStringLiteral("bookshelf.filter.type"));
    return entry;
}

SettingEntry<std::optional<QString>> &bookshelfFilterAuthorSetting()
{
    static auto &entry = defineOptionalTextSetting(QStringLiteral("bookshelf.filter.author"));
    return entry;
}

SettingEntry<int> &bookshelfFilterLastTabSetting()
{
    // The number is a tab position, so reordering the filter tabs would change what a stored value
    // points to.
    static auto &entry = defineSetting<int>(QStringLiteral("bookshelf.filter.lastTab"), 0);
    return entry;
}

SettingEntry<BookshelfLayoutType> &bookshelfLayoutTypeSetting()
{
    static auto &entry = defineEnumSetting<BookshelfLayoutType>(QStringLiteral("bookshelf.layout.type"), BookshelfLayoutType::grid);
    return entry;
}

SettingEntry<int> &gridCountSetting()
{
    static auto &entry = defineSetting<int>(QStringLiteral("bookshelf.layout.grid.count"), int(3));
    return entry;
}

SettingEntry<bool> &gridAutoSetting()
{
    static auto &entry = defineSetting<bool>(QStringLiteral("bookshelf.layout.grid.auto"), bool(true));
    return entry;
}

SettingEntry<bool> &gridFixedHeightSetting()
{
    static auto &entry = defineSetting<bool>(QStringLiteral("bookshelf.layout.grid.fixedHeight"), bool(false));
    return entry;
}

SettingEntry<bool> &gridHideTitleSetting()
{
    static auto &entry = defineSetting<bool>(QStringLiteral("bookshelf.layout.grid.hideTitle"), bool(false));
    return entry;
}

SettingEntry<bool> &gridHideProgressSetting()
{
    static auto &entry = defineSetting<bool>(QStringLiteral("bookshelf.layout.grid.hideProgress"), bool(false));
    return entry;
}

SettingEntry<bool> &gridHideBookMenuSetting()
{
    static auto &entry = defineSetting<bool>(QStringLiteral("bookshelf.layout.grid.hideBookMenu"), bool(false));
    return entry;
}

SettingEntry<bool> &listUseCardSetting()
{
    static auto &entry = defineSetting<bool>(QStringLiteral("bookshelf.layout.list.useCard"), bool(false));
    return entry;
}

SettingEntry<bool> &listShowRatingSetting()
{
    static auto &entry = defineSetting<bool>(QStringLiteral("bookshelf.layout.list.showRating"), bool(true));
    return entry;
}

SettingEntry<bool> &listShowTagsSetting()
{
    static auto &entry = defineSetting<bool>(QStringLiteral("bookshelf.layout.list.showTags"), bool(true));
    return entry;
}

// Building the list calls each accessor, so the first call also defines those entries that nobody
// has used yet. A new layout setting has to be added here too, or views that follow the list will
// not notice its changes.
QList<SettingEntryBase *> shelfLayoutSettings()
{
    // The pointers refer to the same entries the accessors return, so connecting to one reaches
    // every user of that setting.
    return { &bookshelfLayoutTypeSetting(), &gridCountSetting(), &gridAutoSetting(), &gridFixedHeightSetting(),
             &gridHideTitleSetting(), &gridHideProgressSetting(), &gridHideBookMenuSetting(), &listUseCardSetting(),
             &listShowRatingSetting(), &listShowTagsSetting() };
}

// Created on first use and shared by all callers, which is how the search fields and the shelf see
// the same text.
ShelfSearchText &ShelfSearchText::instance()
{
    static ShelfSearchText text;
    return text;
}

void ShelfSearchText::setValue(const std::optional<QString> &value)
{
    // Setting an equal value emits nothing, which also ends a loop between a field and the slot
    // that updates it. No text and an empty text count as different, so going from one to the
    // other does emit.
    if (value == m_value)
        return;
    // Stored before the signal, so a slot that calls value() already reads the new text.
    m_value = value;
    Q_EMIT changed();
}
