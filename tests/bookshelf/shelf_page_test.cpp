/*
 * Drives the real bookshelf page, import queue and drop zone against a test database, from adding
 * books to opening, selecting and unlocking them. In the page tests a queue and a ShelfChain are
 * made first and a BookshelfPage is built on both; the tests then act through settings, widget
 * events or the page's handlers and read back the shown books, footer and labels. File dialogs and
 * reader navigation are global hooks that the fixture resets around each test. Imports finish
 * later, so tests wait until the queue has settled before they look at results. Folder scanning
 * and the decision how to open a book are checked without a page.
 */
#include "bookshelf/shelf_test_support.h"

#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "book/import/folder_scan.h"
#include "book/import/import_queue.h"
#include "book/import/ui/import_widgets.h"
#include "book/store/book_store.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/open_book.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "view/page/bookshelf/shelf_model.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/page/bookshelf/ui/shelf_books_view.h"
#include "settings/private_books.h"
#include "settings/ui/lock_password_dialog.h"
#include "settings/ui/pull_to_unlock_view.h"
#include "view/widgets/app_dialog.h"

#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QFrame>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QTimer>
#include <QScrollBar>
#include <QTest>

namespace {

// A queue that imports into this test's database.
std::unique_ptr<ImportQueue> testQueue()
{
    ImportQueueHandlers handlers;
    // The library is looked up for each import, not when the queue is built, so an import works
    // with whatever the service locator holds at that moment.
    handlers.importBook = [](const QString &path, const std::optional<QString> &tagId, std::function<void(ImportResult)> done) {
        auto library = DatabaseImportLibrary::fromServiceLocator();
        importBookFile(path, tagId, library, qApp, std::move(done));
    };
    // Fonts and images are answered at once with a failure and an empty string. Every handler has
    // to call done, as that is how the queue learns of the outcome.
    handlers.importFont = [](const QString &, std::function<void(bool)> done) { done(false); };
    handlers.importImage = [](const QString &, std::function<void(QString)> done) { done(QString()); };
    return std::make_unique<ImportQueue>(std::move(handlers));
}

// True once nothing runs and no item is waiting or importing; failed items count as settled too.
// An empty queue is also settled, so a test whose files may not have been queued yet must check
// for items as well.
bool queueSettled(const ImportQueue &queue)
{
    if (queue.running())
        return false;
    for (const ImportItemPtr &item : queue.items()) {
        if (item->status == ImportItemStatus::waiting || item->status == ImportItemStatus::importing)
            return false;
    }
    return true;
}

QString copyTo(const QString &dir, const QString &source, const QString &name)
{
    const QString target = QDir(dir).filePath(name);
    // QFile::copy refuses to overwrite, so an older file of that name has to go first.
    QFile::remove(target);
    // A failed copy marks the test as failed but does not stop it; the target path is returned
    // either way.
    EXPECT_TRUE(QFile::copy(source, target)) << source.toStdString();
    return target;
}

// Adds to the database fixture what the page needs: English texts, the saved import dialogs and an
// empty reader navigation. Tests may replace the global hooks with lambdas that refer to their own
// locals, because TearDown puts the hooks back once the test body has ended.
class ShelfPageTest : public ShelfDbTest {
protected:
    void SetUp() override
    {
        ShelfDbTest::SetUp();
        setChineseInterface(false);
        m_saved = importDialogs();
        readerNavigation() = ReaderNavigation {};
    }
    void TearDown() override
    {
        importDialogs() = m_saved;
        readerNavigation() = ReaderNavigation {};
        ShelfDbTest::TearDown();
    }
    // Real books: the EPUB and TXT fixtures and the MOBI written by our writer.
    QStringList realBooks()
    {
        // The second name mixes Chinese characters with a space, so every test that uses these
        // books also covers such paths.
        const QString dir = testenv::makeTempDir(QStringLiteral("books"));
        return { copyTo(dir, testenv::fixture(QStringLiteral("epub/pandoc-book.epub")), QStringLiteral("pandoc-book.epub")),
                 copyTo(dir, testenv::fixture(QStringLiteral("layout/english.txt")), QStringLiteral("远行 路.txt")),
                 copyTo(dir, testenv::fixture(QStringLiteral("bookshelf/harbour.mobi")), QStringLiteral("harbour.mobi")) };
    }
    ImportDialogs m_saved;
};

} // namespace

