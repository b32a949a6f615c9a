/*
 * Exercises the writes behind tags and books against a test database: inserting, overwriting and
 * deleting tags, pinning and finishing a book, removing downloads, and the icon-name lookup used
 * for tag glyphs. The tests write through free functions or through books(), then read raw rows
 * back with the fixture's SQL helpers; some also look at the state of a ShelfChain built over the
 * same store. A deleted tag has to show up in the deletion log and vanish from the created ids,
 * together with its link rows. The icon test needs no database, so it is a plain TEST without the
 * fixture.
 */
#include "bookshelf/shelf_test_support.h"

#include "book/store/book_store.h"
#include "data/database/change_logs.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/shelf_chain.h"

#include <QDir>
#include <QFile>

namespace {

class BookTagWritesTest : public ShelfDbTest {
protected:
    QStringList relationIdsOf(const QString &tagId)
    {
        QStringList ids;
        const auto rows = db().select(QStringLiteral("SELECT id FROM book_tag_relation WHERE tag_id = ?"), { tagId });
        for (int i = 0; i < rows.size(); ++i)
            ids << sql::valueText(rows.row(i).at(0));
        return ids;
    }
    // A missing row gives nullopt, so a test can tell a deleted book from one whose columns are
    // merely empty.
    std::optional<BookEntry> bookRow(const QString &id)
    {
        const auto rows = db().select(QStringLiteral("SELECT * FROM book WHERE id = ?"), { id });
        if (rows.size() == 0)
            return std::nullopt;
        return mapBookRow(rows.row(0));
    }
};

} // namespace

TEST_F(BookTagWritesTest, InsertAndDeleteOneTagKeepBooks)
{
    const QString book = addBook({ .title = "Kept" });
    const QString tag = insertTag(BookTagTableCompanion::insert(QStringLiteral("Poems"), false));
    EXPECT_TRUE(createdIds().contains(tag));
    books().addBooksToTag({ book }, tag);
    // The link id has to be read before the delete; afterwards the row is gone and there would be
    // nothing to look up in the logs.
    const QStringList relations = relationIdsOf(tag);
    ASSERT_EQ(relations.size(), 1);

    deleteTag(tag);
    EXPECT_TRUE(relationIdsOf(tag).isEmpty());
    const auto deleted = deletionLog();
    EXPECT_TRUE(deleted.contains(tag));
    EXPECT_TRUE(deleted.contains(relations[0]));
    EXPECT_FALSE(createdIds().contains(tag)) << "a tag still in create_log would come back with sync";
    EXPECT_FALSE(createdIds().contains(relations[0]));
    ASSERT_TRUE(bookRow(book));
    // Built only after the delete, so its first state already has to show the book without the
    // tag.
    ShelfChain chain(books());
    ASSERT_EQ(chain.filtered().state()->books.size(), 1);
    EXPECT_TRUE(chain.filtered().state()->books[0].tags.isEmpty()) << "the book now has no tag";
}

TEST_F(BookTagWritesTest, SaveTagsOverwritesWholeRowsAndDeleteTagsDropsMemberships)
{
    const QString a = addTag(QStringLiteral("A"));
    const QString b = addTag(QStringLiteral("B"));
    const QString book = addBook({ .title = "Member" });
    books().addBooksToTag({ book }, a);
    books().addBooksToTag({ book }, b);
    ShelfChain chain(books());
    QList<BookTag> tags;
    // The id test keeps any other tags on the shelf out of the list. The indexes go against
    // creation order, A getting 1 and B getting 0, so they cannot match by following that order.
    for (const BookTag &t : chain.filtered().state()->tags) {
        if (t.id == a || t.id == b)
            tags << t.copyWith({ .sortIndex = FieldValue<std::optional<qint64>>(std::optional<qint64>(t.id == a ? 1 : 0)),
                                 .isPrivate = true });
    }
    ASSERT_EQ(tags.size(), 2);
    tags[0].icon = QStringLiteral("tags");
    saveTags(tags);
    for (const BookTag &t : chain.filtered().state()->tags) {
        if (t.id == a || t.id == b) {
            EXPECT_TRUE(t.isPrivate);
            EXPECT_EQ(t.sortIndex, t.id == a ? 1 : 0);
        }
    }
    EXPECT_TRUE(createdIds().contains(a) && createdIds().contains(b));

    // Two tags with one link each make four ids to find in the deletion log, and the link ids are
    // only readable before deleteTags runs.
    const QStringList links = relationIdsOf(a) + relationIdsOf(b);
    deleteTags({ a, b });
    EXPECT_TRUE(relationIdsOf(a).isEmpty() && relationIdsOf(b).isEmpty());
    for (const QString &id : QStringList { a, b } + links) {
        EXPECT_TRUE(deletionLog().contains(id));
        EXPECT_FALSE(createdIds().contains(id));
    }
    EXPECT_TRUE(bookRow(book)) << "deleting tags never touches books";
}

