/*
 * Drives the chapter rule page and its rule editor through real widgets on a visible window, then
 * checks the rule table, clipboard, exported file, toasts and logs. The fixture supplies a fresh
 * database, one window that hosts pages, dialogs and toasts, and replaceable file pickers, so no
 * native file dialog is needed. A typical test optionally seeds the presets, shows the page, acts
 * on it and calls settle() so that posted events and deferred deletions are done before it checks.
 * The last two tests use no fixture and call the display name and example matching functions
 * directly.
 */
#include "app/core/service_locator.h"
#include "app/core/ecma_regex.h"
#include "book/txt/txt_chapter_rule.h"
#include "book/txt/txt_rule_seeding.h"
#include "book/txt/txt_rules_json.h"
#include "book/txt/txt_settings.h"
#include "book/txt/ui/txt_rule_dialogs.h"
#include "data/database/app_database.h"
#include "data/database/change_logs.h"
#include "data/database/dao/other_daos.h"
#include "i18n/paired_text.h"
#include "settings/ui/txt_rules_page.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/pickers.h"
#include "view/widgets/selectable_row.h"
#include "view/widgets/toast.h"

#include "support/log_capture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// Owns the window under which pages, dialogs and toasts appear, and restores the global state that
// tests change: the file pickers, the toast host and the service locator.
class TxtRulesPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database comes first, because the pages and helpers fetch it from the service
        // locator.
        testenv::useFreshDatabase();
        // Menu entries and toasts are looked up by their English text throughout.
        setChineseInterface(false);
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        // The window must really be shown: isVisible() on a child is false under a hidden parent.
        m_window->show();
        (void)QTest::qWaitForWindowExposed(m_window.get());
        setToastHost(m_window.get());
        setToastTheme({ Qt::black, Qt::white, Qt::blue, Qt::gray, true });
        // A copy of the current pickers is kept, since tests overwrite the global ones with their
        // own functions.
        m_dialogs = txtRuleFileDialogs();
    }
    // The order matters: dialogs and toasts go while their window still exists, the window goes
    // before the final settle(), and the services are reset last so that widgets being destroyed
    // can still reach them.
    void TearDown() override
    {
        // The replacements capture locals of the finished test by reference, so they must not stay
        // installed.
        txtRuleFileDialogs() = m_dialogs;
        closeAllDialogs(m_window.get());
        for (ToastWidget *t : ToastWidget::shown())
            delete t;
        setToastHost(nullptr);
        m_window.reset();
        settle();
        ServiceLocator::instance().reset();
    }
    // Deferred deletions are sent explicitly because processEvents() does not deliver them by
    // itself here. Handling one event may post others, so the pair is repeated, but only three
    // times to keep the wait bounded.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    // The window owns the page, so the returned pointer is valid until TearDown() and must not be
    // deleted by the test. There is no layout, hence the explicit resize.
    TxtRulesPage *showPage()
    {
        auto *page = new TxtRulesPage(m_window.get());
        page->resize(m_window->size());
        page->show();
        settle();
        return page;
    }
    // Gives the message of the last toast in the list, or a null string when none is shown, so a
    // missing toast fails a comparison instead of crashing.
    static QString lastToast()
    {
        const QList<ToastWidget *> shown = ToastWidget::shown();
        return shown.isEmpty() ? QString() : shown.last()->message();
    }
    // Matches the whole text exactly, in the current interface language. A miss records a test
    // failure and returns null.
    static QAction *action(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }
    // Asks the table itself rather than the page, so a stale row list on screen cannot hide a
    // wrong database state.
    qint64 ruleCount()
    {
        return std::get<qint64>(ServiceLocator::instance().get<AppDatabase>().select(QStringLiteral("SELECT COUNT(*) FROM rule_txt_chapter")).row(0).at(0));
    }
    // Fills the table with the preset rules; the tests that call this count on 18 of them.
    void seed()
    {
        installPresetTxtRules(ServiceLocator::instance().get<AppDatabase>(), ServiceLocator::instance().get<TxtChapterRuleDao>());
    }
    // Looks at the last overlay open on the window. The result is null when no dialog is open or
    // when its view is of another type, so callers assert before using it.
    template <class T>
    T *openDialogView()
    {
        const QList<DialogOverlay *> open = DialogOverlay::openOn(m_window.get());
        return open.isEmpty() ? nullptr : qobject_cast<T *>(open.last()->view());
    }

    std::unique_ptr<QWidget> m_window;
    // The pickers as they were before the test, put back by TearDown().
    TxtRuleFileDialogs m_dialogs;
};

