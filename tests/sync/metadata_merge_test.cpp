/*
 * Checks how a remote snapshot of tables is merged into the local database, and how the JSON
 * document and the encrypted archive that carry such a snapshot are written and read. The merge
 * tests share the AppDatabase from ServiceLocator, so their fixtures start from a fresh database
 * and clear book_tag. A test then seeds local rows, builds the remote side as MetadataTables,
 * calls mergeRemoteTables with the local creation and deletion logs, and queries what is left. The
 * last argument of that call permits large deletions; with false such a merge throws
 * LargeMergeDeletion before writing. The TableDocument and SyncArchive tests need no database.
 */
#include "app/core/service_locator.h"
#include "data/database/app_database.h"
#include "data/database/schema.h"
#include "sync/metadata/metadata_tables.h"
#include "sync/metadata/sync_archive.h"

#include "app/core/app_error.h"
#include "data/database/rows.h"
#include "data/database/table_ops.h"

#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Looked up on each call instead of being kept, so that nothing here holds a reference across
// useFreshDatabase().
AppDatabase &db() { return ServiceLocator::instance().get<AppDatabase>(); }

// The three times lie whole days apart, so their order is never in doubt. kOld also serves as
// create_at on both sides, which keeps that column out of the comparisons.
const QString kOld = QStringLiteral("2025-01-01 10:00:00.000Z");
const QString kMid = QStringLiteral("2025-01-02 10:00:00.000Z");
const QString kNew = QStringLiteral("2025-01-03 10:00:00.000Z");
// The same instant as kMid written as a local time with an offset.
const QString kMidOffset = QStringLiteral("2025-01-02T18:00:00.000 +08:00");

// Turns the stored form into one Qt parses, on a copy because replace() edits in place:
// "2025-01-02 10:00:00.000Z" becomes "2025-01-02T10:00:00.000Z", which is 1735812000000 ms. The Z
// makes it UTC, so the result does not depend on the machine's time zone.
qint64 millisOf(const QString &utc)
{
    return QDateTime::fromString(QString(utc).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// create_at and private get the values that remoteTags gives its rows, so a local and a remote row
// differ by update time and name rather than by these.
void insertTag(const QString &id, const QString &name, const QString &updateAt)
{
    db().customStatement(QStringLiteral("INSERT INTO book_tag (id, update_at, create_at, name, private) VALUES (?, ?, ?, ?, 0)"),
                         { sql::Value(id), sql::Value(updateAt), sql::Value(kOld), sql::Value(name) });
}

// Returns nothing for an absent row, which keeps a deleted row distinct from one with an empty
// name.
std::optional<QString> tagName(const QString &id)
{
    const sql::ResultSet r = db().customSelect(QStringLiteral("SELECT name FROM book_tag WHERE id = ?"), { sql::Value(id) });
    if (r.empty())
        return std::nullopt;
    return sql::valueText(r.row(0).at(0));
}

// A remote side holding one book_tag table.
MetadataTables remoteTags(const std::vector<std::tuple<QString, QString, QString>> &rows)
{
    MetadataTables t;
    t.schemaVersion = 13;
    TableRows tags;
    // Tests further down reach into these rows by position, with 3 for name and 7 for private, so
    // a change of column order here has to be carried over to them.
    tags.columns = { QStringLiteral("id"), QStringLiteral("update_at"), QStringLiteral("create_at"), QStringLiteral("name"),
                     QStringLiteral("icon"), QStringLiteral("sort_type"), QStringLiteral("sort_index"), QStringLiteral("private") };
    for (const auto &[id, updateAt, name] : rows)
        tags.rows.push_back({ sql::Value(id), sql::Value(updateAt), sql::Value(kOld), sql::Value(name), sql::Null {}, sql::Null {},
                              sql::Null {}, sql::Value(qint64(0)) });
    t.tables.emplace(QStringLiteral("book_tag"), std::move(tags));
    return t;
}

// Which side holds the row before the merge.
enum class Side { Both, RemoteOnly, LocalOnly };
// What the local logs say about the row. A deletion is logged with its time, a creation by id
// alone.
enum class Logged { None, Deleted, Created };

// One line of the decision table. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct MergeCase {
    const char *name;
    Side side;
    Logged logged;
    QString localTime;  // update_at of the local row (Both, LocalOnly)
    QString remoteTime; // update_at of the remote row (Both, RemoteOnly)
    // Read only when logged is Deleted; the other cases pass 0.
    qint64 logTime;     // ms of the log entry
    std::optional<QString> expected; // the name the row has afterwards, none when gone
};

class MergeTable : public ::testing::TestWithParam<MergeCase> {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        // Rows left here would be local only and without a creation log, which the merge takes as
        // deleted elsewhere, so they would count as deletions.
        db().customStatement(QStringLiteral("DELETE FROM book_tag"));
        // A row both sides hold, so that no case deletes every row of the table (that asks first).
        insertTag(QStringLiteral("anchor"), QStringLiteral("anchor"), kOld);
    }
};

