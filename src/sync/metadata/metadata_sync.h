#pragma once

#include "sync/metadata/metadata_tables.h"
#include "sync/sync_types.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

class AppDatabase;
class SyncStorage;

// The metadata in the store: the encrypted archive (entries "database.json" and
// "settings.json") and "metadata.json", readable without the password: the content's sign and
// the archive's name. Each push writes its archive under a new name, then replaces
// metadata.json only if it still is what the push's merge saw, so a push never replaces a state
// it has not merged. Stores of earlier versions name no archive: theirs is "metadata.zip".
namespace metadatasync {

inline constexpr const char *kArchiveName = "metadata.zip"; // the archive of stores written by earlier versions
inline constexpr const char *kInfoName = "metadata.json";
inline constexpr const char *kTablesEntry = "database.json";
inline constexpr const char *kSettingsEntry = "settings.json";
// The caps of what a pull holds: the archive, the table document (streamed), the settings.
inline constexpr qint64 kMaxArchiveBytes = 64LL << 20;
inline constexpr qint64 kMaxTablesEntryBytes = 32LL << 20;
inline constexpr qint64 kMaxSettingsEntryBytes = 1LL << 20;
inline constexpr qint64 kMaxInfoBytes = 64 << 10;

// The settings file of the archive: "reading.goal" and "profile", each {value, updateAt}. UI thread.
QByteArray buildSettingsSnapshot();
// Applies a received settings file: each entry by its update time; a value equal to the local
// one is left alone (re-stamping it would make the devices re-upload each other forever).
// Throws AppError when a value cannot be stored.
void importSyncedSettings(const QByteArray &settingsJson);

// The hash of the canonical content: the table rows and the settings values (their update
// times left out, since importing stamps them anew on every device).
QString contentSign(const QByteArray &tablesJson, const QByteArray &settingsJson);

// Reads "metadata.json"; none when the store has no metadata. Throws AppError when the store
// cannot be read or the file is damaged.
std::optional<QJsonObject> readRemoteInfo(SyncStorage &storage);
// The archive that an info names: its "archive" when that is one this system writes, else
// the archive of earlier versions.
QString archiveNameOf(const QJsonObject &info);

// What a pull saw of the store: the bytes of metadata.json (none: the store had no metadata),
// on which the next push makes its write conditional.
struct RemoteBase {
    std::optional<QByteArray> info;
};

struct PushOutcome {
    QString sign;
    RemoteBase now; // the store's metadata as this push left it (what a next push bases on)
    bool uploaded = false;
    bool conflict = false; // another device wrote since `base`: pull, merge and push again
};
// Worker: archives the local tables and the given settings and replaces the store's metadata
// if it is still `base`; skips the upload when the store holds this content. Throws AppError.
PushOutcome push(SyncStorage &storage, AppDatabase &db, const QByteArray &settingsJson, const QByteArray &password,
                 const RemoteBase &base);

struct PullOutcome {
    bool merged = false; // false: the store held no metadata (nothing to merge)
    RemoteBase base;
    QByteArray settingsJson;
    MergeOutcome merge;
};
// Worker: downloads, decrypts and merges the archive. presentAtStart is read before anything
// is downloaded; the logs are read inside the merge (see MergeInputs). Throws AppError or
// LargeMergeDeletion.
PullOutcome pull(SyncStorage &storage, AppDatabase &db, const std::function<MergeLogs()> &readLogs, const QByteArray &password,
                 bool allowLargeDeletion);

} // namespace metadatasync
