#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The book row an import writes; every other column takes the table's default.
struct ImportedBookRow {
    QString id;
    QString title;
    std::optional<QString> author;
    QString url;
    std::optional<QString> description;
    std::optional<QString> coverUrl;
    std::optional<QString> coverThumb;
    qint64 sectionNum = 0;
    std::optional<QString> charset;
    std::optional<QString> type;
    QString outlineRule;
    qint64 sortIndex = 1;
    qint64 wordCount = -1;
    qint64 size = 0;

    bool operator==(const ImportedBookRow &) const = default;
};

// What the import needs of the library database. Runs on the UI thread.
class ImportLibrary {
public:
    virtual ~ImportLibrary() = default;
    virtual bool bookRowExists(const QString &id) = 0;
    // The title of the book row with that id (none without such a row, or where it is not known).
    virtual std::optional<QString> bookTitle(const QString &id)
    {
        Q_UNUSED(id);
        return std::nullopt;
    }
    // SELECT MAX(sort_index) of table book; 0 for an empty table.
    virtual qint64 maxSortIndex() = 0;
    // INSERT OR REPLACE of the row, then its creation is recorded for sync.
    virtual void insertBookRow(const ImportedBookRow &row) = 0;
    virtual void addBooksToTag(const QStringList &bookIds, const QString &tagId) = 0;
    // Undoes insertBookRow and addBooksToTag of an import that failed later on.
    virtual void removeImportedBook(const QString &id) = 0;
};
