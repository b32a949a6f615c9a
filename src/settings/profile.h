#pragma once

#include "settings/setting_entry.h"

#include <optional>

// The user's profile: an avatar (Base64 of a JPEG), a nickname and a one-line bio.
struct Profile {
    std::optional<QString> avatar;
    QString name = QStringLiteral("Folimo");
    QString bio;
    bool operator==(const Profile &other) const = default;
};

// {"avatar": text or null, "name", "bio"}.
QString profileToJsonText(const Profile &profile);
// Never throws: a text that does not parse logs "parse profile error: " on "SyncLogger" and gives
// the default profile.
Profile decodeProfile(const QString &text);

// "profile": synced.
SettingEntry<Profile> &profileSetting();