TEST_F(TxtRulesPageTest, ExportWritesOneCompactArrayThatImportsBackWithoutNewRows)
{
    seed();
    TxtRulesPage *page = showPage();
    // Fatal, because the rows are indexed next.
    ASSERT_EQ(page->rows().size(), 18);
    EXPECT_FALSE(page->rows()[0]->title().isEmpty());

    const QString path = testenv::makeTempDir() + QStringLiteral("/out.json");
    QString suggested;
    // Stands in for the save dialog: it records the proposed file name and answers with the
    // temporary path.
    txtRuleFileDialogs().saveJsonPath = [&](QWidget *, const QString &, const QString &name) {
        suggested = name;
        return path;
    };
    page->exportTxtRules();
    EXPECT_EQ(suggested, QStringLiteral("txt_toc_rules.json"));
    EXPECT_EQ(lastToast(), QStringLiteral("Export successful"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A compact array has no line breaks at all.
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_TRUE(bytes.startsWith("[{\"id\":\""));
    const auto json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd());
    ASSERT_EQ(json.size(), 18u);
    // The ordered JSON type keeps keys as they appear in the file, so this compares the written
    // order. The plain JSON type would sort them and hide a change.
    std::vector<std::string> keys;
    for (auto it = json[0].begin(); it != json[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{ "id", "updateAt", "createAt", "name", "rule", "example" }));
    EXPECT_TRUE(json[0]["updateAt"].is_number_integer());

    // The file just written is read back. The count has to stay at 18, not grow to 36, which shows
    // that known rules are not added a second time.
    txtRuleFileDialogs().openJsonPath = [&](QWidget *) { return path; };
    page->importTxtRulesFromFile();
    settle();
    EXPECT_EQ(ruleCount(), 18);
    EXPECT_EQ(page->rows().size(), 18);
}

TEST_F(TxtRulesPageTest, MalformedImportsAreRefusedWithALogLineAndAToast)
{
    TxtRulesPage *page = showPage();
    EXPECT_TRUE(page->showsEmptyState());
    const QString bad = testenv::makeTempDir() + QStringLiteral("/bad.json");
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes ff and fe cannot occur in valid UTF-8. The JSON around them is well formed, so the
    // encoding is what makes this file bad.
    file.write("[{\"rule\":\"\xff\xfe\"}]");
    // Closing writes out the buffered bytes before the page opens the same file.
    file.close();
    struct Case {
        const char *name;
        std::function<void()> run;
    };
    // The cases are stored as functions and run inside the loop, so that each one acts while its
    // own log capture is active.
    const QList<Case> cases{
        { "malformed clipboard", [&] {
             QApplication::clipboard()->setText(QStringLiteral("{bad"));
             page->importTxtRulesFromClipboard();
         } },
        { "empty clipboard", [&] {
             // An object without any data gives an empty clipboard text. The clipboard takes
             // ownership of it.
             QApplication::clipboard()->setMimeData(new QMimeData);
             page->importTxtRulesFromClipboard();
         } },
        { "file not UTF-8", [&] {
             txtRuleFileDialogs().openJsonPath = [&](QWidget *) { return bad; };
             page->importTxtRulesFromFile();
         } },
    };
    for (const Case &c : cases) {
        // Toasts of the previous case are removed, as lastToast() could otherwise return the same
        // message from an earlier failure.
        for (ToastWidget *t : ToastWidget::shown())
            delete t;
        testenv::LogCapture logs;
        c.run();
        EXPECT_EQ(lastToast(), QStringLiteral("Import failed: Format error")) << c.name;
        // The log line is Chinese even though the toast is English: its text does not follow the
        // interface language.
        EXPECT_TRUE(logs.contains(QStringLiteral("导入失败"), LogLevel::Error)) << c.name;
        EXPECT_EQ(ruleCount(), 0) << c.name;
    }
    // A cancelled dialog does nothing.
    txtRuleFileDialogs().openJsonPath = [](QWidget *) { return QString(); };
    // A new capture is needed, because those in the loop already hold the failure lines or have
    // ended.
    testenv::LogCapture logs;
    page->importTxtRulesFromFile();
    EXPECT_FALSE(logs.contains(QStringLiteral("导入失败")));
}

TEST_F(TxtRulesPageTest, TheLimitDialogStoresAtLeastAThousand)
{
    TxtRulesPage *page = showPage();
    EXPECT_EQ(page->limitValue()->text(), QStringLiteral("50000"));
    struct Case {
        const char *typed;
        qint64 stored;
    };
    // The rows build on each other. 500 is raised to the minimum of 1000, 12345 is stored as
    // typed, and the null row confirms the dialog without typing, so the 12345 from the row before
    // must survive.
    for (const Case &c : { Case{ "500", 1000 }, Case{ "12345", 12345 }, Case{ nullptr, 12345 } }) {
        QTest::mouseClick(page->limitRow(), Qt::LeftButton);
        settle();
        AppDialog *dialog = openDialogView<AppDialog>();
        ASSERT_TRUE(dialog);
        auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("limit"));
        ASSERT_TRUE(input);
        if (c.typed) {
            // Without clearing, the typed digits would be added to the text already in the field.
            input->clear();
            QTest::keyClicks(input, QString::fromLatin1(c.typed));
        }
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirm")), Qt::LeftButton);
        // Lets the dialog close completely, so the next round finds the newly opened one and not
        // this one.
        settle();
        EXPECT_EQ(hardSplitChapterCharCountSetting().read(), c.stored);
        // The label must follow the stored number, including the case where it differs from what
        // was typed.
        EXPECT_EQ(page->limitValue()->text(), QString::number(c.stored));
    }
}

