#include "data/database/dao/book_dao.h"

#include "app/core/ids.h"
#include "app/core/logger.h"
#include "book/store/book_store.h"
#include "data/database/change_logs.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/dao/other_daos.h"
#include "data/database/table_ops.h"
#include "sync/sync_controller.h"

#include <QHash>

#include <map>
#include <string>

namespace {

Logger &bookLog() { return classLogger<BookDao>(); }

// The engine's ordering of the shelf's sort keys, computed once per book: pinned first, then NULL
// first ascending and last descending, texts by their UTF-8 bytes (BINARY collation), times as
// datetime() gives them (UTC, whole seconds); ties in the engine's row order. The text stays in
// the book; a descending number is stored complemented, so numbers always compare ascending.
struct SortKey {
    int group = 0;
    qint64 number = 0;
    const QString *text = nullptr;
    qsizetype index = 0;
};

std::optional<qint64> wholeSeconds(const std::optional<Timestamp> &t)
{
    if (!t)
        return std::nullopt;
    qint64 s = t->micros() / 1000000;
    if (t->micros() % 1000000 < 0)
        --s;
    return s;
}

SortKey sortKeyOf(const BookEntry &book, BookSortType sortType, bool descending)
{
    SortKey key;
    bool isNull = false;
    auto setNumber = [&](std::optional<qint64> v) {
        isNull = !v;
        key.number = descending ? ~v.value_or(0) : v.value_or(0);
    };
    auto setText = [&](const QString *v) {
        isNull = !v;
        key.text = v;
    };
    switch (sortType) {
    case BookSortType::recent: {
        // CASE WHEN last_read_time IS NULL THEN created WHEN created > last read THEN created ELSE last read END
        const auto created = wholeSeconds(book.createAt);
        const auto read = wholeSeconds(book.lastReadTime);
        setNumber(!read ? created : (*created > *read ? created : read));
        break;
    }
    case BookSortType::author: setText(book.author ? &*book.author : nullptr); break;
    case BookSortType::title: setText(&book.title); break;
    case BookSortType::created: setNumber(wholeSeconds(book.createAt)); break;
    case BookSortType::rating: setNumber(book.rating); break;
    }
    key.group = (book.pin.value_or(false) ? 0 : 2) + (isNull == descending ? 1 : 0);
    return key;
}

// Books as they are read, kept in chunks so that none moves while more arrive: sort keys point
// into them, and each book moves once, into the list that is handed out. Read backwards, slot i
// holds the book of engine row size() - 1 - i.
class BookRows {
public:
    explicit BookRows(bool backwards) : m_backwards(backwards) {}
    BookDetail &append()
    {
        if (m_chunks.empty() || m_chunks.back().size() == kChunk) {
            m_chunks.emplace_back();
            m_chunks.back().reserve(kChunk);
        }
        ++m_size;
        return m_chunks.back().emplace_back();
    }
    void dropLast()
    {
        m_chunks.back().pop_back();
        --m_size;
    }
    qsizetype size() const { return m_size; }
    BookDetail &operator[](qsizetype slot) { return m_chunks[size_t(slot / kChunk)][size_t(slot % kChunk)]; }
    // The position of a slot's book in the engine's row order.
    qsizetype rowOf(qsizetype slot) const { return m_backwards ? m_size - 1 - slot : slot; }

