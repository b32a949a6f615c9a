#include "view/page/bookshelf/bookshelf_settings.h"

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

ShelfSearchText &ShelfSearchText::instance()
{
    static ShelfSearchText text;
    return text;
}

void ShelfSearchText::setValue(const std::optional<QString> &value)
{
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT changed();
}