// Puts the row on the sides the case asks for, merges once, and tells the winner by its name:
// "local" or "remote" shows whose row survived.
TEST_P(MergeTable, KeepsTheRowThatShouldWin)
{
    const MergeCase &c = GetParam();
    const QString id = QStringLiteral("row-1");
    if (c.side != Side::RemoteOnly)
        insertTag(id, QStringLiteral("local"), c.localTime);
    // The remote repeats the anchor with the same time and name, so it stays whatever happens to
    // row-1.
    std::vector<std::tuple<QString, QString, QString>> remote { { QStringLiteral("anchor"), kOld, QStringLiteral("anchor") } };
    if (c.side != Side::LocalOnly)
        remote.push_back({ id, c.remoteTime, QStringLiteral("remote") });
    MergeLogs logs;
    if (c.logged == Logged::Deleted)
        logs.deleted.insert(id, c.logTime);
    if (c.logged == Logged::Created)
        logs.created.insert(id);

    mergeRemoteTables(db(), remoteTags(remote), logs, false);
    EXPECT_EQ(tagName(id), c.expected);
}

// The possible outcomes as tagName returns them; kGone equals its result for a missing row.
const std::optional<QString> kLocal = QStringLiteral("local");
const std::optional<QString> kRemote = QStringLiteral("remote");
const std::optional<QString> kGone = std::nullopt;

// With the row on both sides the later update_at wins, whatever the logs say. A remote-only row
// comes in unless it was deleted here at or after its update: a log at kMid beats a row at kMid
// but not one at kNew. A local-only row stays only if its creation is logged. Ties compare the
// rows' text: "remote" sorts after "local", while in the offset case the 'T' after the date sorts
// after the space in the other form, so the local row wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTable,
    ::testing::Values(
        MergeCase { "BothRemoteLater", Side::Both, Logged::None, kMid, kNew, 0, kRemote },
        MergeCase { "BothRemoteEarlier", Side::Both, Logged::None, kMid, kOld, 0, kLocal },
        // Equal instants: the larger row content wins, the same choice on every device.
        MergeCase { "BothEqualTime", Side::Both, Logged::None, kMid, kMid, 0, kRemote },
        // The same instant in another stored form: still a tie; the local row's text sorts last.
        MergeCase { "BothEqualInstantOtherForm", Side::Both, Logged::None, kMidOffset, kMid, 0, kLocal },
        MergeCase { "BothLocalLaterDespiteDeleteLog", Side::Both, Logged::Deleted, kNew, kMid, millisOf(kNew), kLocal },
        MergeCase { "BothRemoteLaterWithDeleteLog", Side::Both, Logged::Deleted, kMid, kNew, millisOf(kMid), kRemote },
        MergeCase { "BothEqualTimeWithDeleteLog", Side::Both, Logged::Deleted, kMid, kMid, millisOf(kMid), kRemote },
        MergeCase { "BothRemoteEarlierWithCreateLog", Side::Both, Logged::Created, kMid, kOld, 0, kLocal },
        MergeCase { "BothEqualTimeWithCreateLog", Side::Both, Logged::Created, kMid, kMid, 0, kRemote },
        MergeCase { "BothRemoteLaterDespiteCreateLog", Side::Both, Logged::Created, kOld, kNew, 0, kRemote },
        MergeCase { "RemoteOnlyNew", Side::RemoteOnly, Logged::None, {}, kMid, 0, kRemote },
        MergeCase { "RemoteOnlyDeletedHereLater", Side::RemoteOnly, Logged::Deleted, {}, kMid, millisOf(kNew), kGone },
        MergeCase { "RemoteOnlyDeletedHereAtSameTime", Side::RemoteOnly, Logged::Deleted, {}, kMid, millisOf(kMid), kGone },
        MergeCase { "RemoteOnlyChangedAfterDeletionHere", Side::RemoteOnly, Logged::Deleted, {}, kNew, millisOf(kMid), kRemote },
        MergeCase { "RemoteOnlyCreateLogIrrelevant", Side::RemoteOnly, Logged::Created, {}, kMid, 0, kRemote },
        MergeCase { "LocalOnlyCreatedHere", Side::LocalOnly, Logged::Created, kMid, {}, 0, kLocal },
        MergeCase { "LocalOnlyDeletedElsewhere", Side::LocalOnly, Logged::None, kMid, {}, 0, kGone },
        MergeCase { "LocalOnlyDeleteLogOnly", Side::LocalOnly, Logged::Deleted, kMid, {}, millisOf(kNew), kGone }),
    [](const ::testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

// Has no anchor row, unlike MergeTable. A test whose merge removed its only local tag would be
// emptying the table, and so would get LargeMergeDeletion instead of a result.
class MetadataMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        db().customStatement(QStringLiteral("DELETE FROM book_tag"));
    }
};

