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

QString prefixedColumns(const TableInfo &table)
{
    QStringList out;
    for (const ColumnInfo &c : table.columns)
        out << QStringLiteral("%1.%2 AS \"%3.%4\"").arg(quoteName(table.name), quoteName(c.name), table.name, c.name);
    return out.join(QStringLiteral(", "));
}

const QString &shelfSelect()
{
    static const QString text = QStringLiteral("SELECT ") + prefixedColumns(BookEntry::table()) + QStringLiteral(", ")
        + prefixedColumns(BookTag::table())
        + QStringLiteral(" FROM book"
                         " LEFT OUTER JOIN book_tag_relation ON book.id = book_tag_relation.book_id"
                         " LEFT OUTER JOIN book_tag ON book_tag_relation.tag_id = book_tag.id");
    return text;
}

QString sortKey(BookSortType sortType)
{
    switch (sortType) {
    case BookSortType::recent:
        return QStringLiteral("CASE WHEN book.last_read_time IS NULL THEN datetime(book.create_at)"
                              " WHEN datetime(book.create_at) > datetime(book.last_read_time) THEN datetime(book.create_at)"
                              " ELSE datetime(book.last_read_time) END");
    case BookSortType::author: return QStringLiteral("book.author");
    case BookSortType::title: return QStringLiteral("book.title");
    case BookSortType::created: return QStringLiteral("datetime(book.create_at)");
    case BookSortType::rating: return QStringLiteral("book.rating");
    }
    return QStringLiteral("book.title");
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

QList<BookDetail> BookDao::queryBooks(const QString &whereSql, const sql::Values &args, const QString &orderSql)
{
    const sql::ResultSet rows = m_db.select(shelfSelect() + whereSql + orderSql, args);
    const int tagIdPos = rows.columns().indexOf(QStringLiteral("book_tag.id"));
    const int bookIdPos = rows.columns().indexOf(QStringLiteral("book.id"));
    QList<BookDetail> out;
    QHash<QString, qsizetype> index;
    index.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const sql::Row row = rows.row(i);
        try {
            const QString id = sql::valueText(row.at(bookIdPos));
            auto it = index.constFind(id);
            qsizetype at;
            if (it == index.constEnd()) {
                BookDetail detail { mapBookRow(row, tables::book), {} };
                at = out.size();
                out.push_back(std::move(detail));
                index.insert(id, at);
            } else {
                at = it.value();
            }
            if (!sql::isNull(row.at(tagIdPos)))
                out[at].tags.push_back(mapBookTagRow(row, tables::bookTag));
        } catch (const AppError &e) {
            logSkippedRow(bookLog(), QStringLiteral("book"), e);
        }
    }
    return out;
}

QList<BookDetail> BookDao::selectShelfBooks(bool descending, BookSortType sortType)
{
    const QString order = QStringLiteral(" ORDER BY COALESCE(book.pin, 0) DESC, ") + sortKey(sortType)
        + (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
    return queryBooks(QString(), {}, order);
}

Stream<QList<BookDetail>> BookDao::watchShelfBooks(bool descending, BookSortType sortType)
{
    return m_db.watch<QList<BookDetail>>(shelfTables(), [this, descending, sortType] { return selectShelfBooks(descending, sortType); });
}

Stream<std::optional<BookDetail>> BookDao::getBookById(const QString &bookId)
{
    return m_db.watch<std::optional<BookDetail>>(shelfTables(), [this, bookId]() -> std::optional<BookDetail> {
        QList<BookDetail> books = queryBooks(QStringLiteral(" WHERE book.id = ?"), { bookId }, QString());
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
