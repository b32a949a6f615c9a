#include "data/database/dao/book_dao.h"

#include "app/core/ids.h"
#include "app/core/logger.h"
#include "book/store/book_store.h"
#include "data/database/change_logs.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/dao/other_daos.h"
#include "data/database/table_ops.h"

#include <QHash>

namespace {

// The engine's ordering of the shelf's sort keys: NULL first, texts by their UTF-8 bytes (BINARY
// collation), times as datetime() gives them (UTC, whole seconds).
struct SortKey {
    bool pinned = false;
    bool isNull = true;
    qint64 number = 0;
    QByteArray text;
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

SortKey sortKeyOf(const BookEntry &book, BookSortType sortType)
{
    SortKey key;
    key.pinned = book.pin.value_or(false);
    auto setNumber = [&](std::optional<qint64> v) {
        key.isNull = !v;
        key.number = v.value_or(0);
    };
    auto setText = [&](const std::optional<QString> &v) {
        key.isNull = !v;
        if (v)
            key.text = v->toUtf8();
    };
    switch (sortType) {
    case BookSortType::recent: {
        // CASE WHEN last_read_time IS NULL THEN created WHEN created > last read THEN created ELSE last read END
        const auto created = wholeSeconds(book.createAt);
        const auto read = wholeSeconds(book.lastReadTime);
        setNumber(!read ? created : (*created > *read ? created : read));
        break;
    }
    case BookSortType::author: setText(book.author); break;
    case BookSortType::title: setText(book.title); break;
    case BookSortType::created: setNumber(wholeSeconds(book.createAt)); break;
    case BookSortType::rating: setNumber(book.rating); break;
    }
    return key;
}

int compareKeys(const SortKey &a, const SortKey &b)
{
    if (a.isNull || b.isNull)
        return int(!a.isNull) - int(!b.isNull);
    if (a.number != b.number)
        return a.number < b.number ? -1 : 1;
    const int c = a.text.compare(b.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ORDER BY COALESCE(pin, 0) DESC, key DESC|ASC.
void sortShelf(QList<BookDetail> &books, bool descending, BookSortType sortType)
{
    std::vector<std::pair<SortKey, qsizetype>> keys;
    keys.reserve(size_t(books.size()));
    for (qsizetype i = 0; i < books.size(); ++i)
        keys.emplace_back(sortKeyOf(books[i].book, sortType), i);
    std::stable_sort(keys.begin(), keys.end(), [descending](const auto &x, const auto &y) {
        if (x.first.pinned != y.first.pinned)
            return x.first.pinned;
        const int c = compareKeys(x.first, y.first);
        return descending ? c > 0 : c < 0;
    });
    QList<BookDetail> sorted;
    sorted.reserve(books.size());
    for (const auto &k : keys)
        sorted.push_back(std::move(books[k.second]));
    books = std::move(sorted);
}

const QSet<QString> &shelfTables()
{
    static const QSet<QString> t { tables::book, tables::bookTagRelation, tables::bookTag };
    return t;
}

Logger &bookLog() { return classLogger<BookDao>(); }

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
                                 qint64 progress)
{
    return m_db.update(QStringLiteral("UPDATE book SET last_read_section_index = ?, last_read_para_index = ?,"
                                      " last_read_element_index = ?, read_progress = ?, last_read_time = ? WHERE id = ?"),
                       { sectionIndex, paragraphIndex, elementIndex, progress, timestampToSql(Timestamp::nowLocal()), bookId });
}

QList<BookDetail> BookDao::queryBooks(const QString &bookId)
{
    // Books, tag links and tags as three narrow reads in one snapshot: the same books with their
    // tags as the two left outer joins give, each tag read once instead of once per link.
    return m_db.transaction([&] {
        const bool one = !bookId.isNull();
        const sql::ResultSet bookRows = one ? m_db.select(QStringLiteral("SELECT * FROM book WHERE book.id = ?"), { bookId })
                                            : m_db.select(QStringLiteral("SELECT * FROM book"));
        QList<BookDetail> out;
        out.reserve(bookRows.size());
        QHash<QString, qsizetype> index;
        index.reserve(bookRows.size());
        for (int i = 0; i < bookRows.size(); ++i) {
            try {
                BookDetail detail { mapBookRow(bookRows.row(i)), {} };
                index.insert(detail.book.id, out.size());
                out.push_back(std::move(detail));
            } catch (const AppError &e) {
                logSkippedRow(bookLog(), QStringLiteral("book"), e);
            }
        }
        if (out.isEmpty())
            return out;
        QHash<QString, BookTag> tags;
        const auto tagRows = m_db.select(QStringLiteral("SELECT * FROM book_tag"));
        for (int i = 0; i < tagRows.size(); ++i) {
            try {
                BookTag tag = mapBookTagRow(tagRows.row(i));
                tags.insert(tag.id, std::move(tag));
            } catch (const AppError &e) {
                logSkippedRow(bookLog(), QStringLiteral("book_tag"), e);
            }
        }
        const sql::ResultSet links =
            one ? m_db.select(QStringLiteral("SELECT book_id, tag_id FROM book_tag_relation WHERE book_id = ? ORDER BY book_id, tag_id"), { bookId })
                : m_db.select(QStringLiteral("SELECT book_id, tag_id FROM book_tag_relation ORDER BY book_id, tag_id"));
        for (int i = 0; i < links.size(); ++i) {
            const sql::Row link = links.row(i);
            const auto book = index.constFind(sql::valueText(link.at(0)));
            const auto tag = tags.constFind(sql::valueText(link.at(1)));
            if (book != index.constEnd() && tag != tags.constEnd())
                out[book.value()].tags.push_back(tag.value());
        }
        return out;
    });
}

QList<BookDetail> BookDao::selectShelfBooks(bool descending, BookSortType sortType)
{
    QList<BookDetail> books = queryBooks(QString());
    sortShelf(books, descending, sortType);
    return books;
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
        bookLog().debug(QStringLiteral("删除书籍缓存文件：%1 : %2").arg(book.title, book.url));
        try {
            const BookFolder folder(book.id);
            deleteStorageFolder(folder);
            deleteStorageFolder(CacheFolder(folder.relativePath()));
        } catch (const std::exception &e) {
            bookLog().warning(QStringLiteral("删除书籍缓存文件失败：%1 : %2").arg(book.title, book.url), e);
        }
    }
}

void BookDao::setBooksPrivate(const QStringList &bookIds, bool isPrivate)
{
    if (bookIds.isEmpty())
        return;
    forEachIdChunk(bookIds, [&](const sql::Values &chunk, const QString &marks) {
        sql::Values args { qint64(isPrivate ? 1 : 0) };
        args.insert(args.end(), chunk.begin(), chunk.end());
        m_db.update(QStringLiteral("UPDATE book SET is_private = ? WHERE id IN (%1)").arg(marks), args);
    });
    m_db.notifyTablesUpdated({ tables::book });
}

QList<nlohmann::ordered_json> BookDao::searchBooksForTool(const std::optional<QString> &title,
                                                          const std::optional<QString> &author, std::optional<int> limit)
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
