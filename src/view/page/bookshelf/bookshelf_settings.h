#pragma once

#include "app/core/app_enums.h"
#include "settings/setting_entry.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// "bookshelf.sortType": by name, default recent; a stored name that matches no value reads as title.
SettingEntry<BookSortType> &bookshelfSortTypeSetting();
// "bookshelf.sortDesc": default true (descending).
SettingEntry<bool> &bookshelfSortDescSetting();
// "bookshelf.tagCode": the row id of the tag the shelf shows; default "all".
SettingEntry<QString> &bookshelfTagCodeSetting();
// "bookshelf.filter.type": absent, "all" or a book type's name.
SettingEntry<std::optional<QString>> &bookshelfFilterTypeSetting();
// "bookshelf.filter.author": absent, "all", "unknown" or an author's name.
SettingEntry<std::optional<QString>> &bookshelfFilterAuthorSetting();
// "bookshelf.filter.lastTab": 0 tag, 1 format, 2 author; default 0.
SettingEntry<int> &bookshelfFilterLastTabSetting();

// "bookshelf.layout.type": by name, default grid (an unknown name reads as grid).
SettingEntry<BookshelfLayoutType> &bookshelfLayoutTypeSetting();
// The grid's options.
SettingEntry<int> &gridCountSetting();           // "bookshelf.layout.grid.count", default 3
SettingEntry<bool> &gridAutoSetting();           // "bookshelf.layout.grid.auto", default true
SettingEntry<bool> &gridFixedHeightSetting();    // "bookshelf.layout.grid.fixedHeight", default false
SettingEntry<bool> &gridHideTitleSetting();      // "bookshelf.layout.grid.hideTitle", default false
SettingEntry<bool> &gridHideProgressSetting();   // "bookshelf.layout.grid.hideProgress", default false
SettingEntry<bool> &gridHideBookMenuSetting();   // "bookshelf.layout.grid.hideBookMenu", default false
// The list's options.
SettingEntry<bool> &listUseCardSetting();        // "bookshelf.layout.list.useCard", default false
SettingEntry<bool> &listShowRatingSetting();     // "bookshelf.layout.list.showRating", default true
SettingEntry<bool> &listShowTagsSetting();       // "bookshelf.layout.list.showTags", default true

// Every layout setting, for views that follow all of them.
QList<SettingEntryBase *> shelfLayoutSettings();

// The bookshelf's search text: none at start; the search fields set it on every change.
class ShelfSearchText : public QObject {
    Q_OBJECT
public:
    static ShelfSearchText &instance();
    const std::optional<QString> &value() const { return m_value; }
    void setValue(const std::optional<QString> &value);

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> m_value;
};

inline ShelfSearchText &shelfSearchText() { return ShelfSearchText::instance(); }
