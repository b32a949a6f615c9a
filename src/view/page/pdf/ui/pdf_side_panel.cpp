/*
 * Builds the reader's side panel: an outline tree, a bookmark list and a page thumbnail grid,
 * stacked above a row of tab buttons. The tabs look the open reader up at each use, and a tap in
 * one of them goes to showPdfPage with a zero-based page. Page changes come back through
 * pageIndexChanged, which re-marks the outline entry and the thumbnail label. Thumbnails take the
 * longest path: a resize, scroll, show or background change starts a timer, renderVisible queues
 * jobs for visible cells without an image, and the queue's rendered signal brings results to
 * onRendered.
 */
#include "view/page/pdf/ui/pdf_side_panel.h"

#include "app/core/service_locator.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "view/page/pdf/pdf_reader_controller.h"
#include "view/page/notes/notes_list_model.h"
#include "view/page/notes/ui/notes_views.h"
#include "view/page/pdf/pdf_page_render.h"
#include "view/page/pdf/ui/pdf_page_view.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/ui/reader_contents_panel.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/page_scaffold.h"
#include "view/widgets/tree_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Null when no reader controller is registered, so every caller has to check before use.
PdfReaderController *pdfController() { return ServiceLocator::instance().tryGet<PdfReaderController>(); }

// Turns the flat chapter list into a tree: each call scans the whole list for entries with the
// given parent and recurses for their children. Siblings keep their list order, and the roots are
// the entries whose parentIndex is nullopt.
QList<TreeNode> outlineNodes(const QList<PdfChapter> &chapters, std::optional<int> parent)
{
    QList<TreeNode> out;
    for (const PdfChapter &c : chapters) {
        if (c.chapter.parentIndex != parent)
            continue;
        TreeNode node;
        node.id = c.chapter.index;
        node.title = c.chapter.title;
        // The tree hands this value back to PdfOutlineTab::select, which uses it as a position in
        // chapters().
        node.value = c.chapter.index;
        node.children = outlineNodes(chapters, c.chapter.index);
        out << node;
    }
    return out;
}

QPushButton *iconButton(const QString &icon, QWidget *parent)
{
    auto *b = new QPushButton(icon, parent);
    b->setProperty("variant", QStringLiteral("ghost"));
    b->setProperty("iconButton", true);
    b->setFont(materialIconFont(20));
    b->setFixedSize(32, 32);
    return b;
}
} // namespace

// The nodes are built once, here; later page changes only move the selection. refresh() comes last
// because it needs the label, the tree and its nodes.
PdfOutlineTab::PdfOutlineTab(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_count = new QLabel(this);
    m_count->setContentsMargins(16, 4, 16, 4);
    column->addWidget(m_count);
    TreeView::Options options;
    options.onTap = [this](const QVariant &value) { select(value.toInt()); };
    m_tree = new TreeView(options, this);
    column->addWidget(m_tree, 1);
    if (PdfReaderController *c = pdfController()) {
        m_tree->setNodes(outlineNodes(c->chapters(), std::nullopt));
        connect(c, &PdfReaderController::pageIndexChanged, this, &PdfOutlineTab::refresh);
    }
    refresh();
}

void PdfOutlineTab::refresh()
{
    PdfReaderController *c = pdfController();
    if (!c || !c->isLoaded())
        return;
    m_count->setText(readChaptersText(c->pageIndex(), c->pageCount()));
    const std::optional<int> current = currentPdfOutlineEntry(c->chapters(), c->pageIndex());
    m_tree->setSelectedId(current);
    // Selecting alone would leave an entry inside closed branches or out of sight, so the current
    // one is also revealed.
    if (current)
        revealTreeNode(m_tree->controller(), *current);
}

// An entry without a destination, or with one outside the document, does nothing.
void PdfOutlineTab::select(int index)
{
    PdfReaderController *c = pdfController();
    if (!c || index < 0 || index >= c->chapters().size())
        return;
    const std::optional<int> page = c->chapters()[index].destinationPage;
    // Destinations count pages from 1 and the controller from 0: destination 5 of a 10-page book
    // opens page index 4, while 0 and 11 are ignored.
    if (page && *page >= 1 && *page <= c->pageCount())
        c->showPdfPage(*page - 1);
}

