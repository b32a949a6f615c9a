/*
 * Drives the tag management page, the tag edit dialog and the sidebar's tag item and header, then
 * checks the outcome in the database as well as in the widgets. The fixture adds a host widget for
 * toasts to the shelf database of its base class. Tests seed tags and books first, build the page
 * or dialog on top of them, and act through its methods or button clicks. Reordering and deleting
 * on the management page are awaited with waitUntil, while the dialog and the sidebar item are
 * checked right after the call.
 */
#include "bookshelf/shelf_test_support.h"

#include "app/router/app_router.h"
#include "app/ui/home_sidebar.h"
#include "data/database/change_logs.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/tag_order.h"
#include "view/page/bookshelf/ui/tag_views.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/toast.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

namespace {

class TagViewsTest : public ShelfDbTest {
protected:
    void SetUp() override
    {
        ShelfDbTest::SetUp();
        // The tests compare labels such as "Edit Tag" and "Delete" literally, so the interface
        // language has to be fixed before a widget is built.
        setChineseInterface(false);
        host.resize(800, 600);
        setToastHost(&host);
        setToastTheme({ Qt::black, Qt::white, Qt::blue, Qt::gray, true });
    }
    void TearDown() override
    {
        // The host is a member and outlives TearDown, so it is still alive here; clearing it keeps
        // the toast code from holding a pointer to a destroyed widget.
        setToastHost(nullptr);
        ShelfDbTest::TearDown();
    }
    // Builds a new ShelfChain on each call, so no state from a chain made before an edit is
    // reused. The visible state must be ready as soon as the chain is built, because it is
    // dereferenced at once.
    QList<BookTag> customTags()
    {
        ShelfChain chain(books());
        return sortedCustomTags(*chain.visible().state());
    }
    // Counts the rows returned, so callers select ids; a COUNT(*) query would give one row
    // whatever the number.
    qint64 count(const QString &sql, const sql::Values &args = {}) { return db().select(sql, args).size(); }
    // With no toast on screen this gives an empty string, so a comparison fails cleanly instead of
    // calling back() on an empty list.
    QString lastToast() const
    {
        const auto shown = ToastWidget::shown();
        return shown.isEmpty() ? QString() : shown.back()->message();
    }

    QWidget host;
};

} // namespace

TEST_F(TagViewsTest, ReorderTable)
{
    QList<BookTag> tags;
    for (const char *id : { "a", "b", "c" }) {
        BookTag t;
        t.id = QString::fromLatin1(id);
        tags << t;
    }
    struct Case {
        // Both positions count the built-in rows (kinds) above the custom tags, and to is the row
        // before which the tag is dropped. In { 2, 3, 2 }, row 2 is tag a at index 0 and row 3 is
        // index 1, directly behind a itself, so nothing moves.
        int from, to, kinds;
        QString order;
    };
    const QList<Case> cases {
        { 2, 0, 0, "cab" }, // the third to the top
        { 0, 3, 0, "bca" }, // the first to the end (drop index past the last row)
        { 4, 0, 2, "cab" }, // with two built-in rows above: a drop among them puts it first
        { 2, 3, 2, "abc" }, // dropped where it was
    };
    for (const Case &c : cases) {
        const QList<BookTag> out = reorderedTags(tags, c.from, c.to, c.kinds);
        QString order;
        for (int i = 0; i < out.size(); ++i) {
            // Joining the ids also reveals a lost or doubled tag, as the string would no longer
            // have three letters.
            order += out[i].id;
            EXPECT_EQ(out[i].sortIndex, i);
        }
        EXPECT_EQ(order, c.order) << c.from << "->" << c.to;
    }
    EXPECT_EQ(tagSelectionTitle(3), QStringLiteral("已选 3 个"));
}

