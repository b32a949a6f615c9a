/*
 * Lets the user create, edit, delete, reorder and assign book tags, from a list page, an edit
 * dialog and a sidebar row. The list page takes its tags from the shelf chain, keeps the custom
 * ones in m_order and rebuilds its rows whenever the data, the mode or the selection changes. Its
 * event filter turns a press into a choice, an edit or a drag, depending on how long it is held
 * and whether the mouse moves. Writes pass through runLogged(), so a std::exception from storage
 * is logged and does not reach the view. installTagViews() hooks these views into the shell, the
 * shelf and the book menu.
 */
#include "view/page/bookshelf/ui/tag_views.h"

#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/ui/shell_plugins.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/tag_order.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/book_menu.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/pickers.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

Logger &tagLog() { return Logger::get(QStringLiteral("TagViews")); }

BookDao &bookDao() { return ServiceLocator::instance().get<BookDao>(); }

// Writes started without waiting: a failure is logged, the view has moved on.
void runLogged(const char *what, const std::function<void()> &write)
{
    try {
        write();
    } catch (const std::exception &e) {
        tagLog().error(QString::fromUtf8(what), e);
    }
}

// SidebarItem takes an icon name, not a code point. A name that iconByName() knows is returned
// unchanged; otherwise the table is searched backwards from the default glyph's code to its name,
// with "label" as the last resort.
QString glyphNameFor(const std::optional<QString> &icon)
{
    if (iconByName(icon))
        return *icon;
    for (const MaterialIconName &entry : materialIconNames())
        if (entry.code == kDefaultTagGlyph)
            return entry.name;
    return QStringLiteral("label");
}

// Qt::UserRole itself holds the tag id, so the count needs the next role.
constexpr int kBookCountRole = Qt::UserRole + 1;

// A tag row: the glyph and the name as a list row draws them, the number of books at the right
// end in the muted text colour.
class TagRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The base class paints background, icon and name first, so the count lies on top of them.
        // Save and restore keep the muted pen from leaking into whatever is painted next.
        QStyledItemDelegate::paint(painter, option, index);
        const QRect r = option.rect.adjusted(0, 0, -12, 0);
        painter->save();
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(r, Qt::AlignRight | Qt::AlignVCenter, index.data(kBookCountRole).toString());
        painter->restore();
    }
};

QToolButton *toolButton(char32_t glyph, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setFont(shelftext::iconFont(20));
    b->setText(glyphText(glyph));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

QString addedTagToast(const BookTag &tag)
{
    return isChineseInterface() ? QStringLiteral("已添加 %1 标签").arg(tagDisplayName(tag))
                                : QStringLiteral("Added %1 tag").arg(tagDisplayName(tag));
}

} // namespace

// ---- TagEditDialog ----

