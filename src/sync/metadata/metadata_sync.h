#pragma once

#include "sync/metadata/metadata_tables.h"
#include "sync/sync_types.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

class AppDatabase;
class SyncStorage;

// The metadata in the store: "metadata.zip" (the encrypted archive with "database.json" and
// "settings.json") and "metadata.json" (its sign, readable without the password).
namespace metadatasync {

inline constexpr const char *kArchiveName = "metadata.zip";
inline constexpr const char *kInfoName = "metadata.json";
inline constexpr const char *kTablesEntry = "database.json";
inline constexpr const char *kSettingsEntry = "settings.json";
inline constexpr qint64 kMaxArchiveBytes = 512LL << 20;
inline constexpr qint64 kMaxEntryBytes = 1LL << 30;
inline constexpr qint64 kMaxInfoBytes = 64 << 10;

// The settings file of the archive: "reading.goal" and "profile", each {value, updateAt}. UI thread.
QByteArray buildSettingsSnapshot();
// Applies a received settings file: each entry by its update time; a value equal to the local
// one is left alone (re-stamping it would make the devices re-upload each other forever).
void importSyncedSettings(const QByteArray &settingsJson);

// The hash of the canonical content: the table rows and the settings values (their update
// times left out, since importing stamps them anew on every device).
QString contentSign(const QByteArray &tablesJson, const QByteArray &settingsJson);

// Reads "metadata.json"; none when the store has no metadata. Throws AppError when the store
// cannot be read.
std::optional<QJsonObject> readRemoteInfo(SyncStorage &storage);

struct PushOutcome {
    QString sign;
    bool uploaded = false;
};
// Worker: archives the local tables and the given settings; skips the upload when the remote
// sign is the same. Throws AppError.
PushOutcome push(SyncStorage &storage, AppDatabase &db, const QByteArray &settingsJson, const QByteArray &password);

struct PullOutcome {
    QByteArray settingsJson;
    MergeOutcome merge;
};
// Worker: downloads, decrypts and merges the archive. Throws AppError or LargeMergeDeletion.
PullOutcome pull(SyncStorage &storage, AppDatabase &db, const MergeLogs &logs, const QByteArray &password,
                 bool allowLargeDeletion);

} // namespace metadatasync
