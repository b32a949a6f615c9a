/*
 * Exercises the purify rule panel, the chapter rule dialog and the chapter tree, the first two
 * against an imported text book opened in a real reader screen. Rules are entered through the
 * editors or saved through the DAOs, and the checks read both the widgets and the database. Lists
 * and previews update later than the call that causes them, so the tests let events run with
 * settle() or wait for a condition before they look. Dialogs are looked up per window: those of
 * the page sit on the page, those of the reader on the screen's window.
 */
#include "app/core/service_locator.h"
#include "book/txt/txt_chapter_rule.h"
#include "book/txt/ui/txt_rule_select_dialog.h"
#include "data/database/dao/other_daos.h"
#include "i18n/paired_text.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/ui/chapter_list_view.h"
#include "view/page/reader/ui/purify_rules_page.h"
#include "view/page/reader/ui/reader_rule_entries.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/selectable_row.h"
#include "view/widgets/toggle_switch.h"

#include "reader_fixture.h"
#include "support/test_env.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

// Owns the open reader screen and takes the process-wide services down in a fixed order after each
// test.
class RulePanelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
        // The checks compare visible English text, and menu entries are found by it as well.
        setChineseInterface(false);
    }
    void TearDown() override
    {
        // The screen is null when a test has already closed it. Otherwise its dialogs go first,
        // while the window they sit on still exists.
        if (m_screen)
            closeAllDialogs(m_screen.get());
        m_screen.reset();
        // Runs what is still pending while the services exist; after the reset on the next line it
        // would have nothing to write to.
        readingProgressDebouncer().flush();
        ServiceLocator::instance().reset();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    // Imports a text book with the given number of chapters and opens it. The screen stays in
    // m_screen until TearDown, and the returned entry gives the tests the book id and its chapter
    // rule.
    BookEntry openBook(int chapters = 3)
    {
        const BookEntry book = importBook(writeTxtBook(QStringLiteral("panel.txt"), chapters, 4, QStringLiteral("丁")));
        m_screen = openScreen(book);
        return book;
    }
    // The newest dialog view on the window (the screen's by default).
    template <class T>
    T *topDialog(QWidget *window = nullptr)
    {
        // Only the last dialog opened counts. The result is null when none is open or when that
        // one is of another type, so the same call can show that an editor has closed.
        const QList<DialogOverlay *> open = DialogOverlay::openOn(window ? window : m_screen->window());
        return open.isEmpty() ? nullptr : qobject_cast<T *>(open.last()->view());
    }
    // Finds an entry by its visible text, so the menu has to be built in the language of the text.
    // A missing entry is reported by name as a failure.
    static QAction *action(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }
    // Lets queued work finish, including deleteLater.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            // processEvents does not carry out deferred deletes, so they are sent explicitly.
            // Three rounds are run because handling one event can post others.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    std::unique_ptr<ReaderScreen> m_screen;
};