TagEditDialog::TagEditDialog(const std::optional<BookTag> &tag, bool allowDelete, QWidget *parent)
    : QWidget(parent), m_tag(tag), m_icon(tag && tag->icon ? *tag->icon : QStringLiteral("tags")), m_name(new QLineEdit),
      m_error(new QLabel), m_iconButton(new QPushButton), m_private(new QCheckBox(pairedText("私密标签", "Private Tag"))),
      m_confirm(primaryButton(pairedText("确定", "Confirm")))
{
    // Filled before textChanged is connected, so opening the dialog for a new tag does not show
    // the empty field error at once.
    m_name->setText(tag ? tagDisplayName(*tag) : QString());
    m_private->setChecked(tag && tag->isPrivate);
    m_error->setText(pairedText("此字段不能为空", "This field cannot be empty"));
    m_error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    m_error->hide();
    m_iconButton->setFont(shelftext::iconFont(22));
    setIconName(m_icon);

    auto *body = new QWidget;
    auto *v = new QVBoxLayout(body);
    v->addWidget(new QLabel(pairedText("标签", "Tag")));
    v->addWidget(m_name);
    v->addWidget(m_error);
    auto *iconRow = new QHBoxLayout;
    iconRow->addWidget(new QLabel(pairedText("图标", "Icon")));
    iconRow->addWidget(m_iconButton);
    iconRow->addStretch(1);
    v->addLayout(iconRow);
    v->addWidget(m_private);
    auto *foot = new QHBoxLayout;
    foot->setSpacing(16);
    foot->addStretch(1);
    // Delete needs the caller's permission, an existing tag and an id that is not built in.
    // Otherwise m_delete gets no button here.
    if (allowDelete && tag && !isBuiltinTagId(tag->id)) {
        m_delete = destructiveButton(pairedText("删除", "Delete"));
        foot->addWidget(m_delete);
        const QString id = tag->id;
        connect(m_delete, &QPushButton::clicked, this, [this, id] {
            runLogged("delete tag failed", [id] { deleteTag(id); });
            closeDialog(this);
        });
    }
    foot->addWidget(m_confirm);
    v->addLayout(foot);

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(dialogTitle(tag ? pairedText("编辑标签", "Edit Tag") : pairedText("新建标签", "New Tag")));
    outer->addWidget(body);

    connect(m_name, &QLineEdit::textChanged, this, &TagEditDialog::validate);
    connect(m_name, &QLineEdit::returnPressed, this, &TagEditDialog::submit);
    connect(m_confirm, &QPushButton::clicked, this, &TagEditDialog::submit);
    connect(m_iconButton, &QPushButton::clicked, this, [this] {
        // The picker may report its choice after this dialog has gone, so the callback checks a
        // QPointer instead of relying on this.
        QPointer<TagEditDialog> self(this);
        showTagIconPicker(this, iconByName(m_icon).value_or(kDefaultTagGlyph), [self](const QString &name, char32_t) {
            if (self)
                self->setIconName(name);
        });
    });
}

// Keeps the stored name and the drawn glyph in step; the constructor and the icon picker both set
// the icon through here.
void TagEditDialog::setIconName(const QString &name)
{
    m_icon = name;
    m_iconButton->setText(glyphText(tagGlyph(name)));
}

// The error label and the confirm button follow the same test, and submit() reads the button's
// state as the result.
void TagEditDialog::validate()
{
    const bool empty = m_name->text().isEmpty();
    m_error->setVisible(empty);
    m_confirm->setEnabled(!empty);
}

void TagEditDialog::submit()
{
    // Return can be pressed in a new, untouched field, where no textChanged has run the check yet.
    validate();
    if (!m_confirm->isEnabled())
        return;
    const QString name = m_name->text().trimmed();
    const bool isPrivate = m_private->isChecked();
    // Without a tag to edit this is an insert, and the row id is generated here.
    if (!m_tag) {
        auto c = BookTagTableCompanion::insert(name, isPrivate);
        c.id = newRowId();
        c.icon = std::optional<QString>(m_icon);
        runLogged("insert tag failed", [c] { insertTag(c); });
    } else {
        // Editing starts from a copy of the whole row, so the id and the other columns not offered
        // in the dialog keep their values.
        BookTag row = *m_tag;
        row.name = name;
        row.isPrivate = isPrivate;
        row.icon = m_icon;
        runLogged("save tag failed", [row] { saveTags({ row }); });
    }
    closeDialog(this);
}

// ---- TagManagerPage ----

TagManagerPage::TagManagerPage(Options options, QWidget *parent) : TagManagerPage(std::move(options), ShelfChain::instance(), parent) {}

