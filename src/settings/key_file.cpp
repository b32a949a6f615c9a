#include "settings/key_file.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/storage_fault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

constexpr int kKeySize = 32;

// The built-in default of the settings-box key: base64 material passed through a byte-wise
// scrambling and padded with zero bytes to 32 bytes. It only seeds a new key file.
QByteArray builtInSettingsBoxKey()
{
    static const unsigned char scramble[] = { 7, 3, 11, 5, 13, 2 };
    QByteArray bytes = QByteArray::fromBase64("Rm9saW1vOmxvY2FsOmJveGVzOnNldHRpbmdz");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char s = scramble[i % sizeof scramble];
        const auto b = static_cast<unsigned char>(bytes[i]);
        bytes[i] = char(static_cast<unsigned char>(((b << (s % 8)) | (b >> (8 - s % 8))) ^ (s * 29)));
    }
    bytes.append(QByteArray(kKeySize - bytes.size(), '\0'));
    return bytes;
}

// The default of the library database's key (a passphrase); files written with it must open.
QByteArray builtInDatabaseKey() { return QByteArrayLiteral("mavotu.plrcab.wmn"); }

QByteArray randomBytes()
{
    QByteArray bytes(kKeySize, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), kKeySize / 4);
    return bytes;
}

QByteArray randomSettingsBoxKey() { return randomBytes(); }

// The default password of the sync archive when the user set none: the same on every device,
// since each must open the others' archives, so the archive is then only obfuscated.
QByteArray builtInSyncArchiveKey() { return QByteArrayLiteral("folimo.sync.archive.v1"); }

bool alwaysBuiltIn(const QString &) { return true; }

// A raw key in the form the database takes it, so no passphrase derivation is needed.
QByteArray randomDatabaseKey() { return "x'" + randomBytes().toHex() + "'"; }

bool hasBoxFiles(const QString &folder)
{
    return !QDir(folder).entryList({ QStringLiteral("*.box") }, QDir::Files).isEmpty();
}

bool hasDatabaseFile(const QString &folder)
{
    return QFileInfo(folder + QStringLiteral("/folimo.db")).size() > 0;
}

struct KeyEntry {
    const char *name;
    QByteArray (*builtIn)();
    QByteArray (*random)();
    // Whether the folder holds files this key was written with before the key file had it.
    bool (*hasStores)(const QString &folder);
    int size; // the exact size in bytes, or 0 for any non-empty passphrase
};

// Every key the file holds. A new one is random; files written before it was recorded were
// written with the built-in value, which they keep.
const KeyEntry kEntries[] = {
    { "settingsBoxKey", &builtInSettingsBoxKey, &randomSettingsBoxKey, &hasBoxFiles, kKeySize },
    { "databaseKey", &builtInDatabaseKey, &randomDatabaseKey, &hasDatabaseFile, 0 },
    { "syncArchiveKey", &builtInSyncArchiveKey, &builtInSyncArchiveKey, &alwaysBuiltIn, 0 },
};

std::mutex g_mutex;

[[noreturn]] void refuseKey()
{
    throw AppError(QStringLiteral("The encryption key has to be a 32 byte (256 bit) array."));
}

// Writes the file through a temporary file created owner-only, then renames it into place.
void writeKeyFile(const QString &filePath, const QJsonObject &object)
{
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    const QByteArray tmp = QFile::encodeName(filePath + QStringLiteral(".tmp"));
    ::unlink(tmp.constData());
    // A full or read-only disk is said in words, in both languages (this runs at start-up).
    const auto fail = [&](const QString &text, int error) {
        if (const std::optional<StorageFault> fault = storageFaultOfErrno(error))
            throw StorageFaultError(*fault, storageFaultMessage(*fault, filePath, text));
        throw AppError(text);
    };
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        fail(QStringLiteral("cannot create the key file ") + filePath, errno);
    qsizetype written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    if (written == bytes.size() && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error == 0 && ::rename(tmp.constData(), QFile::encodeName(filePath).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(tmp.constData());
        fail(QStringLiteral("cannot write the key file ") + filePath, error);
    }
}

} // namespace

namespace keyfile {

QString path(const QString &folder) { return folder + QStringLiteral("/keys.json"); }

QByteArray key(const QString &folder, const QString &name)
{
    const KeyEntry *entry = nullptr;
    for (const auto &e : kEntries)
        if (name == QLatin1String(e.name))
            entry = &e;
    if (!entry)
        throw AppError(QStringLiteral("no key named ") + name);

    std::lock_guard lock(g_mutex);
    const QString filePath = path(folder);
    QJsonObject object;
    QFile file(filePath);
    if (!file.exists() && (hasBoxFiles(folder) || hasDatabaseFile(folder))) {
        // Every store has been written beside its key file: without it they cannot be opened,
        // and new keys would only hide that.
        throw AppError(QStringLiteral("密钥文件 %1 不存在，旁边的加密文件无法打开；请从备份恢复该文件。\n"
                                      "The key file %1 is missing, so the encrypted files beside it cannot be "
                                      "opened; restore it from a backup.")
                           .arg(filePath));
    }
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot read the key file ") + filePath);
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw AppError(QStringLiteral("密钥文件 %1 已损坏；请从备份恢复该文件。\n"
                                          "The key file %1 is damaged; restore it from a backup.")
                               .arg(filePath));
        object = doc.object();
    }
    const QString jsonName = QString::fromLatin1(entry->name);
    if (!object.contains(jsonName)) {
        if (!QDir().mkpath(folder))
            throw AppError(QStringLiteral("cannot create folder ") + folder);
        const QByteArray value = entry->hasStores(folder) ? entry->builtIn() : entry->random();
        object.insert(jsonName, QString::fromLatin1(value.toBase64()));
        writeKeyFile(filePath, object);
    }
    const QJsonValue value = object.value(jsonName);
    if (!value.isString())
        refuseKey();
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (entry->size > 0 && decoded.decoded.size() != entry->size) || decoded.decoded.isEmpty()) {
        if (entry->size > 0)
            refuseKey();
        throw AppError(QStringLiteral("the key file holds no usable ") + jsonName);
    }
    return decoded.decoded;
}

} // namespace keyfile

QByteArray settingsBoxKey() { return settingsBoxKey(AppFolders::current().databases()); }

QByteArray settingsBoxKey(const QString &folder) { return keyfile::key(folder, QStringLiteral("settingsBoxKey")); }

QByteArray databaseKey() { return databaseKey(AppFolders::current().databases()); }

QByteArray databaseKey(const QString &folder) { return keyfile::key(folder, QStringLiteral("databaseKey")); }