// The filter is made in the initializer list because the list's options need it below. Its two
// callbacks look their services up when they run, not when the tab is built.
PdfBookmarksTab::PdfBookmarksTab(QWidget *parent)
    : QWidget(parent),
      m_filter(new ReaderNotesFilter(
          [](const QStringList &ids) {
              if (!ids.isEmpty())
                  ServiceLocator::instance().get<NotesDao>().deleteNotes(ids);
          },
          [](const BookNotes &note) {
              // A note can carry a section index the open document does not have, so it is checked
              // against the page count before the narrowing to int.
              if (PdfReaderController *c = pdfController(); c && c->isLoaded() && note.sectionIndex >= 0
                  && note.sectionIndex < c->pageCount())
                  c->showPdfPage(int(note.sectionIndex));
          },
          this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 0);
    auto *title = new QLabel(pairedText("书签", "Bookmark"));
    title->setObjectName(QStringLiteral("PdfBookmarksTitle"));
    BookNotesList::Options options;
    if (PdfReaderController *c = pdfController(); c && c->isLoaded())
        options.book = c->book();
    options.header = title;
    options.filter = m_filter;
    options.noun = pairedText("书签", "Bookmark");
    m_list = new BookNotesList(options, this);
    column->addWidget(m_list, 1);
    if (auto *notes = ServiceLocator::instance().tryGet<BookNotesNotifier>())
        connect(notes, &BookNotesNotifier::changed, this, &PdfBookmarksTab::refresh);
    refresh();
}

// Hands the list a full copy of the notifier's rows on each change; without a notifier the list is
// simply empty.
void PdfBookmarksTab::refresh()
{
    auto *notes = ServiceLocator::instance().tryGet<BookNotesNotifier>();
    QList<BookNotes> rows;
    if (notes)
        for (const BookNotePtr &n : notes->value())
            rows << *n;
    m_list->setNotes(rows);
}

// Without a loaded document the constructor stops early: the grid has no cells and m_renderer
// stays null, which the destructor, renderVisible and pendingThumbnails allow for.
PdfThumbnailsTab::PdfThumbnailsTab(QWidget *parent)
    : QWidget(parent), m_grid(new QListWidget(this)), m_visibleTimer(new QTimer(this)),
      m_background(readReaderConfigState().pdfBackgroundType)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    m_grid->setFlow(QListView::LeftToRight);
    m_grid->setWrapping(true);
    m_grid->setWordWrap(true);
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setUniformItemSizes(true);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QFont small = m_grid->font();
    // Labels shrink to 85% but not below 7 points: 10 becomes 8.5, while 8 would give 6.8 and
    // becomes 7.
    small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.85));
    m_grid->setFont(small);
    column->addWidget(m_grid);
    // The cells follow the width the grid really has (the tab is laid out before its grid).
    m_grid->installEventFilter(this);
    // A zero-interval single shot joins a burst of scroll and resize events into one pass, run
    // once control is back in the event loop.
    m_visibleTimer->setSingleShot(true);
    m_visibleTimer->setInterval(0);
    connect(m_visibleTimer, &QTimer::timeout, this, &PdfThumbnailsTab::renderVisible);
    PdfReaderController *c = pdfController();
    if (!c || !c->isLoaded())
        return;
    m_renderer = &c->renderQueue();
    // One cell per page in page order, so a grid row is the page index everywhere below.
    for (int i = 0; i < c->pageCount(); ++i) {
        auto *item = new QListWidgetItem(pdfPageLabel(i), m_grid);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    connect(m_renderer, &PdfRenderQueue::rendered, this, [this](int lane, const PdfRenderQueue::Job &job, const PdfPageImage &result) {
        // A job may finish after the background or the cell size has changed. Comparing its
        // settings with the present ones drops such a late image, which would otherwise fill the
        // cell and keep renderVisible from asking for the right one.
        if (lane == PdfRenderQueue::ThumbnailLane && job.background == m_background && job.pixels == thumbnailPixels(job.page))
            onRendered(job.page, result.image);
    });
    connect(m_grid, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (PdfReaderController *c = pdfController())
            c->showPdfPage(m_grid->row(item));
    });
    connect(c, &PdfReaderController::pageIndexChanged, this, &PdfThumbnailsTab::refresh);
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, &PdfThumbnailsTab::scheduleVisible);
    // A new background renders the cells again, pinned or not.
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this, [this] {
        // The signal comes for other settings too, so images are thrown away only when the
        // background really differs.
        const PdfBackgroundType background = readReaderConfigState().pdfBackgroundType;
        if (background == m_background)
            return;
        m_background = background;
        // renderVisible skips cells that have an icon, so the old icons must go before the cells
        // can be rendered again.
        for (int page : std::as_const(m_rendered))
            if (QListWidgetItem *item = m_grid->item(page))
                item->setIcon(QIcon());
        m_rendered.clear();
        scheduleVisible();
    });
    fitCells();
    refresh();
}

