/*
 * Checks a PDF book from import to closing. Most tests import a fixture, open its database row
 * with openPdfReader, drive the controller directly or through widgets, and read the effect back
 * from the controller, the widgets or the database. The controller comes from the service locator,
 * so it is used after a session has been opened. Page indices count from 0 in the controller and
 * the database, but from 1 in the counter, the jump dialog and the outline. Saves, link reading
 * and animations need a running event loop, which is why the tests wait with waitUntil and settle
 * rather than a plain sleep.
 */
#include "app/core/service_locator.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "book/import/format_parsers.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/register_database.h"
#include "data/database/table_ops.h"
#include "view/page/notes/notes_list_model.h"
#include "view/page/notes/ui/notes_views.h"
#include "view/page/pdf/pdf_reader_controller.h"
#include "view/page/pdf/pdf_reader_session.h"
#include "view/page/pdf/ui/pdf_bars.h"
#include "view/page/pdf/ui/pdf_dialogs.h"
#include "view/page/pdf/ui/pdf_page_view.h"
#include "view/page/pdf/ui/pdf_reader_screen.h"
#include "view/page/pdf/ui/pdf_side_panel.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_session.h"
#include "view/widgets/tree_view.h"

#include "pdf_test_support.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>


TEST_F(PdfReaderTest, OpensAtTheSavedPageAndSavesOnce100msAfterTheLastChange)
{
    BookEntry book = import("outline.pdf");
    ASSERT_FALSE(book.id.isEmpty());
    // The position is stored before opening, and the row is read again below because the book held
    // here is a copy from before the change. Progress is in ten-thousandths: 3 / 12 gives 2500.
    ServiceLocator::instance().get<BookDao>().saveReadingPosition(book.id, 3, 0, 0, 2500);
    book = row(book.id);
    auto session = openPdfReader(book, std::nullopt, {});
    // With no password to ask for, the opening has ended by the time openPdfReader returns, so the
    // page can be checked without waiting.
    ASSERT_TRUE(session->opened.isFinished());
    EXPECT_EQ(controller().pageIndex(), 3);
    EXPECT_EQ(controller().pageCount(), 12);
    EXPECT_TRUE(row(book.id).readStartTime.has_value());
    // Ten quick changes save once, with the last page.
    for (int i = 0; i < 10; ++i)
        controller().setPdfPage(i);
    // The 100 ms have not passed yet, so the database still holds the page from before the loop.
    EXPECT_EQ(row(book.id).lastReadSectionIndex, 3);
    // settle runs the event loop for the whole time, which lets the delayed save fire; 250 ms
    // leaves room beyond the 100 ms.
    settle(250);
    const BookEntry saved = row(book.id);
    EXPECT_EQ(saved.lastReadSectionIndex, 9);
    EXPECT_EQ(saved.readProgress, 7500); // trunc(9 / 12 x 10000)
    EXPECT_EQ(saved.lastReadParaIndex, 0);
    // The last page marks an unfinished book finished.
    controller().setPdfPage(11);
    settle(250);
    EXPECT_TRUE(row(book.id).readFinishTime.has_value());
    // Progress is the zero-based index over the page count, so even the last page gives trunc(11 /
    // 12 x 10000) = 9166 and not 10000. That a book is finished shows in readFinishTime instead.
    EXPECT_EQ(row(book.id).readProgress, 9166);
    closeReader(session);
}

TEST_F(PdfReaderTest, ClosingRunsThePendingSaveAndAFinishedBookIsRenewed)
{
    BookEntry book = import("outline.pdf");
    BookTableCompanion c;
    // A finish time one day back, in microseconds. The qint64 is needed because 86400 * 1000000 is
    // 86,400,000,000, which does not fit a 32-bit int.
    c.readFinishTime = std::optional<Timestamp>(Timestamp::local(Timestamp::nowLocal().micros() - qint64(86400) * 1000000));
    const BoundStatement st = buildUpdateById(BookEntry::table(), c.toColumns(), book.id);
    ServiceLocator::instance().get<AppDatabase>().update(st.sqlText, st.args);
    // Read back from the database, so the comparison at the end uses the value as it was stored.
    const Timestamp before = *row(book.id).readFinishTime;
    auto session = openPdfReader(row(book.id), std::nullopt, {});
    controller().setPdfPage(11);
    closeReader(session); // before the 100 ms
    const BookEntry saved = row(book.id);
    EXPECT_EQ(saved.lastReadSectionIndex, 11);
    EXPECT_EQ(saved.readProgress, 9166);
    ASSERT_TRUE(saved.readFinishTime);
    // The old time is a day back, so a greater value can come only from a new finish time written
    // for this reading.
    EXPECT_GT(saved.readFinishTime->micros(), before.micros());
}