TEST_F(ShelfPageTest, FooterCountsShownBooksAndFiltersApply)
{
    addBook({ .title = "Alpha", .author = QStringLiteral("Ann"), .type = QStringLiteral("epub") });
    addBook({ .title = "Beta", .author = QStringLiteral("Bo"), .type = QStringLiteral("txt") });
    addBook({ .title = "Gamma", .author = QStringLiteral("Ann"), .type = QStringLiteral("epub"), .finished = true });
    auto queue = testQueue();
    ShelfChain chain(books());
    BookshelfPage page(chain, *queue);
    page.resize(1000, 700);
    page.show();
    EXPECT_EQ(page.footerText(), QStringLiteral("3 Books"));
    EXPECT_EQ(page.model()->rowCount(), 3);

    // The filters stack up from here. Type epub leaves Alpha and Gamma, author Ann keeps the same
    // two, and read_finished then leaves Gamma, the only one with a finish time.
    writeSetting(bookshelfFilterTypeSetting(), std::optional<QString>(QStringLiteral("epub")));
    EXPECT_EQ(page.footerText(), QStringLiteral("2 Books"));
    writeSetting(bookshelfFilterAuthorSetting(), std::optional<QString>(QStringLiteral("Ann")));
    writeSetting(bookshelfTagCodeSetting(), QStringLiteral("read_finished"));
    EXPECT_EQ(titlesOf(page.shownBooks()), QStringList { "Gamma" });

    // The header field searches on every change.
    writeSetting(bookshelfTagCodeSetting(), QStringLiteral("all"));
    writeSetting(bookshelfFilterTypeSetting(), std::optional<QString>(QStringLiteral("all")));
    writeSetting(bookshelfFilterAuthorSetting(), std::optional<QString>(QStringLiteral("all")));
    // Matching ignores case: "ET" is found inside Beta and in neither of the other titles or
    // authors.
    page.headerSearch()->setText(QStringLiteral("ET"));
    EXPECT_EQ(titlesOf(page.shownBooks()), QStringList { "Beta" });
    EXPECT_EQ(page.footerText(), QStringLiteral("1 Books"));
    // The search has to be gone before the next check, or an empty list could come from the query
    // instead of the tag.
    page.headerSearch()->clear();

    // A tag that names no book shows its empty state and no footer.
    writeSetting(bookshelfTagCodeSetting(), QStringLiteral("to_be_read"));
    EXPECT_TRUE(page.shownBooks().isEmpty());
    EXPECT_EQ(page.selectedTag().id, QStringLiteral("to_be_read"));
}

TEST_F(ShelfPageTest, SelectionFollowsLongPressAndLeavesWithTheTag)
{
    const QString a = addBook({ .title = "One" });
    addBook({ .title = "Two" });
    auto queue = testQueue();
    ShelfChain chain(books());
    BookshelfPage page(chain, *queue);
    page.resize(1000, 700);
    page.show();
    ASSERT_FALSE(page.isNarrow());
    // A row number from the model is used as an index into shownBooks(), which works because both
    // keep the same order.
    const BookDetail one = page.shownBooks()[page.model()->rowOf(a)];
    // The long press both enters selection mode and selects the pressed book. The handler is
    // called directly, without mouse events.
    page.onShelfBookLongPress(one, QPoint());
    EXPECT_TRUE(page.selectionMode());
    EXPECT_EQ(page.selectedIds(), QStringList { a });
    page.onShelfBookTap(one);
    EXPECT_TRUE(page.selectedIds().isEmpty()) << "a tap toggles while selecting";
    page.onShelfBookTap(one);
    // A book that leaves the shown list is no longer acted on.
    shelfSearchText().setValue(QStringLiteral("two"));
    // Hiding a book does not deselect it: selectedIds() still holds it while actionableSelection()
    // leaves it out. Once the search is cleared the book can be acted on again.
    EXPECT_EQ(page.selectedIds(), QStringList { a });
    EXPECT_TRUE(page.actionableSelection().isEmpty());
    shelfSearchText().setValue(std::nullopt);
    EXPECT_EQ(page.actionableSelection(), QStringList { a });
    // "One" has no tags and would still be shown under no_tag, so it is the change of tag that
    // ends the mode, not the book leaving the list.
    writeSetting(bookshelfTagCodeSetting(), QStringLiteral("no_tag"));
    EXPECT_FALSE(page.selectionMode()) << "another tag leaves selection mode";
}