    // The books of the given slots, in that order (each slot once); leaves this empty.
    QList<BookDetail> take(const std::vector<qsizetype> &order)
    {
        QList<BookDetail> out;
        out.reserve(m_size);
        for (qsizetype slot : order)
            out.push_back(std::move((*this)[slot]));
        m_chunks.clear();
        m_size = 0;
        return out;
    }
    QList<BookDetail> takeInRowOrder()
    {
        std::vector<qsizetype> order(static_cast<size_t>(m_size));
        for (qsizetype slot = 0; slot < m_size; ++slot)
            order[size_t(rowOf(slot))] = slot;
        return take(order);
    }

private:
    static constexpr size_t kChunk = 256;
    bool m_backwards;
    std::vector<std::vector<BookDetail>> m_chunks;
    qsizetype m_size = 0;
};

// ORDER BY COALESCE(pin, 0) DESC, key DESC|ASC; ties keep the engine's row order. Gives slots:
// bookAt(slot) is a slot's book, rowOf(slot) its engine row, and rowOf is its own inverse.
template <class BookAt, class RowOf>
std::vector<qsizetype> shelfOrder(qsizetype size, BookAt bookAt, RowOf rowOf, bool descending, BookSortType sortType)
{
    std::vector<SortKey> keys;
    keys.reserve(size_t(size));
    for (qsizetype slot = 0; slot < size; ++slot) {
        keys.push_back(sortKeyOf(bookAt(slot), sortType, descending));
        keys.back().index = rowOf(slot);
    }
    std::sort(keys.begin(), keys.end(), [descending](const SortKey &x, const SortKey &y) {
        if (x.group != y.group)
            return x.group < y.group;
        if (x.text && y.text) {
            const int c = sql::compareBinary(*x.text, *y.text);
            if (c != 0)
                return descending ? c > 0 : c < 0;
        } else if (x.number != y.number) {
            return x.number < y.number;
        }
        return x.index < y.index;
    });
    std::vector<qsizetype> order;
    order.reserve(keys.size());
    for (const SortKey &k : keys)
        order.push_back(rowOf(k.index));
    return order;
}

std::vector<qsizetype> shelfOrder(BookRows &books, bool descending, BookSortType sortType)
{
    return shelfOrder(
        books.size(), [&](qsizetype slot) -> const BookEntry & { return books[slot].book; },
        [&](qsizetype slot) { return books.rowOf(slot); }, descending, sortType);
}

// Finds records by id from the UTF-8 bytes of an id. ASCII ids (all the program writes) are
// looked up without making a QString; the ids added must outlive the index.
class IdIndex {
public:
    void reserve(qsizetype n) { m_index.reserve(n); }
    void add(const QString &id, qsizetype value) { m_index.insert(QStringView(id), value); }
    qsizetype find(QByteArrayView utf8) const
    {
        char16_t wide[64];
        if (utf8.size() <= qsizetype(std::size(wide))) {
            uchar high = 0;
            for (qsizetype i = 0; i < utf8.size(); ++i) {
                high |= uchar(utf8[i]);
                wide[i] = char16_t(uchar(utf8[i]));
            }
            if (high < 0x80)
                return m_index.value(QStringView(wide, utf8.size()), -1);
        }
        return m_index.value(QString::fromUtf8(utf8), -1);
    }

private:
    QHash<QStringView, qsizetype> m_index;
};

// An id column as UTF-8 bytes: a text as stored, any other value in its text form (scratch keeps
// that alive), as the other readers of the links see it.
QByteArrayView idBytes(const sql::Column &column, QByteArray &scratch)
{
    if (column.type() == sql::ColumnType::Text)
        return column.utf8();
    scratch = sql::valueText(column.value()).toUtf8();
    return scratch;
}

// The tag links of a read, grouped into runs of one book id each (the links come ordered by book
// id). A run's tags are in tag id order; runs with the same tags share one list.
class LinkRuns {
public:
    LinkRuns(const QList<BookTag> &tags, bool backwards) : m_tags(tags), m_backwards(backwards)
    {
        for (qsizetype i = 0; i < tags.size(); ++i)
            m_tagIndex.add(tags[i].id, i);
    }

    void add(const sql::StatementRow &row)
    {
        const QByteArrayView book = idBytes(row.statement().column(0), m_scratch);
        if (m_runs.empty() || book != keyOf(m_runs.back())) {
            finishRun();
            m_runs.push_back({ m_keys.size(), size_t(book.size()), nullptr });
            m_keys.append(book.data(), size_t(book.size()));
        }
        const qsizetype tag = m_tagIndex.find(idBytes(row.statement().column(1), m_scratch));
        if (tag >= 0)
            m_open.push_back(tag);
    }

