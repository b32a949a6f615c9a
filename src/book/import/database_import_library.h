#pragma once

#include "book/import/import_library.h"

class AppDatabase;
class BookDao;

// The import's view of the library database through the book data-access object.
class DatabaseImportLibrary : public ImportLibrary {
public:
    DatabaseImportLibrary(AppDatabase &db, BookDao &books) : m_db(db), m_books(books) {}
    // The database and BookDao registered on this thread.
    static std::shared_ptr<DatabaseImportLibrary> fromServiceLocator();

    bool bookRowExists(const QString &id) override;
    std::optional<QString> bookTitle(const QString &id) override;
    qint64 maxSortIndex() override;
    void insertBookRow(const ImportedBookRow &row) override;
    void addBooksToTag(const QStringList &bookIds, const QString &tagId) override;
    void removeImportedBook(const QString &id) override;

private:
    AppDatabase &m_db;
    BookDao &m_books;
};