TEST_F(ShelfPageTest, SelectionTitleFollowsTheInterfaceLanguage)
{
    const QString a = addBook({ .title = "One" });
    auto queue = testQueue();
    ShelfChain chain(books());
    BookshelfPage page(chain, *queue);
    page.resize(1000, 700);
    page.show();
    // Gathers the text of every label on the page, so the check does not depend on which label
    // holds the title.
    const auto labelTexts = [&] {
        QStringList texts;
        for (const QLabel *label : page.findChildren<QLabel *>())
            texts << label->text();
        return texts;
    };
    const BookDetail one = page.shownBooks()[page.model()->rowOf(a)];
    page.onShelfBookLongPress(one, QPoint());
    for (const auto &[locale, expected] : { std::pair { "en", "1 Selected" }, std::pair { "zh_CN", "1 选中" } }) {
        LocaleSettings::instance().setLocaleByName(QString::fromUtf8(locale));
        page.onShelfBookTap(one); // off and on again: the title is made anew
        page.onShelfBookTap(one);
        EXPECT_TRUE(labelTexts().contains(QString::fromUtf8(expected))) << locale;
    }
    // The locale lives in a shared instance that outlives the page, so the test states which one
    // it leaves behind.
    LocaleSettings::instance().setLocaleByName(QStringLiteral("zh_CN"));
}

TEST_F(ShelfPageTest, NarrowWindowMovesSearchIntoTheBody)
{
    auto queue = testQueue();
    ShelfChain chain(books());
    BookshelfPage page(chain, *queue);
    page.resize(1000, 700);
    page.show();
    page.headerSearch()->setText(QStringLiteral("needle"));
    // One pixel below the limit: 599 is narrow, and 600 further down is wide again. The text typed
    // in the header must carry over to the body field when the two swap.
    page.resize(599, 700);
    EXPECT_TRUE(page.isNarrow());
    EXPECT_FALSE(page.headerSearch()->isVisible());
    EXPECT_TRUE(page.bodySearch()->isVisible());
    EXPECT_EQ(page.bodySearch()->text(), QStringLiteral("needle"));
    page.resize(600, 700);
    EXPECT_FALSE(page.isNarrow()) << "600 wide is wide";
    // The search text is shared state that does not belong to the page, so it is cleared here and
    // not left for whoever reads it next.
    shelfSearchText().setValue(std::nullopt);
}

TEST_F(ShelfPageTest, NarrowTagButtonShowsAnAmpersandInTheTagName)
{
    const QString tag = addTag(QStringLiteral("R&D"));
    writeSetting(bookshelfTagCodeSetting(), tag);
    auto queue = testQueue();
    ShelfChain chain(books());
    BookshelfPage page(chain, *queue);
    page.resize(500, 700);
    page.show();
    // The rest of the test is about this tag's name, so it goes on only once the page has really
    // resolved the stored id to the tag.
    ASSERT_TRUE(waitUntil([&] { return page.selectedTag().id == tag; }));
    QToolButton *button = nullptr;
    // The button is recognised by being visible and ending in the arrow that follows the tag name.
    for (QToolButton *b : page.findChildren<QToolButton *>())
        if (b->isVisible() && b->text().endsWith(QStringLiteral(" ▾")))
            button = b;
    ASSERT_NE(button, nullptr);
    // A name is no mnemonic: the "&" is shown, and no Alt shortcut comes of it.
    EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
    // Qt draws a doubled ampersand as a single one, so "R&&D" in the property reads R&D on screen.
    // A single one would be swallowed and make D a shortcut.
    EXPECT_EQ(button->text(), QStringLiteral("R&&D ▾"));
}