// The chain is held by reference and must outlive the page. The constructor ends with refresh(),
// so the list is filled from the current data without waiting for the first change signal.
TagManagerPage::TagManagerPage(Options options, ShelfChain &chain, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_chain(chain), m_title(new QLabel), m_subtitle(new QLabel),
      m_close(new QPushButton), m_list(new QListWidget), m_hold(new QTimer(this))
{
    setMinimumWidth(320);
    const QList<BookTagDefaults> kinds = m_options.assignableOnly
        ? assignableBuiltinTagKinds()
        : QList<BookTagDefaults> { BookTagDefaults::all, BookTagDefaults::toReadList, BookTagDefaults::readFinished,
                                   BookTagDefaults::noTag };
    // Built-in rows are made once here; rebuildRows() only reads them again, while custom tags are
    // reloaded on each refresh.
    for (BookTagDefaults k : kinds)
        m_kinds << builtinTagRow(k);

    auto *v = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    m_close->setText(glyphText(0xE5CD));
    m_close->setFont(shelftext::iconFont(20));
    m_close->setFlat(true);
    connect(m_close, &QPushButton::clicked, this, [this] { setSelecting(false); });
    head->addWidget(m_close);
    auto *titles = new QVBoxLayout;
    m_title->setFont(shelftext::font(18, true));
    titles->addWidget(m_title);
    m_subtitle->setText(pairedText("长按自定义标签图标以拖动排序", "Long press and drag the custom tag icon to reorder"));
    m_subtitle->setFont(shelftext::font(shelftext::extraSmall));
    titles->addWidget(m_subtitle);
    head->addLayout(titles, 1);
    QToolButton *add = toolButton(0xE145, pairedText("新建标签", "New Tag"), this);
    connect(add, &QToolButton::clicked, this, [this] { showAdaptiveDialog(this, new TagEditDialog(std::nullopt, false)); });
    head->addWidget(add);
    QToolButton *more = toolButton(0xE5D3, pairedText("更多", "More"), this);
    connect(more, &QToolButton::clicked, this, [this, more] {
        QMenu *menu = buildMoreMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(more->mapToGlobal(QPoint(0, more->height())));
    });
    head->addWidget(more);
    v->addLayout(head);
    v->addWidget(m_list, 1);

    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setItemDelegate(new TagRowDelegate(m_list));
    m_list->setDefaultDropAction(Qt::MoveAction);
    // Item views receive their mouse events on the viewport, so a filter on the list itself would
    // miss them.
    m_list->viewport()->installEventFilter(this);
    // Both numbers are list rows, built-in rows included. Qt counts the destination with the moved
    // row still in its old place: dragging row 1 to just below row 3 reports 4.
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex &, int start, int, const QModelIndex &, int destination) {
                // The list moved its item already; the order comes back from the stored rows.
                reorder(start, destination);
            });
    m_hold->setSingleShot(true);
    m_hold->setInterval(kHoldMs);
    // Dragging becomes possible only once the hold has run out over a custom tag outside selection
    // mode. A press on empty space has row -1, for which rowTag() returns nothing, so it arms no
    // drag.
    connect(m_hold, &QTimer::timeout, this, [this] {
        m_held = true;
        bool isKind = false;
        if (rowTag(m_pressRow, &isKind) && !isKind && !m_selecting)
            m_list->setDragEnabled(true);
    });
    // Stored changes come back to the list this way, including those made by the edit dialog or
    // elsewhere in the app.
    connect(&m_chain.visible(), &VisibleShelfDataNotifier::changed, this, &TagManagerPage::refresh);
    refresh();
}

// Selection mode hides the built-in rows, which shifts the list: with four of them shown the first
// custom tag is row 4, and while selecting it is row 0. Code that turns a row into a tag must go
// through this offset.
int TagManagerPage::kindRows() const { return m_options.showBuiltinRows && !m_selecting ? int(m_kinds.size()) : 0; }

// Turns a list row into its tag, built-in rows first. With four built-in rows, row 5 is
// m_order[1]. A negative row or one past the end gives nothing, and isKind is then false.
std::optional<BookTag> TagManagerPage::rowTag(int row, bool *isKind) const
{
    if (isKind)
        *isKind = row >= 0 && row < kindRows();
    if (row < 0)
        return std::nullopt;
    if (row < kindRows())
        return m_kinds[row];
    const int i = row - kindRows();
    if (i < m_order.size())
        return m_order[i];
    return std::nullopt;
}