// Takes two rules through their whole life in one run: adding, listing, editing, selecting and
// deleting. Each stage uses the rows left by the one before, so the order matters.
TEST_F(RulePanelsTest, RulePanelAddsListsSelectsAndDeletesRules)
{
    const BookEntry book = openBook();
    auto page = std::make_unique<PurifyRulesPage>();
    page->resize(400, 600);
    page->show();
    settle();
    EXPECT_EQ(page->titleText(), QStringLiteral("Purify Rule"));
    EXPECT_TRUE(page->list()->showsEmptyState());
    QStringList texts;
    for (QLabel *label : page->list()->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("No rules yet"))) << texts.join(u'|').toStdString();

    // Add: an empty rule cannot be saved.
    page->addRule();
    settle();
    // The page has no parent and is its own window, so its dialogs have to be looked up there and
    // not on the screen's window.
    auto *editor = topDialog<PurifyRuleEditor>(page.get());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->titleText(), QStringLiteral("Add Purify Rule"));
    setChineseInterface(true);
    // A temporary editor checks the Chinese title. The language is switched back at once because
    // the rest of the test compares English text.
    EXPECT_EQ(PurifyRuleEditor(newPurifyRule(book.id)).titleText(), QStringLiteral("新增净化规则"));
    setChineseInterface(false);
    // Filled and then cleared, so that the field becomes empty through a change, which is what
    // brings up the error and disables the button.
    editor->ruleField()->setPlainText(QStringLiteral("x"));
    editor->ruleField()->clear();
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_EQ(editor->ruleError()->text(), QStringLiteral("This field cannot be empty"));
    // Calls save directly, past the disabled button: the editor itself has to refuse an empty
    // rule, so nothing reaches the database.
    editor->save();
    EXPECT_TRUE(ServiceLocator::instance().get<PurifyRuleDao>().selectPurifyRules(book.id).isEmpty());
    editor->ruleField()->setPlainText(QStringLiteral("春风"));
    editor->targetField()->setPlainText(QStringLiteral("秋雨"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(topDialog<PurifyRuleEditor>(page.get()), nullptr);

    // A second rule from the selection menu's Replace, a regex deleting what it finds.
    PurifyRuleEditor *replace = openReplaceRuleEditor(m_screen.get(), QStringLiteral("明月"));
    EXPECT_EQ(topDialog<PurifyRuleEditor>(), replace);
    settle();
    EXPECT_EQ(replace->titleText(), QStringLiteral("Add Purify Rule"));
    EXPECT_EQ(replace->ruleField()->toPlainText(), QStringLiteral("明月"));
    replace->regexSwitch()->setChecked(true);
    // The target is left empty, which makes this a deleting rule and accounts for the Delete badge
    // checked below.
    replace->nameField()->setText(QStringLiteral("moon"));
    replace->save();
    settle();

    // The second rule was saved from another window, so the page has to pick it up from the
    // database by itself. The wait gives it up to three seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->list()->rows().size() == 2; }, 3000));
    const QList<PurifyRule> rules = page->state().rules;
    // The order of the two rules is not taken for granted. With two rows the other one is at 1 -
    // plain, and rows and rules share the same indexes.
    const int plain = rules[0].rule == QStringLiteral("春风") ? 0 : 1;
    SelectableRow *first = page->list()->rows()[plain];
    SelectableRow *second = page->list()->rows()[1 - plain];
    // A rule without a name is titled by its own text, while the second one shows the name it was
    // given.
    EXPECT_EQ(first->title(), QStringLiteral("春风"));
    EXPECT_EQ(first->subtitle(), QStringLiteral("春风 -> 秋雨"));
    EXPECT_EQ(second->title(), QStringLiteral("moon"));
    EXPECT_EQ(second->subtitle(), QString());
    QStringList badges;
    for (QLabel *label : second->findChildren<QLabel *>())
        badges << label->text();
    EXPECT_TRUE(badges.contains(QStringLiteral("Regex")));
    EXPECT_TRUE(badges.contains(QStringLiteral("Delete")));

    // Editing keeps the id and says so in the title.
    QTest::mouseClick(first, Qt::LeftButton);
    settle();
    auto *edit = topDialog<PurifyRuleEditor>(page.get());
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->titleText(), QStringLiteral("Edit Purify Rule"));
    edit->save();
    settle();
    // Still two rules: saving from the edit dialog updates the row and does not insert another.
    EXPECT_EQ(ServiceLocator::instance().get<PurifyRuleDao>().selectPurifyRules(book.id).size(), 2);

    // Long press: selection mode with that row alone; taps toggle without opening the editor.
    QTest::mousePress(page->list()->rows()[0], Qt::LeftButton);
    // The button is held past the long press time, with 200 ms to spare, before it is released.
    QTest::qWait(SelectableRow::kLongPressMs + 200);
    QTest::mouseRelease(page->list()->rows()[0], Qt::LeftButton);
    settle();
    // An assertion, because the taps below would open the editor if selection mode were off.
    ASSERT_TRUE(page->state().selectionMode);
    EXPECT_EQ(page->state().selected.size(), 1);
    EXPECT_EQ(page->titleText(), QStringLiteral("1 selected"));
    QTest::mouseClick(page->list()->rows()[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(page->state().selected.size(), 2);
    EXPECT_EQ(topDialog<PurifyRuleEditor>(page.get()), nullptr);
    {
        // The caller owns the menu. Its entries reflect the selection at the time it is built, so
        // a new one is built after each change.
        std::unique_ptr<QMenu> menu(page->buildMenu());
        // Both of the two rows are selected, so there is nothing left to select.
        EXPECT_FALSE(action(menu.get(), QStringLiteral("Select All"))->isEnabled());
        action(menu.get(), QStringLiteral("Deselect All"))->trigger();
    }
    {
        std::unique_ptr<QMenu> menu(page->buildMenu());
        // With nothing selected there is nothing to delete or deselect, yet the menu still offers
        // Select All.
        EXPECT_FALSE(action(menu.get(), QStringLiteral("Delete"))->isEnabled());
        EXPECT_FALSE(action(menu.get(), QStringLiteral("Deselect All"))->isEnabled());
        action(menu.get(), QStringLiteral("Select All"))->trigger();
    }
    page->deleteSelected();
    settle();
    auto *confirm = topDialog<ConfirmDialog>(page.get());
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->cancelButton(), nullptr);
    EXPECT_EQ(confirm->confirmButton()->text(), QStringLiteral("Delete"));
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    settle();
    // Confirming the delete also ends selection mode.
    EXPECT_FALSE(page->state().selectionMode);
    EXPECT_TRUE(ServiceLocator::instance().get<PurifyRuleDao>().selectPurifyRules(book.id).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->list()->showsEmptyState(); }, 3000));
}