PdfThumbnailsTab::~PdfThumbnailsTab()
{
    // Replaces the thumbnail jobs with an empty list, since nobody is left to take their images.
    // The QPointer is null if the queue went first.
    if (m_renderer)
        m_renderer->setJobs(PdfRenderQueue::ThumbnailLane, {});
}

// Sets the cell and icon sizes from the grid's width and returns early when the cell size is
// unchanged.
void PdfThumbnailsTab::fitCells()
{
    // Two square cells a row, 32 between the rows; the page fills the cell above its label. The
    // scroll bar's room is left whether it shows or not, so that showing it changes nothing.
    const int bar = m_grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_grid);
    // With a width of 300 and a 14-pixel bar, a cell is (300 - 14 - 4) / 2 = 141 wide and 173
    // high; a label 14 high then leaves an icon box of 129 x 110. The minimum of 60 covers a grid
    // that has no real width yet.
    const int cell = std::max(60, (m_grid->width() - bar - 4) / 2);
    const int label = m_grid->fontMetrics().height();
    const QSize grid(cell, cell + 32);
    if (m_grid->gridSize() == grid)
        return;
    m_grid->setGridSize(grid);
    m_grid->setIconSize(QSize(cell - 12, cell - 12 - 5 - label));
    // Every cell the grid's size whether its image has come or not.
    for (int i = 0; i < m_grid->count(); ++i)
        m_grid->item(i)->setSizeHint(grid);
}

// The device pixels of a page fitted into the icon box with its proportions kept. Both the request
// and the check on the result use it, so a size change in between makes the two differ.
QSize PdfThumbnailsTab::thumbnailPixels(int page) const
{
    PdfReaderController *c = pdfController();
    if (!c || page < 0 || page >= c->pageSizes().size())
        return {};
    const QSizeF points = c->pageSizes()[page];
    const QSize box = m_grid->iconSize();
    // A 400 x 800 page in a 128 x 100 box scales by min(0.32, 0.125) = 0.125 to 50 x 100, or to
    // 100 x 200 on a screen with ratio 2. The lower bound of 1 below keeps a very narrow page from
    // getting an empty side.
    const double scale = std::min(box.width() / points.width(), box.height() / points.height()) * devicePixelRatioF();
    return QSize(std::max(1, int(points.width() * scale)), std::max(1, int(points.height() * scale)));
}

// Only listens: the event is passed on, so the grid still handles its own resize.
bool PdfThumbnailsTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::Resize)
        refit();
    return QWidget::eventFilter(watched, event);
}

void PdfThumbnailsTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refit();
}

void PdfThumbnailsTab::refit()
{
    const QSize before = m_grid->iconSize();
    fitCells();
    // Images are dropped only when the icon box changed. A resize that keeps it may still uncover
    // cells, so a pass is scheduled either way.
    if (m_grid->iconSize() != before) {
        for (int page : std::as_const(m_rendered))
            if (QListWidgetItem *item = m_grid->item(page))
                item->setIcon(QIcon());
        m_rendered.clear();
    }
    scheduleVisible();
}

void PdfThumbnailsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // renderVisible does nothing while the tab is hidden, so cells that came due meanwhile are
    // picked up here.
    scheduleVisible();
}

void PdfThumbnailsTab::scheduleVisible() { m_visibleTimer->start(); }

// Collects a job for each cell in view that has no image and hands them over as the lane's whole
// job list, so cells scrolled out of view are no longer asked for.
void PdfThumbnailsTab::renderVisible()
{
    PdfReaderController *c = pdfController();
    if (!m_renderer || !c || !c->isLoaded() || !isVisible())
        return;
    QList<PdfRenderQueue::Job> jobs;
    const QRect view = m_grid->viewport()->rect();
    for (int i = 0; i < m_grid->count(); ++i) {
        QListWidgetItem *item = m_grid->item(i);
        if (!item->icon().isNull() || !m_grid->visualItemRect(item).intersects(view))
            continue;
        // A page without a valid size cannot be fitted, as thumbnailPixels divides by it; the cell
        // shows the fault under its label and gets no job.
        if (c->pageSizeInvalid(i)) {
            item->setText(pdfPageLabel(i) + QStringLiteral("\n") + pdfPageFaultText(PdfPageFault::noSize));
            continue;
        }
        jobs << PdfRenderQueue::Job { i, thumbnailPixels(i), m_background };
    }
    m_renderer->setJobs(PdfRenderQueue::ThumbnailLane, jobs);
}

int PdfThumbnailsTab::pendingThumbnails() const { return m_renderer ? m_renderer->pending(PdfRenderQueue::ThumbnailLane) : 0; }