    // Gives each book its tags, in the engine's link order whichever way the links were read.
    void giveTo(BookRows &books)
    {
        finishRun();
        IdIndex index;
        index.reserve(books.size());
        for (qsizetype slot = 0; slot < books.size(); ++slot)
            index.add(books[slot].book.id, slot);
        for (size_t k = 0; k < m_runs.size(); ++k) {
            const Run &run = m_runs[m_backwards ? m_runs.size() - 1 - k : k];
            const qsizetype slot = run.tags ? index.find(keyOf(run)) : -1;
            if (slot < 0)
                continue;
            QList<BookTag> &tags = books[slot].tags;
            if (tags.isEmpty())
                tags = *run.tags;
            else
                tags.append(*run.tags);
        }
    }

private:
    struct Run {
        size_t keyStart;
        size_t keySize;
        const QList<BookTag> *tags; // none when no link of the run names a known tag
    };
    QByteArrayView keyOf(const Run &run) const { return QByteArrayView(m_keys.data() + run.keyStart, qsizetype(run.keySize)); }

    void finishRun()
    {
        if (m_runs.empty() || m_open.empty())
            return;
        if (m_backwards)
            std::reverse(m_open.begin(), m_open.end());
        auto it = m_lists.find(m_open);
        if (it == m_lists.end()) {
            QList<BookTag> list;
            list.reserve(qsizetype(m_open.size()));
            for (qsizetype t : m_open)
                list.push_back(m_tags[t]);
            it = m_lists.emplace(m_open, std::move(list)).first;
        }
        m_runs.back().tags = &it->second;
        m_open.clear();
    }

    const QList<BookTag> &m_tags;
    bool m_backwards;
    IdIndex m_tagIndex;
    std::string m_keys; // the runs' book ids, back to back
    std::vector<Run> m_runs;
    std::vector<qsizetype> m_open; // tags of the last run, until it is finished
    std::map<std::vector<qsizetype>, QList<BookTag>> m_lists;
    QByteArray m_scratch;
};

// Every book (a null id) or the one book, with its tags. Books, tag links and tags are three
// narrow reads in one snapshot: the same books with their tags as the two left outer joins give,
// each tag read once instead of once per link. Rows are read in place from the statements: the
// shelf reads tens of thousands of them.
//
// The books and links of a whole shelf fill the connection's page cache several times over, so
// reading them in the same order each time finds none of the pages the last read left there.
// backwards reads links, then books, both in reverse, starting on the pages a forward read ended
// with (and the other way round); the result is the same.
BookRows readBooksWithTags(AppDatabase &db, const QString &bookId, bool backwards)
{
    return db.transaction([&] {
        const bool one = !bookId.isNull();
        BookRows books(backwards);
        QList<BookTag> tagList;
        db.selectEach(QStringLiteral("SELECT * FROM book_tag"), {}, [&](const sql::StatementRow &row) {
            try {
                tagList.push_back(mapBookTagRow(row));
            } catch (const AppError &e) {
                logSkippedRow(bookLog(), QStringLiteral("book_tag"), e);
            }
        });
        LinkRuns links(tagList, backwards);
        const sql::Values args = one ? sql::Values { bookId } : sql::Values {};
        auto readLinks = [&] {
            const QString sqlText = one ? QStringLiteral("SELECT book_id, tag_id FROM book_tag_relation WHERE book_id = ? ORDER BY book_id, tag_id")
                : backwards             ? QStringLiteral("SELECT book_id, tag_id FROM book_tag_relation ORDER BY book_id DESC, tag_id DESC")
                                        : QStringLiteral("SELECT book_id, tag_id FROM book_tag_relation ORDER BY book_id, tag_id");
            db.selectEach(sqlText, args, [&](const sql::StatementRow &row) { links.add(row); });
        };
        auto readBooks = [&] {
            const QString sqlText = one ? QStringLiteral("SELECT * FROM book WHERE book.id = ?")
                : backwards             ? QStringLiteral("SELECT * FROM book ORDER BY rowid DESC")
                                        : QStringLiteral("SELECT * FROM book");
            db.selectEach(sqlText, args, [&](const sql::StatementRow &row) {
                BookDetail &detail = books.append();
                try {
                    detail.book = mapBookRow(row);
                } catch (const AppError &e) {
                    books.dropLast();
                    logSkippedRow(bookLog(), QStringLiteral("book"), e);
                }
            });
        };
        if (backwards) {
            readLinks();
            readBooks();
        } else {
            readBooks();
            if (books.size() > 0)
                readLinks();
        }
        links.giveTo(books);
        return books;
    });
}

const QSet<QString> &shelfTables()
{
    static const QSet<QString> t { tables::book, tables::bookTagRelation, tables::bookTag };
    return t;
}

} // namespace

