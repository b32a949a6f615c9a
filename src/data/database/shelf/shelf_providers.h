#pragma once

#include "data/database/dao/book_dao.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <exception>
#include <memory>
#include <vector>

class PrivateBooks;
class ShelfSearchText;

using ShelfDataPtr = std::shared_ptr<const BookShelfData>;

// Empty shelf data: no books, no tags, no query.
ShelfDataPtr emptyShelfData();

// Loading until the stream delivers, then its last value or error; loading and error carry the
// previous value along.
struct AsyncShelfData {
    enum class Kind { Loading, Value, Error } kind = Kind::Loading;
    ShelfDataPtr value;
    std::exception_ptr error;
    bool isLoading() const { return kind == Kind::Loading; }
    bool hasError() const { return kind == Kind::Error; }
};

// Every book with its tags and every tag, in the order of "bookshelf.sortType" and
// "bookshelf.sortDesc"; a change of either sorts the books already read again (after a failed
// read it reads again).
class ShelfDataNotifier : public QObject {
    Q_OBJECT
public:
    // Takes the BookDao from the ServiceLocator once.
    ShelfDataNotifier();
    explicit ShelfDataNotifier(BookDao &bookDao);
    const AsyncShelfData &state() const { return m_state; }

Q_SIGNALS:
    void changed();

private:
    void build();
    void sortChanged();
    void publishSorted();
    BookDao &m_bookDao;
    // The last read, books in the engine's row order.
    std::shared_ptr<const BookShelfData> m_rows;
    // The orders of m_rows sorted so far (a sort chosen again is not sorted again); cleared with
    // every new read.
    struct SortedOrder {
        bool descending;
        BookSortType sortType;
        std::vector<qsizetype> order;
    };
    std::vector<SortedOrder> m_orders;
    AsyncShelfData m_state;
    Subscription m_subscription;
};

// The shelf without private books and private tags while privateBooksHidden holds; empty while
// the shelf is loading or failed.
class VisibleShelfDataNotifier : public QObject {
    Q_OBJECT
public:
    VisibleShelfDataNotifier(ShelfDataNotifier &shelf, PrivateBooks &privateBooks);
    const ShelfDataPtr &state() const { return m_state; }

Q_SIGNALS:
    void changed();

private:
    void build();
    ShelfDataNotifier &m_shelf;
    PrivateBooks &m_privateBooks;
    ShelfDataPtr m_state;
};

// The visible shelf narrowed to the books that match the search text (tags stay).
class FilteredShelfNotifier : public QObject {
    Q_OBJECT
public:
    FilteredShelfNotifier(VisibleShelfDataNotifier &visible, ShelfSearchText &searchText);
    const ShelfDataPtr &state() const { return m_state; }

Q_SIGNALS:
    void changed();

private:
    // The lower-case texts a search looks in, by book id, with the texts they were made from: a
    // new search text or order does not lower-case every book again, and a book whose title,
    // author or tags changed gets new ones.
    struct SearchKeys {
        QString title;
        std::optional<QString> author;
        QList<BookTag> tags;
        // The lower-cased title, author and tag names, one per line.
        QString text;
    };
    const SearchKeys &searchKeys(const BookDetail &detail);
    // The search texts of m_visible's books in their order, made once per visible list: typing
    // a search walks a list, not the keys by id.
    const std::vector<QString> &shownTexts(const ShelfDataPtr &data);
    // Makes the texts of a list shown without a search on a worker, so the first search finds
    // them made.
    void prepareTexts(const ShelfDataPtr &data);
    void build();
    VisibleShelfDataNotifier &m_visible;
    ShelfSearchText &m_searchText;
    ShelfDataPtr m_state;
    QHash<QString, SearchKeys> m_keys;
    ShelfDataPtr m_textsOf;
    std::vector<QString> m_texts;
    ShelfDataPtr m_preparing;
};

// False when any tag of the book is private, else when the book is private.
bool bookShownWhileHidden(const BookDetail &detail);
// Title, then author, then any tag name contains the query (query already lower-cased).
bool bookMatchesSearch(const BookDetail &detail, const QString &query);