TEST_F(ShelfPageTest, AddMenuFileDialogImportsRealBooks)
{
    const QStringList files = realBooks();
    // Stands in for the system dialog, so triggering the menu action goes straight on to the queue
    // with these files.
    importDialogs().pickBookFiles = [&](QWidget *) { return files; };
    auto queue = testQueue();
    ShelfChain chain(books());
    BookshelfPage page(chain, *queue);
    page.resize(1000, 700);
    page.show();
    // The test owns the menu. Declared after the page, it is destroyed first.
    std::unique_ptr<QMenu> menu(page.buildAddMenu());
    QAction *import = menu->findChild<QAction *>(QStringLiteral("importFromDevice"));
    ASSERT_TRUE(import);
    import->trigger();
    // Imports run on after the trigger returns, so the page is checked only when the queue has
    // settled, with up to a minute allowed.
    ASSERT_TRUE(waitUntil([&] { return queueSettled(*queue); }, 60000));
    for (const ImportItemPtr &item : queue->items())
        EXPECT_EQ(item->status, ImportItemStatus::success) << item->path.toStdString() << " " << item->message.value_or("").toStdString();
    ASSERT_EQ(page.shownBooks().size(), 3);
    QStringList types;
    for (const BookDetail &d : page.shownBooks())
        types << d.book.type.value_or(QString());
    // Sorted because the question is which formats arrived, not in which order the shelf lists
    // them.
    types.sort();
    EXPECT_EQ(types, (QStringList { "epub", "mobi", "txt" }));
    EXPECT_EQ(page.footerText(), QStringLiteral("3 Books"));
    EXPECT_TRUE(titlesOf(page.shownBooks()).contains(QStringLiteral("The Harbour Stories")));
    EXPECT_TRUE(titlesOf(page.shownBooks()).contains(QStringLiteral("远行 路"))) << "a file name with Chinese and a space";

    // Scan Folder takes the books below the chosen folder.
    const QString folder = testenv::makeTempDir(QStringLiteral("scanme"));
    // The book goes one level down, so it is found only if the scan descends into subfolders.
    QDir(folder).mkpath(QStringLiteral("deep"));
    copyTo(folder + QStringLiteral("/deep"), testenv::fixture(QStringLiteral("layout/chinese.txt")), QStringLiteral("scanned.txt"));
    importDialogs().pickFolder = [&](QWidget *) { return folder; };
    QAction *scan = menu->findChild<QAction *>(QStringLiteral("scanFolder"));
    ASSERT_TRUE(scan);
    scan->trigger();
    // Both conditions are needed. The queue is still settled from the first import until the scan
    // adds something, so the count of 4 proves that the new book arrived.
    ASSERT_TRUE(waitUntil([&] { return page.shownBooks().size() == 4 && queueSettled(*queue); }, 60000));

    // A cancelled dialog queues nothing.
    importDialogs().pickBookFiles = [](QWidget *) { return QStringList(); };
    // Finished items stay in the queue's list, so the size is compared with the earlier one, not
    // with zero.
    const qsizetype before = queue->items().size();
    pickAndImportBooks(&page, std::nullopt, *queue);
    EXPECT_EQ(queue->items().size(), before);
}

TEST_F(ShelfPageTest, DroppedFilesLandOnTheShelfUnderTheShownTag)
{
    const QString tag = addTag(QStringLiteral("Dropped"));
    writeSetting(bookshelfTagCodeSetting(), tag);
    const QStringList files = realBooks();
    auto queue = testQueue();
    ShelfChain chain(books());
    auto *page = new BookshelfPage(chain, *queue);
    ImportDropZone zone(page, *queue);
    zone.resize(1000, 700);
    zone.show();
    // The overlay is made at the first drag: a window never dragged over never builds it.
    EXPECT_EQ(zone.findChild<QFrame *>(QStringLiteral("importDropOverlay")), nullptr);

    // Drag events only point to the mime data and do not own it, so it has to outlive every event
    // sent below.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &f : files)
        urls << QUrl::fromLocalFile(f);
    urls << QUrl::fromLocalFile(testenv::makeTempDir(QStringLiteral("folder"))); // a folder is left out
    mime.setUrls(urls);
    const QPointF at(500, 300);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the zone's state can be checked on the next line.
    QApplication::sendEvent(&zone, &enter);
    EXPECT_TRUE(zone.dragging());
    EXPECT_TRUE(zone.overlay()->isVisible());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&zone, &leave);
    EXPECT_FALSE(zone.overlay()->isVisible());
    EXPECT_TRUE(queue->items().isEmpty()) << "leaving queues nothing";

    // The leave ended the first drag, so the zone must be entered again before the drop.
    QApplication::sendEvent(&zone, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &drop);
    EXPECT_FALSE(zone.dragging());
    // Four URLs were dropped, and without the folder three remain.
    ASSERT_EQ(queue->items().size(), 3);
    ASSERT_TRUE(waitUntil([&] { return queueSettled(*queue); }, 60000));
    EXPECT_EQ(page->shownBooks().size(), 3) << "the shelf shows the dropped tag with its new books";
    for (const BookDetail &d : page->shownBooks()) {
        // Exactly one tag: the drop takes the tag that is shown and adds no other.
        ASSERT_EQ(d.tags.size(), 1);
        EXPECT_EQ(d.tags[0].id, tag);
    }
}

