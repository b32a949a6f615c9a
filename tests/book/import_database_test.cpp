/*
 * Runs file import and rule seeding against a real database and checks the outcome with direct
 * SQL. The fixture sets up a fresh database before a test and resets the service locator after it,
 * and its helpers fetch the database and the rule DAO through that locator. The import test
 * follows a file to its book row, tag relation and creation log, then through a refused duplicate
 * to removal. The seeding tests cover the direct call, where the stored rule version decides
 * whether a second run writes, and the start-up step.
 */
#include "app/core/service_locator.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "book/txt/txt_builtin_rules.h"
#include "book/txt/txt_chapter_rule.h"
#include "book/txt/txt_rule_seeding.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/other_daos.h"
#include "data/database/register_database.h"
#include "settings/app_settings.h"
#include "support/test_env.h"
#include "txt_fixtures.h"

#include <gtest/gtest.h>

namespace {

class ImportDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
    }
    void TearDown() override { ServiceLocator::instance().reset(); }
    AppDatabase &db() { return ServiceLocator::instance().get<AppDatabase>(); }
    TxtChapterRuleDao &rules() { return ServiceLocator::instance().get<TxtChapterRuleDao>(); }
    // Expects a query whose first column is an integer, such as COUNT(*), which gives one row even
    // for an empty table. std::get throws if the value holds another type.
    qint64 count(const QString &sqlText, const sql::Values &args = {})
    {
        return std::get<qint64>(db().select(sqlText, args).row(0).at(0));
    }
};

} // namespace

TEST_F(ImportDatabaseTest, ImportWritesTheBookRowAndTag)
{
    auto library = DatabaseImportLibrary::fromServiceLocator();
    const QString path = txtfixtures::writeTemp(QStringLiteral("书.txt"), txtfixtures::chineseNovel(8000).toUtf8());
    const ImportResult result = importBookFileAndWait(path, QStringLiteral("to_be_read"), library);
    ASSERT_TRUE(result.book) << result.error.value_or(QString()).toStdString();
    const QString id = *result.book->id;
    const auto rows = db().select(
        QStringLiteral("SELECT title, url, section_num, is_local, is_private, charset, type, outline_rule, sort_index, "
                       "word_count, size FROM book WHERE id = ?"),
        {id});
    ASSERT_EQ(rows.size(), 1);
    const sql::Row row = rows.row(0);
    EXPECT_EQ(sql::valueText(row.at(0)), QStringLiteral("书"));
    // arg replaces both %1 markers, so the id names the folder and the file in it: id abc gives
    // books/abc/abc.
    EXPECT_EQ(sql::valueText(row.at(1)), QStringLiteral("books/%1/%1").arg(id));
    EXPECT_EQ(std::get<qint64>(row.at(2)), result.book->sections.size());
    EXPECT_EQ(std::get<qint64>(row.at(3)), 1);
    EXPECT_EQ(std::get<qint64>(row.at(4)), 0);
    EXPECT_EQ(sql::valueText(row.at(5)), QStringLiteral("utf-8"));
    EXPECT_EQ(sql::valueText(row.at(6)), QStringLiteral("txt"));
    EXPECT_EQ(sql::valueText(row.at(7)), defaultTxtChapterRule());
    // The first book in an empty table gets sort index 1.
    EXPECT_EQ(std::get<qint64>(row.at(8)), 1);
    EXPECT_EQ(std::get<qint64>(row.at(9)), *result.book->wordCount);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM book_tag_relation WHERE book_id = ? AND tag_id = ?"),
                    {id, QStringLiteral("to_be_read")}),
              1);
    EXPECT_TRUE(createdIds().contains(id));

    // The same file again is refused by the row and the marker together.
    const ImportResult again = importBookFileAndWait(path, std::nullopt, library);
    EXPECT_FALSE(again.book);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM book")), 1);
    // Removal has to take the tag relation along with the row, or the pair would point at a book
    // that is gone.
    library->removeImportedBook(id);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM book")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM book_tag_relation")), 0);
}

TEST_F(ImportDatabaseTest, BuiltInRulesAreSeededOncePerVersion)
{
    const BuiltInTxtRule first = builtInTxtRules().first();
    // A user rule with a built-in text keeps its id and gets the built-in name.
    auto user = TxtChapterRuleTableCompanion::insert(first.rule);
    user.id = QStringLiteral("user_rule");
    user.name = std::optional<QString>(QStringLiteral("mine"));
    rules().saveRules({user});

    installPresetTxtRules(db(), rules());
    EXPECT_EQ(readSetting(builtInTxtRuleVersionSetting()), kBuiltInTxtRuleVersion);
    // 17 built-in rows plus the user rule, which takes the place of the first built-in one; a
    // separate copy of that rule would make 19.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter")), 18);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter WHERE id = ? AND name = ?"),
                    {QStringLiteral("user_rule"), first.name}),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter WHERE id = ?"), {first.id}), 0);
    EXPECT_TRUE(createdIds().contains(QStringLiteral("builtin_22")));

    // Once the version is stored, nothing is written again.
    db().remove(QStringLiteral("DELETE FROM rule_txt_chapter WHERE id = ?"), {QStringLiteral("builtin_3")});
    // The deleted row makes a second write visible: seeding again would bring the count back to
    // 18, skipping it leaves 17.
    installPresetTxtRules(db(), rules());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter")), 17);
}

TEST_F(ImportDatabaseTest, StartUpStepSeedsRules)
{
    seedDatabaseDefaults();
    // No user rule holds a built-in text here, so all 18 rows carry built-in ids.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter WHERE id LIKE 'builtin_%'")), 18);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM book_tag")), 4);
}
