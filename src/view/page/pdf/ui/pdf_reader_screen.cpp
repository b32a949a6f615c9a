/*
 * Shows a PDF book on a full reader page and takes it from opening to leaving. The screen puts up
 * a spinner, opens the session from the event loop and then swaps in the body, or asks for a
 * password and opens again. The body stacks the page view, header, toolbar, optional side panel
 * and panel host, and places them anew whenever the settings, its size or the shared menu and
 * panel flags change. Mouse events caught on the page view and the bars switch the menu flag,
 * which in turn shows or hides the bars. On teardown the body goes before the session is closed.
 */
#include "view/page/pdf/ui/pdf_reader_screen.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "app/router/route_args.h"
#include "app/ui/route_pages.h"
#include "book/import/format_parsers.h"
#include "view/page/pdf/pdf_reader_session.h"
#include "view/page/pdf/ui/pdf_bars.h"
#include "view/page/pdf/ui/pdf_dialogs.h"
#include "view/page/pdf/ui/pdf_page_view.h"
#include "view/page/pdf/ui/pdf_side_panel.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_session.h"
#include "view/page/reader/ui/reader_panel_host.h"
#include "view/page/reader/ui/reader_route_page.h"
#include "view/page/reader/ui/reader_screen.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/page_scaffold.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

PdfReaderBody::PdfReaderBody(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PdfReaderBody"));
    setMouseTracking(true);
    // A new reader page starts with the bars hidden.
    readerMenuVisible().set(false);
    ServiceLocator &locator = ServiceLocator::instance();
    m_view = new PdfReaderView(locator.get<PdfReaderController>(), locator.get<PdfViewerController>(), this);
    m_header = new PdfHeaderBar(this);
    m_toolbar = new PdfToolbar(this);
    m_host = new ReaderPanelHost(this);
    // The filter sits on the viewport because a scroll area's mouse and wheel events are delivered
    // there, not to the view itself.
    m_view->viewport()->installEventFilter(this);
    m_header->installEventFilter(this);
    m_toolbar->installEventFilter(this);
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this,
            [this](const ReaderConfig &previous, const ReaderConfig &next) {
                // Only the change from unpinned to pinned clears the menu flag. The zero timer
                // does it once control is back in the event loop, after the handlers of this
                // signal have run.
                if (next.pinAppbar && !previous.pinAppbar)
                    QTimer::singleShot(0, this, [] { readerMenuVisible().set(false); });
                applyConfig();
            });
    connect(&readerMenuVisible(), &ReaderFlag::changed, this, &PdfReaderBody::relayout);
    connect(&readerPanelVisible(), &ReaderFlag::changed, this, &PdfReaderBody::relayout);
    connect(&locator.get<PdfViewerController>(), &PdfViewerController::changed, this, [this] { m_view->setDragMode(pdfDragMode()); });
    applyConfig();
}

PdfReaderBody::~PdfReaderBody()
{
    // The panel host, a child, clears the panel flag as it goes: by then this body is half gone.
    disconnect(&readerMenuVisible(), nullptr, this, nullptr);
    disconnect(&readerPanelVisible(), nullptr, this, nullptr);
}

// Brings the view and the side panel in line with the settings; it can run repeatedly, since the
// panel is created or deleted only when its presence differs from the setting. m_side has to read
// as null after the delete, because relayout and sideWidth test it next.
void PdfReaderBody::applyConfig()
{
    const ReaderConfig &config = readReaderConfigState();
    m_view->applySettings(config.pdfLayoutDirection, config.pdfPagerType, config.pdfBackgroundType);
    m_view->setDragMode(pdfDragMode());
    if (config.pinSidebar && !m_side) {
        m_side = new PdfSidePanel(this);
        m_side->show();
    } else if (!config.pinSidebar && m_side) {
        delete m_side.data();
    }
    relayout();
}

// Width taken by the pinned side panel, 0 without one. A saved width of 150 gives 200 in a window
// 1000 wide, but 150 in a window 300 wide.
int PdfReaderBody::sideWidth() const
{
    if (!m_side)
        return 0;
    // In a window narrower than twice the least width, half of it.
    return int(std::min(std::max(readReaderConfigState().sidebarWidth, 200.0), width() / 2.0));
}

// Takes body coordinates. Only the left edge is bounded: a point above or below the body also
// counts as in the strip, so a caller that may pass one must check the rectangle itself.
bool PdfReaderBody::inHotStrip(QPointF p) const
{
    return p.x() > sideWidth() && (p.y() < ReaderRoutePage::kTopStrip || p.y() > height() - ReaderRoutePage::kBottomStrip);
}

void PdfReaderBody::hoverAt(QPointF point)
{
    if (!readerPanelVisible().value() && inHotStrip(point))
        readerMenuVisible().set(true);
}

// A pinned header takes its height from the view, while unpinned bars lie over the pages. The
// order of the raise calls matters: the bars go above the view, then the panel host above
// everything.
void PdfReaderBody::relayout()
{
    const bool pinned = readReaderConfigState().pinAppbar;
    const bool bars = ReaderRoutePage::barsShown();
    const int side = sideWidth();
    const int w = std::max(0, width() - side);
    const int top = pinned ? PdfHeaderBar::kHeight : 0;
    m_view->setGeometry(side, top, w, std::max(0, height() - top));
    m_header->setGeometry(side, 0, w, PdfHeaderBar::kHeight);
    m_header->setVisible(pinned || bars);
    m_toolbar->setGeometry(side, height() - PdfToolbar::kHeight, w, PdfToolbar::kHeight);
    m_toolbar->setVisible(bars);
    m_header->raise();
    m_toolbar->raise();
    if (m_side)
        m_side->setGeometry(0, 0, side, height());
    m_host->setGeometry(rect());
    m_host->raise();
}

