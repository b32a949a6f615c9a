/*
 * Picks the folder that holds the program's data and limits deletions in it to what the program
 * put there. The choice is kept in a settings box under the application-support folder, so it can
 * be read before the root is known. When start-up takes a chosen folder, a marker records what the
 * program's entries already held, and later deletions spare those names. The marker therefore has
 * to exist before the program lays out its own entries.
 */
#include "app/core/data_root.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "settings/box_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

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
        // The box stays in the support folder: inside the chosen folder it could not be found
        // without knowing the choice first. The block drops the box handle before the folder is
        // marked.
        auto box = boxes::openDetached(support + QStringLiteral("/databases"), QStringLiteral("global_settings"));
        const QVariant value = box->get(QStringLiteral("storage_path"));
        if (value.typeId() == QMetaType::QString)
            stored = value.toString();
    }
    if (stored.isEmpty())
        return { support, QString() };
    QString reason = unusableBecause(stored);
    if (reason.isEmpty()) {
        // A folder that cannot take the marker counts as unusable: without it, a later deletion
        // would take the user's earlier files for the program's own.
        try {
            markDataRoot(QDir::cleanPath(stored));
            return { QDir::cleanPath(stored), QString() };
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        }
    }
    return { support, QStringLiteral("the chosen data folder %1 cannot be used (%2); using %3")
                          .arg(stored, reason, support) };
}

namespace {
QString markerPath(const QString &root) { return QDir(root).filePath(QString::fromLatin1(kDataRootMarker)); }

// What each program entry held before the program's first use of the root: entry name -> the
// names inside it then. An entry not listed was made by the program.
QHash<QString, QStringList> foreignContent(const QString &root)
{
    QHash<QString, QStringList> out;
    QFile file(markerPath(root));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QJsonObject foreign = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("foreign")).toObject();
    for (auto it = foreign.begin(); it != foreign.end(); ++it) {
        QStringList names;
        for (const QJsonValue &v : it.value().toArray())
            names << v.toString();
        out.insert(it.key(), names);
    }
    return out;
}
} // namespace

void markDataRoot(const QString &root)
{
    const QString path = markerPath(root);
    // The first record stands. Writing it again later would list the program's own files as
    // foreign, and deletions would then spare them.
    if (QFileInfo::exists(path))
        return;
    QJsonObject foreign;
    // A folder that already holds the program's settings was used by an earlier version, which
    // made no marker: its entries are the program's.
    const bool usedBefore = QFileInfo::exists(QDir(root).filePath(QStringLiteral("databases/settings.box")));
    if (!usedBefore) {
        for (const QString &entry : programDataEntries()) {
            const QFileInfo info(QDir(root).filePath(entry));
            // exists() follows links and is false for a dangling one, so the link itself is tested
            // too.
            if (!info.exists() && !info.isSymLink())
                continue;
            QJsonArray names;
            if (info.isDir() && !info.isSymLink())
                for (const QString &name : QDir(info.filePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                            | QDir::NoDotAndDotDot))
                    names.append(name);
            // An entry holding a.epub is stored as "books": ["a.epub"]; an empty folder, a plain
            // file or a link gets an empty list, which still records that the entry was there
            // before.
            foreign.insert(entry, names);
        }
    }
    QJsonObject marker;
    marker.insert(QStringLiteral("version"), 1);
    marker.insert(QStringLiteral("foreign"), foreign);
    // QSaveFile puts the text in place only at commit(), so a failed write leaves no half marker
    // for the next start to find.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(marker).toJson()) < 0 || !file.commit())
        throw AppError(QStringLiteral("cannot write ") + path);
}

void deleteProgramEntry(const QString &root, const QString &entry)
{
    // An empty root would make the entry relative to the working directory.
    if (root.isEmpty())
        return;
    const QString path = QDir(root).filePath(entry);
    const QHash<QString, QStringList> foreign = foreignContent(root);
    const auto held = foreign.constFind(entry);
    if (held == foreign.constEnd()) {
        deleteDirectoryIfExists(path);
        return;
    }
    // The entry was there before the program: only what came into it since goes.
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return;
    QDir dir(path);
    for (const QFileInfo &child : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Only names directly inside the entry are compared. With ["old"] recorded for books,
        // books/new is deleted, while books/old stays with all it holds, later additions too.
        if (held->contains(child.fileName()))
            continue;
        // A link to a folder is removed as a file, so the folder it points to keeps its content.
        const bool removed = child.isDir() && !child.isSymLink() ? QDir(child.filePath()).removeRecursively()
                                                                 : QFile::remove(child.filePath());
        if (!removed)
            throw AppError(QStringLiteral("cannot delete ") + child.filePath());
    }
}

// The checks and the probe come before the box is opened, so a refusal leaves the stored choice as
// it was. The marker is not written here but by resolveDataRoot when it takes the folder.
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
    // QDir takes an empty path for the working directory, which must not be deleted.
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
    // markDataRoot and deleteProgramData both walk this list. A name added here is absent from
    // markers already written, and deleteProgramEntry takes an absent name for the program's own.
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
    // Stops at the first failure, leaving the later entries. The marker is not in the list, so it
    // stays and a repeated call spares the same names.
    for (const QString &entry : programDataEntries())
        deleteProgramEntry(root, entry);
}
