/*
 * Copies files by way of a temporary neighbour, and decides by resolved path which files may be
 * previewed. The two functions share no state and look at the file system afresh on each call.
 */
#include "view/page/notes/image_files.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void copyFileTo(const QString &source, const QString &target)
{
    if (!QFileInfo::exists(source))
        return;
    const QFileInfo to(target);
    if (!QDir().mkpath(to.absolutePath()))
        throw AppError(QStringLiteral("cannot create the folder of ") + target);
    // A failed copy leaves the old target untouched. A leftover ".part" has to go first, as
    // QFile::copy refuses to overwrite.
    const QString temporary = target + QStringLiteral(".part");
    QFile::remove(temporary);
    if (!QFile::copy(source, temporary))
        throw AppError(QStringLiteral("cannot copy to ") + target);
    // QFile::rename does not replace an existing file either.
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        throw AppError(QStringLiteral("cannot write ") + target);
    }
}

bool isPreviewablePath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    const QString share = QFileInfo(CacheFolder(QStringLiteral("share")).folderPath()).canonicalFilePath();
    // The slash keeps a sibling such as "share2" from matching "share".
    if (!share.isEmpty() && canonical.startsWith(share + QLatin1Char('/')))
        return true;
    // books/<id>/images/<name> under the data root or the cache root.
    for (const QString &root : { AppFolders::current().root(), AppFolders::current().cache() }) {
        const QString books = QFileInfo(QDir(root).filePath(QStringLiteral("books"))).canonicalFilePath();
        if (books.isEmpty() || !canonical.startsWith(books + QLatin1Char('/')))
            continue;
        // "7/images/a.png" gives three parts and passes; "7/images/x/a.png" gives four and fails.
        const QStringList parts = canonical.mid(books.size() + 1).split(QLatin1Char('/'));
        if (parts.size() == 3 && parts[1] == QLatin1String("images"))
            return true;
    }
    return false;
}