TEST_F(TagViewsTest, ManagerDragsSelectsAndDeletes)
{
    const QString a = addTag(QStringLiteral("A"), false, 0);
    const QString b = addTag(QStringLiteral("B"), false, 1);
    const QString c = addTag(QStringLiteral("C"), false, 2);
    // The book carries both tags that are deleted later, so two relation rows have to go while the
    // book itself stays.
    const QString book = addBook({ .title = "Tagged" });
    books().addBooksToTag({ book }, a);
    books().addBooksToTag({ book }, b);
    ShelfChain chain(books());
    TagManagerPage::Options o;
    o.title = QStringLiteral("Tag Management");
    TagManagerPage page(o, chain);
    ASSERT_EQ(page.order().size(), 3);
    EXPECT_EQ(page.list()->count(), 3) << "Tag Management lists no built-in rows";

    page.reorder(2, 0);
    ASSERT_TRUE(waitUntil([&] { return page.order().value(0).id == c; }));
    // Moving one tag renumbers the others too: c takes 0, which pushes a to 1 and b to 2.
    for (const auto &[id, index] : { std::pair { c, 0 }, std::pair { a, 1 }, std::pair { b, 2 } }) {
        const auto rows = db().select(QStringLiteral("SELECT sort_index FROM book_tag WHERE id = ?"), { id });
        EXPECT_EQ(sql::valueText(rows.row(0).at(0)), QString::number(index)) << id.toStdString();
    }

    page.setSelecting(true);
    EXPECT_EQ(page.titleText(), QStringLiteral("已选 0 个"));
    // After the drag the rows are c, a, b, so rows 1 and 2 are the tags to delete. A press
    // toggles: row 0 is selected here and released again below, which leaves c out of the
    // deletion.
    page.pressRow(1);
    page.pressRow(2);
    page.pressRow(0);
    EXPECT_EQ(page.titleText(), QStringLiteral("已选 3 个")) << "the same text in English";
    page.pressRow(0);
    page.deleteSelected(); // a and b
    ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("SELECT id FROM book_tag WHERE id IN (?, ?)"), { a, b }) == 0; }));
    EXPECT_EQ(count(QStringLiteral("SELECT id FROM book_tag_relation WHERE book_id = ?"), { book }), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT id FROM book WHERE id = ?"), { book }), 1) << "books stay";
    for (const QString &id : { a, b }) {
        // A deleted tag enters the deletion log and leaves the created ids, so the same id is not
        // listed as both new and deleted.
        EXPECT_TRUE(deletionLog().contains(id));
        EXPECT_FALSE(createdIds().contains(id));
    }
    EXPECT_FALSE(page.selecting());
}

TEST_F(TagViewsTest, EditDialogCreatesAndSavesTrimmedNames)
{
    TagEditDialog create(std::nullopt, false);
    EXPECT_EQ(create.deleteButton(), nullptr);
    // QLineEdit emits textChanged only when the text differs, so clearing a field that is already
    // empty would not trigger the check. Typing "x" first makes the clear a real change.
    create.nameField()->setText(QStringLiteral("x"));
    create.nameField()->clear();
    EXPECT_FALSE(create.confirmButton()->isEnabled());
    // The dialog is never shown, so isVisible() would be false in any case; isHidden() tells
    // whether the label itself was hidden.
    EXPECT_FALSE(create.errorLabel()->isHidden());
    create.nameField()->setText(QStringLiteral("  Poems  "));
    EXPECT_TRUE(create.confirmButton()->isEnabled());
    create.submit();
    QList<BookTag> tags = customTags();
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags[0].name, QStringLiteral("Poems"));
    EXPECT_EQ(tags[0].icon, QStringLiteral("tags"));
    // A new tag has no sort index yet; it is left unset rather than given the next number.
    EXPECT_FALSE(tags[0].sortIndex);

    TagEditDialog edit(tags[0], true);
    ASSERT_NE(edit.deleteButton(), nullptr);
    edit.nameField()->setText(QStringLiteral("Verse"));
    edit.privateSwitch()->setChecked(true);
    edit.setIconName(QStringLiteral("no_such_icon"));
    edit.submit();
    // Selecting by the id of the first save proves that the edit changed that row instead of
    // adding another.
    const auto rows = db().select(QStringLiteral("SELECT name, private, icon FROM book_tag WHERE id = ?"), { tags[0].id });
    EXPECT_EQ(sql::valueText(rows.row(0).at(0)), QStringLiteral("Verse"));
    EXPECT_EQ(sql::valueText(rows.row(0).at(1)), QStringLiteral("1"));
    EXPECT_EQ(sql::valueText(rows.row(0).at(2)), QStringLiteral("no_such_icon")) << "an unmatched name is kept";
}

