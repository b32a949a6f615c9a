/*
 * Brings files into the import queue and shows what becomes of them. Paths arrive from the file
 * dialog, a folder scan or a drop; each way converts the shelf's tag with importTagForShelfTag and
 * ends in enqueueImports. The queue reports back through its changed signal, on which the sheet
 * rebuilds its rows and the header button updates its visibility. connectImportSheet gives the
 * queue a callback for opening the sheet by itself. The widgets and callbacks hold the queue by
 * reference, so it must outlive them.
 */
#include "book/import/ui/import_widgets.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "book/import/folder_scan.h"
#include "book/import/import_queue.h"
#include "book/store/book_type.h"
#include "i18n/locale_settings.h"
#include "theme/kit_theme.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/wrapping_label.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Fixes the format to plain text, since a QLabel left to guess would render a text that looks like
// markup as rich text.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// The return after the switch is reached only by a value outside the enumeration. The translations
// are fetched on each call, so a rebuilt row uses the current language.
QString statusText(ImportItemStatus status)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    switch (status) {
    case ImportItemStatus::waiting: return tr->keyText("import_status_waiting");
    case ImportItemStatus::importing: return tr->keyText("import_status_importing");
    case ImportItemStatus::success: return tr->keyText("import_status_success");
    case ImportItemStatus::failed: return tr->keyText("import_status_failed");
    }
    return QString();
}

QColor statusColor(ImportItemStatus status, const QPalette &palette)
{
    switch (status) {
    case ImportItemStatus::waiting: return palette.color(QPalette::Highlight);
    case ImportItemStatus::importing: return QColor(Qt::blue);
    case ImportItemStatus::success: return QColor(0x71, 0x9F, 0x36);
    case ImportItemStatus::failed: return palette.color(QPalette::PlaceholderText);
    }
    return {};
}

// The QPointer turns null by itself when the sheet is destroyed, which is how
// showImportSheetDialog knows that it must build a new one.
QPointer<ImportRecordList> &openSheet()
{
    static QPointer<ImportRecordList> sheet;
    return sheet;
}