// Two devices holding each other's row at the same instant end with the same row.
TEST_F(MetadataMerge, TiesPickTheSameRowOnBothDevices)
{
    insertTag(QStringLiteral("a"), QStringLiteral("alpha"), kMid);
    mergeRemoteTables(db(), remoteTags({ { QStringLiteral("a"), kMid, QStringLiteral("beta") } }), MergeLogs {}, false);
    const auto first = tagName(QStringLiteral("a"));
    // Emptying the table lets the same database play the second device, now with the two names
    // swapped between local and remote.
    db().customStatement(QStringLiteral("DELETE FROM book_tag"));
    insertTag(QStringLiteral("a"), QStringLiteral("beta"), kMid);
    mergeRemoteTables(db(), remoteTags({ { QStringLiteral("a"), kMid, QStringLiteral("alpha") } }), MergeLogs {}, false);
    // Compared with the first result and not with a fixed name, since what matters is that both
    // devices agree.
    EXPECT_EQ(tagName(QStringLiteral("a")), first);
}

TEST_F(MetadataMerge, MergedRowsKeepTheirRemoteUpdateTime)
{
    insertTag(QStringLiteral("a"), QStringLiteral("local"), kOld);
    // If the merge stamped the row with its own time, the row would look newer here than on the
    // device it came from and could win a later merge without having been edited.
    mergeRemoteTables(db(), remoteTags({ { QStringLiteral("a"), kMid, QStringLiteral("remote") } }), MergeLogs {}, false);
    const sql::ResultSet r = db().customSelect(QStringLiteral("SELECT update_at FROM book_tag WHERE id = 'a'"));
    EXPECT_EQ(sql::valueText(r.row(0).at(0)), kMid);
}

TEST_F(MetadataMerge, CanonicalJsonRoundTripsAndIsStable)
{
    // The accents, comma and quotes test the escaping. Inserting b before a makes sure that the
    // order checked below comes from sorting by id and not from insertion.
    insertTag(QStringLiteral("b"), QStringLiteral("Ünïcode, \"quoted\""), kMid);
    insertTag(QStringLiteral("a"), QStringLiteral("first"), kOld);
    const QByteArray once = tablesToJson(readLocalTables(db()));
    EXPECT_EQ(tablesToJson(tablesFromJson(once)), once);
    // A second read of unchanged tables must give the same bytes, so the text can be compared to
    // see whether anything changed.
    EXPECT_EQ(tablesToJson(readLocalTables(db())), once);
    EXPECT_LT(once.indexOf("\"first\""), once.indexOf("quoted")); // rows by id
}

TEST_F(MetadataMerge, ColumnsMatchByNameAndUnknownOnesAreDropped)
{
    MetadataTables remote = remoteTags({ { QStringLiteral("c"), kMid, QStringLiteral("remote") } });
    // A reference into the map, so that the assignment below replaces the table that the merge
    // will see.
    TableRows &tags = remote.tables[QStringLiteral("book_tag")];
    // Another column order, one column this schema lacks, and the nullable ones left out.
    TableRows reordered;
    reordered.columns = { QStringLiteral("name"), QStringLiteral("future_column"), QStringLiteral("private"),
                          QStringLiteral("id"), QStringLiteral("update_at"), QStringLiteral("create_at") };
    // The cells are picked from the old order to match the new columns: 3 is name, 7 private, 0
    // id, 1 update_at and 2 create_at. "x" fills the column the schema lacks.
    reordered.rows.push_back({ tags.rows[0][3], sql::Value(QStringLiteral("x")), tags.rows[0][7], tags.rows[0][0],
                               tags.rows[0][1], tags.rows[0][2] });
    // Has to come after the row was built, because that row copies its cells out of the table
    // being replaced.
    tags = reordered;
    mergeRemoteTables(db(), remote, MergeLogs {}, false);
    EXPECT_EQ(tagName(QStringLiteral("c")), kRemote);
}

TEST_F(MetadataMerge, UnmappableRowIsSkippedAndTheRestMerges)
{
    MetadataTables remote = remoteTags({ { QStringLiteral("d"), kMid, QStringLiteral("remote") },
                                         { QStringLiteral("e"), kMid, QStringLiteral("remote") } });
    remote.tables[QStringLiteral("book_tag")].rows[0][3] = sql::Null {}; // name is NOT NULL
    // Row d breaks the constraint and is counted, not thrown, and e behind it is still stored.
    const MergeOutcome out = mergeRemoteTables(db(), remote, MergeLogs {}, false);
    EXPECT_EQ(out.skipped, 1);
    EXPECT_EQ(tagName(QStringLiteral("d")), kGone);
    EXPECT_EQ(tagName(QStringLiteral("e")), kRemote);
}