QString TagManagerPage::titleText() const
{
    if (m_selecting)
        return tagSelectionTitle(int(m_selected.size()));
    return m_options.title.value_or(pairedText("选择标签", "Select Tag"));
}

// The rows must be rebuilt and not merely updated, because the built-in rows come or go and the
// item flags change with the mode.
void TagManagerPage::setSelecting(bool on)
{
    m_selecting = on;
    rebuildRows();
}

void TagManagerPage::setSelectedIds(const QStringList &ids)
{
    m_selected = ids;
    rebuildRows();
}

void TagManagerPage::refresh()
{
    // The chain may have no data yet; the custom tags are then empty and the built-in rows show a
    // count of 0.
    const ShelfDataPtr data = m_chain.visible().state();
    m_order = data ? sortedCustomTags(*data) : QList<BookTag>();
    rebuildRows();
}

// Draws the page from m_selecting, m_selected, m_order and the current shelf data. All items are
// created anew, so no item pointer may be kept across a call.
void TagManagerPage::rebuildRows()
{
    m_title->setText(titleText());
    m_subtitle->setVisible(!m_selecting);
    m_close->setVisible(m_selecting);
    const ShelfDataPtr data = m_chain.visible().state();
    m_list->clear();
    auto addRow = [&](const BookTag &tag, bool kind) {
        const int count = data ? int(booksOfTag(data->books, tag.id).size()) : 0;
        auto *item = new QListWidgetItem(m_list);
        const std::optional<BookTagDefaults> kindOf = bookTagDefaultById(tag.id);
        const char32_t glyph = kind && kindOf ? tagGlyph(builtinTagIconName(*kindOf)) : tagGlyph(tag.icon);
        item->setText(tagDisplayName(tag));
        item->setData(kBookCountRole, QString::number(count));
        item->setIcon(shelftext::glyphIcon(glyph, palette().color(QPalette::WindowText)));
        item->setData(Qt::UserRole, tag.id);
        Qt::ItemFlags flags = Qt::ItemIsEnabled;
        // The check mark only mirrors m_selected. The toggle itself happens in pressRow(), which
        // then rebuilds the rows.
        if (m_selecting && !kind) {
            flags |= Qt::ItemIsUserCheckable;
            item->setCheckState(m_selected.contains(tag.id) ? Qt::Checked : Qt::Unchecked);
        }
        // Only custom tags outside selection mode can be picked up; built-in rows have no stored
        // order to change.
        if (!kind && !m_selecting)
            flags |= Qt::ItemIsDragEnabled;
        if (!m_selecting)
            flags |= Qt::ItemIsDropEnabled;
        item->setFlags(flags);
    };
    for (int i = 0; i < kindRows(); ++i)
        addRow(m_kinds[i], true);
    for (const BookTag &t : m_order)
        addRow(t, false);
    // InternalMove switches dragging on by itself. It stays off here until the hold timer allows
    // it for one press.
    m_list->setDragEnabled(false);
}

// Outside selection mode the menu only offers to enter it; inside, it offers delete, select all
// and deselect all. The enabled states are fixed when the menu is built, so each opening needs a
// new menu.
QMenu *TagManagerPage::buildMoreMenu()
{
    auto *menu = new QMenu(this);
    if (!m_selecting) {
        menu->addAction(pairedText("多选", "Select"), this, [this] { setSelecting(true); });
        return menu;
    }
    QAction *del = menu->addAction(pairedText("删除", "Delete"), this, [this] {
        ConfirmDialog::Options o;
        o.title = pairedText("确定删除选中标签吗？", "Delete Tag");
        o.message = pairedText("删除后，所有关联的书籍将移除标签，无法恢复，是否继续？", "Are you sure you want to delete the tag?");
        o.confirmLabel = pairedText("确定", "OK");
        o.destructive = true;
        // The confirmation may be answered after the page has gone, in which case nothing is
        // deleted.
        QPointer<TagManagerPage> self(this);
        o.onConfirm = [self] {
            if (self)
                self->deleteSelected();
        };
        showAppDialog(this, new ConfirmDialog(o));
    });
    del->setEnabled(!m_selected.isEmpty());
    menu->addSeparator();
    QAction *all = menu->addAction(pairedText("全选", "Select All"), this, [this] {
        QStringList ids;
        for (const BookTag &t : m_order)
            ids << t.id;
        setSelectedIds(ids);
    });
    all->setEnabled(m_selected.size() != m_order.size());
    QAction *none = menu->addAction(pairedText("全不选", "Deselect All"), this, [this] { setSelectedIds({}); });
    none->setEnabled(!m_selected.isEmpty());
    return menu;
}

