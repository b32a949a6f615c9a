#pragma once

#include "app/core/app_enums.h"

#include "book/epub/epub_archive.h"
#include "book/epub/epub_navigation.h"
#include "book/epub/epub_package.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// An opened EPUB book: its structure and its content files, read from the archive on demand.

// EpubContentType: app/core/app_enums.h
// "EpubContentType.XHTML_1_1"
QString toString(EpubContentType type);
// The kind of a manifest media type (compared lower-cased).
EpubContentType contentTypeOfMime(const QString &mediaType);
// XHTML_1_1 up to OEB1_CSS are text kinds, the rest byte kinds.
bool isTextContentType(EpubContentType type);

struct EpubStructure {
    EpubPackage package;
    EpubNavigation navigation;
    QString contentDirectoryPath; // folder of the package document, no trailing slash
    bool operator==(const EpubStructure &) const = default;
};

// A content file of the manifest. It keeps the archive it belongs to alive, so it can be read
// for as long as someone holds it.
struct EpubContentFile {
    QString fileName;           // the href, percent-decoded, relative to the package document
    EpubContentType contentType = EpubContentType::OTHER;
    QString contentMimeType;    // as the manifest writes it
    std::shared_ptr<const EpubArchive> archive;
    QString contentDirectoryPath;

    bool isText() const { return isTextContentType(contentType); }
    // The archive is not compared.
    bool operator==(const EpubContentFile &other) const
    {
        return fileName == other.fileName && contentMimeType == other.contentMimeType && contentType == other.contentType;
    }
};

// Content files by the percent-decoded href of their manifest item, in manifest order. A later
// item with the same key replaces the earlier one and keeps its place.
class EpubFileMap {
public:
    void insert(const QString &key, const EpubContentFile &file);
    bool contains(const QString &key) const { return m_index.contains(key); }
    const EpubContentFile *find(const QString &key) const;
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const QList<std::pair<QString, EpubContentFile>> &items() const { return m_items; }
    QStringList keys() const;
    bool operator==(const EpubFileMap &other) const { return m_items == other.m_items; }

private:
    QList<std::pair<QString, EpubContentFile>> m_items;
    QHash<QString, qsizetype> m_index;
};

struct EpubContentMaps {
    EpubFileMap html;   // XHTML_1_1
    EpubFileMap css;    // CSS
    EpubFileMap images; // the six image kinds
    EpubFileMap fonts;  // the two font kinds
    EpubFileMap allFiles;
    bool operator==(const EpubContentMaps &) const = default;
};

struct EpubBook {
    std::shared_ptr<const EpubArchive> archive;
    QString title;                       // the first metadata title, or empty
    QString author;                      // the creators joined with ", "
    std::optional<QString> description;  // the metadata's, else the navigation's document titles
    QStringList authors;
    EpubStructure structure;
    EpubContentMaps content;

    // Neither the archive nor the description is compared.
    bool operator==(const EpubBook &other) const
    {
        return title == other.title && author == other.author && authors == other.authors
               && structure == other.structure && content == other.content;
    }
};

// Opens the file (only the ZIP directory and the container, package and navigation documents
// are read). On any failure logs "Failed to load epub : " with the cause on the logger
// "EpubBookParser" and throws AppError("Failed to load epub").
EpubBook openEpub(const QString &path);

// The archive entry of a content file: its path under the content directory, compared without
// regard to case; the percent-decoded name is tried when the name holds "%".
const EpubArchiveEntry *findArchiveEntry(const EpubContentFile &file);
// The file's bytes; throws AppError "EPUB parsing error: file <path> not found in archive."
QByteArray readContentAsBytes(const EpubContentFile &file);
// The bytes, or nothing when the archive lacks the file.
std::optional<QByteArray> readContentBytesOrNull(const EpubContentFile &file);
// The file as UTF-8, malformed sequences replaced by U+FFFD; throws like readContentAsBytes.
QString readEpubTextFile(const EpubContentFile &file);

// Builds the content maps of a package; exposed for the tests.
EpubContentMaps readContentMaps(const EpubPackage &package, const std::shared_ptr<const EpubArchive> &archive,
                                const QString &contentDirectoryPath);