TEST_F(MetadataMerge, TableMissingFromTheArchiveIsLeftAlone)
{
    insertTag(QStringLiteral("f"), QStringLiteral("local"), kOld);
    // Here book_tag is absent, which says nothing about its rows. A book_tag present with no rows
    // would instead mean that they were deleted on the other side.
    MetadataTables remote;
    remote.schemaVersion = 13;
    mergeRemoteTables(db(), remote, MergeLogs {}, false);
    EXPECT_EQ(tagName(QStringLiteral("f")), kLocal);
}

TEST_F(MetadataMerge, LargeDeletionStopsBeforeWritingUnlessAllowed)
{
    // Makes t00 to t59. None is in the remote or in a creation log, so the merge would delete 60
    // of 60 rows, over both limits of isLargeDeletion.
    for (int i = 0; i < 60; ++i)
        insertTag(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("local"), kOld);
    const MetadataTables remote = remoteTags({ { QStringLiteral("new"), kMid, QStringLiteral("remote") } });
    EXPECT_THROW(mergeRemoteTables(db(), remote, MergeLogs {}, false), LargeMergeDeletion);
    // The throw must leave both halves undone: the old rows are still there and the remote row has
    // not been inserted.
    EXPECT_EQ(tagName(QStringLiteral("t00")), kLocal);
    EXPECT_EQ(tagName(QStringLiteral("new")), kGone);
    mergeRemoteTables(db(), remote, MergeLogs {}, true);
    EXPECT_EQ(tagName(QStringLiteral("t00")), kGone);
    EXPECT_EQ(tagName(QStringLiteral("new")), kRemote);
}

// The arguments are the rows to delete and the rows in the table. 50 of 100 is half but not more
// than fifty; 51 of 1000 is more than fifty but below the fifth, 200; 51 of 100 passes both. 3 of
// 4 is too few here, though a merge can still ask for the other reasons tested by
// DeletionQuestion.
TEST(LargeDeletion, NeedsBothMoreThanFiftyRowsAndMoreThanAFifth)
{
    EXPECT_FALSE(isLargeDeletion(50, 100));
    EXPECT_FALSE(isLargeDeletion(51, 1000));
    EXPECT_TRUE(isLargeDeletion(51, 100));
    EXPECT_FALSE(isLargeDeletion(3, 4));
}

// Reading records of the same book and day made on two devices.
TEST_F(MetadataMerge, ReadRecordCollisionKeepsLowestIdWithTheLargerFigures)
{
    const QString book = QStringLiteral("B");
    db().customStatement(QStringLiteral("INSERT INTO read_record (id, update_at, create_at, book_id, read_seconds, word_count, date)"
                                        " VALUES ('r-b', ?, ?, ?, 300, 100, '2025-01-02')"),
                         { sql::Value(kMid), sql::Value(kMid), sql::Value(book) });
    MetadataTables remote;
    remote.schemaVersion = 13;
    TableRows records;
    records.columns = { QStringLiteral("id"), QStringLiteral("update_at"), QStringLiteral("create_at"), QStringLiteral("book_id"),
                        QStringLiteral("read_seconds"), QStringLiteral("word_count"), QStringLiteral("date") };
    records.rows.push_back({ sql::Value(QStringLiteral("r-a")), sql::Value(kMid), sql::Value(kMid), sql::Value(book),
                             sql::Value(qint64(120)), sql::Value(qint64(900)), sql::Value(QStringLiteral("2025-01-02")) });
    remote.tables.emplace(QStringLiteral("read_record"), records);
    MergeLogs logs;
    // With its creation logged, r-b would stay as a local-only row. Only the clash with r-a over
    // book and date can remove it, which is what this test is after.
    logs.created.insert(QStringLiteral("r-b"));
    const MergeOutcome out = mergeRemoteTables(db(), remote, logs, false);
    // The dropped id is reported to the caller, since the row disappears without having been
    // deleted on either device.
    EXPECT_EQ(out.collisionLosers, QStringList { QStringLiteral("r-b") });
    const sql::ResultSet r = db().customSelect(QStringLiteral("SELECT id, read_seconds, word_count FROM read_record"));
    // One row remains, built from both: the id is the lower of r-a and r-b, the seconds are the
    // larger of 300 and 120, and the words the larger of 100 and 900. Taking either row whole
    // would lose a figure.
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(sql::valueText(r.row(0).at(0)), QStringLiteral("r-a"));
    EXPECT_EQ(sql::valueText(r.row(0).at(1)), QStringLiteral("300"));
    EXPECT_EQ(sql::valueText(r.row(0).at(2)), QStringLiteral("900"));
}