TEST_F(TxtRulesPageTest, SelectionCopyAndDelete)
{
    seed();
    TxtRulesPage *page = showPage();
    // Outside selection mode, with rules: everything enabled.
    {
        // The caller owns the menu. It is built anew before each check, because the enabled states
        // belong to the moment it is built.
        std::unique_ptr<QMenu> menu(page->buildMenu());
        EXPECT_TRUE(action(menu.get(), QStringLiteral("Select"))->isEnabled());
        EXPECT_TRUE(action(menu.get(), QStringLiteral("Export to File"))->isEnabled());
    }
    // A long press selects the row and enters selection mode.
    SelectableRow *second = page->rows()[1];
    QTest::mousePress(second, Qt::LeftButton);
    // Waits 200 ms beyond the threshold, so that a slow timer still fires before the release.
    QTest::qWait(SelectableRow::kLongPressMs + 200);
    QTest::mouseRelease(second, Qt::LeftButton);
    ASSERT_TRUE(page->selectionMode());
    // Rows and rules share the same index, so row 1 stands for rule 1.
    EXPECT_EQ(page->selectedIds(), QStringList{ page->rules()[1].id });
    EXPECT_EQ(page->selectionCount()->text(), QStringLiteral("1 Selected"));
    // A tap in selection mode toggles and opens no editor.
    QTest::mouseClick(page->rows()[2], Qt::LeftButton);
    EXPECT_EQ(page->selectedIds().size(), 2);
    EXPECT_TRUE(DialogOverlay::openOn(m_window.get()).isEmpty());
    // Closing keeps the selection; a long press adds to it.
    QTest::mouseClick(page->closeSelectionButton(), Qt::LeftButton);
    EXPECT_FALSE(page->selectionMode());
    // Despite its name, the call with true sets the rule as selected: two kept rules plus this one
    // give 3, and repeating it below leaves 3 instead of removing it.
    page->toggleRuleSelection(page->rules()[3].id, true);
    page->setSelectionMode(true);
    EXPECT_EQ(page->selectedIds().size(), 3);
    page->toggleRuleSelection(page->rules()[3].id, true);
    EXPECT_EQ(page->selectedIds().size(), 3);

    page->copySelectedRules();
    EXPECT_EQ(lastToast(), QStringLiteral("Copied to clipboard"));
    // The copied text is parsed with the import function, so this also shows that a copy can be
    // pasted back as rules.
    const QList<TxtChapterRule> copied = parseTxtRulesJson(QApplication::clipboard()->text());
    ASSERT_EQ(copied.size(), 3);
    EXPECT_EQ(copied[0].rule, page->rules()[1].rule);

    {
        std::unique_ptr<QMenu> menu(page->buildMenu());
        action(menu.get(), QStringLiteral("Select All"))->trigger();
    }
    EXPECT_EQ(page->selectedIds().size(), 18);
    {
        std::unique_ptr<QMenu> menu(page->buildMenu());
        // With all 18 selected there is nothing left to add, so the entry is disabled; after
        // Deselect All the same holds for Copy, Delete and Deselect All itself.
        EXPECT_FALSE(action(menu.get(), QStringLiteral("Select All"))->isEnabled());
        action(menu.get(), QStringLiteral("Deselect All"))->trigger();
    }
    EXPECT_FALSE(page->deleteButton()->isEnabled());
    {
        std::unique_ptr<QMenu> menu(page->buildMenu());
        EXPECT_FALSE(action(menu.get(), QStringLiteral("Copy"))->isEnabled());
        EXPECT_FALSE(action(menu.get(), QStringLiteral("Deselect All"))->isEnabled());
    }

    // The ids are copied before the deletion, because the indexes refer to other rules afterwards.
    const QStringList doomed{ page->rules()[0].id, page->rules()[5].id };
    for (const QString &id : doomed)
        page->toggleRuleSelection(id, true);
    // This click only opens the confirmation; the rows are removed once that is confirmed below.
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    settle();
    auto *confirm = openDialogView<ConfirmDialog>();
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->findChild<QLabel *>() != nullptr);
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(page->selectionMode());
    EXPECT_TRUE(page->selectedIds().isEmpty());
    // 18 minus the two doomed rules, checked in the table and in the page's rows.
    EXPECT_EQ(ruleCount(), 16);
    EXPECT_EQ(page->rows().size(), 16);
    // Each deleted id must be recorded in the deletion log, not just vanish from the table.
    for (const QString &id : doomed)
        EXPECT_TRUE(deletionLog().contains(id));
}

