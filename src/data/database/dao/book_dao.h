#pragma once

#include "app/core/app_enums.h"
#include "data/database/app_database.h"
#include "data/database/rows.h"

#include <QList>
#include <QStringList>

#include <compare>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

class NotesDao;
class PurifyRuleDao;
class ReadRecordDao;

// A book with its tags.
struct BookDetail {
    BookEntry book;
    QList<BookTag> tags;
    bool operator==(const BookDetail &other) const = default;
};

// Shelf books in an order: positions into rows shared by every order and filter made from one
// read, so a new order or filter of 10,000 books makes a list of positions, not copies of the
// rows. Copies share the rows and the positions.
class ShelfBookList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = BookDetail;
        using difference_type = qsizetype;
        using pointer = const BookDetail *;
        using reference = const BookDetail &;
        const_iterator() = default;
        const_iterator(const ShelfBookList *list, qsizetype i) : m_list(list), m_i(i) {}
        reference operator*() const { return m_list->at(m_i); }
        pointer operator->() const { return &m_list->at(m_i); }
        reference operator[](difference_type n) const { return m_list->at(m_i + n); }
        const_iterator &operator++() { ++m_i; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++m_i; return old; }
        const_iterator &operator--() { --m_i; return *this; }
        const_iterator operator--(int) { const_iterator old = *this; --m_i; return old; }
        const_iterator &operator+=(difference_type n) { m_i += n; return *this; }
        const_iterator &operator-=(difference_type n) { m_i -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b) { return a.m_i - b.m_i; }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_i == b.m_i; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a.m_i <=> b.m_i; }

    private:
        const ShelfBookList *m_list = nullptr;
        qsizetype m_i = 0;
    };
    using value_type = BookDetail;

    ShelfBookList() = default;
    // Every row, in the list's order.
    ShelfBookList(QList<BookDetail> rows);

    qsizetype size() const { return m_positions ? qsizetype(m_positions->size()) : (m_rows ? m_rows->size() : 0); }
    bool isEmpty() const { return size() == 0; }
    bool empty() const { return isEmpty(); }
    const BookDetail &at(qsizetype i) const { return m_rows->at(m_positions ? (*m_positions)[size_t(i)] : i); }
    const BookDetail &operator[](qsizetype i) const { return at(i); }
    const BookDetail &first() const { return at(0); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // The books at these positions of this list, in that order.
    ShelfBookList reordered(const std::vector<qsizetype> &positions) const;
    // The books that keep returns true for, order kept.
    template <class Keep>
    ShelfBookList filtered(Keep keep) const
    {
        std::vector<qsizetype> kept;
        kept.reserve(size_t(size()));
        for (qsizetype i = 0; i < size(); ++i) {
            if (keep(at(i)))
                kept.push_back(i);
        }
        return reordered(kept);
    }
    QList<BookDetail> toList() const;

    bool operator==(const ShelfBookList &other) const;
    friend bool operator==(const ShelfBookList &a, const QList<BookDetail> &b) { return a == ShelfBookList(b); }

private:
    std::shared_ptr<const QList<BookDetail>> m_rows;
    // Positions into m_rows; none: every row in its order.
    std::shared_ptr<const std::vector<qsizetype>> m_positions;
};

// What the shelf shows. query is never filled: the shelf keeps its search text apart.
struct BookShelfData {
    ShelfBookList books;
    QList<BookTag> tags;
    std::optional<QString> query;
    bool operator==(const BookShelfData &other) const = default;
};

// The fixed sort index of a built-in tag: they keep the order all, toReadList, readFinished, noTag.
int bookTagDefaultSortIndex(BookTagDefaults tag);

// book_tag and book_tag_relation.
class TagDao {
public:
    explicit TagDao(AppDatabase &db) : m_db(db) {}
    // Every tag, ORDER BY sort_index ASC, create_at ASC (tags without a sort index first).
    Stream<QList<BookTag>> watchTagsInOrder();
    QList<BookTag> selectTagsInOrder();
    // INSERT OR REPLACE of the four built-in tags in one batch.
    void seedDefaultTags();

private:
    AppDatabase &m_db;
};

