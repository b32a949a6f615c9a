#pragma once

#include "book/epub/epub_book.h"
#include "book/store/book_info.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Turning an EPUB into the BookInfo the importer stores, and the small helpers the content
// sources use on opened books.

// One node of the chapter tree read from the navigation.
struct EpubChapter {
    std::optional<EpubContentFile> htmlFile; // the html map entry of contentFileName
    QString title;
    std::optional<QString> contentFileName;  // the link before "#", percent-decoded
    std::optional<QString> anchor;           // the link after the first "#"
    QList<EpubChapter> subChapters;

    bool operator==(const EpubChapter &other) const;
};
// "Title: ..., Subchapter count: N"
QString toString(const EpubChapter &chapter);

// Whether the lower-cased path ends with ".epub".
bool isEpubPath(const QString &path);

// Parses the file: metadata, the cover (saved in the shared images folder under the MD5 of its
// bytes), one section per spine item and the table of contents. Throws AppError
// "Failed to load epub" when the book cannot be opened.
BookInfo parseEpubBook(const QString &path);

// The cover image's bytes, or nothing.
std::optional<QByteArray> readEpubCover(const EpubBook &book);
// One section (uri only) per spine item whose idref names a manifest item, in spine order.
QList<ContentSection> readSpineSections(const EpubBook &book);
// The top-level chapters of the navigation, each with its sub-chapters.
QList<EpubChapter> readEpubChapters(const EpubBook &book);
// The flattened table of contents with each chapter tied to the section it begins in. Chapters
// whose file the spine lacks get a section of their own, inserted into `sections`.
QList<Chapter> buildEpubToc(const EpubBook &book, const QString &bookId, QList<ContentSection> &sections);

// Whether fileNameFromHref of the entry's name equals the wanted name.
bool archiveEntryByFileName(const EpubArchiveEntry &entry, const QString &wantedName);
// Whether the entry's name ends with the text.
bool archiveEntryByNameSuffix(const EpubArchiveEntry &entry, const QString &suffix);
// Whether the reference's idref ends with the text.
bool hrefEndsWithFilter(const EpubSpineItemRef &ref, const QString &text);
// The bytes of the file at folder/relative, or nothing when there is no such file. A relative
// path that would leave the folder (absolute, or climbing out with "..") reads as nothing.
std::optional<QByteArray> readFileIfExists(const QString &folderPath, const QString &relativePath);
