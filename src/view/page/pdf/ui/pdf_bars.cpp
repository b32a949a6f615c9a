/*
 * Builds the two bars of the PDF reader: a bottom toolbar for paging, background, layout and zoom,
 * and a top bar for the side panel, bookmarks and window buttons. Apart from one static drag-mode
 * flag, no reader state lives here. Clicks go out to the PDF controller, the viewer controller or
 * the reader config, and their change signals come back to refresh(), which rewrites the widgets
 * from the current values. Those signals are connected once, in the constructors, and just to the
 * objects registered at that moment, so the reader's scope has to be in place before a bar is
 * built.
 */
#include "view/page/pdf/ui/pdf_bars.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/ui/app_shell_frame.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "view/page/pdf/pdf_reader_controller.h"
#include "view/page/pdf/pdf_reader_session.h"
#include "view/page/pdf/ui/pdf_dialogs.h"
#include "view/page/pdf/ui/pdf_side_panel.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/reader_config_store.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_scaffold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {
// A function-local static, so the flag is shared by every bar and outlasts each of them; nothing
// here writes it to the config.
bool &dragModeFlag()
{
    static bool on = true;
    return on;
}

// Both lookups can give null, for instance once the reader's scope is gone, so their callers test
// the pointer. They look it up anew at each click instead of keeping it.
PdfReaderController *pdfController() { return ServiceLocator::instance().tryGet<PdfReaderController>(); }
PdfViewerController *pdfViewer() { return ServiceLocator::instance().tryGet<PdfViewerController>(); }

// The icon is the button's text: a name such as "chevron_left" that the icon font draws as one
// glyph. Changing the icon later therefore takes just setText(), as PdfHeaderBar::refresh() does.
QPushButton *iconButton(const QString &icon, const QString &tooltip, QWidget *parent)
{
    auto *b = new QPushButton(icon, parent);
    b->setProperty("variant", QStringLiteral("ghost"));
    b->setProperty("iconButton", true);
    b->setFont(materialIconFont(20));
    b->setFixedSize(32, 32);
    b->setToolTip(tooltip);
    return b;
}

// The switch has no default case, so a compiler can warn when an enumerator is added without a
// label. The empty string after it is reached by values outside the four cases.
QString backgroundLabel(PdfBackgroundType type)
{
    switch (type) {
    case PdfBackgroundType::none: return pairedText("默认", "Default");
    case PdfBackgroundType::huyan: return pairedText("护眼绿", "Green");
    case PdfBackgroundType::yangpi: return pairedText("羊皮黄", "Yellow");
    case PdfBackgroundType::dark: return pairedText("夜间", "Dark");
    }
    return QString();
}

void setZoom(double z)
{
    if (PdfViewerController *viewer = pdfViewer())
        viewer->setZoom(z);
}

// Reads the border colour at each paint, so a new theme shows with the next repaint.
class VerticalDivider : public QWidget {
public:
    VerticalDivider(int height, QWidget *parent) : QWidget(parent) { setFixedSize(1, height); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), currentAppTheme().colors.border); }
};
} // namespace

bool pdfDragMode() { return dragModeFlag(); }
// Stores the flag and tells nobody; whoever calls it has to announce the change, as the toolbar's
// drag button does.
void setPdfDragMode(bool on) { dragModeFlag() = on; }