void TagManagerPage::deleteSelected()
{
    const QStringList ids = m_selected;
    runLogged("delete tags failed", [ids] { deleteTags(ids); });
    // Cleared before selection mode ends, since setSelecting() rebuilds the rows from it. The
    // deleted tags leave m_order at the next refresh().
    m_selected.clear();
    setSelecting(false);
}

void TagManagerPage::reorder(int oldIndex, int newIndex)
{
    if (m_selecting)
        return;
    // The indexes are list rows while m_order holds custom tags only, so the number of built-in
    // rows is passed along for the conversion.
    m_order = reorderedTags(m_order, oldIndex, newIndex, kindRows());
    const QList<BookTag> rows = m_order;
    runLogged("save tag order failed", [rows] { saveTags(rows); });
    // This runs inside the model's rowsMoved signal, where clearing the list would destroy items
    // in the middle of the move. The rebuild waits for the event loop and is dropped if the page
    // is destroyed first.
    QTimer::singleShot(0, this, [this] { rebuildRows(); });
}

// In selection mode a press toggles the tag: with a and b selected, pressing b leaves a. Otherwise
// it reports the tag through onSelected, built-in rows included, and then closes the page if the
// options ask for it.
void TagManagerPage::pressRow(int row)
{
    const std::optional<BookTag> tag = rowTag(row);
    if (!tag)
        return;
    bool isKind = false;
    rowTag(row, &isKind);
    if (m_selecting) {
        if (isKind)
            return;
        if (m_selected.contains(tag->id))
            m_selected.removeAll(tag->id);
        else
            m_selected << tag->id;
        rebuildRows();
        return;
    }
    // The callback comes before closing, while the page and its options still exist.
    if (m_options.onSelected)
        m_options.onSelected(*tag);
    if (m_options.closeOnSelect)
        closeDialog(this);
}

void TagManagerPage::longPressRow(int row)
{
    bool isKind = false;
    const std::optional<BookTag> tag = rowTag(row, &isKind);
    if (tag && !isKind)
        showAdaptiveDialog(this, new TagEditDialog(*tag, true));
}