TEST_F(PdfReaderTest, ABookmarkOpensItsPageAndBookmarksReplaceOnlyBookmarks)
{
    BookEntry book = import("outline.pdf");
    // A different saved page, so that opening at 0 proves the bookmark wins over the saved
    // position, and that index 0 is not taken for a missing page.
    ServiceLocator::instance().get<BookDao>().saveReadingPosition(book.id, 5, 0, 0, 0);
    BookNotes mark;
    mark.sectionIndex = 0; // a bookmark on the first page opens the first page
    auto session = openPdfReader(row(book.id), mark, {});
    EXPECT_EQ(controller().pageIndex(), 0);
    NotesDao &notes = ServiceLocator::instance().get<NotesDao>();
    // An underline on the same page as the bookmarks below. It must outlive both the replacing and
    // the removing of bookmarks.
    notes.upsertNote(BookNotesTableCompanion::insert(book.id, 2, 0, 0, NoteType::underline, NoteStyleType::solid));
    controller().addPdfPageBookmark(2, QStringLiteral("first"));
    controller().addPdfPageBookmark(2, QStringLiteral("second"));
    const QList<BookNotes> rows = firstValue(notes.watchNotesOfBook(book.id));
    // The rows also hold the underline, so the bookmarks are counted apart. A second call for the
    // same page must leave one bookmark, carrying the second description.
    int bookmarks = 0;
    for (const BookNotes &n : rows) {
        if (n.type != NoteType::bookmark)
            continue;
        ++bookmarks;
        EXPECT_EQ(n.description, QStringLiteral("second"));
        EXPECT_EQ(n.sectionIndex, 2);
        EXPECT_EQ(n.styleType, NoteStyleType::background);
        // Either language is accepted, as the label follows the interface language. The label
        // counts from 1, so index 2 reads as 3.
        EXPECT_TRUE(n.sectionName == QStringLiteral("第 3 页") || n.sectionName == QStringLiteral("Section 3"));
    }
    EXPECT_EQ(bookmarks, 1);
    controller().removePdfPageBookmarks(2);
    const QList<BookNotes> after = firstValue(notes.watchNotesOfBook(book.id));
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].type, NoteType::underline); // the highlight of the page stays
    closeReader(session);
}

TEST_F(PdfReaderTest, PasswordsAreAskedAgainUntilRightAndCancelFails)
{
    // One answer is used up per prompt: asked is raised first, so the first prompt takes entry 0
    // and the second entry 1. QStringList::value gives an empty string past the end, so a surplus
    // prompt shows up in the count rather than as an index error.
    QStringList answers { QStringLiteral("wrong"), QStringLiteral("secret") };
    int asked = 0;
    const BookEntry book = import("encrypted.pdf", [&](const QString &, bool) -> std::optional<QString> {
        ++asked;
        return answers.value(asked - 1);
    });
    ASSERT_FALSE(book.id.isEmpty());
    EXPECT_EQ(asked, 2);

    // The password given at import is not reused: opening the book asks from the beginning, this
    // time through the callback handed to openPdfReader.
    asked = 0;
    answers = { QStringLiteral("nope"), QStringLiteral("secret") };
    auto session = openPdfReader(book, std::nullopt, [&](const QString &name) -> std::optional<QString> {
        EXPECT_EQ(name, book.title);
        ++asked;
        return answers.value(asked - 1);
    });
    // waitForFinished rethrows an exception stored in the future, so this line fails the test if
    // the opening failed.
    EXPECT_NO_THROW(session->opened.waitForFinished());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(controller().pageCount(), 12);
    // Closing stops the link reading and waits for it: no worker is left reading the closed book.
    const QFuture<void> links = controller().linksRead();
    closeReader(session);
    EXPECT_TRUE(links.isFinished());

    // An answer of nullopt stands for cancel. It ends the opening with an exception rather than
    // another prompt, and the exception comes out of waitForFinished below.
    auto cancelled = openPdfReader(book, std::nullopt, [](const QString &) { return std::nullopt; });
    try {
        cancelled->opened.waitForFinished();
        ADD_FAILURE() << "a cancelled password opened the book";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "No password supplied by PasswordProvider.");
    }
    closeReader(cancelled);
}