// Null data or data without URLs gives an empty list, and URLs that are not local files, such as a
// web link, are left out. The result holds copies, so it stays valid after the drag's data is
// gone.
QStringList localPaths(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

// Returns the one shared instance by reference, so a function replaced in it stays replaced for
// later calls.
ImportDialogs &importDialogs()
{
    static ImportDialogs dialogs {
        [](QWidget *parent) { return QFileDialog::getOpenFileNames(parent, QStringLiteral("Select Book Files")); },
        [](QWidget *parent) { return QFileDialog::getExistingDirectory(parent, QStringLiteral("Select Folder to Import Books")); },
    };
    return dialogs;
}

// Supported types are not checked here: the dialog has no filter, and sorting out other files is
// left to the queue.
void pickAndImportBooks(QWidget *parent, const std::optional<QString> &tagId, ImportQueue &queue)
{
    const QStringList paths = importDialogs().pickBookFiles(parent);
    if (!paths.isEmpty())
        queue.enqueueImports(paths, importTagForShelfTag(tagId));
}

void scanFolderForBooks(QWidget *parent, const std::optional<QString> &tagId, ImportQueue &queue)
{
    // The desktop needs no storage permission.
    const QString folder = importDialogs().pickFolder(parent);
    if (folder.isEmpty())
        return;
    // A large tree takes a while to list: the window stays responsive meanwhile.
    const std::optional<QString> tag = importTagForShelfTag(tagId);
    // Folder and tag are captured by value because the callbacks may run after this function has
    // returned. The scan itself touches only the folder's path; the queue is reached from the
    // completion callback.
    whenDone(
        runInBackground([folder] { return listSupportedFiles(folder); }), &queue,
        [&queue, tag](const QStringList &paths) {
            if (!paths.isEmpty())
                queue.enqueueImports(paths, tag);
        },
        [folder](std::exception_ptr error) {
            Logger::get(QStringLiteral("BookImporter")).error(QStringLiteral("Error scanning folder ") + folder, error);
        });
}

ImportRecordList::ImportRecordList(ImportQueue &queue, QWidget *parent) : QWidget(parent), m_queue(queue)
{
    setMinimumSize(380, 440);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    auto *title = plainLabel(currentTranslations()->keyText("import_record_title"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_counts = plainLabel(QString(), this);
    m_counts->setObjectName(QStringLiteral("importCounts"));
    titles->addWidget(title);
    titles->addWidget(m_counts);
    header->addLayout(titles, 1);
    auto *close = new QToolButton(this);
    close->setFont(QFont(materialIconsFamily()));
    close->setText(glyphText(0xE5CD)); // close
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { closeDialog(this); });
    header->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(header);
    auto *scroll = new QScrollArea(this);
    // Lets the scroll area size the body to its viewport, which gives the wrapping labels a width
    // to wrap to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Rows wrap their texts to the sheet's width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    m_rows = new QVBoxLayout(body);
    m_rows->setContentsMargins(16, 0, 16, 16);
    m_rows->setSpacing(16);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    // Connected before the first rebuild below, which fills the sheet with the items queued before
    // it was opened.
    connect(&m_queue, &ImportQueue::changed, this, &ImportRecordList::rebuild);
    rebuild();
}

// The enum's value is the array index, so the four slots must match the four members of
// ImportItemStatus. The chained arg calls fill the lowest marker left, so numbers and names have
// to alternate in the order of the pattern.
QString ImportRecordList::countsText() const
{
    int counts[4] = { 0, 0, 0, 0 };
    for (const ImportItemPtr &item : m_queue.items())
        ++counts[int(item->status)];
    return QStringLiteral("%1 %2, %3 %4, %5 %6, %7 %8")
        .arg(counts[int(ImportItemStatus::success)])
        .arg(statusText(ImportItemStatus::success))
        .arg(counts[int(ImportItemStatus::failed)])
        .arg(statusText(ImportItemStatus::failed))
        .arg(counts[int(ImportItemStatus::importing)])
        .arg(statusText(ImportItemStatus::importing))
        .arg(counts[int(ImportItemStatus::waiting)])
        .arg(statusText(ImportItemStatus::waiting));
}

// The stretch that rebuild puts last is a layout item too: three rows make a count of 4, and 3 is
// returned.
int ImportRecordList::rowCount() const { return m_rows->count() - 1; }

// Gives null for a negative index or one past the last row. The pointer lasts until the next
// rebuild, which deletes the rows.
QWidget *ImportRecordList::row(int index) const
{
    QLayoutItem *item = index >= 0 && index < rowCount() ? m_rows->itemAt(index) : nullptr;
    return item ? item->widget() : nullptr;
}

// Throws away the rows and makes them again from the queue's items, in the same order, so that
// row(i) belongs to items()[i]. Nothing may keep a pointer to a row across a change of the queue.
void ImportRecordList::rebuild()
{
    m_counts->setText(countsText());
    // takeAt hands over the layout item but not its widget, so both are deleted. The stretch has
    // no widget, and deleting its null pointer does nothing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ImportItemPtr &item : m_queue.items()) {
        auto *row = new QWidget;
        auto *v = new QVBoxLayout(row);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        // The whole file name: a book's EPUB and PDF, or three copies, share a stem.
        auto *name = new WrappingLabel(QFileInfo(item->path).fileName(), 0, row);
        name->setObjectName(QStringLiteral("importFileName"));
        v->addWidget(name);
        auto *line = new QHBoxLayout;
        auto *badge = plainLabel(statusText(item->status), row);
        const QColor color = statusColor(item->status, palette());
        badge->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 4px; padding: 2px 4px;"
                                            " font-size: 10px; }")
                                 .arg(color.name()));
        line->addWidget(badge);
        line->addStretch(1);
        line->addWidget(plainLabel(item->size, row));
        v->addLayout(line);
        // Only items that carry a message get this third line, whatever their status.
        if (item->message) {
            auto *message = new WrappingLabel(*item->message, 0, row);
            message->setObjectName(QStringLiteral("importMessage"));
            v->addWidget(message);
        }
        // Adding the row to the layout makes the scroll body its parent; until then it has none.
        m_rows->addWidget(row);
    }
    // Takes up the space left over, so a few rows stay at the top. rowCount relies on exactly one
    // such item at the end.
    m_rows->addStretch(1);
}

// When a sheet is open already, it is returned as it is and both arguments go unused. Without an
// open sheet and without a context nothing is opened and the result is null.
ImportRecordList *showImportSheetDialog(QWidget *context, ImportQueue &queue)
{
    QPointer<ImportRecordList> &sheet = openSheet();
    if (!sheet && context) {
        // The pointer is set before the dialog is shown, so a request that comes in during that
        // call finds this sheet instead of making a second one.
        sheet = new ImportRecordList(queue);
        showAdaptiveDialog(context, sheet);
    }
    return sheet;
}

void connectImportSheet(ImportQueue &queue)
{
    queue.setShowSheet([&queue] {
        // The window the files came to: the active one, else the first open main window (a
        // dialog that just closed leaves no active window behind).
        QWidget *window = QApplication::activeWindow();
        // A dialog does not qualify even if active; the search below then looks for a window that
        // is not one.
        if (!window || !window->isVisible() || qobject_cast<QDialog *>(window)) {
            window = nullptr;
            for (QWidget *top : QApplication::topLevelWidgets()) {
                // Comparing the window type keeps out popups, tool windows and tooltips, which are
                // top-level widgets as well. If none fits, window stays null and no new sheet is
                // opened.
                if (top->isVisible() && top->isWindow() && !qobject_cast<QDialog *>(top) && top->windowType() == Qt::Window) {
                    window = top;
                    break;
                }
            }
        }
        showImportSheetDialog(window, queue);
    });
}

