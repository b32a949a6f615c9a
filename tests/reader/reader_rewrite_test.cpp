/*
 * Checks what the reader shows and stores when the text of an open TXT book is changed, by purify
 * rules, by script conversion or by splitting the book again with another outline rule. The tests
 * import a generated book, open a real reader screen and then compare three things: the text of
 * the current laid-out page, the files stored for the book and its database row. Layout and cache
 * writing finish after the call that started them, so the tests poll the event loop and complete
 * pending cache writes before they read. The fixture replaces the database and the shared reader
 * settings around each test, so no state carries over.
 */
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/other_daos.h"
#include "layout/page/layout_manager.h"
#include "layout/page/layout_page.h"
#include "layout/page/page_data.h"
#include "layout/source/chapter_content_cache.h"
#include "layout/source/stored_files.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/txt_resplit.h"
#include "view/page/reader/ui/purify_rules_page.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/widgets/page_scaffold.h"

#include "reader_fixture.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace readertest;

namespace {

class ReaderRewriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }
    void TearDown() override
    {
        // The pending progress save runs here, while the services are still registered; left
        // waiting, it could fire after the reset or inside the next test.
        readingProgressDebouncer().flush();
        ServiceLocator::instance().reset();
        ReaderConfigStore::instance().resetForTest();
        applyReaderConfig(readerConfigDefaults());
    }

    // Text of the page the reader stands on, or an empty string while there is no current section
    // or its page is not laid out yet. A wait can therefore call this at any moment and simply try
    // again.
    static QString pageText()
    {
        ReaderController &controller = openController();
        const int section = controller.currentSection() ? controller.currentSection()->sectionIndex : -1;
        const PagePtr page = controller.layout()->cachedPage(section, controller.currentPageIndex());
        return page ? pageTextOf(*page) : QString();
    }
    // Polls for up to 10 seconds while the event loop keeps running, which the layout needs to
    // deliver its page. An empty page is passed to the test too, so a condition that only says
    // what must be absent would succeed too early.
    static bool waitForPage(const std::function<bool(const QString &)> &test)
    {
        return QTest::qWaitFor([&] { return test(pageText()); }, 10000);
    }
    // Pending writes are finished first, so an empty result means that the section has no cache
    // file, not that the file is still on its way. The file is named by the plain section number,
    // for example "2".
    static std::optional<QByteArray> cacheBytes(const QString &bookId, int section)
    {
        finishChapterCacheWrites();
        return readStoredBytes(BookCacheFolder(bookId), QString::number(section));
    }
    // Run on a display server with FOLIMO_SHOT_DIR set, the window as the server shows it is
    // saved there as <name>.png (for looking at; nothing checks the pictures).
    static void saveShot(QWidget *window, const QString &name)
    {
        const QString dir = qEnvironmentVariable("FOLIMO_SHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(300);
        QScreen *screen = QGuiApplication::primaryScreen();
        // Without a primary screen the widget renders itself instead of being captured from the
        // display.
        const QPixmap shot = screen ? screen->grabWindow(window->winId()) : window->grab();
        EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    }
    // Saves a rule that belongs to one book straight through the DAO. Nothing here tells the
    // reader about it, so the open page and the rule panel have to notice the change themselves.
    static void addRule(const QString &bookId, const QString &find, const QString &target)
    {
        PurifyRuleTableCompanion row = PurifyRuleTableCompanion::insert(find);
        row.target = std::optional<QString>(target);
        row.bookId = std::optional<QString>(bookId);
        ServiceLocator::instance().get<PurifyRuleDao>().savePurifyRule(row);
    }
};

