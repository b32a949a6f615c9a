#include "settings/private_books.h"

#include "settings/app_settings.h"

PrivateBooks &PrivateBooks::instance()
{
    static PrivateBooks books;
    return books;
}

PrivateBooks::PrivateBooks()
{
    connect(&securityEnabledSetting(), &SettingEntryBase::changed, this, &PrivateBooks::hiddenChanged);
}

void PrivateBooks::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    m_locked = locked;
    Q_EMIT hiddenChanged();
}

bool PrivateBooks::hidden() const { return m_locked && securityEnabledSetting().state(); }