// Closes the reader while its panel is still open and checks that the panel goes with it.
TEST_F(RulePanelsTest, TheReaderClosesWithTheRulePanelOpen)
{
    openBook();
    // A QPointer turns null when its object is deleted, so it can be tested after the screen is
    // gone.
    QPointer<PurifyRulesPage> panel(openPurifyRulesPanel());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel && panel->isVisible(); }, 3000));
    // Leaves m_screen null, which TearDown allows for.
    m_screen.reset();
    settle();
    EXPECT_FALSE(panel);
}

// Deletes through the menu of a single row while that row is also selected, so the state of both
// ways has to be cleaned up.
TEST_F(RulePanelsTest, TheContextMenuDeletesOneRule)
{
    const BookEntry book = openBook();
    PurifyRuleTableCompanion row = PurifyRuleTableCompanion::insert(QStringLiteral("a"));
    // Ties the rule to the open book; the page and the query at the end look for it there.
    row.bookId = std::optional<QString>(book.id);
    ServiceLocator::instance().get<PurifyRuleDao>().savePurifyRule(row);
    PurifyRulesPage page;
    page.resize(400, 600);
    page.show();
    settle();
    ASSERT_EQ(page.list()->rows().size(), 1);
    // Deleting from the menu while rows are selected ends selection mode, header included.
    page.enterSelection();
    page.selectAll();
    ASSERT_EQ(page.titleText(), QStringLiteral("1 selected"));
    // The menu is built for one rule and belongs to the caller. Delete is its only entry, and it
    // asks for confirmation before anything is removed.
    std::unique_ptr<QMenu> menu(page.list()->contextMenuFor(page.state().rules[0]));
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions()[0]->trigger();
    settle();
    auto *confirm = topDialog<ConfirmDialog>(&page);
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(ServiceLocator::instance().get<PurifyRuleDao>().selectPurifyRules(book.id).isEmpty());
    EXPECT_FALSE(page.state().selectionMode);
    EXPECT_EQ(page.titleText(), QStringLiteral("Purify Rule"));
}

