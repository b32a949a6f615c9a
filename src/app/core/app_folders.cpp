/*
 * Keeps the data root of each thread and builds storage paths from it. setAppFolders fills the
 * calling thread's copy and then publishes the cleaned root through DataRootPath; other threads
 * see nothing until copyAppFolders gives them the values. StorageFolder and CacheFolder work out
 * their paths on each call from the current thread's folders, so a root must be set on that thread
 * first.
 */
#include "app/core/app_folders.h"

#include "app/core/app_error.h"

#include <QDir>
#include <QThread>
#include <QFileInfo>

namespace {
// Each thread starts with its own unset folders, so reading a path needs no lock.
thread_local AppFolders t_folders;

QString requireRoot(const QString &root, const char *field)
{
    if (root.isEmpty())
        throw AppError(QStringLiteral("AppFolders.%1 is not set").arg(QLatin1String(field)));
    return root;
}
} // namespace

AppFolders &AppFolders::current() { return t_folders; }

QString AppFolders::root() const { return requireRoot(m_root, "root"); }
QString AppFolders::cache() const { return requireRoot(m_root, "cache") + QStringLiteral("/cache"); }
QString AppFolders::databases() const { return requireRoot(m_root, "databases") + QStringLiteral("/databases"); }
QString AppFolders::logs() const { return requireRoot(m_root, "logs") + QStringLiteral("/cache/logs"); }

void AppFolders::set(const QString &root)
{
    QString r = QDir::cleanPath(root);
    m_root = r;
}

void AppFolders::clear() { m_root.clear(); }

void setAppFolders(const QString &root)
{
    AppFolders::current().set(root);
    // Read back through root() so that the published value is the cleaned one; an empty root
    // throws here.
    DataRootPath::instance().setValue(AppFolders::current().root());
}

void copyAppFolders(AppFolders &target, const AppFolders &source)
{
    target = source;
}

DataRootPath &DataRootPath::instance()
{
    static DataRootPath *path = new DataRootPath;
    return *path;
}

void DataRootPath::setValue(const QString &value)
{
    if (value == m_value)
        return;
    // Stored before the signal goes out, so a slot that calls value() already gets the new root.
    m_value = value;
    Q_EMIT changed(value);
}

// Looks at the text alone and never at the disk. "books/1.epub" passes; "a/../b", "a//b" and "a/"
// fail, the last two because splitting leaves an empty part.
bool isSafeRelativePath(const QString &relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QLatin1Char('\\'))
        || relative.contains(QChar(0)))
        return false;
    const auto parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

QString safeJoin(const QString &root, const QString &relative)
{
    if (!isSafeRelativePath(relative))
        throw AppError(QStringLiteral("unsafe path: ") + relative);
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + relative);
    const QString cleanRoot = QDir::cleanPath(root);
    // The added slash matters: without it "/data2/x" would count as inside "/data".
    if (!joined.startsWith(cleanRoot + QLatin1Char('/')))
        throw AppError(QStringLiteral("path leaves its folder: ") + relative);
    // A symbolic link inside the root may still point out of it.
    const QFileInfo info(joined);
    // canonicalFilePath is empty for a path that does not exist, so only an existing one is
    // compared. The root is resolved as well, since it may itself be reached through a link.
    if (info.exists()) {
        const QString canonical = info.canonicalFilePath();
        const QString canonicalRoot = QFileInfo(cleanRoot).canonicalFilePath();
        if (!canonicalRoot.isEmpty() && !canonical.startsWith(canonicalRoot + QLatin1Char('/')))
            throw AppError(QStringLiteral("path leaves its folder: ") + relative);
    }
    return joined;
}

StorageFolder::StorageFolder(QString relativePath) : m_relativePath(std::move(relativePath)) {}

// The virtual side root is what separates the two folder kinds: "share" is root/share for a
// StorageFolder and root/cache/share for a CacheFolder.
QString StorageFolder::sideRoot() const { return AppFolders::current().root(); }
QString CacheFolder::sideRoot() const { return AppFolders::current().cache(); }

QString StorageFolder::folderPath() const { return sideRoot() + QLatin1Char('/') + m_relativePath; }
QString StorageFolder::filePath(const QString &fileName) const { return folderPath() + QLatin1Char('/') + fileName; }
bool StorageFolder::exists() const { return QFileInfo(folderPath()).isDir(); }

void StorageFolder::create() const
{
    const QString path = folderPath();
    if (!QDir().mkpath(path))
        throw AppError(QStringLiteral("cannot create folder ") + path);
}

void deleteStorageFolder(const StorageFolder &folder)
{
    QDir dir(folder.folderPath());
    // A worker may still write a file into the folder while it goes (a cache being filled): the
    // last pass then finds it not empty. A few more passes take what arrived meanwhile.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!dir.exists() || dir.removeRecursively())
            return;
        // The pauses grow from 10 to 50 ms, so a folder that cannot be removed blocks the calling
        // thread for about 150 ms before the throw.
        QThread::msleep(10 * (attempt + 1));
    }
    throw AppError(QStringLiteral("cannot delete folder ") + folder.folderPath());
}