ImportRecordButton::ImportRecordButton(ImportQueue &queue, QWidget *parent) : QToolButton(parent), m_queue(queue)
{
    QFont icons(materialIconsFamily());
    icons.setPixelSize(20);
    setFont(icons);
    setText(glyphText(0xE889)); // history
    setToolTip(currentTranslations()->keyText("import_record_title"));
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, [this] { showImportSheetDialog(this, m_queue); });
    connect(&m_queue, &ImportQueue::changed, this, &ImportRecordButton::follow);
    // Sets the starting visibility, as changed is not emitted for items queued before the button
    // existed.
    follow();
}

// Counts items of any status, so the button stays after the imports have finished.
void ImportRecordButton::follow() { setVisible(!m_queue.items().isEmpty()); }

// The layout has no margins, so the child fills the zone. A null child is allowed and leaves the
// zone empty.
ImportDropZone::ImportDropZone(QWidget *child, ImportQueue &queue, QWidget *parent) : QWidget(parent), m_queue(queue)
{
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
}

QWidget *ImportDropZone::overlay()
{
    // Made at the first drag: a window that never sees one never builds it.
    if (m_overlay)
        return m_overlay;
    m_overlay = new QFrame(this);
    m_overlay->setObjectName(QStringLiteral("importDropOverlay"));
    // Colours, radius and texts are read once, when the overlay is made. A theme radius of 8 gives
    // corners of 16 px.
    const AppTheme &theme = currentAppTheme();
    // Large corners that grow with the theme's radius.
    m_overlay->setStyleSheet(QStringLiteral("#importDropOverlay { background: %1; border: 2px solid %2; border-radius: %3px; }")
                                 .arg(theme.colors.background.name(), theme.colors.primary.name())
                                 .arg(int(std::lround(2 * theme.radius))));
    auto *column = new QVBoxLayout(m_overlay);
    column->setAlignment(Qt::AlignCenter);
    auto *icon = plainLabel(glyphText(0xE2C6), m_overlay); // file_upload
    QFont iconFont(materialIconsFamily());
    iconFont.setPixelSize(48);
    icon->setFont(iconFont);
    const QStringList lines { currentTranslations()->keyText("drag_import_title"), bookLine(), imageLine(), fontLine() };
    column->addWidget(icon, 0, Qt::AlignHCenter);
    for (const QString &text : lines)
        column->addWidget(plainLabel(text, m_overlay), 0, Qt::AlignHCenter);
    // The overlay is not in the zone's layout, so that it can lie over the child; its geometry is
    // therefore set by hand here, in setDragging and in resizeEvent.
    m_overlay->setGeometry(rect());
    m_overlay->hide();
    return m_overlay;
}

// Takes the names from bookTypeName, while the image and font lines spell out their extensions and
// have to be kept in step with imageExtensions and fontExtensions.
QString ImportDropZone::bookLine()
{
    QStringList names;
    for (BookType type : { BookType::epub, BookType::pdf, BookType::txt, BookType::mobi, BookType::azw3, BookType::azw })
        names << bookTypeName(type);
    return currentTranslations()->keyText("drag_import_book") + QLatin1Char(' ') + names.join(QLatin1Char(','));
}

QString ImportDropZone::imageLine()
{
    return currentTranslations()->keyText("drag_import_image") + QStringLiteral(" jpg, jpeg, png");
}

QString ImportDropZone::fontLine()
{
    return currentTranslations()->keyText("drag_import_font") + QStringLiteral(" ttf, otf, ttc");
}

// Ending a drag must not build an overlay just to hide it, hence the early return. Raising it puts
// it above the child, its sibling in the zone.
void ImportDropZone::setDragging(bool dragging)
{
    m_dragging = dragging;
    if (!dragging && !m_overlay)
        return;
    QWidget *shown = overlay();
    shown->setGeometry(rect());
    shown->setVisible(dragging);
    if (dragging)
        shown->raise();
}

// Without acceptance Qt delivers no drop here. Any URL is enough at this point; those that are not
// local files are dropped in dropEvent.
void ImportDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDragging(true);
}

// Needs no check of its own, since moves follow only an enter event that was accepted.
void ImportDropZone::dragMoveEvent(QDragMoveEvent *event) { event->acceptProposedAction(); }

void ImportDropZone::dragLeaveEvent(QDragLeaveEvent *) { setDragging(false); }

// A drop is not followed by a leave event, so the overlay is hidden here, before queueing can open
// the sheet. The shelf's tag is read at this moment, not when the drag began.
void ImportDropZone::dropEvent(QDropEvent *event)
{
    setDragging(false);
    const QStringList paths = localPaths(event->mimeData());
    event->acceptProposedAction();
    if (!paths.isEmpty())
        m_queue.enqueueImports(paths, importTagForShelfTag(bookshelfTagCodeSetting().state()));
}

void ImportDropZone::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_overlay)
        m_overlay->setGeometry(rect());
}
