#pragma once

#include "book/epub/epub_book.h"
#include "layout/html/styled_tree_styling.h"
#include "layout/source/stored_files.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>

#include <optional>
#include <utility>

// Reads the resources (images) that a section's HTML refers to. Safe to share between threads.
class BookParser {
public:
    virtual ~BookParser() = default;

    // The bytes of an image reference, or nothing. Web addresses ("http...") are fetched once into
    // the shared images folder under the MD5 of the address; "data:" references are decoded.
    // Throws AppError for a failed download, a refused address or a malformed data reference.
    virtual std::optional<QByteArray> loadResource(const QString &reference) const;

protected:
    // Web and data references; nothing (and `handled` false) for any other reference.
    static std::optional<QByteArray> loadWebOrData(const QString &reference, bool &handled);
};

// The parser of an opened EPUB archive.
class EpubBookParser final : public BookParser {
public:
    explicit EpubBookParser(EpubBook book) : m_book(std::move(book)) {}
    const EpubBook &book() const { return m_book; }

    // Other references are looked up by file name among the archive's entries, in archive order.
    std::optional<QByteArray> loadResource(const QString &reference) const override;

    // The rules of the sheets the hrefs link to, in the book's CSS order; each sheet is read
    // once for the whole book, whichever section asks first.
    std::vector<PreparedStyleSheet> linkedStyleSheetRules(const QStringList &hrefs) const;

private:
    EpubBook m_book;
    mutable std::mutex m_sheetLock;
    mutable std::map<QString, PreparedStyleSheet> m_sheets;
};

// The texts of the EPUB style sheets that the section's head links to, in the book's CSS order;
// sheets are matched by file name, each read once.
QStringList collectLinkedStyleSheets(const EpubFileMap &css, const QString &html);
// The same for the href values of a document's link elements, when the document is parsed
// already.
QStringList linkedStyleSheets(const EpubFileMap &css, const QStringList &hrefs);

// Style sheets of a converted MOBI book: key "style/" + file name, in the folder's name order.
using StyleSheetList = QList<std::pair<QString, QString>>;

// The parser of the HTML files that the MOBI conversion wrote into the book folder.
class MobiContentParser final : public BookParser {
public:
    // Reads the book folder's "style" sheets once.
    explicit MobiContentParser(const QString &bookId);

    const QString &bookFolderPath() const { return m_bookFolderPath; }
    const BookImagesFolder &imagesFolder() const { return m_images; }
    const StyleSheetList &styleSheets() const { return m_styleSheets; }
    // The same sheets read into rules, once.
    const std::vector<PreparedStyleSheet> &styleSheetRules() const { return m_styleSheetRules; }

    // Other references are files of the book folder; a path that leaves it throws AppError.
    std::optional<QByteArray> loadResource(const QString &reference) const override;

private:
    QString m_bookFolderPath;
    BookImagesFolder m_images;
    StyleSheetList m_styleSheets;
    std::vector<PreparedStyleSheet> m_styleSheetRules;
};

// Every file directly in <folder>/style, read as UTF-8, keyed "style/" + name; a file larger than
// any real sheet is skipped with a warning.
StyleSheetList readMobiStyleSheets(const QString &bookFolderPath);
