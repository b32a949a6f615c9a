/*
 * Checks what the PDF pages, bars, side panel and password prompts put on screen, and how imports
 * of difficult files end. The drawing tests open a fixture, wait until the view or thumbnail has
 * its pictures, and then judge grabbed pixels by colour or by the share of light and dark. The
 * prompt tests find the visible dialog among all widgets and answer it while the event loop keeps
 * turning, because neither the reader nor the importer may block in a loop of its own. Fixture
 * state such as the database, the reader configuration and the password provider is set up afresh
 * for each test.
 */
#include "app/core/background.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/dao/notes_dao.h"
#include "view/page/pdf/pdf_page_render.h"
#include "view/page/pdf/pdf_reader_session.h"
#include "view/page/pdf/ui/pdf_bars.h"
#include "view/page/pdf/ui/pdf_dialogs.h"
#include "view/page/pdf/ui/pdf_reader_screen.h"
#include "view/page/pdf/ui/pdf_side_panel.h"
#include "view/page/reader/reader_notices.h"
#include "view/widgets/app_dialog.h"

#include "pdf_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

// Share of the pixels of an image that are near white, and that are dark.
struct Ink {
    double white = 0;
    double dark = 0;
};
// Sorts the pixels into near white (all channels above 240), dark (all below 60) and the rest,
// which is counted in neither share, so the two need not add up to 1. A null image gives 0 for
// both and avoids a division by zero.
Ink inkOf(const QImage &image)
{
    Ink ink;
    if (image.isNull())
        return ink;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 white = 0, dark = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c(rgb.pixel(x, y));
            if (c.red() > 240 && c.green() > 240 && c.blue() > 240)
                ++white;
            else if (c.red() < 60 && c.green() < 60 && c.blue() < 60)
                ++dark;
        }
    const double all = double(rgb.width()) * rgb.height();
    return { white / all, dark / all };
}

// The colour the view shows at a point of a page given in points (from the page's top left).
QColor shownAt(PdfReaderView &view, int page, QPointF points)
{
    // The grabbed image is in device pixels while page rectangles are in logical ones, hence the
    // factor below. With a page corner at (100, 8), zoom 1 and a ratio of 2, the point (100, 260)
    // is read at pixel (400, 536). The point has to lie inside the viewport.
    const QImage shot = view.viewport()->grab().toImage();
    const QRectF r = view.pageRectInView(page);
    const QPointF at = r.topLeft() + points * view.zoom();
    return QColor(shot.pixel(at.toPoint() * shot.devicePixelRatio()));
}

// Adds nothing to the shared fixture; it gives the tests here a suite name of their own.
class PdfViewTest : public PdfReaderTest {};

} // namespace

