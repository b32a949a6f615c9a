/*
 * Checks that TXT chapter rules survive the trip into JSON text and back, and that the same rules
 * land correctly in the database. Rows go through encodeTxtRulesJson, come back from
 * parseTxtRulesJson under fresh ids, and reach the table through upsertTxtRules, which has to pair
 * them with stored rows by rule text because the ids no longer match. The fixture tests share a
 * database that is made anew before each one and reached through the service locator, which is
 * reset afterwards. They also cover what the DAOs log on save and delete, and how a stored book is
 * split again under another rule.
 */
#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "book/import/book_importer.h"
#include "book/import/book_reparse.h"
#include "book/import/database_import_library.h"
#include "book/store/book_store.h"
#include "book/txt/txt_rule_seeding.h"
#include "book/txt/txt_rules_json.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/dao/other_daos.h"
#include "layout/source/stored_files.h"
#include "support/test_env.h"
#include "txt_fixtures.h"

#include <gtest/gtest.h>

namespace {

class TxtRulesFileTest : public ::testing::Test {
protected:
    void SetUp() override { testenv::useFreshDatabase(); }
    void TearDown() override { ServiceLocator::instance().reset(); }
    AppDatabase &db() { return ServiceLocator::instance().get<AppDatabase>(); }
    TxtChapterRuleDao &rules() { return ServiceLocator::instance().get<TxtChapterRuleDao>(); }
    // The query must give at least one row with an integer in its first column, since std::get
    // throws on another type. COUNT(*) meets both conditions even when no row matches.
    qint64 count(const QString &sqlText, const sql::Values &args = {})
    {
        return std::get<qint64>(db().select(sqlText, args).row(0).at(0));
    }
};

// Both times carry digits below a millisecond, so the JSON tests can tell cutting from rounding:
// 1700000001999999 µs has to come out as 1700000001999 ms, where rounding would give
// 1700000002000.
TxtChapterRule ruleRow(const QString &id, const QString &text, std::optional<QString> name, std::optional<QString> example)
{
    TxtChapterRule r;
    r.id = id;
    r.rule = text;
    r.name = std::move(name);
    r.example = std::move(example);
    r.createAt = Timestamp::utc(1700000000123456);
    r.updateAt = Timestamp::utc(1700000001999999);
    return r;
}

TEST(TxtRulesJson, EncodesOneCompactArrayInKeyOrder)
{
    // Between them the two rules hold a backslash, a quote, a line break and non-ASCII text. The
    // first three must be escaped while the Chinese characters stay as they are, and an unset name
    // or example is written as null instead of being left out.
    const QString text = encodeTxtRulesJson(
        { ruleRow(QStringLiteral("a"), QStringLiteral("^第\\d+章\"$"), QStringLiteral("章节"), std::nullopt),
          ruleRow(QStringLiteral("b"), QStringLiteral("x"), std::nullopt, QStringLiteral("第1章\n第2章")) });
    EXPECT_EQ(text,
              QStringLiteral("[{\"id\":\"a\",\"updateAt\":1700000001999,\"createAt\":1700000000123,\"name\":\"章节\","
                             "\"rule\":\"^第\\\\d+章\\\"$\",\"example\":null},"
                             "{\"id\":\"b\",\"updateAt\":1700000001999,\"createAt\":1700000000123,\"name\":null,"
                             "\"rule\":\"x\",\"example\":\"第1章\\n第2章\"}]"));
    EXPECT_EQ(encodeTxtRulesJson({}), QStringLiteral("[]"));
}

TEST(TxtRulesJson, ReadsBackWithFreshIds)
{
    const TxtChapterRule original = ruleRow(QStringLiteral("a"), QStringLiteral("^Chapter \\d+"), QStringLiteral("n"), QStringLiteral("e"));
    const QList<TxtChapterRule> read = parseTxtRulesJson(encodeTxtRulesJson({ original }));
    ASSERT_EQ(read.size(), 1);
    // The id in the text is dropped on reading. The new one has 36 characters, the length of a
    // hyphenated UUID without braces.
    EXPECT_NE(read[0].id, QStringLiteral("a"));
    EXPECT_EQ(read[0].id.size(), 36);
    EXPECT_EQ(read[0].rule, original.rule);
    EXPECT_EQ(read[0].name, original.name);
    EXPECT_EQ(read[0].example, original.example);
    // Only milliseconds are compared: the JSON form has already cut the last 456 µs of the
    // creation time.
    EXPECT_EQ(read[0].createAt.millis(), 1700000000123);

    // A lone object stands for a list of one. Times may also be ISO text, with or without a
    // fraction, and neither the numeric id nor the unknown key gets in the way.
    const QList<TxtChapterRule> iso = parseTxtRulesJson(QStringLiteral(
        "{\"id\":1,\"rule\":\"a\",\"updateAt\":\"2024-05-01T08:30:00Z\",\"createAt\":\"2024-05-01T08:30:00.5Z\",\"extra\":true}"));
    ASSERT_EQ(iso.size(), 1);
    EXPECT_FALSE(iso[0].name);
    EXPECT_EQ(iso[0].updateAt.toDateTime().toUTC().toString(Qt::ISODate), QStringLiteral("2024-05-01T08:30:00Z"));
}

struct ImportCase {
    const char *name;
    const char *text;
    int rules; // -1: refused
};

class TxtRulesImportCases : public ::testing::TestWithParam<ImportCase> {};

TEST_P(TxtRulesImportCases, ParsesOrRefuses)
{
    const ImportCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    if (c.rules < 0) {
        EXPECT_THROW(parseTxtRulesJson(text), AppError);
        return;
    }
    EXPECT_EQ(parseTxtRulesJson(text).size(), c.rules);
}

// Adjacent string literals are joined, so this puts two valid time fields into a case. Such a case
// can then fail only for the reason in its name.
#define T "\"updateAt\":1,\"createAt\":2"
// An array skips elements whose rule is absent, null or no valid pattern, so one of the four in
// the second case is left; the null one has no times either, so the skip comes before the time
// check. A lone object with the same lacks is refused. A rule, name or time of the wrong type
// refuses the whole text, even inside an array. The case names become test names, which is why
// they use only letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, TxtRulesImportCases,
    ::testing::Values(ImportCase{ "malformed", "{bad", -1 },
                      ImportCase{ "skips_missing_null_invalid",
                                  "[{\"id\":\"x\",\"rule\":\"a\"," T "},{\"id\":\"x\"," T "},{\"rule\":null},"
                                  "{\"rule\":\"(\"," T "}]",
                                  1 },
                      ImportCase{ "object_one_rule", "{\"id\":\"x\",\"rule\":\"a\"," T "}", 1 },
                      ImportCase{ "object_without_rule", "{\"id\":\"x\"," T "}", -1 },
                      ImportCase{ "object_invalid_rule", "{\"rule\":\"[\"," T "}", -1 },
                      ImportCase{ "scalar_is_empty", "42", 0 },
                      ImportCase{ "null_is_empty", "null", 0 },
                      ImportCase{ "element_no_object", "[1]", -1 },
                      ImportCase{ "rule_no_text", "[{\"rule\":5," T "}]", -1 },
                      ImportCase{ "missing_time", "[{\"rule\":\"a\",\"updateAt\":1}]", -1 },
                      ImportCase{ "bad_time_type", "[{\"rule\":\"a\",\"updateAt\":true,\"createAt\":1}]", -1 },
                      ImportCase{ "name_no_text", "[{\"rule\":\"a\"," T ",\"name\":3}]", -1 }),
    [](const ::testing::TestParamInfo<ImportCase> &info) { return std::string(info.param.name); });