TEST_F(ShelfPageTest, BooksDroppedOnNoTagStayWithoutTags)
{
    writeSetting(bookshelfTagCodeSetting(), QStringLiteral("no_tag"));
    const QString dir = testenv::makeTempDir(QStringLiteral("notag"));
    const QString file = copyTo(dir, testenv::fixture(QStringLiteral("layout/english.txt")), QStringLiteral("untagged.txt"));
    auto queue = testQueue();
    ShelfChain chain(books());
    auto *page = new BookshelfPage(chain, *queue);
    ImportDropZone zone(page, *queue);
    zone.resize(1000, 700);
    zone.show();
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(file) });
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &enter);
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &drop);
    // A settled queue alone is not enough, as an empty one counts as settled too; the second
    // condition makes sure the drop really queued the file.
    ASSERT_TRUE(waitUntil([&] { return queueSettled(*queue) && !queue->items().isEmpty(); }, 60000));
    ASSERT_EQ(page->shownBooks().size(), 1) << "the book shows on the No Tag shelf it was dropped on";
    EXPECT_TRUE(page->shownBooks()[0].tags.isEmpty());
    EXPECT_EQ(importTagForShelfTag(QStringLiteral("to_be_read")), QStringLiteral("to_be_read"));
    // No Tag is a view of untagged books, not a tag to link to, so it maps to no import tag. With
    // a link the new book would not appear on the very shelf it was dropped on. to_be_read passes
    // through unchanged.
    EXPECT_EQ(importTagForShelfTag(QStringLiteral("no_tag")), std::nullopt);
}