TEST_F(PdfReaderTest, ADamagedFileFailsAtOnceWithoutAPrompt)
{
    const BookEntry book = import("outline.pdf");
    // The stored copy is cut short behind the reader's back.
    QFile::remove(BookFolder(book.id).filePath(book.id));
    QFile::copy(pdfFixture("truncated.pdf"), BookFolder(book.id).filePath(book.id));
    int asked = 0;
    auto session = openPdfReader(book, std::nullopt, [&](const QString &) -> std::optional<QString> {
        ++asked;
        return QStringLiteral("x");
    });
    // Both outcomes are accepted for the truncated file, so the flag is recorded but not checked.
    // What the test holds fixed is that no password is asked for.
    bool failed = false;
    try {
        session->opened.waitForFinished();
    } catch (const std::exception &) {
        failed = true;
    }
    // A truncated file may still open with the pages the engine can recover; it never prompts.
    EXPECT_EQ(asked, 0);
    closeReader(session);
    QFile::remove(BookFolder(book.id).filePath(book.id));
    // With no file at all the opening must fail. The counter goes on from the first half, so the 0
    // checked below covers both openings.
    auto missing = openPdfReader(book, std::nullopt, [&](const QString &) -> std::optional<QString> {
        ++asked;
        return QStringLiteral("x");
    });
    EXPECT_THROW(missing->opened.waitForFinished(), std::exception);
    EXPECT_EQ(asked, 0);
    closeReader(missing);
    Q_UNUSED(failed);
}

TEST_F(PdfReaderTest, LinksGoToTheirPageOrOpenOnlyWebAddresses)
{
    const BookEntry book = import("outline.pdf");
    const QList<QList<PdfLink>> links = readPdfLinks(BookFolder(book.id).filePath(book.id), QString());
    // The outer list has one entry for each of the 12 pages, also for pages without links. Page 0
    // holds four links in a fixed order that the indices below rely on: a page, a web address, a
    // javascript address and a file address.
    ASSERT_EQ(links.size(), 12);
    ASSERT_EQ(links[0].size(), 4);
    EXPECT_EQ(links[0][0].targetPage, 6);
    EXPECT_EQ(links[0][1].url, QStringLiteral("https://example.org/book"));
    // A cancelled reading stops before the first page.
    EXPECT_TRUE(readPdfLinks(BookFolder(book.id).filePath(book.id), QString(), [] { return true; }).isEmpty());

    QList<QUrl> opened;
    // Takes the place of the real opener, so addresses are collected here and no browser starts.
    // The lambda refers to a local list; the fixture's TearDown clears the opener after the test.
    setPdfLinkOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    auto session = openPdfReader(book, std::nullopt, {});
    // The links are read in the background after the opening, so the view could not follow one
    // before they arrive.
    ASSERT_TRUE(waitUntil([] { return !controller().links().isEmpty(); }));
    PdfReaderView view(controller(), ServiceLocator::instance().get<PdfViewerController>());
    view.resize(600, 800);
    view.show();
    // Page rectangles have no width until the view has laid out the pages, and the link positions
    // are computed from them.
    ASSERT_TRUE(waitUntil([&] { return view.pageRectInView(0).width() > 0; }));
    // A link's area is given in fractions of the page, so its centre is scaled by the shown page
    // size. A centre of (0.5, 0.25) on a page shown 400 x 600 lies 200 right of and 150 below the
    // page's corner.
    auto pointOf = [&](const PdfLink &link) {
        const QRectF page = view.pageRectInView(0);
        return QPointF(page.x() + link.area.center().x() * page.width(), page.y() + link.area.center().y() * page.height());
    };
    // The result says that a link was hit, not that something was opened. It is true for the two
    // refused addresses as well, and the list must stay empty.
    EXPECT_TRUE(view.followLinkAt(pointOf(links[0][2]))); // javascript: does nothing
    EXPECT_TRUE(view.followLinkAt(pointOf(links[0][3]))); // file: does nothing
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(view.followLinkAt(pointOf(links[0][1])));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/book")));
    const QPointF internal = pointOf(links[0][0]);
    // A real click on the viewport, so the view's own mouse handling is covered and not just
    // followLinkAt. The target is the zero-based index 6 read above.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, internal.toPoint());
    EXPECT_EQ(controller().pageIndex(), 6);
    closeReader(session);
}