// The buttons sit in a scroll area, so a window too narrow for them gets a horizontal scroll bar
// instead of squeezed controls. The final refresh() sets the first state, since no signal may have
// come yet.
PdfToolbar::PdfToolbar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PdfToolbar"));
    setFixedHeight(kHeight);
    auto *outer = new QHBoxLayout(this);
    // The one pixel at the top keeps the scroll area off the border line that paintEvent() draws
    // there.
    outer->setContentsMargins(0, 1, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the controls widen with the bar, which gives the stretch between the paging buttons and
    // the rest its room.
    scroll->setWidgetResizable(true);
    m_controls = new QWidget;
    scroll->setWidget(m_controls);
    outer->addWidget(scroll);
    auto *row = new QHBoxLayout(m_controls);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    m_previous = iconButton(QStringLiteral("chevron_left"), pairedText("上一页", "Previous"), m_controls);
    m_counter = new QPushButton(m_controls);
    m_counter->setProperty("variant", QStringLiteral("ghost"));
    m_next = iconButton(QStringLiteral("chevron_right"), pairedText("下一页", "Next"), m_controls);
    row->addWidget(m_previous);
    row->addSpacing(5);
    row->addWidget(m_counter);
    row->addSpacing(5);
    row->addWidget(m_next);
    row->addStretch(1);
    m_background = iconButton(QStringLiteral("palette"), pairedText("背景", "Background"), m_controls);
    m_drag = iconButton(QStringLiteral("pan_tool"), pairedText("拖动模式", "Drag Mode"), m_controls);
    m_pager = iconButton(QStringLiteral("view_agenda"), pairedText("单页/双页", "Single/Double"), m_controls);
    m_direction = iconButton(QStringLiteral("swap_horiz"), pairedText("横向/纵向布局", "Horizontal/Vertical"), m_controls);
    m_fitPage = iconButton(QStringLiteral("fit_screen"), pairedText("适应页面", "Fit Page"), m_controls);
    m_fitView = iconButton(QStringLiteral("aspect_ratio"), pairedText("适应视图", "Fit View"), m_controls);
    for (QPushButton *b : { m_background, m_drag, m_pager, m_direction, m_fitPage, m_fitView }) {
        row->addWidget(b);
        row->addSpacing(10);
    }
    row->addWidget(new VerticalDivider(20, m_controls));
    row->addSpacing(10);
    m_zoom = new QLabel(m_controls);
    m_zoom->setFixedWidth(50);
    m_zoom->setAlignment(Qt::AlignCenter);
    row->addWidget(m_zoom);
    row->addSpacing(5);
    auto *zoomOut = iconButton(QStringLiteral("zoom_out"), pairedText("缩小", "Zoom Out"), m_controls);
    row->addWidget(zoomOut);
    row->addSpacing(3);
    m_slider = new QSlider(Qt::Horizontal, m_controls);
    // Whole percents of the zoom: 10 and 500 are kMinZoom 0.1 and kMaxZoom 5.0 times 100. The
    // clamp in refresh() repeats them, so all three places change together.
    m_slider->setRange(10, 500);
    m_slider->setFixedWidth(100);
    row->addWidget(m_slider);
    row->addSpacing(3);
    auto *zoomIn = iconButton(QStringLiteral("zoom_in"), pairedText("放大", "Zoom In"), m_controls);
    row->addWidget(zoomIn);

    connect(m_previous, &QPushButton::clicked, this, [] {
        if (PdfReaderController *c = pdfController(); c && c->hasPreviousPage())
            c->showPdfPage(c->pageIndex() - 1);
    });
    connect(m_next, &QPushButton::clicked, this, [] {
        if (PdfReaderController *c = pdfController(); c && c->hasNextPage())
            c->showPdfPage(c->pageIndex() + 1);
    });
    connect(m_counter, &QPushButton::clicked, this, [this] { showAppDialog(this, new PdfJumpToPageDialog); });
    connect(m_background, &QPushButton::clicked, this, [this] {
        QMenu menu(this);
        // Read at each opening, so the tick marks the background in force now.
        const PdfBackgroundType current = readReaderConfigState().pdfBackgroundType;
        for (PdfBackgroundType type : { PdfBackgroundType::none, PdfBackgroundType::huyan, PdfBackgroundType::yangpi, PdfBackgroundType::dark }) {
            QAction *a = menu.addAction(backgroundLabel(type));
            a->setCheckable(true);
            a->setChecked(type == current);
            connect(a, &QAction::triggered, this, [type] {
                // The function receives a config and returns a copy with a single field replaced,
                // so the other settings carry over. The other updates in these bars work the same
                // way.
                updateReaderConfig([type](const ReaderConfig &c) {
                    ReaderConfig next = c;
                    next.pdfBackgroundType = type;
                    return next;
                });
            });
        }
        // The bar lies at the bottom, so the menu opens upwards: its top goes one menu height
        // above the button's top edge, 120 pixels for a menu 120 high.
        menu.exec(m_background->mapToGlobal(QPoint(0, -menu.sizeHint().height())));
    });
    connect(m_drag, &QPushButton::clicked, this, [this] {
        setPdfDragMode(!pdfDragMode());
        refresh();
        // The flag has no signal of its own, so the viewer's changed signal carries the news to
        // whoever listens to the viewer.
        Q_EMIT ServiceLocator::instance().get<PdfViewerController>().changed();
    });
    connect(m_pager, &QPushButton::clicked, this, [] { togglePdfPagerType(); });
    connect(m_direction, &QPushButton::clicked, this, [] { togglePdfLayoutDirection(); });
    connect(m_fitPage, &QPushButton::clicked, this, [] {
        PdfViewerController *viewer = pdfViewer();
        // The view reports no whole-page scale while it has no pages or is 16 pixels or less in
        // width or height; then neither the config nor the zoom is touched.
        if (!viewer || !viewer->wholePageScale())
            return;
        // Copied out before the config is written, so nothing the listeners do on that change can
        // alter the zoom asked for below.
        const double scale = *viewer->wholePageScale();
        updateReaderConfig([](const ReaderConfig &c) {
            ReaderConfig next = c;
            next.pdfFitType = PdfFitType::page;
            return next;
        });
        Logger::get(QStringLiteral("PdfToolbar")).debug(QStringLiteral("切换为适应页面 %1").arg(scale));
        setZoom(scale);
    });
    connect(m_fitView, &QPushButton::clicked, this, [] {
        PdfViewerController *viewer = pdfViewer();
        if (!viewer)
            return;
        // Unlike the whole-page scale this is a plain number, 1.0 until the view reports another,
        // so the viewer itself is all that needs testing.
        const double scale = viewer->coverScale();
        updateReaderConfig([](const ReaderConfig &c) {
            ReaderConfig next = c;
            next.pdfFitType = PdfFitType::viewport;
            return next;
        });
        Logger::get(QStringLiteral("PdfToolbar")).debug(QStringLiteral("切换为适应视图 %1").arg(scale));
        setZoom(scale);
    });
    connect(zoomOut, &QPushButton::clicked, this, [] {
        // A fixed step of five percentage points, 1.00 to 0.95, unlike the uneven steps the wheel
        // takes in the page view.
        if (PdfViewerController *v = pdfViewer())
            setZoom(v->zoom() - 0.05);
    });
    connect(zoomIn, &QPushButton::clicked, this, [] {
        if (PdfViewerController *v = pdfViewer())
            setZoom(v->zoom() + 0.05);
    });
    // Reacts to the user's moves only. refresh() also sets the slider, and without the flag that
    // would send the rounded value back: a zoom of 1.234 would put the slider at 123 and become
    // 1.23.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_updating)
            setZoom(value / 100.0);
    });
    if (PdfReaderController *c = pdfController())
        connect(c, &PdfReaderController::pageIndexChanged, this, &PdfToolbar::refresh);
    if (PdfViewerController *v = pdfViewer())
        connect(v, &PdfViewerController::changed, this, &PdfToolbar::refresh);
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this, &PdfToolbar::refresh);
    refresh();
}