TEST(SyncArchive, EntriesRoundTripOnlyWithThePassword)
{
    const QByteArray archive = syncarchive::write({ { QStringLiteral("database.json"), QByteArray("{\"tables\":{}}") },
                                                    { QStringLiteral("settings.json"), QByteArray("{}") } },
                                                  "secret");
    EXPECT_EQ(archive.indexOf("tables"), -1); // encrypted, not stored in the clear
    // Two entries were written and one is asked for by name. The last argument caps the size of
    // the content.
    const auto entries = syncarchive::read(archive, { QStringLiteral("database.json") }, "secret", 1 << 20);
    EXPECT_EQ(entries.value(QStringLiteral("database.json")), QByteArray("{\"tables\":{}}"));
    // These failures throw and do not return an empty map: a wrong password, a requested name that
    // is not in the archive, 13 bytes of content against a cap of 4, and data that is no archive.
    EXPECT_ANY_THROW(syncarchive::read(archive, { QStringLiteral("database.json") }, "wrong", 1 << 20));
    EXPECT_ANY_THROW(syncarchive::read(archive, { QStringLiteral("other.json") }, "secret", 1 << 20));
    EXPECT_ANY_THROW(syncarchive::read(archive, { QStringLiteral("database.json") }, "secret", 4)); // capped
    EXPECT_ANY_THROW(syncarchive::read(QByteArray("not a zip"), { QStringLiteral("database.json") }, "secret", 1 << 20));
}

} // namespace

namespace {

// The rows of one local table as the archive carries them, with the row of `id` taken out of
// the database (so that a test can put it back changed, or leave it locally as a twin).
TableRows tableOf(const QString &table)
{
    // Returns a copy, so a test can edit the rows freely; nothing in the database changes until
    // the caller runs its own statement. A table name that is not there makes at() throw.
    return readLocalTables(db()).tables.at(table);
}

// Compares the first column, so id has to be column 0. Without a match it returns an empty row,
// which callers must not index into.
sql::Values rowOf(const TableRows &rows, const QString &id)
{
    for (const sql::Values &r : rows.rows)
        if (sql::valueText(r[0]) == id)
            return r;
    return {};
}

void insertBook(const QString &id, const QString &title)
{
    // Both markers take the same id, so id X gives the path "books/X/X". The id is set on the
    // companion afterwards, before its columns are turned into the insert.
    auto c = BookTableCompanion::insert(title, QStringLiteral("books/%1/%1").arg(id), true, false, 1, 100);
    c.id = id;
    insertColumns(db(), BookEntry::table(), c.toColumns());
}

// The table name is joined into the statement because a placeholder cannot stand for a name;
// callers pass fixed names. Sorting lets two results be compared as whole lists.
QStringList idsIn(const QString &table)
{
    QStringList out;
    const sql::ResultSet r = db().customSelect(QStringLiteral("SELECT id FROM ") + table + QStringLiteral(" ORDER BY id"));
    for (int i = 0; i < r.size(); ++i)
        out << sql::valueText(r.row(i).at(0));
    return out;
}

// Describes one spoilt row. It starts as a valid template row, and only the id or the times given
// here replace its cells.
struct HostileRowCase {
    const char *name;
    const char *table;   // "book" or "book_tag"
    QString id;
    QString updateAt;    // empty: as the template has it
    QString createAt;    // empty: as the template has it
    // Works for book_tag only, because the twin is stored through insertTag and read by tagName.
    bool localTwin;      // a local row with this id exists (name "local")
};

class HostileRow : public ::testing::TestWithParam<HostileRowCase> {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        db().customStatement(QStringLiteral("DELETE FROM book_tag"));
        insertTag(QStringLiteral("anchor"), QStringLiteral("anchor"), kOld);
        // With an anchor in each table, the copy taken as the remote side is never empty and the
        // merge has nothing to delete, so it does not stop to ask.
        insertBook(QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), QStringLiteral("anchor"));
    }
};