int bookTagDefaultSortIndex(BookTagDefaults tag) { return int(tag); }

// TagDao

QList<BookTag> TagDao::selectTagsInOrder()
{
    const auto rows = m_db.select(QStringLiteral("SELECT * FROM book_tag ORDER BY sort_index ASC, create_at ASC"));
    return mapRowsSkippingBad<BookTag>(rows, [](const sql::Row &r) { return mapBookTagRow(r); }, classLogger<TagDao>());
}

Stream<QList<BookTag>> TagDao::watchTagsInOrder()
{
    return m_db.watch<QList<BookTag>>({ tables::bookTag }, [this] { return selectTagsInOrder(); });
}

void TagDao::seedDefaultTags()
{
    Batch batch;
    for (BookTagDefaults tag : enumValues<BookTagDefaults>()) {
        BookTagTableCompanion c = BookTagTableCompanion::insert(enumName(tag), false);
        c.id = bookTagDefaultId(tag);
        c.sortIndex = std::optional<qint64>(bookTagDefaultSortIndex(tag));
        addInsert(batch, BookTag::table(), c.toColumns(), InsertMode::InsertOrReplace);
    }
    m_db.runBatch(batch);
}

// BookDao

int BookDao::saveReadingPosition(const QString &bookId, qint64 sectionIndex, qint64 paragraphIndex, qint64 elementIndex,
                                 std::optional<qint64> progress)
{
    if (!progress)
        return m_db.update(QStringLiteral("UPDATE book SET last_read_section_index = ?, last_read_para_index = ?,"
                                          " last_read_element_index = ?, last_read_time = ? WHERE id = ?"),
                           { sectionIndex, paragraphIndex, elementIndex, timestampToSql(Timestamp::nowLocal()), bookId });
    return m_db.update(QStringLiteral("UPDATE book SET last_read_section_index = ?, last_read_para_index = ?,"
                                      " last_read_element_index = ?, read_progress = ?, last_read_time = ? WHERE id = ?"),
                       { sectionIndex, paragraphIndex, elementIndex, *progress, timestampToSql(Timestamp::nowLocal()), bookId });
}

QList<BookDetail> BookDao::queryBooks(const QString &bookId) { return readBooksWithTags(m_db, bookId, false).takeInRowOrder(); }

QList<BookDetail> BookDao::selectShelfBooks(bool descending, BookSortType sortType)
{
    const bool backwards = std::exchange(m_readShelfBackwards, !m_readShelfBackwards);
    BookRows books = readBooksWithTags(m_db, QString(), backwards);
    return books.take(shelfOrder(books, descending, sortType));
}

Stream<BookShelfData> BookDao::watchBookshelfInRowOrder()
{
    auto books = m_db.watch<QList<BookDetail>>(shelfTables(), [this] {
        const bool backwards = std::exchange(m_readShelfBackwards, !m_readShelfBackwards);
        return readBooksWithTags(m_db, QString(), backwards).takeInRowOrder();
    });
    return combineLatest(books, m_tags.watchTagsInOrder(),
                         [](const QList<BookDetail> &list, const QList<BookTag> &tags) { return BookShelfData { list, tags, std::nullopt }; });
}

