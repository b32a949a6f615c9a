/*
 * Checks how rows travel between SQLite, the record types and JSON: the stored text of times, the
 * JSON and column maps of records, the mappers that turn a result row into a record, and the
 * defaults an insert receives. Most tests build a record or a one-row result in memory; the last
 * two open a database in a temporary directory. The tests that write local times hold a
 * TimeZoneGuard, so their results do not depend on the machine's zone. The mapper for copied rows
 * and the one for live statement rows are held to the same answers, so a change to one needs the
 * same change in the other.
 */
#include "app/core/ids.h"
#include "data/database/app_database.h"
#include "data/database/rows.h"
#include "data/database/table_ops.h"

#include "support/test_env.h"
#include "time_zone_guard.h"

#include <QRegularExpression>

#include <gtest/gtest.h>


namespace {

// 2025-01-02T03:04:05.678Z
constexpr qint64 kInstant = 1735787045678000LL;

// Builds a one-row result without a database, so a mapper can be given exact column names and
// value types. The values must stand in the order of the names, because append gets no names of
// its own.
sql::ResultSet resultOf(const QStringList &names, sql::Values values)
{
    sql::ResultSet rs(std::make_shared<sql::ResultColumns>(names));
    rs.append(std::move(values));
    return rs;
}

// The base record that several tests alter through copyWith or through its JSON. The comment is
// set so that clearing it can be told from never having had one; fields not set here, such as the
// type, show their defaults.
BookNotes sampleNote()
{
    BookNotes n;
    n.id = QStringLiteral("n1");
    n.bookId = QStringLiteral("b");
    n.comment = QStringLiteral("remark");
    n.styleColorType = NoteStyleColor::teal;
    return n;
}

} // namespace

