#pragma once

#include "app/core/app_folders.h"
#include "book/store/book_info.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Book id and image names: MD5 digest as 32 upper-case hexadecimal digits.
QString md5HexOfBytes(const QByteArray &bytes);
// Throws AppError when the file cannot be read.
QString md5HexOfFile(const QString &path);

// books/<id> under the data root (or books/<id>/images). The id is checked before it becomes
// part of a path: anything but 32 hexadecimal digits throws AppError.
class BookFolder : public StorageFolder {
public:
    explicit BookFolder(const QString &bookId);
    static BookFolder images(const QString &bookId);

    const QString &bookId() const { return m_bookId; }
    // relPath + "/" + name, relative to the data root.
    QString relativeFilePath(const QString &name) const;
    QString syncMarkerPath() const;
    bool hasSyncedMarker() const;

private:
    BookFolder(const QString &relativePath, const QString &bookId);
    QString m_bookId;
};

// images/ under the data root: store-wide images named by the MD5 of their bytes.
class SharedImagesFolder : public StorageFolder {
public:
    SharedImagesFolder();
};

// Holders of the folder whose sections.json / toc.json they read and write.
struct SectionsFile {
    BookFolder folder;
};
struct TocFileReader {
    BookFolder folder;
};

inline constexpr const char *kSectionsFileName = "sections.json";
inline constexpr const char *kTocFileName = "toc.json";

// A missing file reads as an empty list; invalid JSON or a malformed entry throws AppError.
QList<ContentSection> readSectionsFile(const SectionsFile &file);
QList<Chapter> readTocFile(const TocFileReader &file);
// Each kind of file has one lock for all books; the write replaces the file atomically.
void saveSectionsFile(const SectionsFile &file, const QList<ContentSection> &sections);
void saveTocFile(const TocFileReader &file, const QList<Chapter> &chapters);
// Runs a read-modify-write of a sections.json under the same lock as saveSectionsFile.
void withSectionsFileLock(const std::function<void()> &action);

// The file as UTF-8 text, or nothing when it does not exist.
std::optional<QString> readBookFileText(const StorageFolder &folder, const QString &name);
// Writes the bytes to a temporary file beside the target, then renames it over the target, so
// a reader never sees half a file. Creates the folder. Throws AppError on failure.
void writeStoredText(const StorageFolder &folder, const QString &name, const QByteArray &utf8);

// Copies the book file to books/<id>/<id> (replacing a file there) and returns that path
// relative to the data root. A missing source throws ImportError "Source file not found".
QString copyBookIntoStore(const QString &source, const QString &id);
// A cover name from a parser or a synced row, checked to be a plain file name before it becomes
// part of a path; anything else throws AppError.
QString checkedCoverName(const QString &cover);
// Copies images/<coverUrl> to books/<id>/images/<coverUrl> when the cover exists.
void copyCoverToBookFolder(const BookInfo &info);
// Cover copy, toc.json (chapters stamped with the id and renumbered), sections.json, marker.
void saveBookStructure(const BookInfo &info);
// Creates books/<id>/<id>.synced.
void markBookComplete(const QString &id);
// Creates an empty file, with its parent folders, unless one exists.
void createFileIfMissing(const QString &path);
