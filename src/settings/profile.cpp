/*
 * Turns a profile into JSON text and back, and registers the synced setting that stores it in that
 * form. Writing the setting goes through the encoder, reading it through the decoder, which
 * answers damaged JSON with a default profile instead of an exception.
 */
#include "settings/profile.h"

#include "app/core/logger.h"

#include <nlohmann/json.hpp>

QString profileToJsonText(const Profile &profile)
{
    nlohmann::ordered_json j;
    // With no avatar the key is still written, as an explicit null.
    j["avatar"] = profile.avatar ? nlohmann::ordered_json(profile.avatar->toStdString()) : nlohmann::ordered_json();
    j["name"] = profile.name.toStdString();
    j["bio"] = profile.bio.toStdString();
    return QString::fromStdString(j.dump());
}

Profile decodeProfile(const QString &text)
{
    try {
        const auto j = nlohmann::ordered_json::parse(text.toStdString());
        Profile p;
        if (!j.is_object())
            throw std::runtime_error("profile is not an object");
        // An absent avatar reads as none, like a null one.
        if (const auto avatar = j.find("avatar"); avatar != j.end() && !avatar->is_null())
            p.avatar = QString::fromStdString(avatar->get<std::string>());
        // Unlike the avatar, name and bio must be present and be texts: at() or get() throws
        // otherwise, and the catch drops the whole profile, an avatar already read included.
        p.name = QString::fromStdString(j.at("name").get<std::string>());
        p.bio = QString::fromStdString(j.at("bio").get<std::string>());
        return p;
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("SyncLogger")).error(QStringLiteral("parse profile error: ") + QString::fromUtf8(e.what()));
        return Profile();
    }
}

SettingEntry<Profile> &profileSetting()
{
    // storedText runs before decodeProfile's try block, so a stored value that is not a text
    // throws out of the lambda; SettingEntry::read catches that, logs it and returns the default.
    static SettingEntry<Profile> &entry = defineSyncedSetting<Profile>(
        QStringLiteral("profile"), Profile(),
        [](const QVariant &stored) -> std::optional<Profile> { return decodeProfile(settings::detail::storedText(stored)); },
        [](const Profile &p) -> std::optional<QVariant> { return QVariant(profileToJsonText(p)); });
    return entry;
}
