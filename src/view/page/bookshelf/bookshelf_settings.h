#pragma once

#include "app/core/app_enums.h"
#include "settings/setting_entry.h"

#include <QObject>
#include <QString>

#include <optional>

// "bookshelf.sortType": by name, default recent; a stored name that matches no value reads as title.
SettingEntry<BookSortType> &bookshelfSortTypeSetting();
// "bookshelf.sortDesc": default true (descending).
SettingEntry<bool> &bookshelfSortDescSetting();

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