// Table book and the joins of books with their tags.
class BookDao {
public:
    BookDao(AppDatabase &db, TagDao &tags, NotesDao &notes, PurifyRuleDao &purifyRules, ReadRecordDao &readRecords)
        : m_db(db), m_tags(tags), m_notes(notes), m_purifyRules(purifyRules), m_readRecords(readRecords)
    {
    }

    // Sets the reading position, progress (kept as stored when none) and last_read_time (now,
    // local); returns rows changed.
    int saveReadingPosition(const QString &bookId, qint64 sectionIndex, qint64 paragraphIndex, qint64 elementIndex,
                            std::optional<qint64> progress);
    // The book with its tags, or none; re-runs on every change of book, book_tag_relation, book_tag.
    Stream<std::optional<BookDetail>> getBookById(const QString &bookId);
    // Every book with its tags, pinned first, then by the sort key.
    Stream<QList<BookDetail>> watchShelfBooks(bool descending, BookSortType sortType);
    QList<BookDetail> selectShelfBooks(bool descending, BookSortType sortType);
    // The shelf books and the tags in order, once both have emitted.
    Stream<BookShelfData> watchBookshelf(bool descending, BookSortType sortType);
    // The same with the books in the engine's row order: sortShelfBooks orders them, so a new
    // sort needs no new read.
    Stream<BookShelfData> watchBookshelfInRowOrder();
    // MAX(sort_index), 0 on an empty library.
    qint64 readMaxSortIndex();
    // Inserts an imported book's row and notes its creation; returns the id.
    QString insertBook(const BookTableCompanion &companion);

    // Adds the books that are not yet in the tag, in one batch; notes the new relation ids.
    void addBooksToTag(const QStringList &bookIds, const QString &tagId);
    void removeBooksFromTag(const QStringList &bookIds, const QString &tagId);
    // Deletes the books with their relations, notes, content-replacement rules and reading
    // records in one transaction; after the commit: change logs, book folders, remote deletion.
    void deleteBooks(const QStringList &bookIds);
    // Writes the book's chapter rule and section count (after a re-split); returns rows changed.
    int updateBookOutlineRule(const QString &bookId, const QString &rule, qint64 sectionNum);
    // Marks the books private or public and tells the shelf.
    void setBooksPrivate(const QStringList &bookIds, bool isPrivate);

    // The assistant's book search: title and author match as substrings (bound, LIKE-escaped);
    // private books only with includePrivate.
    QList<nlohmann::ordered_json> searchBooksForTool(const std::optional<QString> &title, const std::optional<QString> &author,
                                                      std::optional<int> limit, bool includePrivate = true);
    // A row with id, title, author, description, last_read_time as the assistant's JSON.
    static nlohmann::ordered_json bookToolJson(const sql::Row &row);

private:
    // Every book (a null id) or the one book, with its tags.
    QList<BookDetail> queryBooks(const QString &bookId);

    AppDatabase &m_db;
    TagDao &m_tags;
    NotesDao &m_notes;
    PurifyRuleDao &m_purifyRules;
    ReadRecordDao &m_readRecords;
    // Whole-shelf reads alternate their direction (see readBooksWithTags in the source).
    bool m_readShelfBackwards = false;
};

// Books given in the engine's row order, pinned first, then by the sort key; equal keys keep the
// given order (as the shelf query orders them).
QList<BookDetail> sortShelfBooks(const QList<BookDetail> &inRowOrder, bool descending, BookSortType sortType);
// The same as positions in the given list, and the books at such positions.
std::vector<qsizetype> shelfSortOrder(const ShelfBookList &inRowOrder, bool descending, BookSortType sortType);
QList<BookDetail> booksInOrder(const QList<BookDetail> &books, const std::vector<qsizetype> &order);
