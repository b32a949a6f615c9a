#include "sync/metadata/metadata_sync.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "settings/profile.h"
#include "settings/setting_entry.h"
#include "statistics/statistics_settings.h"
#include "sync/metadata/sync_archive.h"
#include "data/database/schema.h"
#include "sync/storage/sync_storage.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

namespace {

QList<SettingEntryBase *> syncedEntries() { return { &readGoalSetting(), &profileSetting() }; }

ordered_json storedToJson(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
        return v.toLongLong();
    case QMetaType::Double:
        return v.toDouble();
    default:
        return v.isValid() ? ordered_json(v.toString().toStdString()) : ordered_json(nullptr);
    }
}

void check(const SyncResult &r)
{
    if (!r.success)
        throw AppError(r.message);
}

} // namespace

namespace metadatasync {

QByteArray buildSettingsSnapshot()
{
    Box &box = settings::detail::settingsBox();
    ordered_json record = ordered_json::object();
    for (SettingEntryBase *entry : syncedEntries()) {
        const QVariant companion = box.get(entry->updateAtKey());
        record[entry->key().toStdString()] = ordered_json {
            { "value", storedToJson(box.get(entry->key())) },
            { "updateAt", companion.isValid() ? companion.toString().toStdString() : std::string(kYearZeroDateTime) },
        };
    }
    return QByteArray::fromStdString(record.dump());
}

void importSyncedSettings(const QByteArray &settingsJson)
{
    const ordered_json record = ordered_json::parse(settingsJson.constData(), settingsJson.constData() + settingsJson.size(),
                                                    nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        Logger::get(QStringLiteral("SyncLogger")).warning(QStringLiteral("settings file of the archive is not an object"));
        return;
    }
    Box &box = settings::detail::settingsBox();
    for (SettingEntryBase *entry : syncedEntries()) {
        const std::string key = entry->key().toStdString();
        if (record.contains(key) && record[key].is_object() && record[key].contains("value")
            && record[key]["value"] == storedToJson(box.get(entry->key())))
            continue;
        importSyncedSetting(record, *entry);
    }
}

QString contentSign(const QByteArray &tablesJson, const QByteArray &settingsJson)
{
    ordered_json values = ordered_json::object();
    const ordered_json record = ordered_json::parse(settingsJson.constData(), settingsJson.constData() + settingsJson.size(),
                                                    nullptr, false);
    if (record.is_object())
        for (const auto &[key, item] : record.items())
            values[key] = item.is_object() && item.contains("value") ? item["value"] : ordered_json(nullptr);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(tablesJson);
    hash.addData(QByteArrayView("\n"));
    hash.addData(QByteArray::fromStdString(values.dump()));
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QJsonObject> readRemoteInfo(SyncStorage &storage)
{
    QList<SyncStorageEntry> entries;
    check(storage.list(QString(), &entries));
    const bool present = std::any_of(entries.begin(), entries.end(),
                                     [](const SyncStorageEntry &e) { return !e.isDir && e.name == QLatin1String(kInfoName); });
    if (!present)
        return std::nullopt;
    QByteArray bytes;
    check(storage.read(QString::fromLatin1(kInfoName), kMaxInfoBytes, &bytes));
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        throw AppError(QStringLiteral("metadata.json of the store is damaged"));
    return doc.object();
}

PushOutcome push(SyncStorage &storage, AppDatabase &db, const QByteArray &settingsJson, const QByteArray &password)
{
    const QByteArray tablesJson = tablesToJson(readLocalTables(db));
    PushOutcome out;
    out.sign = contentSign(tablesJson, settingsJson);
    const std::optional<QJsonObject> remote = readRemoteInfo(storage);
    if (remote && remote->value(QStringLiteral("sign")).toString() == out.sign)
        return out; // the store holds this content already
    const QByteArray archive = syncarchive::write({ { QString::fromLatin1(kTablesEntry), tablesJson },
                                                    { QString::fromLatin1(kSettingsEntry), settingsJson } },
                                                  password);
    check(storage.write(QString::fromLatin1(kArchiveName), archive));
    const QJsonObject info { { QStringLiteral("sign"), out.sign },
                             { QStringLiteral("schemaVersion"), kSchemaVersion },
                             { QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch() } };
    check(storage.write(QString::fromLatin1(kInfoName), QJsonDocument(info).toJson(QJsonDocument::Compact)));
    out.uploaded = true;
    return out;
}

PullOutcome pull(SyncStorage &storage, AppDatabase &db, const MergeLogs &logs, const QByteArray &password,
                 bool allowLargeDeletion)
{
    QByteArray archive;
    check(storage.read(QString::fromLatin1(kArchiveName), kMaxArchiveBytes, &archive));
    const QHash<QString, QByteArray> entries = syncarchive::read(
        archive, { QString::fromLatin1(kTablesEntry), QString::fromLatin1(kSettingsEntry) }, password, kMaxEntryBytes);
    PullOutcome out;
    const MetadataTables remote = tablesFromJson(entries.value(QString::fromLatin1(kTablesEntry)));
    out.merge = mergeRemoteTables(db, remote, logs, allowLargeDeletion);
    out.settingsJson = entries.value(QString::fromLatin1(kSettingsEntry));
    return out;
}

} // namespace metadatasync
