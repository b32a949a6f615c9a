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
#include "view/page/reader/ui/reader_screen.h"
#include "view/widgets/page_scaffold.h"

#include <QKeyEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

PdfReaderBody::PdfReaderBody(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PdfReaderBody"));
    ServiceLocator &locator = ServiceLocator::instance();
    m_header = new PdfHeaderBar(this);
    m_view = new PdfReaderView(locator.get<PdfReaderController>(), locator.get<PdfViewerController>(), this);
    m_toolbar = new PdfToolbar(this);
    m_host = new ReaderPanelHost(this);
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this, &PdfReaderBody::applyConfig);
    connect(&locator.get<PdfViewerController>(), &PdfViewerController::changed, this, [this] { m_view->setDragMode(pdfDragMode()); });
    applyConfig();
}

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

void PdfReaderBody::relayout()
{
    const ReaderConfig &config = readReaderConfigState();
    const int side = m_side ? int(std::clamp(config.sidebarWidth, 200.0, width() / 2.0)) : 0;
    m_header->setGeometry(side, 0, width() - side, PdfHeaderBar::kHeight);
    m_toolbar->setGeometry(side, height() - PdfToolbar::kHeight, width() - side, PdfToolbar::kHeight);
    m_view->setGeometry(side, PdfHeaderBar::kHeight, width() - side, height() - PdfHeaderBar::kHeight - PdfToolbar::kHeight);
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
    delete m_body.data();
    closeReader(m_session);
}

void PdfReaderScreen::open(const BookEntry &book, const std::optional<BookNotes> &bookmark)
{
    m_session = openPdfReader(book, bookmark, &askPdfPassword);
    try {
        m_session->opened.waitForFinished();
        if (m_session->closed)
            return;
        m_body = new PdfReaderBody(this);
        m_stack->addWidget(m_body);
        m_stack->setCurrentWidget(m_body);
        m_body->view()->setFocus();
    } catch (...) {
        m_failed = true;
        Logger::get(QStringLiteral("PdfReaderScreen")).error(QStringLiteral("加载PDF失败."), std::current_exception());
        QTimer::singleShot(0, [] { exitReader(); });
    }
}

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

void installPdfReader()
{
    setPdfPasswordProvider(&askPdfPassword);
    registerRoutePage(routes::PdfReaderRoute, [](const RouteData &route, AppRouter &) -> QWidget * {
        const PdfReaderRouteArgs &args = routeArgs<PdfReaderRouteArgs>(route);
        return new PdfReaderScreen(args.book, args.bookmark);
    });
}