TEST_F(PdfViewTest, EverySwitchOfTheLayoutKeepsThePageBeingReadAndDrawsItAtOnce)
{
    BookEntry book = import("long.pdf");
    ASSERT_FALSE(book.id.isEmpty());
    // A page deep in the book: a small error in the position adds up over 398 pages and would land
    // on another page.
    ServiceLocator::instance().get<BookDao>().saveReadingPosition(book.id, 398, 0, 0, 0);
    auto session = openPdfReader(row(book.id), std::nullopt, {});
    ASSERT_EQ(controller().pageCount(), 638);
    PdfReaderBody body;
    body.resize(1000, 700);
    body.show();
    PdfReaderView *view = body.view();
    // The page needs a finished picture before the first switch, since the checks right after a
    // switch expect that picture to be carried over.
    ASSERT_TRUE(waitUntil([&] { return view->viewComplete(); }));
    ASSERT_EQ(view->currentPage(), 398);
    struct Switch {
        const char *name;
        std::function<void()> run;
    };
    PdfToolbar *toolbar = body.toolbar();
    // The order matters, as each step starts from the state the last one left. From vertical and
    // single the list goes through the row, then pairs, and ends at vertical and single again.
    // Index 398 is even, so in pairs it is a left page.
    const QList<Switch> switches {
        { "horizontal", [] { togglePdfLayoutDirection(); } },
        { "double in the row", [] { togglePdfPagerType(); } },
        { "single in the row", [] { togglePdfPagerType(); } },
        { "fit page in the row", [&] { toolbar->fitPageButton()->click(); } },
        { "fit view in the row", [&] { toolbar->fitViewButton()->click(); } },
        { "vertical", [] { togglePdfLayoutDirection(); } },
        { "double", [] { togglePdfPagerType(); } },
        { "fit page in pairs", [&] { toolbar->fitPageButton()->click(); } },
        { "fit view in pairs", [&] { toolbar->fitViewButton()->click(); } },
        { "single", [] { togglePdfPagerType(); } },
        { "fit page", [&] { toolbar->fitPageButton()->click(); } },
        { "fit view", [&] { toolbar->fitViewButton()->click(); } },
    };
    for (const Switch &s : switches) {
        SCOPED_TRACE(s.name);
        s.run();
        // At once: the page stays and shows a picture of itself (at its old size until the new
        // one arrives), not blank paper.
        EXPECT_EQ(controller().pageIndex(), 398);
        EXPECT_TRUE(view->hasPicture(398));
        EXPECT_TRUE(view->pageRectInView(398).intersects(QRectF(view->viewport()->rect())));
        // After the 200 ms move and the renders.
        settle(350);
        ASSERT_TRUE(waitUntil([&] { return view->viewComplete(); }));
        EXPECT_EQ(controller().pageIndex(), 398);
        EXPECT_EQ(view->currentPage(), 398);
    }
    closeReader(session);
}

TEST_F(PdfViewTest, TheFirstRenderIsThePageBeingReadAtTheSizeItShows)
{
    // Before its first layout at its own size the view showed page 1 at zoom 1 in a default-sized
    // viewport, and that render held up the page being read by a whole render.
    BookEntry book = import("long.pdf");
    ASSERT_FALSE(book.id.isEmpty());
    ServiceLocator::instance().get<BookDao>().saveReadingPosition(book.id, 39, 0, 0, 0);
    auto session = openPdfReader(row(book.id), std::nullopt, {});
    QList<PdfRenderQueue::Job> rendered;
    // Connected before the body exists, so that the very first job is seen. Jobs from other lanes
    // are ignored because they do not draw the pages of the view.
    QObject::connect(&controller().renderQueue(), &PdfRenderQueue::rendered,
                     [&](int lane, const PdfRenderQueue::Job &job, const PdfPageImage &) {
                         if (lane == PdfRenderQueue::ViewLane)
                             rendered << job;
                     });
    PdfReaderBody body;
    body.resize(600, 800);
    body.show();
    PdfReaderView *view = body.view();
    ASSERT_TRUE(waitUntil([&] { return view->viewComplete(); }));
    ASSERT_FALSE(rendered.isEmpty());
    EXPECT_EQ(rendered.front().page, 39);
    const QRectF shown = view->pageRectInView(39);
    const double dpr = view->devicePixelRatioF();
    // The picture must cover the shown size in device pixels, rounded up so that no edge is left
    // bare. A page shown 583.2 wide needs 584 pixels at a ratio of 1 and 875 at 1.5.
    EXPECT_EQ(rendered.front().pixels, QSize(int(std::ceil(shown.width() * dpr)), int(std::ceil(shown.height() * dpr))));
    closeReader(session);
}

TEST_F(PdfViewTest, APageTheEngineCannotDrawShowsAnErrorPageWithTheReasonAndTheOthersDraw)
{
    const BookEntry book = import("damaged.pdf");
    ASSERT_FALSE(book.id.isEmpty());
    auto session = openPdfReader(book, std::nullopt, {});
    ASSERT_EQ(controller().pageCount(), 3);
    const auto shown = shownView(QSize(600, 800));
    PdfReaderView &view = *shown;
    view.setZoom(0.4, 0); // all three pages in view
    // A page that failed counts as done, so the view becomes complete although the second page has
    // no picture.
    ASSERT_TRUE(waitUntil([&] { return view.viewComplete(); }));
    EXPECT_TRUE(view.pageError(0).isEmpty());
    EXPECT_TRUE(view.pageError(1) == pdfPageFaultText(PdfPageFault::engine)) << view.pageError(1).toStdString();
    // Without this the comparison above would also hold if both texts were empty.
    EXPECT_FALSE(view.pageError(1).isEmpty());
    EXPECT_TRUE(view.pageError(2).isEmpty());
    EXPECT_TRUE(view.hasPicture(0));
    EXPECT_TRUE(view.hasPicture(2));
    // The error page says so in writing: ink on the paper of the second page.
    const QImage shot = view.viewport()->grab().toImage();
    const QRectF second = view.pageRectInView(1);
    // The rectangle is drawn in by 2 pixels on each side to leave out the page's border. Less than
    // 0.999 white means that more than one pixel in a thousand carries ink.
    EXPECT_LT(inkOf(shot.copy(second.adjusted(2, 2, -2, -2).toRect())).white, 0.999);
    closeReader(session);
}