ShelfBookList::ShelfBookList(QList<BookDetail> rows)
{
    if (!rows.isEmpty())
        m_rows = std::make_shared<const QList<BookDetail>>(std::move(rows));
}

ShelfBookList ShelfBookList::reordered(const std::vector<qsizetype> &positions) const
{
    ShelfBookList out;
    if (positions.empty())
        return out;
    out.m_rows = m_rows;
    if (!m_positions) {
        out.m_positions = std::make_shared<const std::vector<qsizetype>>(positions);
        return out;
    }
    std::vector<qsizetype> rowPositions;
    rowPositions.reserve(positions.size());
    for (qsizetype p : positions)
        rowPositions.push_back((*m_positions)[size_t(p)]);
    out.m_positions = std::make_shared<const std::vector<qsizetype>>(std::move(rowPositions));
    return out;
}

QList<BookDetail> ShelfBookList::toList() const
{
    if (!m_positions)
        return m_rows ? *m_rows : QList<BookDetail>();
    QList<BookDetail> out;
    out.reserve(size());
    for (const BookDetail &detail : *this)
        out.push_back(detail);
    return out;
}

bool ShelfBookList::operator==(const ShelfBookList &other) const
{
    if (size() != other.size())
        return false;
    if (m_rows == other.m_rows && (m_positions == other.m_positions || (m_positions && other.m_positions && *m_positions == *other.m_positions)))
        return true;
    for (qsizetype i = 0; i < size(); ++i) {
        if (!(at(i) == other.at(i)))
            return false;
    }
    return true;
}

std::vector<qsizetype> shelfSortOrder(const ShelfBookList &inRowOrder, bool descending, BookSortType sortType)
{
    return shelfOrder(
        inRowOrder.size(), [&](qsizetype slot) -> const BookEntry & { return inRowOrder.at(slot).book; },
        [](qsizetype slot) { return slot; }, descending, sortType);
}

QList<BookDetail> booksInOrder(const QList<BookDetail> &books, const std::vector<qsizetype> &order)
{
    QList<BookDetail> out;
    out.reserve(qsizetype(order.size()));
    for (qsizetype slot : order)
        out.push_back(books.at(slot));
    return out;
}

QList<BookDetail> sortShelfBooks(const QList<BookDetail> &inRowOrder, bool descending, BookSortType sortType)
{
    return booksInOrder(inRowOrder, shelfSortOrder(ShelfBookList(inRowOrder), descending, sortType));
}

Stream<QList<BookDetail>> BookDao::watchShelfBooks(bool descending, BookSortType sortType)
{
    return m_db.watch<QList<BookDetail>>(shelfTables(), [this, descending, sortType] { return selectShelfBooks(descending, sortType); });
}

Stream<std::optional<BookDetail>> BookDao::getBookById(const QString &bookId)
{
    return m_db.watch<std::optional<BookDetail>>(shelfTables(), [this, bookId]() -> std::optional<BookDetail> {
        QList<BookDetail> books = queryBooks(bookId.isNull() ? QStringLiteral("") : bookId);
        if (books.isEmpty())
            return std::nullopt;
        return books.first();
    });
}

Stream<BookShelfData> BookDao::watchBookshelf(bool descending, BookSortType sortType)
{
    return combineLatest(watchShelfBooks(descending, sortType), m_tags.watchTagsInOrder(),
                         [](const QList<BookDetail> &books, const QList<BookTag> &tags) { return BookShelfData { books, tags, std::nullopt }; });
}

qint64 BookDao::readMaxSortIndex()
{
    const auto rows = m_db.select(QStringLiteral("SELECT MAX(book.sort_index) FROM book"));
    const sql::Value v = rows.row(0).at(0);
    return sql::isNull(v) ? 0 : fieldcodec::Codec<qint64>::fromSql(v);
}