void PdfThumbnailsTab::onRendered(int page, const QImage &image)
{
    QListWidgetItem *item = m_grid->item(page);
    if (!item)
        return;
    if (image.isNull()) {
        item->setText(pdfPageLabel(page) + QStringLiteral("\n") + pdfPageFaultText(PdfPageFault::engine));
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // The image was rendered in device pixels; with the ratio set, it takes up its logical size in
    // the icon box.
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    item->setIcon(QIcon(pixmap));
    // Moves a page rendered again to the newest end, so that it is listed once and not given up
    // early.
    m_rendered.removeAll(page);
    m_rendered << page;
    // Far cells give their images up; the cells in view are the newest.
    while (m_rendered.size() > kKeptImages) {
        if (QListWidgetItem *old = m_grid->item(m_rendered.takeFirst()))
            old->setIcon(QIcon());
    }
}

QImage PdfThumbnailsTab::thumbnail(int page) const
{
    const QListWidgetItem *item = m_grid->item(page);
    if (!item || item->icon().isNull())
        return {};
    const QList<QSize> sizes = item->icon().availableSizes();
    return sizes.isEmpty() ? QImage() : item->icon().pixmap(sizes.first()).toImage();
}

void PdfThumbnailsTab::refresh()
{
    PdfReaderController *c = pdfController();
    if (!c)
        return;
    const QColor primary = currentAppTheme().colors.primary;
    // The page that was current before is not remembered, so every label is set again.
    for (int i = 0; i < m_grid->count(); ++i) {
        QListWidgetItem *item = m_grid->item(i);
        if (i == c->pageIndex())
            item->setForeground(primary);
        else
            item->setData(Qt::ForegroundRole, QVariant()); // the theme's text colour
    }
}

// The tabs start without a parent and the stack takes them over. The pin button's look is read
// once, here, and is not updated when the setting changes.
PdfSidePanel::PdfSidePanel(QWidget *parent)
    : QWidget(parent), m_stack(new QStackedWidget(this)), m_outline(new PdfOutlineTab), m_bookmarks(new PdfBookmarksTab),
      m_thumbnails(new PdfThumbnailsTab)
{
    setObjectName(QStringLiteral("PdfSidePanel"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *pin = iconButton(QStringLiteral("push_pin"), this);
    const bool pinned = readReaderConfigState().pinSidebar;
    pin->setProperty("variant", pinned ? QStringLiteral("primary") : QStringLiteral("ghost"));
    pin->setToolTip(pinned ? pairedText("取消固定", "Unpin") : pairedText("固定", "Pin"));
    PageHeader::Options header;
    header.showBack = false;
    header.actions << pin;
    header.height = 41;
    column->addWidget(new PageHeader(header));
    // The order added here is the tab number, and the icons and tips below must follow it: 0
    // outline, 1 bookmarks, 2 thumbnails.
    m_stack->addWidget(m_outline);
    m_stack->addWidget(m_bookmarks);
    m_stack->addWidget(m_thumbnails);
    column->addWidget(m_stack, 1);
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("Divider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);
    auto *tabs = new QHBoxLayout;
    tabs->setContentsMargins(8, 4, 8, 4);
    const QStringList icons { QStringLiteral("toc"), QStringLiteral("bookmarks"), QStringLiteral("grid_view") };
    const QStringList tips { pairedText("目录", "Contents"), pairedText("书签", "Bookmark"), pairedText("缩略图", "Thumbnails") };
    for (int i = 0; i < icons.size(); ++i) {
        QPushButton *tab = iconButton(icons[i], this);
        tab->setToolTip(tips[i]);
        connect(tab, &QPushButton::clicked, this, [this, i] { setCurrentTab(i); });
        tabs->addWidget(tab);
    }
    column->addLayout(tabs);
    connect(pin, &QPushButton::clicked, this, [] {
        updateReaderConfig([](const ReaderConfig &c) {
            ReaderConfig next = c;
            // Unpinning gives the panel its default width back.
            next.sidebarWidth = c.pinSidebar ? 300 : c.sidebarWidth;
            next.pinSidebar = !c.pinSidebar;
            return next;
        });
        closeReaderPanel();
    });
}

int PdfSidePanel::currentTab() const { return m_stack->currentIndex(); }

// Out-of-range numbers go to the nearest tab: -1 to 0, 7 to 2.
void PdfSidePanel::setCurrentTab(int tab) { m_stack->setCurrentIndex(std::clamp(tab, 0, 2)); }

PdfSidePanelOverlay::PdfSidePanelOverlay(QWidget *parent) : ReaderPanel(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PdfSidePanel(this));
    // Together with maxWidth this sets the overlay's range at 260 to 300.
    setMinimumWidth(260);
}