// Follows one press from start to end with m_pressRow, m_held and m_dragging. A release before the
// hold time chooses the row, a release after it opens the editor, and a move after it counts as a
// drag and does neither.
bool TagManagerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        // The row is remembered at the press, so the release acts on it even if the pointer has
        // slipped to a neighbouring row.
        m_pressRow = m_list->indexAt(me->position().toPoint()).row();
        m_held = false;
        m_dragging = false;
        m_list->setDragEnabled(false);
        m_hold->start();
        break;
    }
    case QEvent::MouseMove:
        // Before the hold has run out a move is no drag.
        if (!m_held)
            return true;
        m_dragging = true;
        break;
    case QEvent::MouseButtonRelease: {
        m_hold->stop();
        // Copied so that the press state is reset before the handlers run; they can rebuild the
        // list, open a dialog or close the page.
        const int row = m_pressRow;
        const bool held = m_held;
        m_pressRow = -1;
        m_held = false;
        m_list->setDragEnabled(false);
        // After a drag the release goes on to the list, which has to finish its own handling.
        if (m_dragging)
            break;
        if (held)
            longPressRow(row);
        else
            pressRow(row);
        // The release is swallowed so that the list does not handle the click a second time, for
        // example by toggling the check box that pressRow() has just set.
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *tagPickerFor(const QStringList &bookIds)
{
    TagManagerPage::Options o;
    o.bookIds = bookIds;
    o.showBuiltinRows = true;
    o.assignableOnly = true;
    o.closeOnSelect = true;
    // The book ids are captured by value because the page keeps this callback after the function
    // has returned. The inner write may use references, as runLogged() calls it before returning.
    o.onSelected = [bookIds](const BookTag &tag) {
        runLogged("add books to tag failed", [&] { bookDao().addBooksToTag(bookIds, tag.id); });
        showToast(addedTagToast(tag));
    };
    return new TagManagerPage(o);
}

// ---- SidebarTagItem ----

SidebarTagItem::SidebarTagItem(const BookTag &tag, bool selected, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_tag(tag)
{
    // Without margins the inner SidebarItem fills the widget and looks like any other sidebar row;
    // this wrapper adds the context menu.
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new SidebarItem(tagDisplayName(tag), glyphNameFor(tag.icon), selected, std::move(onTap), this));
}

QMenu *SidebarTagItem::buildMenu()
{
    auto *menu = new QMenu(this);
    menu->addAction(pairedText("编辑标签", "Edit Tag"), this,
                    [this] { showAdaptiveDialog(this, new TagEditDialog(m_tag, true)); });
    menu->addAction(pairedText("删除", "Delete"), this, [this] { showAppDialog(this, deleteConfirmation()); });
    return menu;
}

// Returns the dialog without showing it. Name and id are copied into the callback, so confirming
// does not depend on this sidebar row still existing, and the toast can name the tag after its
// deletion.
QWidget *SidebarTagItem::deleteConfirmation()
{
    const QString name = tagDisplayName(m_tag);
    const QString id = m_tag.id;
    // Cancel beside the red Delete: a tap outside is not the only way back.
    ConfirmDialog::Options o;
    o.title = pairedText("删除确认", "Delete Confirmation");
    o.message = isChineseInterface() ? QStringLiteral("确定要删除 %1 吗？").arg(name) : QStringLiteral("Are you sure you want to delete %1?").arg(name);
    o.destructive = true;
    o.showCancel = true;
    o.onConfirm = [id, name] {
        runLogged("delete tag failed", [id] { deleteTag(id); });
        showToast(isChineseInterface() ? QStringLiteral("已删除 ") + name : name + QStringLiteral(" has been deleted"));
    };
    return new ConfirmDialog(o);
}

void SidebarTagItem::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildMenu();
    // The menu is a child of this row and would otherwise pile up with each right click until the
    // row is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Must run before these views are needed: the selection bar's tag entry, for instance, does
// nothing while bookMenuViews().tagPicker is empty.
void installTagViews()
{
    shellplugins::setSidebarTagItemFactory([](const BookTag &tag, bool selected, std::function<void()> onTap) {
        return new SidebarTagItem(tag, selected, std::move(onTap));
    });
    // Delete is allowed exactly when an existing tag is passed; the dialog still leaves it out for
    // built-in ids.
    shellplugins::setTagEditDialogFactory([](const std::optional<BookTag> &tag) { return new TagEditDialog(tag, tag.has_value()); });
    shelfHooks().tagManager = [](QWidget *context) {
        TagManagerPage::Options o;
        o.title = pairedText("标签管理", "Tag Management");
        QPointer<QWidget> ctx(context);
        o.onSelected = [ctx](const BookTag &tag) {
            // Choosing a custom tag in the manager opens its editor over the original context, if
            // that widget still exists. Built-in rows are ignored here.
            if (ctx && !isBuiltinTagId(tag.id))
                showAdaptiveDialog(ctx, new TagEditDialog(tag, true));
        };
        showAdaptiveDialog(context, new TagManagerPage(o));
    };
    bookMenuViews().tagPicker = [](const QStringList &bookIds) { return tagPickerFor(bookIds); };
}
