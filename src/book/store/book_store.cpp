/*
 * Stores a book's files in its folder under books/: the book itself, its cover, the table of
 * contents, the sections list and a marker for a complete book. saveBookStructure writes the
 * marker last, so a failure in an earlier step leaves no new marker behind. saveTocFile and
 * saveSectionsFile each hold their own mutex while writing; the read functions take no lock and
 * return an empty list for a missing file. Ids and cover names are checked before they become part
 * of a path.
 */
#include "book/store/book_store.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "book/import/import_texts.h"
#include "book/store/import_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

#include <typeinfo>

namespace {

// One lock serves the sections files of all books, but only within this process. The local static
// is created on first use, and the language makes that creation thread-safe.
QMutex &sectionsLock()
{
    static QMutex lock;
    return lock;
}

QMutex &tocLock()
{
    static QMutex lock;
    return lock;
}

// The id becomes a folder and file name, so it is checked before a path is built from it. The
// message shows at most 64 characters of a bad one.
QString checkedBookId(const QString &id)
{
    if (!isBookId(id))
        throw AppError(QStringLiteral("not a book id: ") + id.left(64));
    return id;
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

// Only a missing file gives nullopt. One that exists but cannot be opened throws, so it is not
// mistaken for an empty list.
std::optional<QByteArray> readIfExists(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return readWholeFile(path);
}

void makeParentFolder(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw AppError(QStringLiteral("cannot create folder ") + dir);
}

// Copies through a temporary file in the target folder, then renames it into place.
void copyFileReplacing(const QString &source, const QString &destination)
{
    makeParentFolder(destination);
    const QString partial = destination + QStringLiteral(".part");
    // QFile::copy does not overwrite, so a .part file left by an interrupted copy would make the
    // next one fail.
    QFile::remove(partial);
    if (!QFile::copy(source, partial))
        throw AppError(QStringLiteral("cannot copy ") + source + QStringLiteral(" to ") + destination);
    // QFile::rename refuses an existing target, so the old file has to go first.
    QFile::remove(destination);
    if (!QFile::rename(partial, destination)) {
        QFile::remove(partial);
        throw AppError(QStringLiteral("cannot move the copy to ") + destination);
    }
}

} // namespace

QString md5HexOfBytes(const QByteArray &bytes)
{
    // Upper-case hex, the same form as md5HexOfFile returns, so the two results can be compared as
    // text.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QString md5HexOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads the open file through to its end, so the whole content need not be held in memory.
    if (!hash.addData(&file))
        throw AppError(QStringLiteral("cannot read ") + path);
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

BookFolder::BookFolder(const QString &bookId)
    : StorageFolder(QStringLiteral("books/") + checkedBookId(bookId)), m_bookId(bookId)
{
}

// Takes the path as given; images() checks the id before it comes here.
BookFolder::BookFolder(const QString &relativePath, const QString &bookId)
    : StorageFolder(relativePath), m_bookId(bookId)
{
}

BookFolder BookFolder::images(const QString &bookId)
{
    return BookFolder(QStringLiteral("books/") + checkedBookId(bookId) + QStringLiteral("/images"), bookId);
}

QString BookFolder::relativeFilePath(const QString &name) const { return relativePath() + QLatin1Char('/') + name; }

QString BookFolder::syncMarkerPath() const { return filePath(m_bookId + QStringLiteral(".synced")); }

bool BookFolder::hasSyncedMarker() const { return QFileInfo::exists(syncMarkerPath()); }

SharedImagesFolder::SharedImagesFolder() : StorageFolder(QStringLiteral("images")) {}

QList<ContentSection> readSectionsFile(const SectionsFile &file)
{
    auto bytes = readIfExists(file.folder.filePath(QLatin1String(kSectionsFileName)));
    return bytes ? sectionsFromJsonText(*bytes) : QList<ContentSection>();
}

QList<Chapter> readTocFile(const TocFileReader &file)
{
    auto bytes = readIfExists(file.folder.filePath(QLatin1String(kTocFileName)));
    return bytes ? chaptersFromJsonText(*bytes) : QList<Chapter>();
}

void saveSectionsFile(const SectionsFile &file, const QList<ContentSection> &sections)
{
    // The JSON is built before the lock is taken, so other writers wait only for the file write.
    const QByteArray text = sectionsToJsonText(sections);
    QMutexLocker locker(&sectionsLock());
    writeStoredText(file.folder, QLatin1String(kSectionsFileName), text);
}

void withSectionsFileLock(const std::function<void()> &action)
{
    // The mutex is not recursive: an action that calls saveSectionsFile would block forever. The
    // locker also releases it when the action throws.
    QMutexLocker locker(&sectionsLock());
    action();
}

void saveTocFile(const TocFileReader &file, const QList<Chapter> &chapters)
{
    const QByteArray text = chaptersToJsonText(chapters);
    QMutexLocker locker(&tocLock());
    writeStoredText(file.folder, QLatin1String(kTocFileName), text);
}

std::optional<QString> readBookFileText(const StorageFolder &folder, const QString &name)
{
    auto bytes = readIfExists(folder.filePath(name));
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

void writeStoredText(const StorageFolder &folder, const QString &name, const QByteArray &utf8)
{
    const QString path = folder.filePath(name);
    makeParentFolder(path);
    QSaveFile out(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write leaves the old content in place. A short write counts as a failure.
    if (!out.open(QIODevice::WriteOnly) || out.write(utf8) != utf8.size() || !out.commit())
        throw AppError(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString());
    Logger::get(demangledClassName(typeid(folder).name()))
        .debug(QStringLiteral("cache ") + folder.relativePath() + QLatin1Char('@') + name
               + QStringLiteral(" content to ") + path);
}

QString copyBookIntoStore(const QString &source, const QString &id)
{
    if (!QFileInfo(source).isFile())
        throw ImportError(importtexts::sourceNotFound());
    const BookFolder folder(id);
    folder.create();
    const QString destination = folder.filePath(id);
    // Canonical paths resolve links, so a source that already is the stored file is not copied
    // onto itself. The path of a destination that does not exist yet is empty and therefore
    // differs.
    if (QFileInfo(source).canonicalFilePath() != QFileInfo(destination).canonicalFilePath()) {
        copyFileReplacing(source, destination);
        Logger::get(QStringLiteral("BookImporter"))
            .debug(QStringLiteral("copy file ") + source + QStringLiteral(" to ") + destination
                   + QStringLiteral(" result: File: '") + destination + QLatin1Char('\''));
    }
    return folder.relativeFilePath(id);
}

QString checkedCoverName(const QString &cover)
{
    // The cover must be a plain file name: even a relative path that passes the first test is
    // refused if it has a slash.
    if (!isSafeRelativePath(cover) || cover.contains(QLatin1Char('/')))
        throw AppError(QStringLiteral("bad cover name: ") + cover.left(64));
    return cover;
}

void copyCoverToBookFolder(const BookInfo &info)
{
    // A book without a cover or id is skipped quietly, and so is a missing image below, but a bad
    // cover name throws.
    if (!info.coverUrl || info.coverUrl->isEmpty() || !info.id)
        return;
    const QString cover = checkedCoverName(*info.coverUrl);
    const QString source = SharedImagesFolder().filePath(cover);
    if (!QFileInfo(source).isFile())
        return;
    copyFileReplacing(source, BookFolder::images(*info.id).filePath(cover));
}

void saveBookStructure(const BookInfo &info)
{
    if (!info.id)
        throw AppError(QStringLiteral("saveBookStructure: the book has no id"));
    const QString id = *info.id;
    const BookFolder folder(id);
    copyCoverToBookFolder(info);
    // Works on a copy, so the caller's info keeps its values. In the saved list each chapter gets
    // this book's id and its list position as index; parentIndex is written as it came.
    QList<Chapter> toc = info.toc;
    for (int i = 0; i < toc.size(); ++i) {
        toc[i].bookId = id;
        toc[i].index = i;
    }
    saveTocFile(TocFileReader{folder}, toc);
    saveSectionsFile(SectionsFile{folder}, info.sections);
    markBookComplete(id);
}

void markBookComplete(const QString &id) { createFileIfMissing(BookFolder(id).syncMarkerPath()); }

void createFileIfMissing(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    makeParentFolder(path);
    QFile file(path);
    // NewOnly fails if the file already exists, so an existing marker is never emptied. If someone
    // else creates it between the first check and this open, the second check accepts that as
    // success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFileInfo::exists(path))
        throw AppError(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + file.errorString());
}