TEST_F(TxtRulesPageTest, EmptyTableDisablesSelectAndExport)
{
    TxtRulesPage *page = showPage();
    EXPECT_TRUE(page->showsEmptyState());
    std::unique_ptr<QMenu> menu(page->buildMenu());
    EXPECT_FALSE(action(menu.get(), QStringLiteral("Select"))->isEnabled());
    EXPECT_FALSE(action(menu.get(), QStringLiteral("Export to File"))->isEnabled());
    // Creating and importing stay possible, as they are the ways to fill an empty table.
    EXPECT_TRUE(action(menu.get(), QStringLiteral("New Rule"))->isEnabled());
    EXPECT_TRUE(action(menu.get(), QStringLiteral("Import from Clipboard"))->isEnabled());
}

TEST_F(TxtRulesPageTest, EditorSavesANewStructuredRuleAndTestsExamples)
{
    // No rule is passed, so the editor starts a new one in simple mode with preset prefix, number
    // type and suffix.
    TxtRuleEditorDialog *editor = openTxtRuleEditor(m_window.get(), std::nullopt);
    settle();
    EXPECT_EQ(editor->titleText(), QStringLiteral("Add Rule"));
    EXPECT_TRUE(editor->simpleMode());
    EXPECT_EQ(editor->prefixField()->lineEdit()->text(), QStringLiteral("第"));
    EXPECT_EQ(editor->numberTypeBox()->currentText(), QStringLiteral("混合数字 (1、2、一、二)"));
    EXPECT_EQ(editor->suffixField()->lineEdit()->text(), QStringLiteral("章"));
    // The preset rule is complete, so it is the empty example that blocks the test button.
    EXPECT_FALSE(editor->testButton()->isEnabled());

    struct Case {
        const char *example;
        const char *toast;
    };
    // The second example adds a line that does not fit the rule. One such line is enough to fail
    // the whole test, even though the first still matches.
    for (const Case &c : { Case{ "第一章 我还活着", "Match successfully" }, Case{ "第一章 我还活着\nPrologue", "Match failed" } }) {
        editor->exampleField()->setPlainText(QString::fromUtf8(c.example));
        ASSERT_TRUE(editor->testButton()->isEnabled());
        QTest::mouseClick(editor->testButton(), Qt::LeftButton);
        EXPECT_EQ(lastToast(), QString::fromUtf8(c.toast)) << c.example;
    }
    // Regex mode: empty field blocks Test and Save; a pattern that does not compile fails the test.
    editor->modeTabs()->setCurrentIndex(1);
    EXPECT_FALSE(editor->simpleMode());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_FALSE(editor->testButton()->isEnabled());
    EXPECT_TRUE(editor->regexError()->isVisible());
    editor->regexField()->setPlainText(QStringLiteral("(unclosed"));
    QTest::mouseClick(editor->testButton(), Qt::LeftButton);
    EXPECT_EQ(lastToast(), QStringLiteral("Match failed"));
    // Back to simple mode: both values are kept.
    editor->modeTabs()->setCurrentIndex(0);
    EXPECT_EQ(editor->regexField()->toPlainText(), QStringLiteral("(unclosed"));
    // Replaces the two-line example from the loop, so that the stored example can be compared with
    // a single line.
    editor->exampleField()->setPlainText(QStringLiteral("第一章 我还活着"));

    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(DialogOverlay::openOn(m_window.get()).isEmpty());
    // Read through the DAO to see the row that was saved, not the editor's fields.
    const QList<TxtChapterRule> stored = ServiceLocator::instance().get<TxtChapterRuleDao>().selectTxtRules();
    ASSERT_EQ(stored.size(), 1);
    // Saving happens in simple mode, so the structured rule is stored and the broken pattern left
    // in the regex field is ignored.
    EXPECT_EQ(stored[0].rule, txtTitleRuleToJson({ QStringLiteral("第"), NumberType::mixed, QStringLiteral("章") }));
    EXPECT_EQ(stored[0].example, QStringLiteral("第一章 我还活着"));
    // The name is an optional: this demands a present but empty text, as a missing value would not
    // compare equal.
    EXPECT_EQ(stored[0].name, QString());
    EXPECT_TRUE(createdIds().contains(stored[0].id));
}