// Ids not of their table's form, and times that do not parse or lie far ahead, are refused:
// the row is not stored, and a local row with its id is left as it is.
TEST_P(HostileRow, IsRefusedAndItsLocalTwinStays)
{
    const HostileRowCase &c = GetParam();
    const QString table = QLatin1String(c.table);
    const QString templateId = table == QLatin1String("book") ? QStringLiteral("EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE") : QStringLiteral("template");
    if (table == QLatin1String("book"))
        insertBook(templateId, QStringLiteral("template"));
    else
        insertTag(templateId, QStringLiteral("template"), kMid);
    // Read while the template is stored, so the row has the full set of columns with values the
    // database accepted. The one changed cell is then the only ground for refusing it.
    TableRows rows = tableOf(table);
    sql::Values hostile = rowOf(rows, templateId);
    // The template must go from both places. Left in the database alone it would be a row to
    // delete, and left in the copy alone it would be inserted and upset the counts below.
    db().customStatement(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE id = ?"), { sql::Value(templateId) });
    rows.rows.erase(std::remove_if(rows.rows.begin(), rows.rows.end(), [&](const sql::Values &r) { return sql::valueText(r[0]) == templateId; }),
                    rows.rows.end());
    const int idAt = int(rows.columns.indexOf(QStringLiteral("id")));
    hostile[size_t(idAt)] = sql::Value(c.id);
    if (!c.updateAt.isEmpty())
        hostile[size_t(rows.columns.indexOf(QStringLiteral("update_at")))] = sql::Value(c.updateAt);
    if (!c.createAt.isEmpty())
        hostile[size_t(rows.columns.indexOf(QStringLiteral("create_at")))] = sql::Value(c.createAt);
    rows.rows.push_back(hostile);
    // Stored after the copy was taken, so the remote side has only the spoilt row under this id.
    // The twin must be neither overwritten by that row nor removed as missing from the remote.
    if (c.localTwin)
        insertTag(c.id, QStringLiteral("local"), kMid);
    MetadataTables remote;
    remote.schemaVersion = 13;
    remote.tables.emplace(table, rows);

    // Made before the merge, so that the warning is logged while the capture is in place.
    testenv::LogCapture log;
    const MergeOutcome out = mergeRemoteTables(db(), remote, MergeLogs {}, false);
    EXPECT_EQ(out.skipped, 1);
    // The anchors are the same on both sides and count as neither inserted nor replaced, so a
    // nonzero sum can only come from the spoilt row.
    EXPECT_EQ(out.inserted + out.replaced, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("skipped"), LogLevel::Warning));
    if (c.localTwin)
        EXPECT_EQ(tagName(c.id), std::optional<QString>(QStringLiteral("local")));
    else
        EXPECT_FALSE(idsIn(table).contains(c.id));
}

// The id cases keep the template's times, and the time cases use a plain id, so a case has one
// fault. The year 9999 parses but is later than kMid, so without the refusal it would win over its
// twin; month 13 does not parse at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostileRow,
    ::testing::Values(HostileRowCase { "BookIdLeavingItsFolder", "book", QStringLiteral("../../x"), {}, {}, false },
                      HostileRowCase { "BookIdOfDots", "book", QStringLiteral(".."), {}, {}, false },
                      HostileRowCase { "BookIdOfTwentyThousandLetters", "book", QString(20000, QLatin1Char('A')), {}, {}, false },
                      HostileRowCase { "TagIdWithALineBreak", "book_tag", QStringLiteral("forged\nline"), {}, {}, false },
                      HostileRowCase { "UpdateTimeFarAhead", "book_tag", QStringLiteral("t1"), QStringLiteral("9999-12-31 00:00:00"), {}, false },
                      HostileRowCase { "UpdateTimeFarAheadOverALocalRow", "book_tag", QStringLiteral("t2"), QStringLiteral("9999-12-31 00:00:00"), {}, true },
                      HostileRowCase { "UpdateTimeThatIsNoTime", "book_tag", QStringLiteral("t3"), QStringLiteral("2026-13-45 99:99:99"), {}, true },
                      HostileRowCase { "CreateTimeThatIsNoTime", "book_tag", QStringLiteral("t4"), {}, QStringLiteral("2026-13-45 99:99:99"), false }),
    [](const ::testing::TestParamInfo<HostileRowCase> &info) { return std::string(info.param.name); });

TEST_F(MetadataMerge, ALocalRowWithAFarFutureTimeLosesToAValidRemoteOne)
{
    // By plain comparison the year 9999 beats kNew, and no honest edit on another device could
    // ever replace this row. The merge must therefore judge local times as well as remote ones.
    insertTag(QStringLiteral("a"), QStringLiteral("stuck"), QStringLiteral("9999-12-31 00:00:00"));
    mergeRemoteTables(db(), remoteTags({ { QStringLiteral("a"), kNew, QStringLiteral("remote") } }), MergeLogs {}, false);
    EXPECT_EQ(tagName(QStringLiteral("a")), kRemote);
}