TEST_F(BookTagWritesTest, PinAndFinishWriteOneColumn)
{
    const QString id = addBook({ .title = "Pin me", .author = QStringLiteral("Ann"), .rating = 40 });
    setBookPinned(id, true);
    EXPECT_EQ(bookRow(id)->pin, true);
    setBookFinished(id, true);
    EXPECT_TRUE(bookRow(id)->readFinishTime);
    setBookFinished(id, false);
    // Pin, author and rating were set before the last write, so a setter that wrote the whole row
    // from defaults would show up here as a lost value.
    const BookEntry row = *bookRow(id);
    EXPECT_FALSE(row.readFinishTime);
    EXPECT_EQ(row.pin, true);
    EXPECT_EQ(row.author, QStringLiteral("Ann"));
    EXPECT_EQ(row.rating, 40);
}

TEST_F(BookTagWritesTest, RemoveDownloadsKeepsRowsAndSkipsIdsThatAreNoBookIds)
{
    const QString id = addBook({ .title = "Downloaded" });
    BookFolder folder(id);
    folder.create();
    markBookComplete(id);
    CacheFolder cache(folder.relativePath());
    cache.create();
    // A row id made to walk out of the books folder must not name a folder.
    const QString outside = QDir(AppFolders::current().root()).filePath(QStringLiteral("keep"));
    QDir().mkpath(outside);
    // The chain and the signal counter must exist before removeDownloads runs, or the change it
    // causes would go uncounted.
    ShelfChain chain(books());
    int changes = 0;
    QObject::connect(&chain.filtered(), &FilteredShelfNotifier::changed, [&] { ++changes; });

    removeDownloads(books(), { id, QStringLiteral("../keep") });
    EXPECT_FALSE(folder.exists());
    EXPECT_FALSE(cache.exists());
    EXPECT_TRUE(QDir(outside).exists());
    EXPECT_TRUE(bookRow(id));
    EXPECT_GE(changes, 1) << "the shelf query re-runs";
}

TEST(TagIcons, NamesFromTheIconFont)
{
    EXPECT_EQ(iconByName(QStringLiteral("person")), char32_t(0xE7FD));
    EXPECT_EQ(iconByName(std::nullopt), std::nullopt);
    EXPECT_EQ(iconByName(QStringLiteral("no_such_icon")), std::nullopt);
    // An unknown name gives nullopt from iconByName but the default glyph from tagGlyph, so a tag
    // with a stale icon name still has something to draw.
    EXPECT_EQ(tagGlyph(QStringLiteral("no_such_icon")), kDefaultTagGlyph);
    EXPECT_EQ(tagGlyph(std::nullopt), iconByName(QStringLiteral("sell"))) << "the tag glyph of the system's font";
    // The whole table is compiled in: every name once, each with a private-use codepoint.
    QSet<QString> names;
    for (const MaterialIconName &entry : materialIconNames()) {
        EXPECT_TRUE(entry.code >= 0xE000 && entry.code <= 0xF8FF) << entry.name.toStdString();
        names.insert(entry.name);
    }
    EXPECT_GT(names.size(), 2000);
    // The set drops repeats, so equal sizes prove that no name occurs twice in the table.
    EXPECT_EQ(names.size(), materialIconNames().size());
    EXPECT_EQ(iconByName(QStringLiteral("home")), char32_t(0xE88A));
}