TEST_F(TagViewsTest, SidebarDeleteToastsTheName)
{
    const QString id = addTag(QStringLiteral("Old shelf"));
    BookTag tag = customTags().value(0);
    // value(0) gives a default tag when the list is empty, so comparing ids also stops the test if
    // the tag was not found.
    ASSERT_EQ(tag.id, id);
    SidebarTagItem item(tag, false, {});
    QMenu *menu = item.buildMenu();
    QStringList labels;
    for (QAction *a : menu->actions())
        labels << a->text();
    // The caller owns the built menu; the label texts are copied out before it is deleted.
    delete menu;
    EXPECT_EQ(labels, (QStringList { "Edit Tag", "Delete" }));
    // Finds a button by its visible text and gives nullptr if there is none, hence the assertion
    // before each click.
    auto button = [](QWidget *dialog, const QString &text) -> QPushButton * {
        for (QPushButton *p : dialog->findChildren<QPushButton *>())
            if (p->text() == text)
                return p;
        return nullptr;
    };
    // Cancel closes the confirmation and keeps the tag.
    QWidget window;
    window.resize(800, 600);
    window.show();
    QWidget *asked = item.deleteConfirmation();
    showAppDialog(&window, asked);
    ASSERT_TRUE(button(asked, QStringLiteral("Cancel")));
    button(asked, QStringLiteral("Cancel"))->click();
    EXPECT_TRUE(DialogOverlay::openOn(&window).isEmpty());
    EXPECT_EQ(count(QStringLiteral("SELECT id FROM book_tag WHERE id = ?"), { id }), 1);

    // This second dialog is never placed in an overlay, so its button is clicked directly and the
    // test deletes it at the end.
    QWidget *confirm = item.deleteConfirmation();
    bool askedRight = false;
    for (QLabel *l : confirm->findChildren<QLabel *>())
        askedRight = askedRight || l->text() == QStringLiteral("Are you sure you want to delete Old shelf?");
    EXPECT_TRUE(askedRight);
    ASSERT_TRUE(button(confirm, QStringLiteral("Delete")));
    button(confirm, QStringLiteral("Delete"))->click();
    EXPECT_EQ(lastToast(), QStringLiteral("Old shelf has been deleted"));
    EXPECT_EQ(count(QStringLiteral("SELECT id FROM book_tag WHERE id = ?"), { id }), 0);
    delete confirm;
}

TEST_F(TagViewsTest, TheSidebarHeaderNamesTheProductInBoldItalicLetters)
{
    // Only letters are mapped, F to U+1D46D for example; the space and the digit stay as they are,
    // since Unicode has no bold italic digits. The code points lie above U+FFFF, so each takes two
    // QChars.
    EXPECT_EQ(mathBoldItalic(QStringLiteral("Folimo 2")),
              QString::fromUcs4(U"\U0001D46D\U0001D490\U0001D48D\U0001D48A\U0001D48E\U0001D490 2"));
    AppRouter router;
    HomeSidebar sidebar(router, nullptr);
    auto *name = sidebar.findChild<ElidedLabel *>(QStringLiteral("SidebarProductName"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), mathBoldItalic(QStringLiteral("Folimo")));
    EXPECT_TRUE(name->font().bold());
    EXPECT_EQ(name->font().pixelSize(), 24);
    // Thirty pixels cannot hold six letters at a pixel size of 24, so the shown text has to be
    // shortened.
    name->resize(30, name->height());
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << "one line, cut with an ellipsis";
}
