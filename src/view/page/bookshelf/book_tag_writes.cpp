/*
 * Carries out the shared writes on tags and books and maps icon names to glyphs. Tag writes change
 * the rows first and record the change afterwards, so a write that throws leaves no record of
 * something that did not happen. The book writes set a single column through a companion, while
 * removing downloads works on folders and leaves the rows alone. The icon lookups rest on two
 * tables that are built on first use and then kept: a list in font order and a hash made from it.
 */
#include "view/page/bookshelf/book_tag_writes.h"

#include "app/core/app_folders.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/dao/book_dao.h"
#include "data/database/table_ops.h"

#include <QFile>
#include <QHash>

namespace {

AppDatabase &database() { return ServiceLocator::instance().get<AppDatabase>(); }

Logger &writesLog() { return Logger::get(QStringLiteral("BookTagWrites")); }

// Built from materialIconNames() on the first lookup, so later lookups by name need no walk
// through the list. Should a name occur twice, the later entry wins.
const QHash<QString, char32_t> &iconTable()
{
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> out;
        for (const MaterialIconName &entry : materialIconNames())
            out.insert(entry.name, entry.code);
        return out;
    }();
    return table;
}

} // namespace

// The companion is taken by value, so an id filled in here does not show in the caller's copy; the
// returned id is how the caller learns it.
QString insertTag(BookTagTableCompanion companion)
{
    if (!companion.id.present())
        companion.id = newRowId();
    insertColumns(database(), BookTag::table(), companion.toColumns());
    recordCreation(companion.id.value());
    return companion.id.value();
}

void deleteTag(const QString &tagId)
{
    deleteTags({ tagId });
}

void saveTags(const QList<BookTag> &tags)
{
    // An empty list returns before any batch is run or anything is logged.
    if (tags.isEmpty())
        return;
    Batch batch;
    QStringList ids;
    for (const BookTag &tag : tags) {
        // A tag whose id already exists is replaced by the given row, so the same call serves for
        // new and for changed tags.
        addInsert(batch, BookTag::table(), tag.toColumns(false), InsertMode::InsertOrReplace);
        ids << tag.id;
    }
    database().runBatch(batch);
    logCreatedIds(ids);
}

void deleteTags(const QStringList &tagIds)
{
    if (tagIds.isEmpty())
        return;
    AppDatabase &db = database();
    // Declared outside the transaction because the ids are needed again after it, for
    // recordDeletions.
    QStringList relations;
    // Tag and relation rows go together, so a failure cannot leave relations to a missing tag.
    db.transaction([&] {
        deleteByIds(db, tables::bookTag, tagIds);
        // The relation ids must be read before the next line deletes those rows; afterwards
        // nothing would tell which ones to record.
        relations = selectIdsWhereIn(db, tables::bookTagRelation, QStringLiteral("tag_id"), tagIds);
        deleteByIds(db, tables::bookTagRelation, relations);
    });
    // recordDeletions also drops the create_log entries; otherwise sync would bring the tags back.
    recordDeletions(tagIds);
    recordDeletions(relations);
}

void setBookPinned(const QString &bookId, bool pinned)
{
    BookTableCompanion c;
    c.pin = std::optional<bool>(pinned);
    const BoundStatement st = buildUpdateById(BookEntry::table(), c.toColumns(), bookId);
    database().update(st.sqlText, st.args);
}

void setBookFinished(const QString &bookId, bool finished)
{
    BookTableCompanion c;
    // Marking a finished book as finished again moves its time to now, unlike saveBookInfo, which
    // keeps the earlier one.
    c.readFinishTime = finished ? std::optional<Timestamp>(Timestamp::nowLocal()) : std::optional<Timestamp>();
    const BoundStatement st = buildUpdateById(BookEntry::table(), c.toColumns(), bookId);
    database().update(st.sqlText, st.args);
}

void removeDownloads(BookDao &, const QStringList &bookIds)
{
    for (const QString &id : bookIds) {
        // A bad id is logged and skipped, so the remaining books are still handled.
        if (!isBookId(id)) {
            writesLog().warning(QStringLiteral("removeDownloads: not a book id: ") + id);
            continue;
        }
        const BookFolder folder(id);
        deleteStorageFolder(folder);
        // The same relative path under the cache root leads to the cached counterpart of the
        // folder just deleted.
        deleteStorageFolder(CacheFolder(folder.relativePath()));
    }
    // Deleting folders changes no row, so those who watch the book table would hear nothing
    // without this call. It is sent once, after the whole list.
    database().notifyTablesUpdated({ tables::book });
}

std::optional<char32_t> iconByName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    const auto &table = iconTable();
    const auto it = table.constFind(*name);
    if (it == table.constEnd())
        return std::nullopt;
    return it.value();
}

// An absent name and an unknown name both end in the default glyph, so a tag always has something
// to draw.
char32_t tagGlyph(const std::optional<QString> &iconName) { return iconByName(iconName).value_or(kDefaultTagGlyph); }

// The icon font's own name table, compiled in at build time from the package's codepoints file.
const QList<MaterialIconName> &materialIconNames()
{
    struct Entry {
        const char16_t *name;
        char32_t code;
    };
    static constexpr Entry kEntries[] = {
#include "material_icon_names.inc"
    };
    static const QList<MaterialIconName> table = [] {
        QList<MaterialIconName> out;
        // Reserves the final size up front, as the number of compiled-in entries is known.
        out.reserve(qsizetype(std::size(kEntries)));
        for (const Entry &e : kEntries)
            out.append({ QString::fromUtf16(e.name), e.code });
        return out;
    }();
    return table;
}

QString materialIconsFamily() { return QStringLiteral("Material Icons"); }

// A code point above 0xFFFF becomes a surrogate pair, so the text can be two QChars long; the
// default glyph 0xF05B takes one.
QString glyphText(char32_t glyph) { return QString::fromUcs4(&glyph, 1); }