// Reads everything afresh and keeps nothing between calls, so any signal may trigger it, any
// number of times. The zoom must be finite because it is rounded to an integer further down.
void PdfToolbar::refresh()
{
    PdfReaderController *c = pdfController();
    PdfViewerController *v = pdfViewer();
    const bool ready = c && c->isLoaded() && v && v->isReady() && std::isfinite(v->zoom());
    // Hides the controls and not the bar, which keeps its height and its painted background while
    // the document loads.
    m_controls->setVisible(ready);
    if (!ready)
        return;
    m_updating = true;
    m_previous->setEnabled(c->hasPreviousPage());
    m_next->setEnabled(c->hasNextPage());
    // The page index counts from 0 and the reader from 1: index 0 of 12 pages shows "1/12".
    m_counter->setText(QStringLiteral("%1/%2").arg(c->pageIndex() + 1).arg(c->pageCount()));
    m_drag->setProperty("variant", pdfDragMode() ? QStringLiteral("primary") : QStringLiteral("ghost"));
    // A style sheet does not look again at a dynamic property that changes after polishing; the
    // unpolish and polish pair makes the new variant show.
    m_drag->style()->unpolish(m_drag);
    m_drag->style()->polish(m_drag);
    m_fitPage->setVisible(v->wholePageScale().has_value());
    m_zoom->setText(QStringLiteral("%1%").arg(std::lround(v->zoom() * 100)));
    // Clamped to the slider's range, while the label above shows the rounded zoom as it is.
    m_slider->setValue(std::clamp(int(std::lround(v->zoom() * 100)), 10, 500));
    m_updating = false;
}

void PdfToolbar::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = currentAppTheme().colors;
    QPainter p(this);
    p.fillRect(rect(), colors.background);
    p.fillRect(QRect(0, 0, width(), 1), colors.border);
}