// A value that breaks a CHECK leaves that row out; the others merge and the pass goes on.
TEST_F(MetadataMerge, ARowBreakingACheckIsSkippedAndTheRestMerges)
{
    // The remote twin is later, kNew against kOld, so it would win but for its bad value. That the
    // local row survives shows it is not removed ahead of an insert that then fails.
    insertTag(QStringLiteral("twin"), QStringLiteral("local"), kOld);
    MetadataTables remote = remoteTags({ { QStringLiteral("twin"), kNew, QStringLiteral("remote") },
                                         { QStringLiteral("fine"), kNew, QStringLiteral("remote") } });
    remote.tables[QStringLiteral("book_tag")].rows[0][7] = sql::Value(qint64(5)); // private IN (0, 1)
    MergeOutcome out;
    ASSERT_NO_THROW(out = mergeRemoteTables(db(), remote, MergeLogs {}, false));
    EXPECT_EQ(out.skipped, 1);
    EXPECT_EQ(tagName(QStringLiteral("twin")), kLocal);
    EXPECT_EQ(tagName(QStringLiteral("fine")), kRemote);
}

// Row counts before the merge on each side, and whether the merge has to ask.
struct DeletionCase {
    const char *name;
    int localBooks;
    int remoteBooks; // the first ones of the local books
    int localTags;
    int remoteTags;
    bool asks;
};

// Adds no anchor, because the cases depend on exact row counts.
class DeletionQuestion : public ::testing::TestWithParam<DeletionCase> {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        db().customStatement(QStringLiteral("DELETE FROM book_tag"));
    }
};