TEST_F(ShelfPageTest, ImportRecordsCountByStatus)
{
    auto queue = testQueue();
    const QString dir = testenv::makeTempDir(QStringLiteral("rec"));
    const QString good = copyTo(dir, testenv::fixture(QStringLiteral("layout/english.txt")), QStringLiteral("good.txt"));
    QFile bad(QDir(dir).filePath(QStringLiteral("bad.epub")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The extension gets the file accepted into the queue, but the content is no EPUB archive, so
    // the import itself fails. That gives one success and one failure to count.
    bad.write("not a zip");
    bad.close();
    // Made before anything is queued, so the test sees it appear when the queue gets its first
    // items.
    ImportRecordButton button(*queue);
    EXPECT_TRUE(button.isHidden()) << "no button before anything was queued";
    queue->enqueueImports({ good, bad.fileName() });
    EXPECT_FALSE(button.isHidden());
    ASSERT_TRUE(waitUntil([&] { return queueSettled(*queue); }, 60000));
    ImportRecordList list(*queue);
    EXPECT_EQ(list.countsText(), QStringLiteral("1 Success, 1 Failed, 0 Importing, 0 Waiting"));
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_EQ(ImportDropZone::bookLine(), QStringLiteral("Book epub,pdf,txt,mobi,azw3,azw"));
    EXPECT_EQ(ImportDropZone::imageLine(), QStringLiteral("Image jpg, jpeg, png"));
}

TEST_F(ShelfPageTest, ImportRecordRowsNameWholeFilesWrapFailuresAndNameTheShelfBookATxtDuplicates)
{
    auto queue = testQueue();
    const QString dir = testenv::makeTempDir(QStringLiteral("names"));
    const QString txt = copyTo(dir, testenv::fixture(QStringLiteral("layout/english.txt")), QStringLiteral("quickstart.txt"));
    QFile source(txt);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(source.readAll());
    source.close();
    // The same text in UTF-16 under another name: it converts to the shelf book's bytes.
    QFile utf16(QDir(dir).filePath(QStringLiteral("quickstart copy.txt")));
    ASSERT_TRUE(utf16.open(QIODevice::WriteOnly));
    // Writes the UTF-16 little-endian byte order mark and then two bytes per code unit, so ten
    // units give 2 + 20 = 22 bytes. utf16() hands out units in the machine's own byte order, which
    // matches the mark on little-endian machines.
    utf16.write(QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
    utf16.close();
    QFile bad(QDir(dir).filePath(QStringLiteral("quickstart.epub")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a zip");
    bad.close();
    queue->enqueueImports({ txt });
    // The first import must be finished before the copy is queued; only then is there a shelf book
    // for it to be a duplicate of.
    ASSERT_TRUE(waitUntil([&] { return queueSettled(*queue); }, 60000));
    queue->enqueueImports({ bad.fileName(), utf16.fileName() });
    ASSERT_TRUE(waitUntil([&] { return queueSettled(*queue); }, 60000));

    QWidget window;
    // Narrow on purpose, so that long messages have to wrap to stay inside.
    window.resize(380, 500);
    auto *list = new ImportRecordList(*queue, &window);
    list->setGeometry(0, 0, 380, 500);
    window.show();
    QApplication::processEvents();
    ASSERT_EQ(list->rowCount(), 3);
    // Returns null for a missing row or label, so the callers can report it as a failed check
    // instead of crashing.
    auto label = [&](int row, const char *name) -> QLabel * {
        return list->row(row) ? list->row(row)->findChild<QLabel *>(QString::fromLatin1(name)) : nullptr;
    };
    QStringList names;
    for (int i = 0; i < 3; ++i)
        names << (label(i, "importFileName") ? label(i, "importFileName")->text() : QString());
    // Rows keep the order in which files were queued, and each name is shown whole with its
    // extension. The rows below are picked by this order: 1 is the broken EPUB, 2 the duplicate.
    EXPECT_EQ(names, (QStringList { "quickstart.txt", "quickstart.epub", "quickstart copy.txt" }));

    QLabel *failure = label(1, "importMessage");
    ASSERT_TRUE(failure);
    QLabel *duplicate = label(2, "importMessage");
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->text(), QStringLiteral("Book already exists: quickstart")) << "it names the shelf book";
    for (QLabel *message : { failure, duplicate }) {
        EXPECT_TRUE(message->wordWrap());
        // The label's right edge is translated into the list's coordinates, so the comparison
        // holds however deeply the label is nested.
        EXPECT_LE(message->mapTo(list, QPoint(message->width(), 0)).x(), list->width()) << "it wraps inside the sheet";
    }
    for (QScrollBar *bar : list->findChildren<QScrollBar *>())
        if (bar->orientation() == Qt::Horizontal)
            EXPECT_FALSE(bar->isVisible()) << "no sideways scrolling";
}

TEST(FolderScan, BooksAndFontsBelowTheFolder)
{
    const QString root = testenv::makeTempDir(QStringLiteral("scan"));
    QDir dir(root);
    // Makes the parent folders first, as opening a file for writing does not create them. The
    // ASSERT leaves only this lambda, not the whole test.
    auto touch = [&](const QString &rel) {
        dir.mkpath(QFileInfo(dir.filePath(rel)).path());
        QFile f(dir.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    // The names probe the matching: an upper-case extension is accepted, fonts count beside books,
    // and an image is left out. "xazw3" has no dot and is still listed, so the test pins that the
    // ending alone decides.
    touch(QStringLiteral("book.EPUB"));
    touch(QStringLiteral("sub/novel.txt"));
    touch(QStringLiteral("fonts/a.TTF"));
    touch(QStringLiteral("cover.jpg"));
    touch(QStringLiteral("xazw3"));
    const QString outside = testenv::makeTempDir(QStringLiteral("outside"));
    // Both links must stay out of the result: a link to a file that is listed under its own name,
    // and below it a link to a folder outside the root, whose book would otherwise show up as
    // linked/hidden.epub.
    QFile::link(dir.filePath(QStringLiteral("book.EPUB")), dir.filePath(QStringLiteral("link.epub")));
    QFile(outside + QStringLiteral("/hidden.epub")).open(QIODevice::WriteOnly);
    QFile::link(outside, dir.filePath(QStringLiteral("linked")));

    QStringList found;
    for (const QString &path : listSupportedFiles(root))
        found << dir.relativeFilePath(path);
    // Sorted because the order in which a scan meets the files is not part of the check.
    found.sort();
    EXPECT_EQ(found, (QStringList { "book.EPUB", "fonts/a.TTF", "sub/novel.txt", "xazw3" }));
    EXPECT_TRUE(listSupportedFiles(root + QStringLiteral("/nope")).isEmpty());
}

TEST_F(ShelfPageTest, OpeningABook)
{
    const QString local = addBook({ .title = "Local" });
    const QString pdf = addBook({ .title = "Paper", .type = QStringLiteral("pdf") });
    // A book counts as present once its folder exists and is marked complete. The third book gets
    // neither, which sets up the missing-file case further down.
    for (const QString &id : { local, pdf }) {
        BookFolder(id).create();
        markBookComplete(id);
    }
    const QString missing = addBook({ .title = "Missing" });
    QStringList routes;
    QString lastRead;
    // Replaces the real reader: only the route name is recorded, so no reader window opens.
    readerNavigation().navigate = [&](const BookEntry &book, const std::optional<BookNotes> &, bool) {
        routes << readerRouteNameFor(book);
    };
    readerNavigation().setLastReadBook = [&](const QString &id) { lastRead = id; };
    auto queue = testQueue();
    ShelfChain chain(books());
    BookshelfPage page(chain, *queue);
    page.show();
    auto detail = [&](const QString &id) { return page.shownBooks()[page.model()->rowOf(id)]; };

    page.onShelfBookTap(detail(local));
    page.onShelfBookTap(detail(pdf));
    // Opening may finish after the tap returns, so the test waits for both routes before comparing
    // their order.
    ASSERT_TRUE(waitUntil([&] { return routes.size() == 2; }));
    EXPECT_EQ(routes, (QStringList { "ReaderRoute", "PdfReaderRoute" }));
    EXPECT_EQ(lastRead, pdf);

    page.onShelfBookTap(detail(missing));
    // Searched from the window, because the prompt need not be a child of the page itself.
    auto *remove = page.window()->findChild<QPushButton *>(QStringLiteral("removeMissingBookButton"));
    ASSERT_TRUE(remove) << "a local book without its marker offers removal";
    // Still the two routes from before: the missing book was not opened.
    EXPECT_EQ(routes.size(), 2);
    remove->click();
    // A negative row means that the model no longer has the book, so the removal has reached the
    // page and not just the database.
    ASSERT_TRUE(waitUntil([&] { return page.model()->rowOf(missing) < 0; }));
    EXPECT_EQ(page.shownBooks().size(), 2);
}

TEST(OpenBookDecision, MarkerAndSyncDecide)
{
    BookEntry local;
    local.isLocal = true;
    BookEntry remote;
    remote.isLocal = false;
    // The downloaded marker is decisive: with it the reader opens whether or not sync is set up.
    // Without it, configured sync pulls the file. With neither, a local book is reported missing,
    // while a remote one still goes to the reader. The entries are held by reference, so local and
    // remote must outlive the table.
    struct Case {
        const BookEntry &book;
        bool downloaded;
        bool configured;
        OpenBookAction action;
    } cases[] = {
        { local, true, false, OpenBookAction::openReader },
        { local, true, true, OpenBookAction::openReader },
        { local, false, false, OpenBookAction::missingFile },
        { local, false, true, OpenBookAction::pullFromSync },
        { remote, false, false, OpenBookAction::openReader },
        { remote, false, true, OpenBookAction::pullFromSync },
    };
    for (const Case &c : cases)
        EXPECT_EQ(decideOpenBook(c.book, c.downloaded, c.configured), c.action) << c.book.isLocal << c.downloaded << c.configured;
    BookEntry upper;
    upper.type = QStringLiteral("PDF");
    EXPECT_EQ(readerRouteNameFor(upper), QStringLiteral("ReaderRoute")) << "only pdf in lower case";
    // An id made of path steps instead of a plain name must not be reported as a downloaded book.
    upper.id = QStringLiteral("../../x");
    EXPECT_FALSE(isBookDownloaded(upper));
}

// The shelf's scrolling body sits in the pull-down lock, also when the lock hides every book and
// only the empty state is left to pull.
TEST_F(ShelfPageTest, PullingTheShelfDownUnlocksPrivateBooks)
{
    struct Case {
        bool withPublicBook;
        QStringList lockedTitles;
    };
    for (const Case &c : { Case { true, { "Open" } }, Case { false, {} } }) {
        // Each case needs its own empty database, so the base fixture is taken down and set up
        // again inside the loop. Calling the base versions leaves the saved dialogs in m_saved as
        // they are.
        ShelfDbTest::TearDown();
        ShelfDbTest::SetUp();
        ASSERT_TRUE(enablePrivateBookLock(QStringLiteral("pw"), 1000));
        if (c.withPublicBook)
            addBook({ .title = "Open", .createdSecs = 1'700'000'100 });
        addBook({ .title = "Hidden", .isPrivate = true });
        auto queue = testQueue();
        ShelfChain chain(books());
        BookshelfPage page(chain, *queue);
        page.resize(1000, 700);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        EXPECT_EQ(titlesOf(page.shownBooks()), c.lockedTitles);

        PullToUnlockView *lock = nullptr;
        // The page can hold more than one such view, so the visible one is taken: the book list in
        // the first case, the empty state in the second.
        for (PullToUnlockView *view : page.findChildren<PullToUnlockView *>())
            if (view->isVisible())
                lock = view;
        ASSERT_NE(lock, nullptr) << "no pull-down lock around the shown body";
        // A scroll area receives its mouse input on the viewport, so the events are sent there and
        // not to the outer view.
        QWidget *viewport = lock->child()->viewport();
        // Pressed on the first book, then dragged straight down: a pull, not a long press or a tap.
        const QPoint start(60, 40);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
        // Ten small moves from 20 to 200, as a real drag arrives in steps and not as one jump.
        for (int dy = 20; dy <= 200; dy += 20)
            QTest::mouseMove(viewport, start + QPoint(0, dy));
        QTest::qWait(600); // longer than a long press: the pull owns the pointer
        EXPECT_EQ(lock->headerText(), QStringLiteral("Release to Unlock"));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 200));
        // Neither the press nor the long hold may have been taken for a long press on the book,
        // which would have started selection.
        EXPECT_FALSE(page.selectionMode());

        const QList<DialogOverlay *> open = DialogOverlay::openOn(&page);
        ASSERT_FALSE(open.isEmpty()) << "releasing past the trigger asks for the password";
        auto *dialog = qobject_cast<LockPasswordDialog *>(open.last()->view());
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->passwordField(), QStringLiteral("pw"));
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        // The hidden book joins those already shown: two in the first case, one in the second.
        ASSERT_TRUE(waitUntil([&] { return page.shownBooks().size() == c.lockedTitles.size() + 1; }));
        EXPECT_TRUE(titlesOf(page.shownBooks()).contains(QStringLiteral("Hidden")));
    }
}

// The add menu's own file dialog, driven as a user would: the chosen names, Chinese ones with
// spaces among them, reach the queue unchanged.
TEST_F(ShelfPageTest, TheFileDialogHandsOverChineseNames)
{
    const QString dir = testenv::makeTempDir(QStringLiteral("dialog"));
    const QStringList names { QStringLiteral("远行.txt"), QStringLiteral("山 海 经.txt"), QStringLiteral("plain one.txt") };
    QStringList paths;
    for (const QString &name : names) {
        QFile file(QDir(dir).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each file carries its own name in its text, so the contents differ and no import is
        // turned down as a duplicate of another.
        file.write(("A small book called " + name + ".\n").toUtf8());
        paths << file.fileName();
    }
    QString error;
    // Queued before the dialog opens, because pickAndImportBooks returns only after the dialog is
    // closed. The timer fires inside the dialog's own event loop and works it from there.
    QTimer::singleShot(0, [&] {
        QFileDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                dialog = d;
        if (!dialog) {
            // The problem is noted in a variable and asserted after the call, since an ASSERT in
            // here would end only the lambda.
            error = QStringLiteral("no file dialog");
            return;
        }
        dialog->setDirectory(dir);
        // With several files the name field takes each one in quotes, which keeps the spaces
        // inside a name apart from those between names.
        dialog->selectFile(QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(names[0], names[1], names[2]));
        // accept is a protected slot of QFileDialog, so it is invoked by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    auto queue = testQueue();
    pickAndImportBooks(nullptr, std::nullopt, *queue);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QStringList queued;
    for (const ImportItemPtr &item : queue->items())
        queued << item->path;
    queued.sort();
    paths.sort();
    EXPECT_EQ(queued, paths);
    ASSERT_TRUE(waitUntil([&] { return queueSettled(*queue); }, 60000));
    QStringList titles;
    // Read from the store, not from a page, so the titles show what was really saved: each file
    // name without its extension.
    for (const BookDetail &d : books().selectShelfBooks(false, BookSortType::title))
        titles << d.book.title;
    titles.sort();
    EXPECT_EQ(titles, (QStringList { "plain one", "山 海 经", "远行" }));
}

TEST_F(ShelfPageTest, AFailedShelfQueryShowsAnErrorNotAnEmptyShelf)
{
    addBook({ .title = "One" });
    auto queue = testQueue();
    ShelfChain chain(books());
    BookshelfPage page(chain, *queue);
    page.resize(1000, 700);
    page.show();
    EXPECT_EQ(page.footerText(), QStringLiteral("1 Books"));
    const auto labelTexts = [&] {
        QStringList texts;
        for (const QLabel *label : page.findChildren<QLabel *>())
            texts << label->text();
        return texts;
    };
    // The next query fails: the page says so instead of showing the empty-library text.
    db().customStatement(QStringLiteral("ALTER TABLE book RENAME TO book_gone"));
    // Tells listeners that the table changed, which makes the page's query run again, this time
    // against a name that no longer exists.
    db().notifyTablesUpdated({ QStringLiteral("book") });
    EXPECT_TRUE(labelTexts().contains(shelfReadFailedHeading()));
    EXPECT_FALSE(labelTexts().contains(emptyShelfHeading()));

    // After a failed read a new sort reads again.
    db().customStatement(QStringLiteral("ALTER TABLE book_gone RENAME TO book"));
    // Flipping the current value makes sure that the setting really changes. The new sort brings a
    // fresh read, and with the table back under its name it succeeds.
    writeSetting(bookshelfSortDescSetting(), !bookshelfSortDescSetting().state());
    EXPECT_EQ(page.footerText(), QStringLiteral("1 Books"));
    EXPECT_FALSE(labelTexts().contains(shelfReadFailedHeading()));
}