TEST_F(ReaderRewriteTest, RuleAndScriptChangeThePageButNotTheCache)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("rw.txt"), 3, 6, QStringLiteral("甲")));
    auto screen = openScreen(book);
    ASSERT_TRUE(waitForPage([](const QString &t) { return t.contains(QStringLiteral("春风又绿")); }));
    // Taken before there is any rule or conversion; the last comparison of the test uses these
    // bytes.
    const std::optional<QByteArray> before = cacheBytes(book.id, 0);
    ASSERT_TRUE(before);
    // The rule panel beside the page lists the rules: none yet.
    PurifyRulesPage *panel = openPurifyRulesPanel();
    // The panel can be destroyed while the event loop runs; the guarded pointer then turns null
    // and the wait fails instead of touching a dead widget.
    QPointer<PurifyRulesPage> shown(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown && shown->isVisible(); }, 3000));
    EXPECT_TRUE(panel->list()->showsEmptyState());
    saveShot(screen.get(), QStringLiteral("1-no-rules"));

    addRule(book.id, QStringLiteral("春风"), QStringLiteral("秋雨"));
    // Both halves are needed: the new text proves that the page was laid out again, the missing
    // old text that no occurrence on it was passed over.
    EXPECT_TRUE(waitForPage([](const QString &t) { return t.contains(QStringLiteral("秋雨又绿")) && !t.contains(QStringLiteral("春风")); }))
        << pageText().toStdString();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->list()->rows().size() == 1; }, 3000));
    saveShot(screen.get(), QStringLiteral("2-rule"));
    closeReaderPanel();

    updateReaderConfig([](ReaderConfig c) {
        c.openccType = OpenccType::s2t;
        return c;
    });
    // The rule and the conversion add up: "春风又绿" becomes "秋雨又绿" by the rule and "秋雨又綠" by s2t.
    EXPECT_TRUE(waitForPage([](const QString &t) { return t.contains(QStringLiteral("明月何時照我還")); }))
        << pageText().toStdString();
    EXPECT_TRUE(pageText().contains(QStringLiteral("秋雨又綠")));
    // Equal bytes show that rule and script work on what is read from the cache, so switching them
    // off needs no new parsing of the book.
    EXPECT_EQ(cacheBytes(book.id, 0), before);
    saveShot(screen.get(), QStringLiteral("3-s2t"));
}