// A merge that would delete every local row of a table, or more than a fifth of the books,
// asks first whatever the count, and writes nothing until allowed.
TEST_P(DeletionQuestion, AsksBeforeEmptyingASmallLibrary)
{
    const DeletionCase &c = GetParam();
    // Pads the number to 32 upper-case hex digits, so 9 becomes 31 zeros and a 9, and the order by
    // id is the order of creation.
    for (int i = 0; i < c.localBooks; ++i)
        insertBook(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')).toUpper(), QStringLiteral("Book %1").arg(i));
    for (int i = 0; i < c.localTags; ++i)
        insertTag(QStringLiteral("tag-%1").arg(i), QStringLiteral("tag"), kOld);
    // The remote starts as an exact copy, so the rows cut off below are the only difference and no
    // update or insert takes part.
    MetadataTables remote = readLocalTables(db());
    // resize() must only shrink here. A remote count above the local one would append rows without
    // cells.
    remote.tables[QStringLiteral("book")].rows.resize(size_t(c.remoteBooks));
    remote.tables[QStringLiteral("book_tag")].rows.resize(size_t(c.remoteTags));
    const QStringList booksBefore = idsIn(QStringLiteral("book"));
    if (c.asks) {
        EXPECT_THROW(mergeRemoteTables(db(), remote, MergeLogs {}, false), LargeMergeDeletion);
        // The refused merge must leave the books as they were, so that the second call, with
        // permission, starts from the same state.
        EXPECT_EQ(idsIn(QStringLiteral("book")), booksBefore);
        mergeRemoteTables(db(), remote, MergeLogs {}, true);
    } else {
        EXPECT_NO_THROW(mergeRemoteTables(db(), remote, MergeLogs {}, false));
    }
    // Holds on both branches: the merge ends with the remote's number of books, whether it asked
    // first or not.
    EXPECT_EQ(idsIn(QStringLiteral("book")).size(), c.remoteBooks);
}

// The counts stay far below fifty, so other rules decide. Losing 3 of 9 books is more than a fifth
// and asks, while 2 of 10 is exactly a fifth and does not. One tag of two goes without a question,
// since the fifth applies to books, but losing both empties the table and asks.
INSTANTIATE_TEST_SUITE_P(Cases, DeletionQuestion,
                         ::testing::Values(DeletionCase { "EmptyArchiveOfAThreeBookLibrary", 3, 0, 2, 2, true },
                                           DeletionCase { "EveryTagGone", 3, 3, 2, 0, true },
                                           DeletionCase { "AThirdOfTheBooks", 9, 6, 2, 2, true },
                                           DeletionCase { "AFifthOfTheBooks", 10, 8, 2, 2, false },
                                           DeletionCase { "OneTagOfTwo", 3, 3, 2, 1, false },
                                           DeletionCase { "NothingGone", 3, 3, 2, 2, false }),
                         [](const ::testing::TestParamInfo<DeletionCase> &info) { return std::string(info.param.name); });

// A row written here just before the merge's transaction, whose log entry is not in yet, and
// one deleted the same way: told apart by the ids present when the pull began.
TEST_F(MetadataMerge, RowsWrittenOrDeletedSinceThePullBeganAreLeftAsTheyAre)
{
    insertTag(QStringLiteral("gone-here"), QStringLiteral("x"), kOld);
    MetadataTables remote = remoteTags({ { QStringLiteral("gone-here"), kOld, QStringLiteral("x") },
                                         { QStringLiteral("kept"), kOld, QStringLiteral("x") } });
    // Present on both sides throughout, so that the table is not emptied by the merge.
    insertTag(QStringLiteral("kept"), QStringLiteral("x"), kOld);
    MergeInputs inputs;
    // Has to be taken here, after gone-here and kept were stored and before the two changes below.
    // Those changes can only be recognised by comparing with this set.
    inputs.presentAtStart = localRowIds(db());
    inputs.readLogs = [] { return MergeLogs {}; }; // neither write is logged yet
    db().customStatement(QStringLiteral("DELETE FROM book_tag WHERE id = 'gone-here'"));
    insertTag(QStringLiteral("new-here"), QStringLiteral("x"), kNew);
    // By the log rules alone gone-here would come back, as a remote row with no deletion logged,
    // and new-here would be deleted, as a local row with no creation logged. The starting ids show
    // that one was present and has since gone, and that the other is new.
    mergeRemoteTables(db(), remote, inputs, false);
    EXPECT_EQ(tagName(QStringLiteral("gone-here")), kGone);
    EXPECT_EQ(tagName(QStringLiteral("new-here")), std::optional<QString>(QStringLiteral("x")));
}

TEST(TableDocument, MoreCellsThanTheTablesCanHoldAreRefused)
{
    QByteArray json = "{\"schemaVersion\":13,\"tables\":{\"book_tag\":{\"columns\":[\"id\"],\"rows\":[";
    // Runs up to and including the limit, which makes kMaxTableCells + 1 rows of one cell, one
    // more than allowed. The first row goes in without a comma.
    for (qint64 i = 0; i <= kMaxTableCells; ++i)
        json += i ? ",[0]" : "[0]";
    json += "]}}}";
    EXPECT_THROW(tablesFromJson(json), AppError);
}

TEST(TableDocument, KeepsTheSyncedTablesAndCountsRowsThatDoNotFit)
{
    // Only rows a and e fit. Row b holds an array, c a boolean, d has two cells for three columns,
    // and one entry is no row at all. The unknown table and the "future" member are passed over
    // without an error.
    const QByteArray json = R"({"schemaVersion":13,"future":{"x":[1,2]},"tables":{
        "unknown_table":{"columns":["id"],"rows":[["a"]]},
        "book_tag":{"columns":["id","name","cover"],"rows":[["a","one",{"base64":"AAE="}],["b",["nested"],null],["c",true,null],["d","four"],"not a row",["e","five",null]]}}})";
    const MetadataTables t = tablesFromJson(json);
    EXPECT_EQ(t.schemaVersion, 13);
    EXPECT_EQ(t.tables.size(), size_t(1));
    const TableRows &tags = t.tables.at(QStringLiteral("book_tag"));
    ASSERT_EQ(tags.rows.size(), size_t(2));
    EXPECT_EQ(sql::valueText(tags.rows[0][0]), QStringLiteral("a"));
    // The length is given because the first byte is zero, where a plain C string would end.
    EXPECT_EQ(std::get<QByteArray>(tags.rows[0][2]), QByteArray("\x00\x01", 2));
    EXPECT_EQ(sql::valueText(tags.rows[1][0]), QStringLiteral("e"));
    // Faults in the document's structure throw, unlike a single bad row: an array at the top,
    // tables as an array, rows ahead of their columns, a column name that is a number, and text
    // that breaks off.
    for (const char *bad : { "[]", "{\"tables\":[]}", "{\"tables\":{\"book_tag\":{\"rows\":[[\"a\"]],\"columns\":[\"id\"]}}}",
                             "{\"tables\":{\"book_tag\":{\"columns\":[1],\"rows\":[]}}}", "{\"tables\":{\"book_tag\":{\"columns\":[\"id\"],\"rows\":[[\"a\"]" })
        EXPECT_THROW(tablesFromJson(QByteArray(bad)), AppError) << bad;
}

TEST(SyncArchive, AnEntryIsStreamedAndCappedAtItsDeclaredSize)
{
    const QByteArray text(200000, 'z');
    const QByteArray archive = syncarchive::write({ { QStringLiteral("database.json"), text } }, "pw");
    QByteArray back;
    // The content arrives as a stream inside the callback. istreambuf_iterator copies raw
    // characters, including whitespace, up to the end of the entry.
    syncarchive::readEntry(archive, QStringLiteral("database.json"), "pw", 1 << 20, [&](std::istream &in) {
        back = QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
    });
    EXPECT_EQ(back, text);
    // The entry has 200000 bytes against a cap of 1000. The callback reads nothing, so the error
    // cannot depend on how much was consumed.
    EXPECT_THROW(syncarchive::readEntry(archive, QStringLiteral("database.json"), "pw", 1000, [](std::istream &) {}), AppError);
}

} // namespace
