/*
 * Stores the sync options and each store's connection details as JSON text in string settings, and
 * builds the store they describe. Reading goes from setting to text to struct through the
 * fromJsonText functions, and the storage name in SyncConfig selects which store's setting counts.
 * createConfiguredStorage relies on isStorageConfigured to let through only a known storage with
 * complete details. Nothing parsed is cached, so a changed setting takes effect at the next call.
 */
#include "sync/sync_config.h"

#include "app/core/app_folders.h"
#include "settings/key_file.h"
#include "sync/storage/local_folder_storage.h"
#include "sync/storage/s3_storage.h"
#include "sync/storage/webdav_storage.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Empty text, broken JSON and a top-level array all give an empty object, so the fromJsonText
// functions fall back to their defaults instead of failing.
QJsonObject parseObject(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString textOf(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// The default is empty text, which parseObject reads as an object without keys; a setting never
// saved therefore behaves like one with all defaults.
SettingEntry<QString> &textSetting(const char *key)
{
    return defineSetting<QString>(QString::fromLatin1(key), QString());
}

} // namespace

// A default applies when the key is missing and also when its value has the wrong type:
// "autoSync": "yes" reads as false. The storage default "none" matches no branch of
// isStorageConfigured, so sync stays unconfigured.
SyncConfig SyncConfig::fromJsonText(const QString &text)
{
    SyncConfig config;
    const QJsonObject o = parseObject(text);
    config.storage = o.value(QStringLiteral("storage")).toString(QStringLiteral("none"));
    config.autoSync = o.value(QStringLiteral("autoSync")).toBool(false);
    config.autoSyncInterval = o.value(QStringLiteral("autoSyncInterval")).toInt(0);
    config.onlyWIFI = o.value(QStringLiteral("onlyWIFI")).toBool(false);
    config.dataBookFile = o.value(QStringLiteral("dataBookFile")).toBool(true);
    config.dataFontFile = o.value(QStringLiteral("dataFontFile")).toBool(true);
    config.showSyncButton = o.value(QStringLiteral("showSyncButton")).toBool(true);
    return config;
}

QString SyncConfig::toJsonText() const
{
    // Starts from the stored object, so keys this struct does not know survive a save. With
    // {"storage":"s3","x":1} stored and storage now "local", x stays and storage changes. The
    // result thus depends on the saved setting as well as on the fields.
    QJsonObject o = parseObject(readSetting(syncConfigSetting()));
    o.insert(QStringLiteral("storage"), storage);
    o.insert(QStringLiteral("autoSync"), autoSync);
    o.insert(QStringLiteral("autoSyncInterval"), autoSyncInterval);
    o.insert(QStringLiteral("onlyWIFI"), onlyWIFI);
    o.insert(QStringLiteral("dataBookFile"), dataBookFile);
    o.insert(QStringLiteral("dataFontFile"), dataFontFile);
    o.insert(QStringLiteral("showSyncButton"), showSyncButton);
    return textOf(o);
}

WebDavConfig WebDavConfig::fromJsonText(const QString &text)
{
    const QJsonObject o = parseObject(text);
    WebDavConfig c;
    c.url = o.value(QStringLiteral("url")).toString();
    c.username = o.value(QStringLiteral("username")).toString();
    c.password = o.value(QStringLiteral("password")).toString();
    // The default is for a missing key only; a folder saved as empty text stays empty and means
    // the root of the URL.
    c.folder = o.value(QStringLiteral("folder")).toString(QStringLiteral("folimo"));
    return c;
}

// Built from the fields alone, so unlike SyncConfig::toJsonText it drops unknown keys.
QString WebDavConfig::toJsonText() const
{
    return textOf({ { QStringLiteral("url"), url }, { QStringLiteral("username"), username },
                    { QStringLiteral("password"), password }, { QStringLiteral("folder"), folder } });
}

// User and password may be empty, as WebDavStorage then sends no Authorization header. Text
// without a scheme, such as "myhost/dav", parses as a path with no host and is refused.
bool WebDavConfig::isComplete() const
{
    const QUrl u(url.trimmed());
    return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")) && !u.host().isEmpty();
}

S3Config S3Config::fromJsonText(const QString &text)
{
    const QJsonObject o = parseObject(text);
    S3Config c;
    c.endpoint = o.value(QStringLiteral("endpoint")).toString();
    c.accessKey = o.value(QStringLiteral("accessKey")).toString();
    c.secretKey = o.value(QStringLiteral("secretKey")).toString();
    c.bucket = o.value(QStringLiteral("bucket")).toString();
    c.region = o.value(QStringLiteral("region")).toString();
    c.folder = o.value(QStringLiteral("folder")).toString(QStringLiteral("folimo"));
    // Path-style addressing is the default when the key is absent.
    c.pathStyle = o.value(QStringLiteral("pathStyle")).toBool(true);
    return c;
}

QString S3Config::toJsonText() const
{
    return textOf({ { QStringLiteral("endpoint"), endpoint }, { QStringLiteral("accessKey"), accessKey },
                    { QStringLiteral("secretKey"), secretKey }, { QStringLiteral("bucket"), bucket },
                    { QStringLiteral("region"), region }, { QStringLiteral("folder"), folder },
                    { QStringLiteral("pathStyle"), pathStyle } });
}

// Region and folder are not required here. As with WebDAV, an endpoint typed as a bare name has no
// host and counts as incomplete.
bool S3Config::isComplete() const
{
    const QUrl u(endpoint.trimmed());
    return u.isValid() && !u.host().isEmpty() && !accessKey.isEmpty() && !secretKey.isEmpty() && !bucket.isEmpty();
}

LocalFolderConfig LocalFolderConfig::fromJsonText(const QString &text)
{
    LocalFolderConfig c;
    c.path = parseObject(text).value(QStringLiteral("path")).toString();
    return c;
}

QString LocalFolderConfig::toJsonText() const { return textOf({ { QStringLiteral("path"), path } }); }

// The static reference makes the definition run once, on the first call, even when threads race;
// later calls return the same entry. The setting functions below work the same way.
SettingEntry<QString> &syncConfigSetting()
{
    static SettingEntry<QString> &entry = textSetting("sync.config");
    return entry;
}

SettingEntry<QString> &syncMetadataSignSetting()
{
    static SettingEntry<QString> &entry = textSetting("sync.metadata.sign");
    return entry;
}

SettingEntry<QString> &syncWebDavSetting()
{
    static SettingEntry<QString> &entry = textSetting("sync.config.webdav");
    return entry;
}

SettingEntry<QString> &syncS3Setting()
{
    static SettingEntry<QString> &entry = textSetting("sync.config.s3");
    return entry;
}

SettingEntry<QString> &syncLocalSetting()
{
    static SettingEntry<QString> &entry = textSetting("sync.config.local");
    return entry;
}

SettingEntry<QString> &syncPasswordSetting()
{
    static SettingEntry<QString> &entry = textSetting("sync.password");
    return entry;
}

// Reads as 0 until a time has been stored.
SettingEntry<qint64> &syncLastTimeSetting()
{
    static SettingEntry<qint64> &entry = defineSetting<qint64>(QStringLiteral("sync.lastSyncTime"), 0);
    return entry;
}

SettingEntry<QString> &syncPendingQueueSetting()
{
    static SettingEntry<QString> &entry = textSetting("sync.pendingQueue");
    return entry;
}

SettingEntry<QString> &syncPendingBookFoldersSetting()
{
    static SettingEntry<QString> &entry = textSetting("sync.pendingBookFolders");
    return entry;
}

SyncConfig currentSyncConfig() { return SyncConfig::fromJsonText(readSetting(syncConfigSetting())); }

// Looks only at the details of the selected storage; what is saved for the others does not matter.
// "none" or an unknown name gives false.
bool isStorageConfigured()
{
    const QString storage = currentSyncConfig().storage;
    if (storage == QLatin1String("webdav"))
        return WebDavConfig::fromJsonText(readSetting(syncWebDavSetting())).isComplete();
    if (storage == QLatin1String("s3"))
        return S3Config::fromJsonText(readSetting(syncS3Setting())).isComplete();
    if (storage == QLatin1String("local"))
        return LocalFolderConfig::fromJsonText(readSetting(syncLocalSetting())).isComplete();
    return false;
}

namespace {
// Holds an empty function until a test sets one, and an empty function tests as false in
// createConfiguredStorage. A function-local static is ready whenever it is first used.
std::function<std::shared_ptr<SyncStorage>()> &storageFactoryForTest()
{
    static std::function<std::shared_ptr<SyncStorage>()> factory;
    return factory;
}
} // namespace

// Passing an empty function brings the real stores back. The variable has no lock, so set it
// before other threads create stores.
void setSyncStorageFactoryForTest(std::function<std::shared_ptr<SyncStorage>()> factory)
{
    storageFactoryForTest() = std::move(factory);
}

// Returns null when sync is not configured, so callers must check. Without a test factory each
// call makes a new store with its own abort flag; aborting one does not stop another.
std::shared_ptr<SyncStorage> createConfiguredStorage()
{
    if (!isStorageConfigured())
        return nullptr;
    // Comes after the configuration check, so even a test needs complete settings before its
    // factory is called.
    if (storageFactoryForTest())
        return storageFactoryForTest()();
    const QString storage = currentSyncConfig().storage;
    if (storage == QLatin1String("webdav"))
        return std::make_shared<WebDavStorage>(WebDavConfig::fromJsonText(readSetting(syncWebDavSetting())));
    if (storage == QLatin1String("s3"))
        return std::make_shared<S3Storage>(S3Config::fromJsonText(readSetting(syncS3Setting())));
    // Reached only for "local", because isStorageConfigured accepts just three names. A new
    // storage kind needs a branch in both functions, or it would end up here.
    return std::make_shared<LocalFolderStorage>(LocalFolderConfig::fromJsonText(readSetting(syncLocalSetting())).path);
}

// The user's own password wins and is returned as UTF-8 bytes; only when it is empty does the key
// kept for the databases folder apply.
QByteArray syncArchivePassword()
{
    const QString own = readSetting(syncPasswordSetting());
    if (!own.isEmpty())
        return own.toUtf8();
    return keyfile::key(AppFolders::current().databases(), QStringLiteral("syncArchiveKey"));
}

// Must test the same condition as syncArchivePassword, or callers would be told of the wrong
// password source.
bool usesDefaultArchivePassword() { return readSetting(syncPasswordSetting()).isEmpty(); }