TEST_F(PdfReaderTest, ToolbarAndHeaderFollowThePage)
{
    const BookEntry book = import("outline.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    PdfReaderBody body;
    body.resize(1000, 700);
    body.show();
    // The controls are hidden until the pointer nears an edge; y = 690 lies 10 above the bottom of
    // the 700 high body.
    body.hoverAt(QPointF(500, 690)); // the bottom strip shows the bars
    ASSERT_TRUE(waitUntil([&] { return body.toolbar()->controls()->isVisible(); }));
    EXPECT_EQ(body.toolbar()->counterButton()->text(), QStringLiteral("1/12"));
    EXPECT_FALSE(body.toolbar()->previousButton()->isEnabled());
    QTest::mouseClick(body.toolbar()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(controller().pageIndex(), 1);
    EXPECT_EQ(body.toolbar()->counterButton()->text(), QStringLiteral("2/12"));
    controller().showPdfPage(11);
    EXPECT_FALSE(body.toolbar()->nextButton()->isEnabled());
    EXPECT_EQ(body.toolbar()->counterButton()->text(), QStringLiteral("12/12"));

    // The header's bookmark toggle: not bookmarked opens the dialog; bookmarked removes.
    EXPECT_FALSE(body.header()->bookmarked());
    // Added through the controller because the header's button would open a dialog here. The page
    // is the one being read, which is the page the header reports on.
    controller().addPdfPageBookmark(11, QString());
    ASSERT_TRUE(waitUntil([&] { return body.header()->bookmarked(); }));
    QTest::mouseClick(body.header()->bookmarkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !body.header()->bookmarked(); }));

    // Single/double toggles twice back to single.
    togglePdfPagerType();
    // The configuration starts as single and vertical, so one toggle gives double, the next single
    // again, and one toggle of the direction gives horizontal.
    EXPECT_EQ(readReaderConfigState().pdfPagerType, PdfPagerType::double_);
    togglePdfPagerType();
    EXPECT_EQ(readReaderConfigState().pdfPagerType, PdfPagerType::single);
    togglePdfLayoutDirection();
    EXPECT_EQ(readReaderConfigState().pdfLayoutDirection, PdfLayoutDirection::horizontal);
    togglePdfLayoutDirection();
    closeReader(session);
}

TEST_F(PdfReaderTest, TheJumpDialogClampsAndTheOutlineTabMarksThePage)
{
    const BookEntry book = import("outline.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    {
        PdfJumpToPageDialog jump;
        EXPECT_EQ(jump.field()->value(), 1);
        EXPECT_EQ(jump.field()->maximum(), 12);
        // The field counts from 1 and stops at its maximum, so 99 becomes 12 and confirming goes
        // to index 11.
        jump.field()->setValue(99);
        jump.confirm();
        EXPECT_EQ(controller().pageIndex(), 11);
    }
    ASSERT_EQ(controller().chapters().size(), 4);
    controller().setPdfPage(4);
    PdfOutlineTab outline;
    EXPECT_EQ(outline.tree()->rows().size() >= 3, true);
    // Index 4 is page 5, and the line shows the one-based number.
    EXPECT_TRUE(outline.countLine()->text().contains(QStringLiteral("5")));
    // The argument is a position in the flat chapter list, not a page. Entry 3 stands at page 9,
    // which is index 8.
    outline.select(3); // Part C, page 9
    EXPECT_EQ(controller().pageIndex(), 8);
    closeReader(session);
}