// The fraction has three digits when the microseconds are whole milliseconds and six otherwise:
// 678000 gives .678 and 678901 gives .678901. A UTC time ends in Z, while a local one shows the
// zone's clock followed by a blank and the offset, so 03:04:05 UTC becomes 11:04:05 +08:00.
TEST(StoredTimes, WrittenForms)
{
    // The local forms are computed from the process zone, so the guard has to be alive before the
    // first conversion and until the last.
    TimeZoneGuard tz("Asia/Shanghai");
    struct Case {
        Timestamp time;
        const char *text;
    } cases[] = {
        { Timestamp::utc(kInstant), "2025-01-02T03:04:05.678Z" },
        { Timestamp::utc(kInstant + 901), "2025-01-02T03:04:05.678901Z" },
        { Timestamp::local(kInstant), "2025-01-02T11:04:05.678 +08:00" },
        { Timestamp::local(kInstant + 901), "2025-01-02T11:04:05.678901 +08:00" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(timestampToSql(c.time), QString::fromLatin1(c.text));
        EXPECT_EQ(timestampFromSql(QString::fromLatin1(c.text)), c.time) << c.text << " reads back as the same time and flag";
    }
}

// The half hour counts in the direction of the sign: 03:04:05 less three hours and thirty minutes
// is 23:34:05 on the day before, so the date moves as well.
TEST(StoredTimes, WestOffsetWithHalfHours)
{
    TimeZoneGuard tz("America/St_Johns"); // -03:30 in January
    EXPECT_EQ(timestampToSql(Timestamp::local(kInstant)), QStringLiteral("2025-01-01T23:34:05.678 -03:30"));
}

// The zone part decides both the instant and the flag. Text with Z or with no zone at all gives a
// UTC time, and a numeric offset gives a local one: 11:04:05 at +08:00 is 03:04:05 UTC, or
// 1735787045 seconds. Missing seconds count as zero, which gives 1735787040. Text that is no time
// raises an AppError instead of giving a default time.
TEST(StoredTimes, ReadingRules)
{
    struct Case {
        const char *text;
        qint64 micros;
        bool utc;
    } cases[] = {
        { "2025-01-02 03:04:05", 1735787045000000LL, true }, // CURRENT_TIMESTAMP form
        { "2025-01-02T11:04:05.000 +08:00", 1735787045000000LL, false },
        { "2025-01-02T11:04:05+0800", 1735787045000000LL, false },
        { "2025-01-02T03:04:05.678Z", kInstant, true },
        { "2025-01-02 03:04", 1735787040000000LL, true },
    };
    for (const Case &c : cases) {
        const Timestamp t = timestampFromSql(QString::fromLatin1(c.text));
        EXPECT_EQ(t.micros(), c.micros) << c.text;
        EXPECT_EQ(t.isUtc(), c.utc) << c.text;
    }
    EXPECT_THROW(timestampFromSql(QStringLiteral("yesterday")), AppError);
}

TEST(RowRecords, JsonForms)
{
    BookEntry book;
    const auto j = book.toJson();
    ASSERT_EQ(j.size(), 28u);
    EXPECT_TRUE(j["author"].is_null());
    EXPECT_TRUE(j["rating"].is_null());
    // Iteration follows the order in which toJson writes the keys. In an object sorted by name
    // updateAt would come after rating, so rating could not be the last key.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys[18], "lastReadParaIndex");
    EXPECT_EQ(keys.back(), "rating");

    // JSON carries milliseconds while Timestamp counts microseconds: -1000 becomes -1, and 999 is
    // short of a whole millisecond and becomes 0. Anything finer is lost on the way.
    book.updateAt = Timestamp::utc(-1000);
    book.createAt = Timestamp::utc(999);
    EXPECT_EQ(book.toJson()["updateAt"], -1);
    EXPECT_EQ(book.toJson()["createAt"], 0);

    // The key differs from the member: isPrivate is written as "private".
    BookTag tag;
    tag.isPrivate = true;
    EXPECT_EQ(tag.toJson()["private"], true);

    const auto notes = sampleNote().toJson();
    EXPECT_EQ(notes["type"], "bookmark");
    EXPECT_EQ(notes["styleColorType"], "teal");
}

TEST(RowRecords, FromJson)
{
    TTSVoice voice;
    voice.id = QStringLiteral("v");
    voice.name = QStringLiteral("Xiaoxiao");
    voice.group = QStringLiteral("azure");
    // Whole milliseconds, because JSON drops the rest: 1700000000000000 is written as
    // 1700000000000 and comes back equal. A number carries no UTC flag and is read as a local
    // time, so the round trip compares equal for local times.
    voice.updateAt = Timestamp::local(1700000000000000LL);
    voice.createAt = Timestamp::local(1700000000000000LL);
    EXPECT_EQ(TTSVoice::fromJson(voice.toJson()), voice);

    // A missing required key and a value of the wrong type both throw; neither falls back to a
    // default.
    auto missing = voice.toJson();
    missing.erase("name");
    EXPECT_THROW(TTSVoice::fromJson(missing), AppError);
    auto wrongKind = voice.toJson();
    wrongKind["order"] = "first";
    EXPECT_THROW(TTSVoice::fromJson(wrongKind), AppError);
    // A time may also arrive as text, and then the text decides the flag: the trailing Z makes
    // this one UTC although the voice held local times.
    auto textTime = voice.toJson();
    textTime["updateAt"] = "2025-01-02T03:04:05.678Z";
    EXPECT_EQ(TTSVoice::fromJson(textTime).updateAt, Timestamp::utc(kInstant));

    // An enum name that NoteType does not have is an error, not a silent return to the default
    // bookmark.
    auto note = sampleNote().toJson();
    note["type"] = "highlight";
    EXPECT_THROW(BookNotes::fromJson(note), AppError);
}

// An argument that is left out keeps the old value, while one that is given but empty writes null.
// The first call therefore turns "remark" into null, and the next two change just the section
// index and keep "remark".
TEST(RowRecords, CopyWithDistinguishesAbsentFromNull)
{
    const BookNotes note = sampleNote();
    EXPECT_EQ(note.copyWith({ .comment = std::optional<QString>() }).comment, std::nullopt);
    EXPECT_EQ(note.copyWith({ .sectionIndex = 4 }).comment, note.comment);
    EXPECT_EQ(note.copyWith({ .sectionIndex = 4 }).sectionIndex, 4);
    EXPECT_EQ(note.copyWith({}), note);
    EXPECT_NE(note.copyWith({ .id = QStringLiteral("other") }).hash(), note.hash());
}

TEST(RowRecords, ColumnMaps)
{
    PurifyRule rule;
    rule.rule = QStringLiteral("x");
    QStringList names;
    // With true, columns without a value are left out of the map. The target and the book id were
    // never set, so they must not appear, and an insert made from the map leaves them to the
    // engine.
    for (const auto &[name, value] : rule.toColumns(true))
        names << name;
    EXPECT_FALSE(names.contains(QStringLiteral("target")));
    EXPECT_FALSE(names.contains(QStringLiteral("book_id")));
    EXPECT_TRUE(names.contains(QStringLiteral("is_regex")));

    // The comment is cleared first so that it is one of the nulls being checked. With false, each
    // of these columns reads as an SQL null, and an enum is stored by its name.
    const ColumnMap full = sampleNote().copyWith({ .comment = std::optional<QString>() }).toColumns(false);
    for (const char *col : { "section_name", "end_paragraph_index", "end_index", "description", "comment" })
        EXPECT_TRUE(sql::isNull(columnValue(full, QString::fromLatin1(col)))) << col;
    EXPECT_EQ(sql::valueText(columnValue(full, QStringLiteral("style_color_type"))), QStringLiteral("teal"));

    // The id and the creation time are not among the arguments of insert, so they must stay out of
    // the map: a bound value would take the place of the ones assigned when the row is inserted.
    SyncHistoryTableCompanion history = SyncHistoryTableCompanion::insert("r", "book", "push", "Name");
    for (const auto &[name, value] : history.toColumns()) {
        EXPECT_NE(name, QStringLiteral("id"));
        EXPECT_NE(name, QStringLiteral("create_at"));
    }
}

// The exact text is compared, so renaming or reordering a field shows up here. Unset times print
// as the epoch, and a companion tells a value that was not given, Value.absent(), from one that
// was. A companion for a table with text ids also prints a rowid; the one for sync_history, whose
// id is an integer, does not.
TEST(RowRecords, TextForms)
{
    BookTagRelation relation;
    relation.id = QStringLiteral("r");
    relation.bookId = QStringLiteral("b");
    relation.tagId = QStringLiteral("t");
    EXPECT_EQ(relation.toString(), QStringLiteral("BookTagRelation(id: r, updateAt: 1970-01-01 00:00:00.000Z, "
                                                  "createAt: 1970-01-01 00:00:00.000Z, bookId: b, tagId: t)"));
    const auto companion = BookTagRelationTableCompanion::insert(QStringLiteral("b"), QStringLiteral("t"));
    EXPECT_EQ(companion.toString(), QStringLiteral("BookTagRelationTableCompanion(id: Value.absent(), updateAt: Value.absent(), "
                                                   "createAt: Value.absent(), bookId: Value(b), tagId: Value(t), rowid: Value.absent())"));
    EXPECT_TRUE(sampleNote().toString().contains(QStringLiteral("type: NoteType.bookmark")));
    EXPECT_TRUE(sampleNote().toString().contains(QStringLiteral("endIndex: null")));
    EXPECT_FALSE(SyncHistoryTableCompanion().toString().contains(QStringLiteral("rowid")));
}

TEST(RowMapping, KeysPrefixesNullsAndEnums)
{
    // Two spellings of one instant: the update time has no zone and reads as UTC, the creation
    // time has an offset and reads as local. Both are 1735787045000000 microseconds.
    const auto plain = resultOf({ "id", "update_at", "create_at", "name", "size" },
                                { QStringLiteral("f"), QStringLiteral("2025-01-02 03:04:05"),
                                  QStringLiteral("2025-01-02T11:04:05.000 +08:00"), QStringLiteral("Font"), qint64(12) });
    const CustomFonts font = mapCustomFontsRow(plain.row(0));
    EXPECT_EQ(font.updateAt, Timestamp::utc(1735787045000000LL));
    EXPECT_EQ(font.createAt, Timestamp::local(1735787045000000LL));
    EXPECT_EQ(font.size, 12);

    // With the prefix "fonts" the mapper looks for "fonts.id" and so on, as a join names its
    // columns. The size column is missing here; it is nullable, so that gives nullopt. Without the
    // prefix even the required columns are not found, and the mapper throws.
    const auto joined = resultOf({ "fonts.id", "fonts.update_at", "fonts.create_at", "fonts.name" },
                                 { QStringLiteral("f"), QStringLiteral("2025-01-02 03:04:05"), QStringLiteral("2025-01-02 03:04:05"),
                                   QStringLiteral("Font") });
    EXPECT_EQ(mapCustomFontsRow(joined.row(0), QStringLiteral("fonts")).size, std::nullopt) << "missing nullable key is absent";
    EXPECT_THROW(mapCustomFontsRow(joined.row(0)), AppError) << "unprefixed keys are not there";

    const auto noName = resultOf({ "id", "update_at", "create_at" },
                                 { QStringLiteral("f"), QStringLiteral("2025-01-02 03:04:05"), QStringLiteral("2025-01-02 03:04:05") });
    EXPECT_THROW(mapCustomFontsRow(noName.row(0)), AppError);

    QStringList noteColumns = BookNotes::table().columnNames();
    // The values follow the table's column order. Index 12 is the type and 13 the style type; the
    // null at 14 has to stay nullopt rather than turn into some colour.
    sql::Values noteValues { QStringLiteral("n"), QStringLiteral("2025-01-02 03:04:05"), QStringLiteral("2025-01-02 03:04:05"),
                             QStringLiteral("b"), qint64(1), sql::Null {}, qint64(2), qint64(3), sql::Null {}, sql::Null {},
                             sql::Null {}, sql::Null {}, QStringLiteral("underline"), QStringLiteral("doubleLine"), sql::Null {} };
    const BookNotes note = mapBookNotesRow(resultOf(noteColumns, noteValues).row(0));
    EXPECT_EQ(note.type, NoteType::underline);
    EXPECT_EQ(note.styleType, NoteStyleType::doubleLine);
    EXPECT_EQ(note.styleColorType, std::nullopt);
    noteValues[12] = QStringLiteral("highlight");
    // Caught by hand because the message is checked too, which EXPECT_THROW alone would not do.
    // FAIL() is reached only if the mapper returned normally.
    try {
        mapBookNotesRow(resultOf(noteColumns, noteValues).row(0));
        FAIL();
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No enum value with that name"));
    }

    // The stored 2 reads as true, so the mapper tests for zero and does not compare with 1.
    struct BoolCase {
        sql::Value stored;
        bool expected;
    } bools[] = { { qint64(1), true }, { qint64(0), false }, { qint64(2), true } };
    for (const auto &c : bools) {
        auto rs = resultOf({ "id", "update_at", "create_at", "name", "private" },
                           { QStringLiteral("t"), QStringLiteral("2025-01-02 03:04:05"), QStringLiteral("2025-01-02 03:04:05"),
                             QStringLiteral("x"), c.stored });
        EXPECT_EQ(mapBookTagRow(rs.row(0)).isPrivate, c.expected);
    }
}

// Each case runs through both forms of mapBookTagRow, one reading a copied result row and one the
// live statement. Either both give equal records or both fail with the same message. The test does
// not say which outcome is right, only that the two agree.
TEST(RowMapping, InPlaceReadingMatchesCopiedRows)
{
    TimeZoneGuard tz("Asia/Shanghai");
    AppDatabase db(testenv::makeTempDir(QStringLiteral("db")) + QStringLiteral("/folimo.db"), "k");
    // A book_tag row of bound values, so each column can hold any storage class.
    const QStringList names = BookTag::table().columnNames();
    // The column numbers in the case table are places in this list: 0 is the id, 1 and 2 are the
    // times, 3 is the name, 6 the sort index and 7 the private flag.
    const sql::Values stored { QStringLiteral("t"), QStringLiteral("2025-01-02 03:04:05"), QStringLiteral("2025-01-02T11:04:05.000 +08:00"),
                               QStringLiteral("name"), sql::Null {}, sql::Null {}, qint64(3), qint64(1) };
    // The record, or the error text, of both readers.
    auto readBoth = [&](const QStringList &columns, const sql::Values &values) {
        // Each column is a bound parameter with an alias instead of a table column, so no column
        // affinity converts the value. An integer id or a blob name reaches the mapper in the type
        // it was bound with.
        QStringList select;
        for (const QString &c : columns)
            select << QStringLiteral("? AS \"%1\"").arg(c);
        const QString sqlText = QStringLiteral("SELECT ") + select.join(QStringLiteral(", "));
        // Turns an AppError into its text, so that success and failure can be compared as one
        // variant. Any other exception passes through and fails the test.
        auto read = [](auto &&map) -> std::variant<BookTag, QString> {
            try {
                return map();
            } catch (const AppError &e) {
                return e.message();
            }
        };
        const auto copied = read([&] { return mapBookTagRow(db.select(sqlText, values).row(0)); });
        // Filled inside the callback, because the statement's row is there to read only while
        // selectEach stands on it. If the callback never ran, value() throws, so a query without
        // rows cannot pass as agreement.
        std::optional<std::variant<BookTag, QString>> inPlace;
        db.selectEach(sqlText, values, [&](const sql::StatementRow &row) { inPlace = read([&] { return mapBookTagRow(row); }); });
        return std::pair { copied, inPlace.value() };
    };
    struct Case {
        const char *what;
        int column;
        sql::Value value;
    } cases[] = {
        { "as stored", 0, QStringLiteral("t") },
        { "integer id", 0, qint64(5) },
        { "real name", 3, 2.5 },
        { "blob name", 3, QByteArray("bl\xC3\xB6") },
        { "text sort index", 6, QStringLiteral("12") },
        { "padded text sort index", 6, QStringLiteral(" 7 ") },
        { "sort index that is no number", 6, QStringLiteral("x") },
        { "real sort index", 6, 2.9 },
        { "negative real sort index", 6, -2.9 },
        { "private 2", 7, qint64(2) },
        { "private 0", 7, qint64(0) },
        { "private as text", 7, QStringLiteral("no") },
        { "private as real zero", 7, 0.0 },
        { "null private", 7, sql::Null {} },
        { "microseconds", 1, QStringLiteral("2025-01-02T03:04:05.678901Z") },
        { "blanks around", 1, QStringLiteral(" 2025-01-02 03:04:05 ") },
        { "tab before", 1, QStringLiteral("\t2025-01-02 03:04:05") },
        { "offset without colon", 1, QStringLiteral("2025-01-02T11:04:05+0800") },
        { "lower-case z", 1, QStringLiteral("2025-01-02T03:04:05.000z") },
        { "west offset", 2, QStringLiteral("2025-01-01T23:34:05.678 -03:30") },
        { "full-width digits", 1, QStringLiteral("\uFF12\uFF10\uFF12\uFF15-01-02 03:04:05") },
        { "no time", 1, QStringLiteral("yesterday") },
        { "long fraction", 1, QStringLiteral("2025-01-02 03:04:05.") + QString(60, QLatin1Char('7')) },
        { "integer time", 1, qint64(20250102) },
        { "empty time", 1, QString() },
        { "null time", 2, sql::Null {} },
    };
    for (const Case &c : cases) {
        // Each case starts again from the good row and replaces a single value, so a mismatch
        // points to that one column.
        sql::Values values = stored;
        values[size_t(c.column)] = c.value;
        const auto [copied, inPlace] = readBoth(names, values);
        EXPECT_TRUE(copied == inPlace) << c.what << ": "
                                       << (std::holds_alternative<QString>(copied) ? std::get<QString>(copied).toStdString() : "a record");
    }
    // A result without a column: absent when the column allows NULL, a failure otherwise.
    for (qsizetype missing = 0; missing < names.size(); ++missing) {
        // The name and its value are removed at the same place, so each remaining ? still pairs
        // with its own alias.
        QStringList columns = names;
        sql::Values values = stored;
        columns.removeAt(missing);
        values.erase(values.begin() + missing);
        const auto [copied, inPlace] = readBoth(columns, values);
        EXPECT_TRUE(copied == inPlace) << "without " << names[missing].toStdString();
    }
}

TEST(RowInserts, DefaultsOfProgramAndEngine)
{
    AppDatabase db(testenv::makeTempDir(QStringLiteral("db")) + QStringLiteral("/folimo.db"), "k");
    insertColumns(db, BookEntry::table(),
                  BookTableCompanion::insert(QStringLiteral("T"), QStringLiteral("u"), true, false, 1, -1).toColumns());
    const BookEntry book = mapBookRow(db.select(QStringLiteral("SELECT * FROM book")).row(0));
    // This zero comes from the program and not from the engine: the raw INSERT further down leaves
    // section_num out and fails.
    EXPECT_EQ(book.sectionNum, 0);
    EXPECT_EQ(book.readProgress, 0);
    EXPECT_EQ(book.isDeleted, false);
    EXPECT_EQ(book.pin, std::nullopt);
    // The caller gave no id, so one was generated. In the UUID layout character 14 holds the
    // version, here 7, and character 19 the variant, which is one of 8, 9, a and b.
    EXPECT_TRUE(isRowId(book.id));
    EXPECT_EQ(book.id[14], QLatin1Char('7'));
    EXPECT_TRUE(QStringLiteral("89ab").contains(book.id[19]));
    EXPECT_TRUE(book.updateAt.isUtc());
    EXPECT_LT(std::abs(book.createAt.micros() - Timestamp::nowUtc().micros()), 10 * 1000000LL);
    // Looks at the stored text and not at the mapped time. It has whole seconds and no zone, the
    // form of CURRENT_TIMESTAMP, which the mapper reads as UTC. The ten-second window above leaves
    // room for the dropped fraction and for a slow run.
    const QString raw = sql::valueText(db.select(QStringLiteral("SELECT create_at FROM book")).row(0).at(0));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(raw).hasMatch()) << raw.toStdString();

    EXPECT_THROW(db.insert(QStringLiteral("INSERT INTO book (id, title, url, is_local, is_private, sort_index, word_count) "
                                          "VALUES ('x', 't', 'u', 1, 0, 1, 1)")),
                 sql::SqlError)
        << "section_num has no SQL default";
    EXPECT_THROW(db.insert(QStringLiteral("INSERT INTO book_tag (id, name, private) VALUES ('x', 't', 2)")), sql::SqlError) << "CHECK";

    // The hidden and builtin columns are not named here, so the false values read back come from
    // the table's own defaults.
    db.insert(QStringLiteral("INSERT INTO reader_color_schema (id, name, background_color, text_color, primary_color) "
                             "VALUES ('c', 'n', '#FF000000', '#FFFFFFFF', '#FF00FF00')"));
    const auto scheme = mapReaderColorSchemaRow(db.select(QStringLiteral("SELECT * FROM reader_color_schema")).row(0));
    EXPECT_FALSE(scheme.hidden);
    EXPECT_FALSE(scheme.builtin);

    // sync_history: numbered past deleted rows, create_at stamped with the local time.
    auto history = [] { return SyncHistoryTableCompanion::insert("r", "book", "push", "n").toColumns(); };
    insertColumns(db, SyncHistory::table(), history());
    insertColumns(db, SyncHistory::table(), history());
    db.remove(QStringLiteral("DELETE FROM sync_history WHERE id = 2"));
    // insertColumns returns the new row's number. Rows 1 and 2 were inserted and 2 was deleted; a
    // plain SQLite rowid would take the highest one left plus one and hand out 2 again, while
    // AUTOINCREMENT goes on to 3.
    EXPECT_EQ(insertColumns(db, SyncHistory::table(), history()), 3);
    const SyncHistory h = mapSyncHistoryRow(db.select(QStringLiteral("SELECT * FROM sync_history WHERE id = 3")).row(0));
    ASSERT_TRUE(h.createAt);
    EXPECT_FALSE(h.createAt->isUtc());
}