// Uses three stored rules with three outcomes: one finds the chapters, one is not a valid
// expression and one matches nothing.
TEST_F(RulePanelsTest, RuleSelectionPreviewsChaptersAndAppliesTheChoice)
{
    const BookEntry book = openBook(5);
    const QString bookRule = book.outlineRule.value_or(QString());
    ASSERT_FALSE(bookRule.isEmpty());
    TxtChapterRuleDao &dao = ServiceLocator::instance().get<TxtChapterRuleDao>();
    // The rule the book was imported with has to be in the table, or the dialog could not find and
    // preselect it.
    auto stored = TxtChapterRuleTableCompanion::insert(bookRule);
    stored.name = std::optional<QString>(QStringLiteral("book rule"));
    dao.saveTxtRule(stored);
    // The bracket is never closed, so the expression cannot be compiled and the preview fails.
    auto broken = TxtChapterRuleTableCompanion::insert(QStringLiteral("(unclosed"));
    broken.name = std::optional<QString>(QStringLiteral("broken"));
    dao.saveTxtRule(broken);
    // A valid expression that only a line consisting of "never" would match, so the preview runs
    // and finds no chapter.
    auto none = TxtChapterRuleTableCompanion::insert(QStringLiteral("^never$"));
    none.name = std::optional<QString>(QStringLiteral("none"));
    dao.saveTxtRule(none);

    TxtRuleSelectDialog *dialog = openCustomTocRuleDialog(m_screen.get());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->rules().size(), 3);
    ASSERT_TRUE(dialog->selected());
    EXPECT_EQ(dialog->selected()->rule, bookRule);
    // The preview is worked out after the dialog opens, so its results are read only once loading
    // has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->loading(); }, 10000));
    // Matches the five chapters the book was written with.
    EXPECT_EQ(dialog->foundLabel()->text(), QStringLiteral("Found chapters: 5"));
    EXPECT_EQ(dialog->chapterList()->rows().size(), 5);
    EXPECT_TRUE(dialog->applyButton()->isEnabled());

    struct Case {
        const char *name;
        QString message;
    };
    for (const Case &c : { Case{ "broken", QStringLiteral("Preview failed") }, Case{ "none", QStringLiteral("No chapters found") } }) {
        // The selector lists the rules in the same order as rules(), so an index found in one is
        // used in the other.
        const int index = dialog->selector()->findText(QString::fromUtf8(c.name));
        ASSERT_GE(index, 0);
        dialog->selectRule(dialog->rules()[index]);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->loading(); }, 10000));
        EXPECT_EQ(dialog->panelMessage()->text(), c.message) << c.name;
    }

    // Apply with another rule splits the book again.
    const int index = dialog->selector()->findText(QStringLiteral("none"));
    dialog->selectRule(dialog->rules()[index]);
    QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);
    ReaderController &controller = openController();
    // Without a chapter match the whole text becomes one section. Waiting for the count and the
    // end of loading together keeps a half-finished reload from passing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.bookSections().size() == 1 && !controller.loading().value(); }, 20000));
    // Read from the database, to show that the new rule was saved with the book.
    EXPECT_EQ(bookRow(book.id).outlineRule, QStringLiteral("^never$"));
}

// Opens the dialog with a rule text that the table does not contain.
TEST_F(RulePanelsTest, ABookWithoutAStoredRuleOpensWithNothingSelected)
{
    const BookEntry book = openBook();
    TxtRuleSelectDialog dialog(book.id, QStringLiteral("not stored"), {});
    EXPECT_TRUE(dialog.rules().isEmpty());
    auto row = TxtChapterRuleTableCompanion::insert(QStringLiteral("^第"));
    ServiceLocator::instance().get<TxtChapterRuleDao>().saveTxtRule(row);
    // The open dialog has to notice the rule saved behind its back; the test does not reload it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.rules().size() == 1; }, 3000));
    // A newly listed rule is not chosen on its own, so Apply stays off and the prompt remains.
    EXPECT_FALSE(dialog.selected());
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
    EXPECT_EQ(dialog.panelMessage()->text(), QStringLiteral("Please select a rule to preview chapters"));
}

// Turns a flat list with parent indexes into a tree: c1 and c2 go under c0, and c3 stays at the
// top, so four chapters give two nodes.
TEST(ChapterTree, ChaptersNestUnderTheirParents)
{
    QList<Chapter> chapters(4);
    for (int i = 0; i < 4; ++i) {
        chapters[i].title = QStringLiteral("c%1").arg(i);
        chapters[i].sectionIndex = i;
    }
    chapters[1].parentIndex = 0;
    chapters[2].parentIndex = 0;
    chapters[3].parentIndex = 9; // missing parent: top level
    const QList<TreeNode> nodes = chapterTreeNodes(chapters);
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].children.size(), 2);
    EXPECT_EQ(nodes[0].children[1].title, QStringLiteral("c2"));
    // The node's value leads back to the chapter. Here 3 is both its place in the list and its
    // section index.
    EXPECT_EQ(nodes[1].value.toInt(), 3);
}

} // namespace