#undef T

TEST_F(TxtRulesFileTest, ExportedRulesImportWithoutNewRows)
{
    installPresetTxtRules(db(), rules());
    QList<TxtChapterRule> stored = rules().selectTxtRules();
    ASSERT_EQ(stored.size(), 18);
    stored[0].name = QStringLiteral("renamed");
    stored[1].example = std::nullopt;
    // The parsed rules carry new ids, so a match by id would give 36 rows. The count stays at 18
    // and both edits show up under the old ids, which means the existing rows were updated,
    // including the example that went back to NULL.
    upsertTxtRules(db(), rules(), parseTxtRulesJson(encodeTxtRulesJson(stored)));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter")), 18);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter WHERE id = ? AND name = 'renamed'"), { stored[0].id }), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter WHERE id = ? AND example IS NULL"), { stored[1].id }), 1);

    // New texts add one row each under a fresh id.
    upsertTxtRules(db(), rules(),
                   parseTxtRulesJson(QStringLiteral("[{\"id\":\"builtin_2\",\"rule\":\"^卷\\\\d+\",\"updateAt\":1,\"createAt\":1}]")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter")), 19);
    // The id given in the text does not reach the new row. The pattern needs four backslashes in
    // the JSON literal above, for C++ and JSON escaping, but two here, because SQL text does not
    // treat a backslash as special.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter WHERE id = 'builtin_2' AND rule = '^卷\\d+'")), 0);
}

TEST_F(TxtRulesFileTest, DaoWritesRecordCreationsAndDeletions)
{
    auto row = TxtChapterRuleTableCompanion::insert(QStringLiteral("^x"));
    // The row has no id yet, so the one returned here is needed to address it in the second save.
    const QString id = rules().saveTxtRule(row);
    EXPECT_TRUE(createdIds().contains(id));
    row.id = id;
    row.name = std::optional<QString>(QString());
    rules().saveTxtRule(row);
    ASSERT_EQ(rules().selectTxtRules().size(), 1);
    // An unset optional differs from QString(), so this passes only if the name was stored as
    // empty text and not as null.
    EXPECT_EQ(rules().selectTxtRules()[0].name, QString());
    rules().deleteTxtRulesByIds({ id });
    EXPECT_TRUE(rules().selectTxtRules().isEmpty());
    EXPECT_TRUE(deletionLog().contains(id));
    // Deleting does two things to the logs: it records the deletion and takes back the creation
    // record.
    EXPECT_FALSE(createdIds().contains(id));
}

TEST_F(TxtRulesFileTest, SavingAPurifyRuleKeepsItsCreationTime)
{
    PurifyRuleDao &dao = ServiceLocator::instance().get<PurifyRuleDao>();
    auto row = PurifyRuleTableCompanion::insert(QStringLiteral("a"));
    row.id = QStringLiteral("p1");
    row.bookId = std::optional<QString>(QStringLiteral("b"));
    row.createAt = Timestamp::utc(1000000);
    dao.savePurifyRule(row);
    // The second save offers a later creation time along with the new rule text. Only the text may
    // be taken over: the stored time has to stay at 1000000 µs.
    row.createAt = Timestamp::utc(5000000);
    row.rule = QStringLiteral("b");
    dao.savePurifyRule(row);
    const QList<PurifyRule> stored = dao.selectPurifyRules(QStringLiteral("b"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].rule, QStringLiteral("b"));
    EXPECT_EQ(stored[0].createAt.micros(), 1000000);
    EXPECT_GT(stored[0].updateAt.micros(), 1000000);
    EXPECT_TRUE(createdIds().contains(QStringLiteral("p1")));
    // An empty id gets a fresh one.
    auto fresh = PurifyRuleTableCompanion::insert(QStringLiteral("c"));
    fresh.id = QString();
    fresh.bookId = std::optional<QString>(QStringLiteral("b"));
    dao.savePurifyRule(fresh);
    EXPECT_EQ(dao.selectPurifyRules(QStringLiteral("b")).size(), 2);
}

TEST_F(TxtRulesFileTest, ReparseRewritesTheStructureAndKeepsTheId)
{
    const QString path = txtfixtures::writeTemp(QStringLiteral("re.txt"), txtfixtures::chineseNovel(8000).toUtf8());
    const ImportResult imported = importBookFileAndWait(path, std::nullopt, DatabaseImportLibrary::fromServiceLocator());
    ASSERT_TRUE(imported.book);
    const QString id = *imported.book->id;
    const BookFolder folder(id);
    const int before = readSectionsFile(SectionsFile{ folder }).size();
    // The later check for fewer sections can hold only if the first import made at least two.
    ASSERT_GT(before, 1);

    // No line matches this pattern, so the chapter cuts vanish and fewer sections remain. The
    // section file on disk is compared with the returned info to show that the new structure was
    // also written.
    const BookInfo info = waitFor(reparseBookWithRule(id, BookType::txt, QStringLiteral("^no such title$")));
    EXPECT_EQ(info.id, id);
    EXPECT_EQ(readSectionsFile(SectionsFile{ folder }).size(), info.sections.size());
    EXPECT_LT(info.sections.size(), before);
    EXPECT_TRUE(readTocFile(TocFileReader{ folder }).isEmpty() || info.toc.size() == readTocFile(TocFileReader{ folder }).size());

    // The stored bytes are taken before a rule that cannot compile is tried. They must be
    // identical afterwards, so the failure has to come before the section file is rewritten.
    const std::optional<QByteArray> sections = readStoredBytes(folder, QStringLiteral("sections.json"));
    EXPECT_ANY_THROW(waitFor(reparseBookWithRule(id, BookType::txt, QStringLiteral("(bad"))));
    EXPECT_EQ(readStoredBytes(folder, QStringLiteral("sections.json")), sections);
}

} // namespace
