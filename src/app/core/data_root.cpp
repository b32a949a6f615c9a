#include "app/core/data_root.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "settings/box_store.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryFile>
#include <QFileInfo>
#include <QStandardPaths>

QString applicationSupportFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        throw AppError(QStringLiteral("Unable to get application support directory"));
    return QDir::cleanPath(folder);
}

namespace {
// Empty when the folder can hold the data root, else the reason it cannot.
QString unusableBecause(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isAbsolute())
        return QStringLiteral("not an absolute path");
    if (!info.exists())
        return QStringLiteral("missing");
    if (!info.isDir())
        return QStringLiteral("not a folder");
    if (!info.isWritable())
        return QStringLiteral("not writable");
    return QString();
}
} // namespace

ResolvedDataRoot resolveDataRoot()
{
    const QString support = applicationSupportFolder();
    QString stored;
    {
        auto box = boxes::openDetached(support + QStringLiteral("/databases"), QStringLiteral("global_settings"));
        const QVariant value = box->get(QStringLiteral("storage_path"));
        if (value.typeId() == QMetaType::QString)
            stored = value.toString();
    }
    if (stored.isEmpty())
        return { support, QString() };
    const QString reason = unusableBecause(stored);
    if (reason.isEmpty())
        return { QDir::cleanPath(stored), QString() };
    return { support, QStringLiteral("the chosen data folder %1 cannot be used (%2); using %3")
                          .arg(stored, reason, support) };
}

void setCustomDataRoot(const std::optional<QString> &path)
{
    const QString support = applicationSupportFolder();
    QString shown = support;
    if (path && !path->isEmpty()) {
        const QString reason = unusableBecause(*path);
        if (!reason.isEmpty())
            throw AppError(QStringLiteral("the folder %1 cannot hold the data (%2)").arg(*path, reason));
        // The folder must take a file, not only claim to.
        QTemporaryFile probe(QDir(*path).filePath(QStringLiteral(".folimo-probe-XXXXXX")));
        if (!probe.open())
            throw AppError(QStringLiteral("the folder %1 cannot be written").arg(*path));
        shown = QDir::cleanPath(*path);
    }
    auto box = boxes::openDetached(support + QStringLiteral("/databases"), QStringLiteral("global_settings"));
    if (!path || path->isEmpty())
        box->remove(QStringLiteral("storage_path"));
    else
        box->put(QStringLiteral("storage_path"), shown);
    DataRootPath::instance().setValue(shown);
}

void deleteDirectoryIfExists(const QString &path)
{
    QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return;
    if (!dir.removeRecursively())
        throw AppError(QStringLiteral("cannot delete folder ") + path);
}

qint64 folderSize(const QString &path)
{
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

const QStringList &programDataEntries()
{
    static const QStringList entries { QStringLiteral("cache"),        QStringLiteral("databases"),
                                       QStringLiteral("books"),        QStringLiteral("fonts"),
                                       QStringLiteral("reader_bg_images"), QStringLiteral("book_cover"),
                                       QStringLiteral("images"),       QStringLiteral("transfer") };
    return entries;
}

void deleteProgramData(const QString &root)
{
    if (root.isEmpty())
        return;
    for (const QString &entry : programDataEntries())
        deleteDirectoryIfExists(QDir(root).filePath(entry));
}