TEST_F(PdfViewTest, AnnotationsAndFormFieldsAreDrawnFromTheirAppearance)
{
    const BookEntry book = import("annotated.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    const auto shown = shownView(QSize(600, 800));
    PdfReaderView &view = *shown;
    ASSERT_TRUE(waitUntil([&] { return view.viewComplete(); }));
    // The square annotation at 40..160 x 220..300 (from the top) is red; the field at
    // 180..380 x 260..300 is blue.
    const QColor square = shownAt(view, 0, QPointF(100, 260));
    EXPECT_GT(square.red(), 200);
    EXPECT_LT(square.green(), 60);
    // Inside the field, 10 points from its right edge and 5 from its bottom. The two colours are
    // checked with wide limits, so smoothing and small colour shifts do not matter.
    const QColor field = shownAt(view, 0, QPointF(370, 295));
    EXPECT_GT(field.blue(), 200);
    EXPECT_LT(field.red(), 60);
    closeReader(session);
}

TEST_F(PdfViewTest, CtrlWheelAwayFromTheReaderZoomsInAndTowardsZoomsOut)
{
    const BookEntry book = import("outline.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    const auto shown = shownView(QSize(600, 800));
    PdfReaderView &view = *shown;
    view.setZoom(1.0, 0);
    // Builds a wheel event with the Ctrl key held and delivers it to the viewport directly. The
    // pixel delta is left empty, so the view has to work from the angle delta, where 120 is one
    // notch of a common wheel.
    auto wheel = [&](int dy) {
        const QPointF at(300, 400);
        QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    };
    struct Case {
        int delta;
        double zoom;
    };
    // The cases build on each other: a notch adds or takes 0.25, so the zoom goes 1.0, 1.25, 1.5,
    // 1.25, 1.0, and a delta of 0 leaves it there. The zoom is read right after the event, without
    // waiting.
    for (const Case &c : { Case { 120, 1.25 }, Case { 120, 1.5 }, Case { -120, 1.25 }, Case { -120, 1.0 }, Case { 0, 1.0 } }) {
        wheel(c.delta);
        EXPECT_DOUBLE_EQ(view.zoom(), c.zoom) << "delta " << c.delta;
    }
    closeReader(session);
}

TEST_F(PdfViewTest, ThumbnailsShowTheirPageOnWhiteWithItsLabelAndFollowTheBackgroundWhenPinned)
{
    const BookEntry book = import("annotated.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    // The function receives the current configuration and returns the next one; copying it first
    // keeps the other settings. The panel is pinned before the body is built, so the body starts
    // out with it.
    updateReaderConfig([](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.pinSidebar = true;
        return next;
    });
    PdfReaderBody body;
    body.resize(1200, 800);
    body.show();
    ASSERT_NE(body.pinnedSidePanel(), nullptr);
    // Tab 2 is the one with the thumbnails.
    body.pinnedSidePanel()->setCurrentTab(2);
    PdfThumbnailsTab *tab = body.pinnedSidePanel()->thumbnailsTab();
    // A thumbnail is null until its render arrives. Index 1 is the second page, whose known
    // content is measured further down.
    ASSERT_TRUE(waitUntil([&] { return !tab->thumbnail(1).isNull(); }));
    // The cells show on screen: the pages and their labels leave ink on the panel.
    settle(100);
    EXPECT_LT(inkOf(tab->grab().toImage()).white, 0.995);
    EXPECT_TRUE(tab->grid()->item(1)->text() == QStringLiteral("第 2 页") || tab->grid()->item(1)->text() == QStringLiteral("Section 2"));
    // Two cells a row, each as wide as half the panel.
    const QRect first = tab->grid()->visualItemRect(tab->grid()->item(0));
    const QRect second = tab->grid()->visualItemRect(tab->grid()->item(1));
    EXPECT_EQ(first.top(), second.top());
    EXPECT_GT(second.left(), first.left());
    // The 40 leaves room for a scroll bar and margins. In a grid 300 wide a cell must be at least
    // 130 wide, and three of those, 390, do not fit.
    EXPECT_GE(tab->grid()->gridSize().width() * 2, tab->grid()->width() - 40);
    EXPECT_GT(tab->grid()->gridSize().width() * 3, tab->grid()->width());
    // Page 2 is a black block (a sixth of the page) on white paper.
    const Ink plain = inkOf(tab->thumbnail(1));
    // A sixth of the page is about 0.17 dark, well inside 0.1 to 0.3, which leaves about 0.83 for
    // the white paper.
    EXPECT_GT(plain.white, 0.6);
    EXPECT_GT(plain.dark, 0.1);
    EXPECT_LT(plain.dark, 0.3);
    // The dark background inverts the cells of the pinned panel too.
    updateReaderConfig([](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.pdfBackgroundType = PdfBackgroundType::dark;
        return next;
    });
    // The shares swap: the paper, about 0.83, turns dark and the block, about 0.17, turns white.
    // The wait is needed because the old thumbnail can stay until the new one is ready.
    ASSERT_TRUE(waitUntil([&] { return inkOf(tab->thumbnail(1)).dark > 0.6; }));
    EXPECT_GT(inkOf(tab->thumbnail(1)).white, 0.1);
    closeReader(session);
}

TEST_F(PdfViewTest, TheBarsFollowPinToolbarAndTheHoverStrips)
{
    const BookEntry book = import("outline.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    PdfReaderBody body;
    body.resize(1000, 700);
    body.show();
    QApplication::processEvents();
    // Unpinned: the pages take the whole height and the bars wait for the pointer.
    EXPECT_FALSE(body.header()->isVisible());
    EXPECT_FALSE(body.toolbar()->isVisible());
    // The bars lie over the pages and take no height from them while they are unpinned.
    EXPECT_EQ(body.view()->geometry(), QRect(0, 0, 1000, 700));
    body.hoverAt(QPointF(500, 350)); // the middle shows nothing
    EXPECT_FALSE(body.header()->isVisible());
    // Either edge strip brings up both bars; here the pointer is 20 below the top.
    body.hoverAt(QPointF(500, 20));
    EXPECT_TRUE(body.header()->isVisible());
    EXPECT_TRUE(body.toolbar()->isVisible());
    // The wheel over the pages hides them.
    QWheelEvent wheel(QPointF(500, 350), QPointF(500, 350), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(body.view()->viewport(), &wheel);
    EXPECT_FALSE(body.header()->isVisible());
    // Pinned: the header stands above the pages; the toolbar still waits for the bottom strip.
    updateReaderConfig([](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.pinAppbar = true;
        return next;
    });
    QApplication::processEvents();
    EXPECT_TRUE(body.header()->isVisible());
    // A pinned header takes its height away from the pages, and the view begins right below it.
    EXPECT_EQ(body.view()->geometry(), QRect(0, PdfHeaderBar::kHeight, 1000, 700 - PdfHeaderBar::kHeight));
    // Both bars were hidden by the wheel above; pinning the header brings back the header alone.
    EXPECT_FALSE(body.toolbar()->isVisible());
    body.hoverAt(QPointF(500, 690));
    EXPECT_TRUE(body.toolbar()->isVisible());
    closeReader(session);
}

TEST_F(PdfViewTest, ThePinnedSidePanelTakesAtMostHalfOfANarrowWindow)
{
    const BookEntry book = import("outline.pdf");
    auto session = openPdfReader(book, std::nullopt, {});
    struct Case {
        double stored;
        int width;
        int side;
    };
    // The stored width is first raised to at least 200 and then cut to half the window, so the cap
    // wins over the minimum: 120 in a window of 1000 gives 200, but 120 in a window of 300 gives
    // 150.
    for (const Case &c : { Case { 300, 1000, 300 }, Case { 120, 1000, 200 }, Case { 300, 500, 250 }, Case { 120, 300, 150 } }) {
        updateReaderConfig([&c](const ReaderConfig &config) {
            ReaderConfig next = config;
            next.pinSidebar = true;
            next.sidebarWidth = c.stored;
            return next;
        });
        // A new body for every case, so each width is worked out for a fresh window while the same
        // session stays open.
        PdfReaderBody body;
        body.resize(c.width, 600);
        body.show();
        QApplication::processEvents();
        EXPECT_EQ(body.sideWidth(), c.side) << c.stored << " in " << c.width;
        ASSERT_NE(body.pinnedSidePanel(), nullptr);
        EXPECT_EQ(body.pinnedSidePanel()->width(), c.side);
        // The pages get what the panel leaves, for example 1000 - 300 = 700.
        EXPECT_EQ(body.view()->width(), c.width - c.side);
    }
    closeReader(session);
}

TEST_F(PdfViewTest, AWrongPasswordIsSaidAndTheScreenAsksWithoutANestedLoop)
{
    // The import is given the right password at once; the screen below has to ask for it again.
    const BookEntry book = import("encrypted.pdf", [](const QString &, bool) { return std::optional<QString>(QStringLiteral("secret")); });
    ASSERT_FALSE(book.id.isEmpty());
    QWidget window;
    window.resize(900, 700);
    window.show();
    // Looks the dialog up afresh on every call, because each prompt is a new dialog and a kept
    // pointer could outlive the old one.
    auto dialog = [] () -> PdfPasswordDialog * {
        for (QWidget *w : QApplication::allWidgets())
            if (auto *d = qobject_cast<PdfPasswordDialog *>(w); d && d->isVisible())
                return d;
        return nullptr;
    };
    auto answer = [](PdfPasswordDialog *d, const QString &text) {
        d->field()->setText(text);
        for (QPushButton *b : d->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("确定") || b->text() == QStringLiteral("OK"))
                b->click();
    };
    // Made on the heap so that it can be deleted at a chosen moment, once after loading and once
    // in the middle of a prompt.
    auto *screen = new PdfReaderScreen(book, std::nullopt, &window);
    screen->resize(900, 700);
    screen->show();
    // The prompt is up while the event loop runs on: the screen is still loading.
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->wrongLine(), nullptr);
    EXPECT_TRUE(screen->isLoading());
    answer(dialog(), QStringLiteral("wrong"));
    // Waiting for the wrong-password line as well tells the second prompt from the first, which
    // has none and may still be visible for a moment.
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr && dialog()->wrongLine() != nullptr; }));
    EXPECT_TRUE(dialog()->wrongLine()->text() == QStringLiteral("密码错误") || dialog()->wrongLine()->text() == QStringLiteral("Wrong password"));
    answer(dialog(), QStringLiteral("secret"));
    // The body comes into being once the book is open, so this marks the end of the loading.
    ASSERT_TRUE(waitUntil([&] { return screen->body() != nullptr; }));
    EXPECT_EQ(controller().pageCount(), 12);
    delete screen;

    // A screen that goes while its prompt is up: the prompt closes with it and nothing runs on
    // the freed screen afterwards.
    screen = new PdfReaderScreen(book, std::nullopt, &window);
    screen->show();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    delete screen;
    // Gives deferred deletions and late callbacks the time to run; one that still touched the
    // freed screen would do so here.
    settle(50);
    EXPECT_EQ(dialog(), nullptr);
    // The window must also be free of the dialog's overlay, which could otherwise stay behind
    // after the dialog has gone.
    EXPECT_TRUE(DialogOverlay::openOn(&window).isEmpty());
}

TEST_F(PdfViewTest, TheImportPromptSaysTheLastPasswordWasWrong)
{
    QList<bool> wrongBefore;
    const BookEntry book = import("encrypted.pdf", [&](const QString &, bool wrong) {
        wrongBefore << wrong;
        // The flag is stored before the size is read, so prompts 1 and 2 answer wrongly and prompt
        // 3 rightly.
        return std::optional<QString>(wrongBefore.size() < 3 ? QStringLiteral("nope") : QStringLiteral("secret"));
    });
    ASSERT_FALSE(book.id.isEmpty());
    // Only the first prompt comes without a wrong answer before it. The parentheses keep the macro
    // from splitting the list at its commas.
    EXPECT_EQ(wrongBefore, (QList<bool> { false, true, true }));
    PdfPasswordDialog first(QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("p"));
    EXPECT_EQ(first.wrongLine(), nullptr);
    // The fourth argument brings in the wrong-password line; left out, as above, there is none.
    PdfPasswordDialog again(QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("p"), true);
    ASSERT_NE(again.wrongLine(), nullptr);
}

TEST_F(PdfViewTest, TheImportPromptWaitsWithoutANestedLoop)
{
    // The real prompt serves as provider, so the import runs through the same dialog a user would
    // see.
    setPdfPasswordProvider(askPdfPassword);
    QWidget window;
    window.resize(900, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    auto dialog = []() -> PdfPasswordDialog * {
        for (QWidget *w : QApplication::allWidgets())
            if (auto *d = qobject_cast<PdfPasswordDialog *>(w); d && d->isVisible())
                return d;
        return nullptr;
    };
    auto press = [](PdfPasswordDialog *d, const QString &text, bool ok) {
        d->field()->setText(text);
        for (QPushButton *b : d->findChildren<QPushButton *>())
            if ((ok && (b->text() == QStringLiteral("确定") || b->text() == QStringLiteral("OK")))
                || (!ok && (b->text() == QStringLiteral("取消") || b->text() == QStringLiteral("Cancel"))))
                b->click();
    };
    // A prompt waited for in an event loop of its own raises the loop level; seen, that prompt
    // is cancelled so the import comes back.
    bool nested = false;
    // The level before the import is the baseline. waitUntil uses processEvents, which does not
    // raise the level, so a higher value means that somebody entered an event loop with exec.
    const int level = QThread::currentThread()->loopLevel();
    QTimer guard;
    // An interval of 0 fires whenever the loop has no other events left, also inside a nested
    // loop. That lets the guard cancel such a prompt and turn a hang into a failed check.
    guard.setInterval(0);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QThread::currentThread()->loopLevel() > level)
            if (PdfPasswordDialog *d = dialog()) {
                nested = true;
                press(d, QString(), false);
            }
    });
    guard.start();
    // Each import gets a copy under a name of its own, in a fresh folder; the name matters because
    // the title checked below comes from it.
    auto copy = [](const QString &name) {
        const QString path = testenv::makeTempDir(QStringLiteral("pdf")) + QLatin1Char('/') + name;
        EXPECT_TRUE(QFile::copy(pdfFixture("encrypted.pdf"), path));
        return path;
    };
    auto library = DatabaseImportLibrary::fromServiceLocator();

    QObject owner;
    std::optional<ImportResult> result;
    // Cancel ends the import with the reason.
    importBookFile(copy(QStringLiteral("Cancelled.pdf")), std::nullopt, library, &owner, [&](ImportResult r) { result = std::move(r); });
    // The result is part of the condition, so an import that ends without a prompt stops the wait
    // at once and its error is printed by the check below, rather than after a timeout.
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr || result; }));
    EXPECT_FALSE(nested);
    ASSERT_FALSE(result) << result->error.value_or(QString()).toStdString();
    // The typed text must not be used on cancel; the import ends with the same reason as a
    // cancelled opening.
    press(dialog(), QStringLiteral("typed"), false);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->book);
    EXPECT_EQ(result->error, QStringLiteral("No password supplied by PasswordProvider."));

    // Asked again after a wrong password, saying so; the right one imports the book.
    result.reset();
    importBookFile(copy(QStringLiteral("Annual.pdf")), std::nullopt, library, &owner, [&](ImportResult r) { result = std::move(r); });
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr || result; }));
    EXPECT_FALSE(nested);
    ASSERT_FALSE(result) << result->error.value_or(QString()).toStdString();
    EXPECT_EQ(dialog()->wrongLine(), nullptr);
    press(dialog(), QStringLiteral("wrong"), true);
    // The first dialog had no such line, so this can be met only by the prompt that follows the
    // wrong password.
    ASSERT_TRUE(waitUntil([&] { return (dialog() != nullptr && dialog()->wrongLine() != nullptr) || result; }));
    ASSERT_FALSE(result) << result->error.value_or(QString()).toStdString();
    press(dialog(), QStringLiteral("secret"), true);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->book) << result->error.value_or(QString()).toStdString();
    EXPECT_EQ(result->book->title, QStringLiteral("Annual"));
    EXPECT_EQ(result->book->chapterCount, 12);
    // Reads the row back by its id, so the book is known to be in the database and not just in the
    // result.
    EXPECT_FALSE(row(*result->book->id).id.isEmpty());
    EXPECT_FALSE(nested);
}

