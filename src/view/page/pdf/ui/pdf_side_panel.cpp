#include "view/page/pdf/ui/pdf_side_panel.h"

#include "app/core/service_locator.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "view/page/pdf/pdf_reader_controller.h"
#include "view/page/notes/notes_list_model.h"
#include "view/page/notes/ui/notes_views.h"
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
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPdfPageRenderer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
PdfReaderController *pdfController() { return ServiceLocator::instance().tryGet<PdfReaderController>(); }

QList<TreeNode> outlineNodes(const QList<PdfChapter> &chapters, std::optional<int> parent)
{
    QList<TreeNode> out;
    for (const PdfChapter &c : chapters) {
        if (c.chapter.parentIndex != parent)
            continue;
        TreeNode node;
        node.id = c.chapter.index;
        node.title = c.chapter.title;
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
    if (current)
        revealTreeNode(m_tree->controller(), *current);
}

void PdfOutlineTab::select(int index)
{
    PdfReaderController *c = pdfController();
    if (!c || index < 0 || index >= c->chapters().size())
        return;
    const std::optional<int> page = c->chapters()[index].destinationPage;
    if (page && *page >= 1 && *page <= c->pageCount())
        c->showPdfPage(*page - 1);
}

PdfBookmarksTab::PdfBookmarksTab(QWidget *parent)
    : QWidget(parent),
      m_filter(new ReaderNotesFilter(
          [](const QStringList &ids) {
              if (!ids.isEmpty())
                  ServiceLocator::instance().get<NotesDao>().deleteNotes(ids);
          },
          [](const BookNotes &note) {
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

void PdfBookmarksTab::refresh()
{
    auto *notes = ServiceLocator::instance().tryGet<BookNotesNotifier>();
    QList<BookNotes> rows;
    if (notes)
        for (const BookNotePtr &n : notes->value())
            rows << *n;
    m_list->setNotes(rows);
}

PdfThumbnailsTab::PdfThumbnailsTab(QWidget *parent)
    : QWidget(parent), m_grid(new QListWidget(this)), m_renderer(new QPdfPageRenderer(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    m_grid->setIconSize(QSize(120, 150));
    m_grid->setGridSize(QSize(135, 185));
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setUniformItemSizes(true);
    column->addWidget(m_grid);
    m_renderer->setRenderMode(QPdfPageRenderer::RenderMode::MultiThreaded);
    PdfReaderController *c = pdfController();
    if (!c || !c->isLoaded())
        return;
    m_renderer->setDocument(&c->document());
    for (int i = 0; i < c->pageCount(); ++i)
        new QListWidgetItem(pdfPageLabel(i), m_grid);
    connect(m_renderer, &QPdfPageRenderer::pageRendered, this,
            [this](int page, QSize, const QImage &image, QPdfDocumentRenderOptions, quint64) {
                if (QListWidgetItem *item = m_grid->item(page))
                    item->setIcon(QIcon(QPixmap::fromImage(applyPdfBackgroundFilter(image, readReaderConfigState().pdfBackgroundType))));
            });
    connect(m_grid, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (PdfReaderController *c = pdfController())
            c->showPdfPage(m_grid->row(item));
    });
    connect(c, &PdfReaderController::pageIndexChanged, this, &PdfThumbnailsTab::refresh);
    // Only pages that come into view are rendered.
    auto renderVisible = [this] {
        for (int i = 0; i < m_grid->count(); ++i) {
            QListWidgetItem *item = m_grid->item(i);
            if (item->icon().isNull() && !item->data(Qt::UserRole).toBool()
                && m_grid->visualItemRect(item).intersects(m_grid->viewport()->rect())) {
                item->setData(Qt::UserRole, true);
                render(i);
            }
        }
    };
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, renderVisible);
    QMetaObject::invokeMethod(this, renderVisible, Qt::QueuedConnection);
    refresh();
}

void PdfThumbnailsTab::render(int page)
{
    PdfReaderController *c = pdfController();
    if (!c || page < 0 || page >= c->pageCount())
        return;
    const QSizeF points = c->document().pagePointSize(page);
    const double scale = std::min(120.0 / points.width(), 150.0 / points.height());
    m_renderer->requestPage(page, QSize(int(points.width() * scale * 2), int(points.height() * scale * 2)));
}

void PdfThumbnailsTab::refresh()
{
    PdfReaderController *c = pdfController();
    if (!c)
        return;
    const QColor primary = currentAppTheme().colors.primary;
    for (int i = 0; i < m_grid->count(); ++i)
        m_grid->item(i)->setForeground(i == c->pageIndex() ? QBrush(primary) : QBrush());
}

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

void PdfSidePanel::setCurrentTab(int tab) { m_stack->setCurrentIndex(std::clamp(tab, 0, 2)); }

PdfSidePanelOverlay::PdfSidePanelOverlay(QWidget *parent) : ReaderPanel(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PdfSidePanel(this));
    setMinimumWidth(260);
}