QString BookDao::insertBook(const BookTableCompanion &companion)
{
    BookTableCompanion c = companion;
    if (!c.id.present())
        c.id = newRowId();
    insertColumns(m_db, BookEntry::table(), c.toColumns());
    recordCreation(c.id.value());
    return c.id.value();
}

void BookDao::addBooksToTag(const QStringList &bookIds, const QString &tagId)
{
    if (bookIds.isEmpty())
        return;
    QSet<QString> linked;
    forEachIdChunk(bookIds, [&](const sql::Values &chunk, const QString &marks) {
        sql::Values args { tagId };
        args.insert(args.end(), chunk.begin(), chunk.end());
        const auto rows = m_db.select(QStringLiteral("SELECT book_id FROM book_tag_relation WHERE tag_id = ? AND book_id IN (%1)").arg(marks), args);
        for (int i = 0; i < rows.size(); ++i)
            linked.insert(sql::valueText(rows.row(i).at(0)));
    });
    Batch batch;
    QStringList newIds;
    QSet<QString> added;
    for (const QString &bookId : bookIds) {
        if (linked.contains(bookId) || added.contains(bookId))
            continue;
        added.insert(bookId);
        BookTagRelationTableCompanion c = BookTagRelationTableCompanion::insert(bookId, tagId);
        c.id = newRowId();
        newIds << c.id.value();
        addInsert(batch, BookTagRelation::table(), c.toColumns());
    }
    if (batch.empty())
        return;
    m_db.runBatch(batch);
    logCreatedIds(newIds);
}

void BookDao::removeBooksFromTag(const QStringList &bookIds, const QString &tagId)
{
    if (bookIds.isEmpty())
        return;
    QStringList ids;
    forEachIdChunk(bookIds, [&](const sql::Values &chunk, const QString &marks) {
        sql::Values args = chunk;
        args.push_back(tagId);
        ids << selectIds(m_db, QStringLiteral("SELECT id FROM book_tag_relation WHERE book_id IN (%1) AND tag_id = ?").arg(marks), args);
    });
    if (ids.isEmpty())
        return;
    deleteByIds(m_db, tables::bookTagRelation, ids);
    recordDeletions(ids);
}

void BookDao::deleteBooks(const QStringList &bookIds)
{
    if (bookIds.isEmpty())
        return;
    QList<BookEntry> books;
    QStringList relationIds, noteIds, ruleIds, recordIds;
    // The rows go in one transaction, so a failure leaves the library as it was; the logs, the
    // folders and the remote deletion follow the commit.
    m_db.transaction([&] {
        forEachIdChunk(bookIds, [&](const sql::Values &chunk, const QString &marks) {
            const auto rows = m_db.select(QStringLiteral("SELECT * FROM book WHERE id IN (%1)").arg(marks), chunk);
            books << mapRowsSkippingBad<BookEntry>(rows, [](const sql::Row &r) { return mapBookRow(r); }, bookLog());
        });
        deleteByIds(m_db, tables::book, bookIds);
        relationIds = selectIdsWhereIn(m_db, tables::bookTagRelation, QStringLiteral("book_id"), bookIds);
        deleteByIds(m_db, tables::bookTagRelation, relationIds);
        noteIds = m_notes.deleteRowsOfBooks(bookIds);
        ruleIds = m_purifyRules.deleteRowsOfBooks(bookIds);
        recordIds = m_readRecords.deleteRowsOfBooks(bookIds);
    }, true);
    recordDeletions(bookIds);
    recordDeletions(relationIds);
    recordDeletions(noteIds);
    recordDeletions(ruleIds);
    recordDeletions(recordIds);
    for (const BookEntry &book : books) {
        if (!book.isLocal)
            continue;
        bookLog().debug(QStringLiteral("删除书籍缓存文件：%1 : %2").arg(bookNameForLog(book), book.url));
        try {
            const BookFolder folder(book.id);
            deleteStorageFolder(folder);
            deleteStorageFolder(CacheFolder(folder.relativePath()));
        } catch (const std::exception &e) {
            bookLog().warning(QStringLiteral("删除书籍缓存文件失败：%1 : %2").arg(bookNameForLog(book), book.url), e);
        }
    }
    // The copies in the sync store go too; the queue is started, not waited for.
    QList<SyncResource> remote;
    for (const BookEntry &book : books)
        remote << bookDeleteResource(book.id, book.title, book.size);
    SyncController::instance().enqueueSyncResources(remote);
}