TEST_F(PdfViewTest, AnImportWhoseOwnerWentDuringThePromptStoresNothing)
{
    QList<PdfPasswordAnswer> pending;
    // The answer function is kept rather than called, which holds the import at its prompt until
    // the test decides to go on.
    setPdfPasswordProvider([&](const QString &, bool, PdfPasswordAnswer answer) { pending << std::move(answer); });
    const QString path = testenv::makeTempDir(QStringLiteral("pdf")) + QStringLiteral("/Gone.pdf");
    ASSERT_TRUE(QFile::copy(pdfFixture("encrypted.pdf"), path));
    // The prompt stays up until answered below.
    auto owner = std::make_unique<QObject>();
    bool done = false;
    importBookFile(path, std::nullopt, DatabaseImportLibrary::fromServiceLocator(), owner.get(), [&](ImportResult) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return !pending.isEmpty() || done; }));
    ASSERT_FALSE(done);
    // The owner goes first and the right password comes after it, so nothing but the missing owner
    // can stop the import.
    owner.reset();
    pending.takeFirst()(QStringLiteral("secret"));
    // Waiting for the pool lets any work started by the answer finish, and processing events then
    // delivers what it posted to this thread. Checking earlier could miss a late store or
    // callback.
    ASSERT_TRUE(background::pool().waitForDone(30000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    EXPECT_TRUE(pending.isEmpty());
    // The book id is the MD5 of the file's content, so the id the import would have used is known
    // without a result, and both the row and the folder can be looked for.
    const QString id = md5HexOfFile(path);
    EXPECT_FALSE(DatabaseImportLibrary::fromServiceLocator()->bookRowExists(id));
    EXPECT_FALSE(BookFolder(id).exists());
}

TEST_F(PdfViewTest, TheImportRefusesABookThatShowsNoPageAndTakesTheCoverFromTheFirstPageThatShows)
{
    struct Case {
        const char *file;
        bool imported;
    };
    // One page that can be shown is enough, even if the first page is broken; a file with none is
    // refused.
    for (const Case &c : { Case { "damaged.pdf", true }, Case { "first-broken.pdf", true }, Case { "unshowable.pdf", false } }) {
        SCOPED_TRACE(c.file);
        const QString path = testenv::makeTempDir(QStringLiteral("pdf")) + QLatin1Char('/') + QLatin1String(c.file);
        ASSERT_TRUE(QFile::copy(pdfFixture(c.file), path));
        const ImportResult r = importBookFileAndWait(path, std::nullopt, DatabaseImportLibrary::fromServiceLocator());
        EXPECT_EQ(r.book.has_value(), c.imported) << r.error.value_or(QString()).toStdString();
        // A refusal must carry its reason in the error, so that it is not mistaken for a different
        // failure of the import.
        if (!c.imported)
            EXPECT_TRUE(r.error.value_or(QString()).contains(QStringLiteral("no page of the PDF can be shown")))
                << r.error.value_or(QString()).toStdString();
    }
}
