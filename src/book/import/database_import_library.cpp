/*
 * Answers the import's database needs: existence and title are looked up with SQL on the database
 * itself, while the sort index, the row insert and the tagging go through the data-access object.
 * Removal is plain SQL again and undoes both the insert and the tagging.
 */
#include "book/import/database_import_library.h"

#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/dao/book_dao.h"
#include "data/database/rows.h"

#include <memory>

std::shared_ptr<DatabaseImportLibrary> DatabaseImportLibrary::fromServiceLocator()
{
    // The new object holds references, not copies, so the registered database and BookDao must
    // outlive it.
    ServiceLocator &locator = ServiceLocator::instance();
    return std::make_shared<DatabaseImportLibrary>(locator.get<AppDatabase>(), locator.get<BookDao>());
}

bool DatabaseImportLibrary::bookRowExists(const QString &id)
{
    return m_db.select(QStringLiteral("SELECT 1 FROM book WHERE id = ? LIMIT 1"), {id}).size() > 0;
}

std::optional<QString> DatabaseImportLibrary::bookTitle(const QString &id)
{
    const sql::ResultSet rows = m_db.select(QStringLiteral("SELECT title FROM book WHERE id = ? LIMIT 1"), { id });
    if (rows.size() == 0)
        return std::nullopt;
    return sql::valueText(rows.row(0).at(0));
}

qint64 DatabaseImportLibrary::maxSortIndex() { return m_books.readMaxSortIndex(); }

void DatabaseImportLibrary::insertBookRow(const ImportedBookRow &row)
{
    auto c = BookTableCompanion::insert(row.title, row.url, true, false, row.sortIndex, row.wordCount);
    c.id = row.id;
    c.author = row.author;
    c.description = row.description;
    c.coverUrl = row.coverUrl;
    c.coverThumb = row.coverThumb;
    c.sectionNum = row.sectionNum;
    c.charset = row.charset;
    c.type = row.type;
    c.outlineRule = std::optional<QString>(row.outlineRule);
    c.size = std::optional<qint64>(row.size);
    m_books.insertBook(c);
}

void DatabaseImportLibrary::addBooksToTag(const QStringList &bookIds, const QString &tagId)
{
    m_books.addBooksToTag(bookIds, tagId);
}

void DatabaseImportLibrary::removeImportedBook(const QString &id)
{
    // One transaction, so a failure halfway cannot leave the book row without its tag relations. A
    // DELETE that matches no row is no error in SQL, so this also fits an import that failed
    // before its insert or had no tag.
    m_db.transaction([&] {
        m_db.remove(QStringLiteral("DELETE FROM book_tag_relation WHERE book_id = ?"), {id});
        m_db.remove(QStringLiteral("DELETE FROM book WHERE id = ?"), {id});
    });
}
