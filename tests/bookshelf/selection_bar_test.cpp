/*
 * Drives the selection bar of a real bookshelf page over a test database. The selection is set on
 * the page, and the bar turns it into a title and a menu that is built anew for each check. A
 * search narrows the shown books, and the test then checks that the title and Select All go by
 * what is shown. Writes made from the menu are awaited in the page's own book list, so the way
 * back through the shelf query is covered too.
 */
#include "bookshelf/shelf_test_support.h"

#include "book/import/import_queue.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/page/bookshelf/ui/shelf_selection_bar.h"

#include <QMenu>
#include <QToolButton>

namespace {

// Supplies the queue that the page's constructor asks for. The book handler never calls back, so a
// book import would stay pending, while fonts and images report failure at once.
std::unique_ptr<ImportQueue> idleQueue()
{
    ImportQueueHandlers handlers;
    handlers.importBook = [](const QString &, const std::optional<QString> &, std::function<void(ImportResult)>) {};
    handlers.importFont = [](const QString &, std::function<void(bool)> done) { done(false); };
    handlers.importImage = [](const QString &, std::function<void(QString)> done) { done(QString()); };
    return std::make_unique<ImportQueue>(std::move(handlers));
}

class SelectionBarTest : public ShelfDbTest {
protected:
    void SetUp() override
    {
        ShelfDbTest::SetUp();
        setChineseInterface(false);
    }
    // The search text is shared outside the fixture, so a filter left in it would hide books from
    // the next test.
    void TearDown() override
    {
        shelfSearchText().setValue(std::nullopt);
        ShelfDbTest::TearDown();
    }
    // Entry label -> enabled, in menu order (separators left out).
    static QList<std::pair<QString, bool>> entries(QMenu *menu)
    {
        QList<std::pair<QString, bool>> out;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                out.append({ a->text(), a->isEnabled() });
        // Takes over the menu and frees it, so a caller can pass buildMenu() directly but must not
        // use the menu afterwards.
        delete menu;
        return out;
    }
    // Unlike entries(), this leaves the menu to the caller. The returned action belongs to the
    // menu and dies with it; an unknown label gives nullptr.
    static QAction *action(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};

} // namespace

TEST_F(SelectionBarTest, EntriesFollowTheShownSelection)
{
    const QString pub = addBook({ .title = "Public one" });
    const QString priv = addBook({ .title = "Private one", .isPrivate = true });
    const QString other = addBook({ .title = "Other" });
    auto queue = idleQueue();
    ShelfChain chain(books());
    BookshelfPage page(chain, *queue);
    page.resize(1000, 700);
    page.show();
    page.setSelectionMode(true);
    auto *bar = page.findChild<ShelfSelectionBar *>();
    ASSERT_NE(bar, nullptr);

    using Entries = QList<std::pair<QString, bool>>;
    EXPECT_FALSE(bar->deleteButton()->isEnabled());
    EXPECT_EQ(entries(bar->buildMenu()),
              (Entries { { "Tag", false }, { "Remove Selected", false }, { "Select All", true }, { "Deselect All", false } }))
        << "nothing selected: only Select All";

    // With only a private book selected, the menu offers Set as Public alone; the mixed selection
    // below gets both directions.
    page.setSelectedIds({ priv });
    EXPECT_EQ(bar->titleText(), QStringLiteral("1 Selected"));
    EXPECT_EQ(entries(bar->buildMenu()), (Entries { { "Tag", true }, { "Set as Public", true }, { "Remove Selected", true },
                                                     { "Select All", true }, { "Deselect All", true } }));
    page.setSelectedIds({ priv, pub });
    const Entries mixed = entries(bar->buildMenu());
    EXPECT_EQ(mixed[1].first, QStringLiteral("Set as Private"));
    EXPECT_EQ(mixed[2].first, QStringLiteral("Set as Public"));

    // After a search the selection counts only the shown books; Select All takes those.
    page.setSelectedIds({ priv, pub, other });
    // "one" matches "Public one" and "Private one" but not "Other", so two of the three selected
    // books remain in the title's count.
    shelfSearchText().setValue(QStringLiteral("one"));
    ASSERT_TRUE(waitUntil([&] { return page.shownBooks().size() == 2; }));
    EXPECT_EQ(bar->titleText(), QStringLiteral("2 Selected"));
    // One hidden and one shown book are selected. Select All must stay enabled because the private
    // book is still missing, and triggering it has to drop the hidden one.
    page.setSelectedIds({ other, pub });
    QMenu *menu = bar->buildMenu();
    QAction *all = action(menu, QStringLiteral("Select All"));
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->isEnabled());
    all->trigger();
    delete menu;
    QStringList selected = page.selectedIds();
    // Both lists are sorted because only the set of ids matters here, not the order in which
    // Select All gathers them.
    selected.sort();
    QStringList expected { pub, priv };
    expected.sort();
    EXPECT_EQ(selected, expected);

    // Set as Private writes the shown selection.
    menu = bar->buildMenu();
    action(menu, QStringLiteral("Set as Private"))->trigger();
    delete menu;
    // The change reaches the page only when the shelf query has run again, so the test polls the
    // shown books instead of reading them once.
    ASSERT_TRUE(waitUntil([&] {
        for (const BookDetail &d : page.shownBooks())
            if (d.book.id == pub)
                return d.book.isPrivate;
        return false;
    }));

    bar->closeButton()->click();
    EXPECT_FALSE(page.selectionMode());
    EXPECT_TRUE(page.selectedIds().isEmpty());
}
