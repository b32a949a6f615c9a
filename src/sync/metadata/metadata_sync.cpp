/*
 * Packs the synced tables and a few settings into a password-protected archive in the store, and
 * merges such an archive back into the local database. A pull reads metadata.json, then the
 * archive it names, merges the tables, and returns the settings bytes along with the exact
 * metadata.json bytes it saw. Those bytes are the base of the next push, which compares content
 * signs, uploads under a new name and then swaps metadata.json on condition that it still equals
 * the base. The base must therefore travel from pull to push unchanged.
 */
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
#include <QRegularExpression>
#include <QUuid>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

namespace {

// Snapshot and import both walk this list, so a setting added here is sent and received alike, and
// its value also enters the content sign.
QList<SettingEntryBase *> syncedEntries() { return { &readGoalSetting(), &profileSetting() }; }

// Int and LongLong give the same JSON number, so a value compares equal whichever of the two the
// box returns. An unset value becomes null.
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

// Turns any unsuccessful result into an exception that keeps just the message, so callers must
// test for not-found or conflict before calling it.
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
        // A setting without a stored update time is sent with the year-zero time in its place.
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
    // The last argument turns parser exceptions off: broken text yields a discarded value, which
    // the next test catches.
    const ordered_json record = ordered_json::parse(settingsJson.constData(), settingsJson.constData() + settingsJson.size(),
                                                    nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        Logger::get(QStringLiteral("SyncLogger")).warning(QStringLiteral("settings file of the archive is not an object"));
        return;
    }
    Box &box = settings::detail::settingsBox();
    for (SettingEntryBase *entry : syncedEntries()) {
        const std::string key = entry->key().toStdString();
        // An entry that is missing or has no "value" is not skipped here; it goes to
        // importSyncedSetting like a changed one.
        if (record.contains(key) && record[key].is_object() && record[key].contains("value")
            && record[key]["value"] == storedToJson(box.get(entry->key())))
            continue;
        importSyncedSetting(record, *entry);
    }
}

QString contentSign(const QByteArray &tablesJson, const QByteArray &settingsJson)
{
    // Keys keep the order of the settings file, so that order is part of the sign. Text that does
    // not parse as an object signs like an empty one.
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
    QByteArray bytes;
    const SyncResult read = storage.read(QString::fromLatin1(kInfoName), kMaxInfoBytes, &bytes);
    // Must come before check(), which would turn an empty store into an error.
    if (isNotFound(read))
        return std::nullopt;
    check(read);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        throw AppError(QStringLiteral("metadata.json of the store is damaged"));
    return doc.object();
}

QString archiveNameOf(const QJsonObject &info)
{
    // The name comes from the store and is used for reading and removing, so it may hold just
    // hexadecimal digits and hyphens between the fixed ends. A generated name has 36 such
    // characters, within the 8 to 80 allowed.
    static const QRegularExpression own(QStringLiteral("^metadata-[0-9a-f-]{8,80}\\.zip$"));
    const QString name = info.value(QStringLiteral("archive")).toString();
    return own.match(name).hasMatch() ? name : QString::fromLatin1(kArchiveName);
}

namespace {

std::optional<QJsonObject> infoOf(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject())
        throw AppError(QStringLiteral("metadata.json of the store is damaged"));
    return doc.object();
}

} // namespace

PushOutcome push(SyncStorage &storage, AppDatabase &db, const QByteArray &settingsJson, const QByteArray &password,
                 const RemoteBase &base)
{
    const QByteArray tablesJson = tablesToJson(readLocalTables(db));
    PushOutcome out;
    out.sign = contentSign(tablesJson, settingsJson);
    // A damaged base throws here, before anything is uploaded.
    const std::optional<QJsonObject> baseInfo = infoOf(base.info);
    // The merged state is this content already. Should the store have moved on meanwhile, the
    // device that moved it had merged that state.
    if (baseInfo && baseInfo->value(QStringLiteral("sign")).toString() == out.sign) {
        out.now = base;
        return out;
    }
    const QByteArray archive = syncarchive::write({ { QString::fromLatin1(kTablesEntry), tablesJson },
                                                    { QString::fromLatin1(kSettingsEntry), settingsJson } },
                                                  password);
    // The archive goes up first and under a fresh name: metadata.json keeps naming the old archive
    // until the swap, so readers do not meet a name whose file is still to come.
    const QString name = QStringLiteral("metadata-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".zip");
    check(storage.write(name, archive));
    const QJsonObject info { { QStringLiteral("sign"), out.sign },
                             { QStringLiteral("schemaVersion"), kSchemaVersion },
                             { QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch() },
                             { QStringLiteral("archive"), name } };
    const QByteArray infoBytes = QJsonDocument(info).toJson(QJsonDocument::Compact);
    const SyncResult replaced = storage.replaceIf(QString::fromLatin1(kInfoName), infoBytes, base.info);
    if (isConflict(replaced)) {
        storage.remove(name); // nothing names it
        out.conflict = true;
        return out;
    }
    // Any other failure leaves the archive: the store may name it after all.
    check(replaced);
    out.uploaded = true;
    out.now.info = infoBytes;
    if (base.info) {
        // baseInfo is set whenever base.info is. The old archive goes only after the swap; a
        // failed removal is ignored and just leaves a stray file.
        const QString previous = archiveNameOf(*baseInfo);
        if (previous != name)
            storage.remove(previous); // a reader still on the old one reads the store again
    }
    return out;
}

PullOutcome pull(SyncStorage &storage, AppDatabase &db, const std::function<MergeLogs()> &readLogs, const QByteArray &password,
                 bool allowLargeDeletion)
{
    MergeInputs inputs;
    inputs.readLogs = readLogs;
    inputs.presentAtStart = localRowIds(db); // before the download
    PullOutcome out;
    // At most four rounds: a missing archive restarts rounds 0 to 2 with a fresh metadata.json,
    // and in round 3 it reaches check().
    for (int attempt = 0;; ++attempt) {
        QByteArray infoBytes;
        const SyncResult info = storage.read(QString::fromLatin1(kInfoName), kMaxInfoBytes, &infoBytes);
        if (isNotFound(info))
            return out; // nothing to merge in an empty store
        check(info);
        const QString name = archiveNameOf(*infoOf(infoBytes));
        QByteArray archive;
        const SyncResult read = storage.read(name, kMaxArchiveBytes, &archive);
        if (isNotFound(read) && attempt < 3)
            continue; // another device replaced it since metadata.json was read
        check(read);
        MetadataTables remote;
        // The table document is parsed as it is unpacked, so its full text need not be held in
        // memory.
        syncarchive::readEntry(archive, QString::fromLatin1(kTablesEntry), password, kMaxTablesEntryBytes,
                               [&](std::istream &in) { remote = tablesFromJson(in); });
        out.settingsJson = syncarchive::read(archive, { QString::fromLatin1(kSettingsEntry) }, password, kMaxSettingsEntryBytes)
                               .value(QString::fromLatin1(kSettingsEntry));
        // Frees the downloaded bytes before the merge starts.
        archive = QByteArray();
        out.merge = mergeRemoteTables(db, std::move(remote), inputs, allowLargeDeletion);
        out.merged = true;
        // These are the bytes read in the same round as the merged archive, which is what lets the
        // next push detect a later change.
        out.base.info = infoBytes;
        return out;
    }
}

} // namespace metadatasync