PdfHeaderBar::PdfHeaderBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PdfHeaderBar"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    // The pixel left free at the bottom is for the border line of paintEvent().
    row->setContentsMargins(2, 0, 8, 1);
    row->setSpacing(6);
    m_side = iconButton(QStringLiteral("menu_open"), pairedText("目录", "Contents"), this);
    row->addWidget(m_side);
    row->addStretch(1);
    m_bookmark = iconButton(QStringLiteral("bookmark_border"), pairedText("书签", "Bookmark"), this);
    m_menu = iconButton(QStringLiteral("more_vert"), QString(), this);
    row->addWidget(m_bookmark);
    row->addWidget(m_menu);
    row->addWidget(new VerticalDivider(17, this));
    row->addWidget(minimizeWindowButton(false, this));
    row->addWidget(maximizeWindowButton(false, this));
    row->addWidget(closeWindowButton(false, this));

    connect(m_side, &QPushButton::clicked, this, [] { showReaderPanel(ReaderPanelRequest { new PdfSidePanelOverlay }); });
    connect(m_bookmark, &QPushButton::clicked, this, [this] {
        PdfReaderController *c = pdfController();
        if (!c)
            return;
        // Asked again at the click rather than taken from the icon. A marked page loses its
        // bookmarks without a question; an unmarked one gets the dialog.
        if (bookmarked())
            c->removePdfPageBookmarks(c->pageIndex());
        else
            showAddBookmarkDialog();
    });
    connect(m_menu, &QPushButton::clicked, this, [this] {
        QMenu menu(this);
        const bool pinned = readReaderConfigState().pinAppbar;
        QAction *a = menu.addAction(pinned ? pairedText("取消固定标题栏", "Unpin Toolbar") : pairedText("固定标题栏", "Pin Toolbar"));
        connect(a, &QAction::triggered, this, [] {
            updateReaderConfig([](const ReaderConfig &c) {
                ReaderConfig next = c;
                // Flips the value held when the update runs, not the one the menu's label was made
                // from.
                next.pinAppbar = !c.pinAppbar;
                return next;
            });
        });
        menu.exec(m_menu->mapToGlobal(QPoint(0, m_menu->height())));
    });
    // The bookmark icon depends on the page and on the notes, the side button on the config, so
    // each of the three sources calls refresh().
    if (PdfReaderController *c = pdfController())
        connect(c, &PdfReaderController::pageIndexChanged, this, &PdfHeaderBar::refresh);
    if (auto *notes = ServiceLocator::instance().tryGet<BookNotesNotifier>())
        connect(notes, &BookNotesNotifier::changed, this, &PdfHeaderBar::refresh);
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this, &PdfHeaderBar::refresh);
    refresh();
}

// A bookmark belongs to the page when its section index equals the zero-based page index. With no
// controller or no notes registered the answer is false.
bool PdfHeaderBar::bookmarked() const
{
    PdfReaderController *c = pdfController();
    auto *notes = ServiceLocator::instance().tryGet<BookNotesNotifier>();
    if (!c || !notes)
        return false;
    for (const BookNotePtr &n : notes->value())
        if (n->type == NoteType::bookmark && n->sectionIndex == c->pageIndex())
            return true;
    return false;
}

void PdfHeaderBar::refresh()
{
    m_side->setVisible(!readReaderConfigState().pinSidebar);
    m_bookmark->setText(bookmarked() ? QStringLiteral("bookmark") : QStringLiteral("bookmark_border"));
}

// The page is read when OK is pressed, not when the dialog opens, so the bookmark lands on the
// page current at that moment. An empty note is passed on as it is, and the dialog closes even if
// the controller is gone.
void PdfHeaderBar::showAddBookmarkDialog()
{
    auto *field = new QLineEdit;
    field->setPlaceholderText(pairedText("备注（可选）", "Note (Optional)"));
    auto *ok = primaryButton(pairedText("确定", "OK"));
    auto *dialog = new AppDialog(dialogTitle(pairedText("添加书签", "Add Bookmark")), field, { ok }, 300);
    connect(ok, &QPushButton::clicked, dialog, [dialog, field] {
        if (PdfReaderController *c = pdfController())
            c->addPdfPageBookmark(c->pageIndex(), field->text());
        closeDialog(dialog);
    });
    showAppDialog(this, dialog);
}

void PdfHeaderBar::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = currentAppTheme().colors;
    QPainter p(this);
    p.fillRect(rect(), colors.background);
    // The last row inside the bar: y is 50 at a height of 51.
    p.fillRect(QRect(0, height() - 1, width(), 1), colors.border);
}