TEST_F(PdfReaderTest, TheScreenLeavesAndLogsWhenTheOpeningFails)
{
    const BookEntry book = import("outline.pdf");
    QFile::remove(BookFolder(book.id).filePath(book.id));
    // Created before the screen, so that an error logged as early as the constructor is caught,
    // and destroyed after it.
    testenv::LogCapture log;
    PdfReaderScreen screen(book, std::nullopt);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return screen.failed(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("加载PDF失败."), LogLevel::Error));
}

TEST_F(PdfReaderTest, ThePasswordDialogAnswersWithTheTypedTextOrNothing)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    QApplication::setActiveWindow(&window);
    // The prompt returns at once; its answer comes with the click.
    auto ask = [](const QString &text, bool ok) -> std::optional<QString> {
        bool answered = false;
        std::optional<QString> answer;
        askPdfPassword(QStringLiteral("Annual"), false, [&](const std::optional<QString> &a) {
            answered = true;
            answer = a;
        });
        EXPECT_FALSE(answered);
        PdfPasswordDialog *dialog = nullptr;
        // askPdfPassword hands back no dialog, so it is looked up among all widgets. The
        // visibility test skips a dialog of an earlier call that has been closed but not yet
        // deleted.
        for (QWidget *w : QApplication::allWidgets())
            if (auto *d = qobject_cast<PdfPasswordDialog *>(w); d && d->isVisible())
                dialog = d;
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return answer;
        EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
        dialog->field()->setText(text);
        // Buttons are found by their label in either interface language.
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if ((ok && (b->text() == QStringLiteral("确定") || b->text() == QStringLiteral("OK")))
                || (!ok && (b->text() == QStringLiteral("取消") || b->text() == QStringLiteral("Cancel"))))
                b->click();
        EXPECT_TRUE(answered);
        return answer;
    };
    EXPECT_EQ(ask(QStringLiteral("secret"), true), QStringLiteral("secret"));
    // Cancel drops the typed text, and confirming an empty field counts as no answer too, so a
    // caller receives either a non-empty password or nullopt.
    EXPECT_EQ(ask(QStringLiteral("typed"), false), std::nullopt);
    EXPECT_EQ(ask(QString(), true), std::nullopt);
}

TEST_F(PdfReaderTest, WithTheDragModeOffADragSelectsThePageTextAndCtrlCCopiesIt)
{
    const BookEntry book = import("outline.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    PdfReaderView view(controller(), ServiceLocator::instance().get<PdfViewerController>());
    view.resize(600, 800);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.pageRectInView(0).width() > 0; }));
    // "Page 1" stands at about 63..175 x 274..308 points of the 400 x 600 page.
    auto at = [&](double x, double y) {
        const QRectF page = view.pageRectInView(0);
        return (page.topLeft() + QPointF(x, y) * view.zoom()).toPoint();
    };
    // From a character across "Page 1" and on into blank paper, which keeps what was reached.
    auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view.viewport(), (from + to) / 2);
        QTest::mouseMove(view.viewport(), to);
        QTest::mouseMove(view.viewport(), to + QPoint(int(80 * view.zoom()), 0));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    };
    const int scrolled = view.verticalScrollBar()->value();
    // The drag mode (on at start) pans and selects nothing.
    drag(at(64, 290), at(166, 290));
    EXPECT_TRUE(view.selectedText().isEmpty());
    view.setDragMode(false);
    // The panning drag may have moved the view. Going back to the noted position lets the check
    // below show that a selecting drag does not scroll.
    view.verticalScrollBar()->setValue(scrolled);
    drag(at(64, 290), at(166, 290));
    EXPECT_EQ(view.verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(view.selectionPage(), 0);
    EXPECT_TRUE(view.selectedText().contains(QStringLiteral("Page 1"))) << view.selectedText().toStdString();
    EXPECT_FALSE(view.selectionBounds().isEmpty());
    // Cleared first, so text left over from before cannot make the comparison pass.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view.viewport(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), view.selectedText());
    // A click clears it; switching the drag mode back on clears it too.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(300, 100));
    EXPECT_TRUE(view.selectedText().isEmpty());
    drag(at(64, 290), at(166, 290));
    EXPECT_FALSE(view.selectedText().isEmpty());
    view.setDragMode(true);
    EXPECT_TRUE(view.selectedText().isEmpty());
    EXPECT_EQ(view.selectionPage(), -1);
    closeReader(session);
}