TEST_F(TxtRulesPageTest, EditorKeepsTheTextOfABracedRuleThatIsNoStructuredRule)
{
    TxtChapterRule rule;
    rule.id = QStringLiteral("r1");
    // The outer braces make the text look like a structured rule in JSON, but it does not parse as
    // one. It must be treated as a pattern, with its braces kept.
    rule.rule = QStringLiteral("{^Chapter \\d{1,3}$}");
    TxtRuleEditorDialog *editor = openTxtRuleEditor(m_window.get(), rule);
    settle();
    EXPECT_EQ(editor->titleText(), QStringLiteral("Edit Rule"));
    EXPECT_FALSE(editor->simpleMode());
    EXPECT_EQ(editor->regexField()->toPlainText(), rule.rule);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    settle();
    const QList<TxtChapterRule> stored = ServiceLocator::instance().get<TxtChapterRuleDao>().selectTxtRules();
    // The table was empty before, so saving an edited rule also works for an id that has no row
    // yet, and it keeps that id.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].id, QStringLiteral("r1"));
    EXPECT_EQ(stored[0].rule, rule.rule);
}

TEST(TxtRuleDisplayName, ListsNameStructuredRuleOrText)
{
    struct Case {
        std::optional<QString> name;
        QString rule;
        QString shown;
    };
    // A non-empty name wins. An empty or missing name falls back to the rule: a structured one is
    // shown as prefix, number type and suffix joined by spaces, other text unchanged. A missing
    // prefix still leaves its space, hence the leading blank in " 阿拉伯数字 节".
    const QList<Case> cases{
        { QStringLiteral("Mine"), QStringLiteral("^x"), QStringLiteral("Mine") },
        { QString(), QStringLiteral("^x"), QStringLiteral("^x") },
        { std::nullopt, txtTitleRuleToJson({ QStringLiteral("第"), NumberType::mixed, QStringLiteral("章") }),
          QStringLiteral("第 混合数字 章") },
        { std::nullopt, txtTitleRuleToJson({ std::nullopt, NumberType::arabic, QStringLiteral("节") }), QStringLiteral(" 阿拉伯数字 节") },
        { std::nullopt, QStringLiteral("{not json}"), QStringLiteral("{not json}") },
    };
    for (const Case &c : cases) {
        TxtChapterRule rule;
        rule.name = c.name;
        rule.rule = c.rule;
        EXPECT_EQ(ruleDisplayName(rule), c.shown);
    }
}

TEST(TxtRuleExample, EveryLineMustMatch)
{
    EXPECT_TRUE(txtRuleMatchesExample(QStringLiteral("^第.+章$"), QStringLiteral("第一章\n第二章")));
    // The trailing line break produces an empty last line, which is tested like the others and
    // does not match.
    EXPECT_FALSE(txtRuleMatchesExample(QStringLiteral("^第.+章$"), QStringLiteral("第一章\n")));
    // The lookbehind asks for whitespace before the match, and at the start of the line there is
    // none.
    EXPECT_FALSE(txtRuleMatchesExample(QStringLiteral("(?<=\\s)第.章"), QStringLiteral("第一章")));
    // An invalid pattern throws rather than counting as no match, so callers have to catch it; the
    // editor turns this case into its "Match failed" toast.
    EXPECT_THROW(txtRuleMatchesExample(QStringLiteral("("), QStringLiteral("x")), EcmaRegexError);
}

} // namespace
