/*
 * Walks a folder tree and keeps the paths whose names mark them as a book or a font. One pass
 * gathers entries into a single list, a second filters it. As the list is filled through a
 * reference, an exception deep in the walk does not lose the entries gathered before it.
 */
#include "book/import/folder_scan.h"

#include "app/core/logger.h"
#include "book/store/book_type.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace {

bool isFontPath(const QString &path)
{
    // The search covers the whole path: for a.b/c it yields the extension "b/c", which matches no
    // font.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ext = path.mid(dot + 1).toLower();
    return ext == QLatin1String("ttf") || ext == QLatin1String("otf") || ext == QLatin1String("ttc");
}

// Depth first, the whole listing gathered before it is looked at.
void listInto(const QString &folder, QList<QFileInfo> &out)
{
    QDir dir(folder);
    if (!dir.isReadable())
        throw std::runtime_error(("cannot read folder " + folder).toStdString());
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        out << entry;
        // A link to a parent folder would otherwise make this recursion endless. The contents of a
        // folder come right after the folder itself in the list.
        if (entry.isDir() && !entry.isSymLink())
            listInto(entry.filePath(), out);
    }
}

} // namespace

QStringList listSupportedFiles(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return {};
    Logger &log = Logger::get(QStringLiteral("BookImporter"));
    QList<QFileInfo> entries;
    QStringList paths;
    try {
        listInto(folder, entries);
    } catch (const std::exception &e) {
        log.error(QStringLiteral("Error scanning folder %1: %2").arg(folder, QString::fromUtf8(e.what())));
    }
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile())
            continue;
        const QString path = entry.filePath();
        if (bookTypeFromPathOrNull(path) || isFontPath(path))
            paths << path;
    }
    log.debug(QStringLiteral("Found %1 supported book files or font files in %2").arg(paths.size()).arg(folder));
    return paths;
}
