#pragma once

#include "settings/setting_entry.h"

#include <QString>

#include <functional>
#include <memory>

class SyncStorage;

// The value of "sync.config" (JSON text). Unknown keys are kept when it is written back.
struct SyncConfig {
    QString storage = QStringLiteral("none"); // webdav, icloud, s3, local, none
    bool autoSync = false;
    int autoSyncInterval = 0; // seconds
    bool onlyWIFI = false;
    bool dataBookFile = true;
    bool dataFontFile = true;
    bool showSyncButton = true;

    // An empty or undecodable text gives the defaults.
    static SyncConfig fromJsonText(const QString &text);
    QString toJsonText() const;
};

struct WebDavConfig {
    QString url;      // e.g. https://dav.example.org/remote.php/dav
    QString username;
    QString password; // kept only in the encrypted settings box
    QString folder;   // below url; default "folimo"
    static WebDavConfig fromJsonText(const QString &text);
    QString toJsonText() const;
    bool isComplete() const;
};

struct S3Config {
    QString endpoint;   // e.g. https://s3.eu-west-1.amazonaws.com
    QString accessKey;
    QString secretKey;  // kept only in the encrypted settings box
    QString bucket;
    QString region;
    QString folder;     // key prefix; default "folimo"
    bool pathStyle = true;
    static S3Config fromJsonText(const QString &text);
    QString toJsonText() const;
    bool isComplete() const;
};

struct LocalFolderConfig {
    QString path;
    static LocalFolderConfig fromJsonText(const QString &text);
    QString toJsonText() const;
    bool isComplete() const { return !path.trimmed().isEmpty(); }
};

SettingEntry<QString> &syncConfigSetting();       // "sync.config", JSON text, default ""
SettingEntry<QString> &syncMetadataSignSetting(); // "sync.metadata.sign", default ""
SettingEntry<QString> &syncWebDavSetting();       // "sync.config.webdav", JSON text
SettingEntry<QString> &syncS3Setting();           // "sync.config.s3", JSON text
SettingEntry<QString> &syncLocalSetting();        // "sync.config.local", JSON text
SettingEntry<QString> &syncPasswordSetting();     // "sync.password": the archive password, default ""
SettingEntry<qint64> &syncLastTimeSetting();      // "sync.lastSyncTime", ms since the epoch, 0 = never
// What quitting left for the next start: the queue (JSON list of {syncType, type, id, name,
// totalBytes}) and the ids of books whose folders wait for the reader to close them.
SettingEntry<QString> &syncPendingQueueSetting();       // "sync.pendingQueue", default ""
SettingEntry<QString> &syncPendingBookFoldersSetting(); // "sync.pendingBookFolders", default 

SyncConfig currentSyncConfig();
// Whether the chosen back-end has a complete configuration; no back-end (or icloud, which this
// platform lacks) is false.
bool isStorageConfigured();
// The store of the chosen back-end, or null when none is configured. UI thread (reads settings).
std::shared_ptr<SyncStorage> createConfiguredStorage();
// Tests put a store of their own in place of the configured back-end's (an empty function
// restores it); a back-end must still be configured.
void setSyncStorageFactoryForTest(std::function<std::shared_ptr<SyncStorage>()> factory);

// The archive password: the sync password of the settings, else the built-in default kept in
// the key file (the archive is then only obfuscated).
QByteArray syncArchivePassword();
bool usesDefaultArchivePassword();