void BookDao::setBooksPrivate(const QStringList &bookIds, bool isPrivate)
{
    if (bookIds.isEmpty())
        return;
    // One transaction: the chunks and the notice reach the watched queries as one change.
    m_db.transaction([&] {
        forEachIdChunk(bookIds, [&](const sql::Values &chunk, const QString &marks) {
            sql::Values args { qint64(isPrivate ? 1 : 0) };
            args.insert(args.end(), chunk.begin(), chunk.end());
            m_db.update(QStringLiteral("UPDATE book SET is_private = ? WHERE id IN (%1)").arg(marks), args);
        });
        m_db.notifyTablesUpdated({ tables::book });
    });
}

QList<nlohmann::ordered_json> BookDao::searchBooksForTool(const std::optional<QString> &title,
                                                          const std::optional<QString> &author, std::optional<int> limit,
                                                          bool includePrivate)
{
    QString where;
    sql::Values args;
    auto like = [&](const char *column, const std::optional<QString> &text) {
        if (!text)
            return;
        where += where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
        where += QLatin1String(column) + QStringLiteral(" LIKE ? ESCAPE '\\'");
        args.push_back(QLatin1Char('%') + sql::escapeLike(*text) + QLatin1Char('%'));
    };
    like("title", title);
    like("author", author);
    if (!includePrivate)
        where += (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) + QStringLiteral("COALESCE(is_private, 0) = 0");
    QString sqlText = QStringLiteral("SELECT id, title, author, description, last_read_time FROM book") + where;
    if (limit) {
        sqlText += QStringLiteral(" LIMIT ?");
        args.push_back(qint64(*limit));
    }
    const auto rows = m_db.select(sqlText, args);
    QList<nlohmann::ordered_json> out;
    for (int i = 0; i < rows.size(); ++i) {
        try {
            out << bookToolJson(rows.row(i));
        } catch (const AppError &e) {
            logSkippedRow(bookLog(), QStringLiteral("book"), e);
        }
    }
    return out;
}

nlohmann::ordered_json BookDao::bookToolJson(const sql::Row &row)
{
    using fieldcodec::Codec;
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["title"] = Codec<std::optional<QString>>::toJson(Codec<std::optional<QString>>::fromSql(row.value(QStringLiteral("title"))));
    j["author"] = Codec<std::optional<QString>>::toJson(Codec<std::optional<QString>>::fromSql(row.value(QStringLiteral("author"))));
    j["description"] =
        Codec<std::optional<QString>>::toJson(Codec<std::optional<QString>>::fromSql(row.value(QStringLiteral("description"))));
    j["id"] = Codec<std::optional<QString>>::toJson(Codec<std::optional<QString>>::fromSql(row.value(QStringLiteral("id"))));
    const auto lastRead = Codec<std::optional<Timestamp>>::fromSql(row.value(QStringLiteral("last_read_time")));
    j["lastReadTime"] = lastRead ? nlohmann::ordered_json(localIsoText(*lastRead).toStdString()) : nlohmann::ordered_json();
    return j;
}

int BookDao::updateBookOutlineRule(const QString &bookId, const QString &rule, qint64 sectionNum)
{
    BookTableCompanion c;
    c.outlineRule = std::optional<QString>(rule);
    c.sectionNum = sectionNum;
    const BoundStatement st = buildUpdateById(BookEntry::table(), c.toColumns(), bookId);
    return m_db.update(st.sqlText, st.args);
}