void PdfReaderBody::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// Only observes: the base class returns false, so the view and bars still get their events.
bool PdfReaderBody::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            // The position is relative to the viewport, which is shifted by the side panel and a
            // pinned header, so it is mapped to the body before the strip test.
            hoverAt(m_view->viewport()->mapTo(this, static_cast<QMouseEvent *>(event)->position()));
            break;
        case QEvent::Wheel:
        case QEvent::MouseButtonPress:
            if (readerMenuVisible().value())
                readerMenuVisible().set(false);
            break;
        default: break;
        }
    } else if ((watched == m_header || watched == m_toolbar) && event->type() == QEvent::Leave
               && !readReaderConfigState().pinAppbar) {
        // Leaving a bar for the strip next to it keeps the bars up. The rectangle test catches a
        // pointer that left through the top or bottom of the body, which inHotStrip alone would
        // accept.
        const QPointF at = mapFromGlobal(QCursor::pos());
        if (!inHotStrip(at) || !rect().contains(at.toPoint()))
            readerMenuVisible().set(false);
    }
    return QWidget::eventFilter(watched, event);
}

PdfReaderScreen::PdfReaderScreen(const BookEntry &book, const std::optional<BookNotes> &bookmark, QWidget *parent)
    : QWidget(parent), m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("PdfReaderScreen"));
    auto *loading = new QWidget(this);
    auto *centre = new QVBoxLayout(loading);
    centre->addWidget(newReaderSpinner(loading), 0, Qt::AlignCenter);
    m_stack->addWidget(loading);
    // From the event loop: the spinner shows first, and a password prompt needs the window.
    QTimer::singleShot(0, this, [this, book, bookmark] { open(book, bookmark); });
}

PdfReaderScreen::~PdfReaderScreen()
{
    // Set before the dialog is finished, so that its empty answer is dropped by the callback in
    // askPassword instead of being taken as a failure that exits the reader.
    m_closing = true;
    if (m_passwordDialog)
        m_passwordDialog->finish(std::nullopt);
    delete m_body.data();
    closeReader(m_session);
}

void PdfReaderScreen::open(const BookEntry &book, const std::optional<BookNotes> &bookmark)
{
    // The engine asks while the password is wrong: the first time it gets the answer to try, the
    // next time it learns that answer was wrong and the opening ends, to ask the user again.
    bool asked = false;
    // Tells a password failure from any other. With no password yet, the first request sets it and
    // the user is asked; with a wrong one, the first request gets that password and the second
    // sets it, so the next prompt says the last answer was wrong.
    bool locked = false;
    const std::optional<QString> password = m_password;
    m_session = openPdfReader(book, bookmark, [&](const QString &) -> std::optional<QString> {
        if (!asked && password) {
            asked = true;
            return password;
        }
        locked = true;
        return std::nullopt;
    });
    try {
        // Blocks until the opening ends and rethrows its error here. The callback's references to
        // the locals above rely on this wait.
        m_session->opened.waitForFinished();
        if (m_session->closed)
            return;
        m_body = new PdfReaderBody(this);
        m_stack->addWidget(m_body);
        m_stack->setCurrentWidget(m_body);
        m_body->view()->setFocus();
    } catch (...) {
        if (!locked) {
            fail(std::current_exception());
            return;
        }
        // The failed session is closed and dropped before the prompt, as each attempt opens a new
        // one.
        closeReader(m_session);
        m_session.reset();
        askPassword(book, bookmark, password.has_value());
    }
}

void PdfReaderScreen::askPassword(const BookEntry &book, const std::optional<BookNotes> &bookmark, bool wrongBefore)
{
    // The callback holds a guarded pointer and its own copies of the book and bookmark, as it may
    // run after this call has returned.
    QPointer<PdfReaderScreen> self(this);
    m_passwordDialog = showPdfPasswordDialog(this, book.title, wrongBefore, [self, book, bookmark](const std::optional<QString> &answer) {
        // The screen may be gone (or going) by the time the dialog answers.
        if (!self || self->m_closing)
            return;
        // Cancelling the prompt counts as a failed opening: it is logged and the reader is left.
        if (!answer) {
            self->fail(std::make_exception_ptr(AppError(QStringLiteral("No password supplied by PasswordProvider."))));
            return;
        }
        self->m_password = answer;
        self->open(book, bookmark);
    });
}

void PdfReaderScreen::fail(std::exception_ptr error)
{
    m_failed = true;
    Logger::get(QStringLiteral("PdfReaderScreen")).error(QStringLiteral("加载PDF失败."), error);
    // Leaving waits for the event loop, so it does not start while open or the dialog's callback
    // is still running.
    QTimer::singleShot(0, [] { exitReader(); });
}

// The first step back closes an open panel; only with none open does it leave the reader.
void PdfReaderScreen::back()
{
    if (readerPanelVisible().value())
        closeReaderPanel();
    else
        exitReader();
}

void PdfReaderScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Back || event->key() == Qt::Key_Escape) {
        event->accept();
        back();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PdfReaderScreen::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        event->accept();
        back();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Has to run before the PDF route is first opened, since it registers the page builder for it.
void installPdfReader()
{
    setPdfPasswordProvider(askPdfPassword);
    registerRoutePage(routes::PdfReaderRoute, [](const RouteData &route, AppRouter &) -> QWidget * {
        const PdfReaderRouteArgs &args = routeArgs<PdfReaderRouteArgs>(route);
        return new PdfReaderScreen(args.book, args.bookmark);
    });
}