TEST_F(ReaderRewriteTest, ResplitRewritesTheStructureAndShowsTheFirstPage)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("rs.txt"), 4, 3, QStringLiteral("乙")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    ASSERT_EQ(controller.bookSections().size(), 4u);
    // Standing on section 2 gets its content generated and cached. That file must exist before the
    // split, or its absence afterwards would prove nothing.
    ASSERT_TRUE(controller.moveToPosition(2, 0, 0, std::nullopt, false).isValid());
    QTest::qWaitFor([&] { return controller.currentSection() && controller.currentSection()->sectionIndex == 2; }, 5000);
    ASSERT_TRUE(cacheBytes(book.id, 2));
    const BookFolder folder(book.id);
    const QByteArray tocBefore = readStoredBytes(folder, QStringLiteral("toc.json")).value_or(QByteArray());
    // A loader of the old sections, as a layout still running when the split is done holds it.
    ASSERT_TRUE(controller.chapterContentCache());
    const ChapterContentCache oldLoader = *controller.chapterContentCache();

    // No line of the book matches: one section, no chapters.
    QFuture<void> done = resplitTxtBook(controller, QStringLiteral("^never a title$"));
    // Checked before the event loop runs again: loading is switched on within the call itself.
    EXPECT_TRUE(controller.loading().value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 20000));
    // The future has finished already; this call rethrows an exception stored in it, so a failed
    // split cannot pass unnoticed.
    done.waitForFinished();
    EXPECT_FALSE(controller.loading().value());
    EXPECT_EQ(controller.bookSections().size(), 1u);
    EXPECT_TRUE(controller.bookChapters().isEmpty());
    // The sections are read back from the stored file, because the list in memory could be right
    // while the file still holds four.
    EXPECT_EQ(readSectionsFile(SectionsFile{ folder }).size(), 1);
    EXPECT_NE(readStoredBytes(folder, QStringLiteral("toc.json")), tocBefore);
    EXPECT_FALSE(cacheBytes(book.id, 2));
    // What it generates after the split is not written: no old chapter comes back as a cache file.
    deleteStoredFile(BookCacheFolder(book.id), QStringLiteral("3"));
    QFuture<ChapterContent> late = oldLoader.loadChapterContent(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return late.isFinished(); }, 20000));
    EXPECT_FALSE(cacheBytes(book.id, 3));
    const BookEntry row = bookRow(book.id);
    EXPECT_EQ(row.outlineRule, QStringLiteral("^never a title$"));
    EXPECT_EQ(row.sectionNum, 1);
    // The reader stood on section 2, which is gone, and has to land on the first page of the only
    // section.
    ASSERT_TRUE(controller.currentSection());
    EXPECT_EQ(controller.currentSection()->sectionIndex, 0);
    EXPECT_EQ(controller.currentPageIndex(), 0);
    EXPECT_TRUE(waitForPage([](const QString &t) { return t.contains(QStringLiteral("第1章")); })) << pageText().toStdString();

    // A rule that does not compile fails and leaves the files as they are.
    const QByteArray sectionsNow = readStoredBytes(folder, QStringLiteral("sections.json")).value_or(QByteArray());
    QFuture<void> bad = resplitTxtBook(controller, QStringLiteral("(unclosed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bad.isFinished(); }, 20000));
    // The failure travels inside the future and is thrown here, not by the call that started the
    // split.
    EXPECT_ANY_THROW(bad.waitForFinished());
    EXPECT_FALSE(controller.loading().value());
    EXPECT_EQ(readStoredBytes(folder, QStringLiteral("sections.json")), sectionsNow);
    EXPECT_EQ(bookRow(book.id).outlineRule, QStringLiteral("^never a title$"));
}

// Between a re-split's new sections taking over and the move into them, the reader still stands
// on an old section: it has no previous section among the new ones, whatever their number.
TEST_F(ReaderRewriteTest, TheOldCurrentSectionHasNoPreviousSectionAmongTheNewOnes)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("prev.txt"), 4, 3, QStringLiteral("丁")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    ASSERT_EQ(controller.bookSections().size(), 4u);
    // The plain sections are copied out because setStructure replaces the list that the controller
    // holds.
    QList<ContentSection> old;
    for (const BookSectionPtr &s : controller.bookSections())
        old << s->section;
    struct Case {
        const char *name;
        int newSections;
    };
    // From section 3, the previous index would be 2. With one new section that index is out of
    // range; with four it exists, so a range check alone would wrongly find a previous section.
    for (const Case &c : { Case{ "fewer sections than the current one's place", 1 }, Case{ "as many sections", 4 } }) {
        SCOPED_TRACE(c.name);
        // Each pass begins on the four sections again, since the pass before left the controller
        // with its new ones.
        controller.setStructure(old, {});
        ASSERT_TRUE(controller.moveToPosition(3, 0, 0, std::nullopt, false).isValid());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return controller.currentSection() && controller.currentSection() == controller.bookSections()[3]; }, 10000));
        // On page 0 the only way back leads through the previous section. It must exist here, so
        // that its absence below is due to the new structure.
        ASSERT_TRUE(controller.previousSection());
        ASSERT_EQ(controller.currentPageIndex(), 0);

        // In the second case the new sections have the same content as the old ones, yet the
        // reader does not stand on them: what counts is the section object, not its number or
        // content.
        controller.setStructure(old.mid(0, c.newSections), {});
        EXPECT_FALSE(controller.standsOnItsSections());
        EXPECT_FALSE(controller.previousSection());
        EXPECT_FALSE(controller.hasPreviousPage());
        EXPECT_FALSE(controller.previousPageData());
        EXPECT_TRUE(controller.pagesToPrepare().isEmpty());
        EXPECT_FALSE(controller.previousPage());
    }
}

// A book whose type is not TXT is refused: the call returns a finished future, leaves loading off
// and touches neither the stored sections nor those in memory.
TEST_F(ReaderRewriteTest, ResplitLeavesOtherBooksAlone)
{
    const BookEntry book = importBook(writeTxtBook(QStringLiteral("ep.txt"), 2, 2, QStringLiteral("丙")));
    auto screen = openScreen(book);
    ReaderController &controller = openController();
    BookDetail detail = controller.bookDetail();
    // Only the detail held by the controller is changed; the imported files are still those of a
    // TXT book, so a split that went ahead would show in them.
    detail.book.type = QStringLiteral("epub");
    controller.setBookDetail(detail);
    const QByteArray sections = readStoredBytes(BookFolder(book.id), QStringLiteral("sections.json")).value_or(QByteArray());
    QFuture<void> done = resplitTxtBook(controller, QStringLiteral("^x$"));
    EXPECT_TRUE(done.isFinished());
    EXPECT_FALSE(controller.loading().value());
    EXPECT_EQ(readStoredBytes(BookFolder(book.id), QStringLiteral("sections.json")), sections);
    EXPECT_EQ(controller.bookSections().size(), 2u);
}

} // namespace