TEST_F(PdfReaderTest, TheBookmarksTabListsTheNotesAndOpensOrDeletesThem)
{
    const BookEntry book = import("outline.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    controller().addPdfPageBookmark(4, QStringLiteral("five"));
    controller().addPdfPageBookmark(7, QString());
    auto *notes = ServiceLocator::instance().tryGet<BookNotesNotifier>();
    ASSERT_NE(notes, nullptr);
    // The notifier must hold both notes before the tab is made, because the rows are checked right
    // after showing it, without another wait.
    ASSERT_TRUE(waitUntil([&] { return notes->value().size() == 2; }));
    PdfBookmarksTab tab;
    tab.setFixedSize(300, 600); // as narrow as the overlay panel
    tab.show();
    ASSERT_EQ(tab.list()->rows().size(), 2);
    auto *title = tab.findChild<QLabel *>(QStringLiteral("PdfBookmarksTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->text() == QStringLiteral("书签") || title->text() == QStringLiteral("Bookmark"));
    // In the narrow panel the list's buttons keep their width (their row scrolls instead).
    QApplication::processEvents();
    for (QPushButton *b : { tab.list()->searchButton(), tab.list()->orderButton(), tab.list()->selectButton() })
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    // A tap opens the note's page.
    NoteListItem *five = nullptr;
    // The row is looked up by its page, so the test does not depend on the order of the list.
    for (NoteListItem *row : tab.list()->rows())
        if (row->note().sectionIndex == 4)
            five = row;
    ASSERT_NE(five, nullptr);
    QTest::mouseClick(five, Qt::LeftButton);
    EXPECT_EQ(controller().pageIndex(), 4);
    // Deleting through the list's host callback removes the rows; the tab follows.
    tab.filter()->deleteNotes({ five->note().id });
    ASSERT_TRUE(waitUntil([&] { return tab.list()->rows().size() == 1; }));
    EXPECT_EQ(tab.list()->rows()[0]->note().sectionIndex, 7);
    closeReader(session);
}

TEST_F(PdfReaderTest, APageShownWholeBesideOthersStaysThePageBeingRead)
{
    const BookEntry book = import("outline.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    PdfReaderView view(controller(), ServiceLocator::instance().get<PdfViewerController>());
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.pageRectInView(0).width() > 0; }));
    // The right page of a pair: both pages show whole, the right one stays current.
    view.applySettings(PdfLayoutDirection::vertical, PdfPagerType::double_, PdfBackgroundType::none);
    view.setZoom(0.5, 0);
    controller().showPdfPage(3);
    settle(300);
    EXPECT_EQ(view.currentPage(), 3);
    EXPECT_EQ(controller().pageIndex(), 3);
    // A refit: an animated move to the page, zoomed while it runs, ends on that page.
    view.setZoom(1.0, 0);
    controller().showPdfPage(9);
    settle(300);
    controller().showPdfPage(3);
    // The zoom starts its own 200 ms animation while the move from page 9 to page 3 is still under
    // way. The page must come from the target of the move, not from where the view happened to be
    // when the zoom began.
    view.setZoom(0.5, 200);
    settle(400);
    EXPECT_EQ(controller().pageIndex(), 3);
    EXPECT_EQ(view.currentPage(), 3);
    EXPECT_TRUE(view.pageRectInView(3).intersects(QRectF(view.viewport()->rect())));
    // A row of whole pages after switching to it keeps the third page.
    controller().showPdfPage(2);
    settle(300);
    view.applySettings(PdfLayoutDirection::horizontal, PdfPagerType::double_, PdfBackgroundType::none);
    settle(300);
    // Part of the next page is in view, which proves that more than one page shows; without it the
    // check that index 2 stays current would say little.
    EXPECT_GT(view.pageRectInView(3).intersected(QRectF(view.viewport()->rect())).width(), 0) << "several pages show";
    EXPECT_EQ(controller().pageIndex(), 2);
    // Scrolling on until a page shows more than the current one moves on.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    EXPECT_GT(controller().pageIndex(), 2);
    closeReader(session);
}
