/*
 * Builds the context menu of a shelf book and carries out its entries, from pinning and tagging to
 * export and removal. bookContextMenu yields plain entries holding closures, buildBookContextMenu
 * turns them into a QMenu whose handlers log exceptions, and showBookContextMenu pops it up. Views
 * owned by other screens, and a replacement for the save dialog, sit in function-local statics
 * that are read when an action runs and may be empty. Removal goes through RemoveBooksDialog,
 * which works on its own copy of the book list. installBookMenu ties the menu to the shelf through
 * shelfHooks().
 */
#include "view/page/bookshelf/ui/book_menu.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "i18n/paired_text.h"
#include "sync/sync_controller.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/book_detail_views.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/widgets/icons.h"
#include "view/widgets/toast.h"

#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace {

Logger &menuLog() { return Logger::get(QStringLiteral("BookMenu")); }

// Resolved again on every call, so no reference to the DAO is held here between two menu actions.
BookDao &bookDao() { return ServiceLocator::instance().get<BookDao>(); }

// The static lives inside the function so that it is constructed on first use, whatever the order
// in which other translation units initialise. While it is empty, saveFileAs falls back to
// QFileDialog.
std::function<std::optional<QString>(const QString &)> &saveDialogOverride()
{
    static std::function<std::optional<QString>(const QString &)> dialog;
    return dialog;
}

// A factory may return null to open nothing; the check keeps that null from reaching
// showAdaptiveDialog.
void showView(QWidget *context, QWidget *view)
{
    if (view)
        showAdaptiveDialog(context, view);
}

} // namespace

BookMenuViews &bookMenuViews()
{
    static BookMenuViews views;
    return views;
}

// The entries are a snapshot: labels and closures both derive from the detail passed in, so a menu
// must be rebuilt after the book changes. With pinned false the label is "Pin" and the closure
// calls setBookPinned(id, true); a stale entry would still write the value its label promises.
QList<BookMenuItem> bookContextMenu(QWidget *, const BookDetail &detail, const BookTag &currentTag)
{
    const QString id = detail.book.id;
    const bool pinned = detail.book.pin.value_or(false);
    const bool inList = isInReadingList(detail);
    const bool finished = detail.book.readFinishTime.has_value();
    QList<BookMenuItem> items;
    // The factory is looked up on click, not while the list is built, so a view installed later
    // still takes effect. The id is captured by value because the detail reference may be gone by
    // then.
    items << BookMenuItem { pairedText("信息", "Info"), QStringLiteral("info_outline"), [id](QWidget *c) {
                               if (bookMenuViews().infoSheet)
                                   showView(c, bookMenuViews().infoSheet(id));
                           } };
    items << BookMenuItem { pairedText("编辑信息", "Edit Info"), QStringLiteral("edit"), [detail](QWidget *c) {
                               if (bookMenuViews().editPage)
                                   showView(c, bookMenuViews().editPage(detail));
                           } };
    items << BookMenuItem { pinned ? pairedText("取消置顶", "Unpin") : pairedText("置顶", "Pin"), QStringLiteral("push_pin"),
                            [id, pinned](QWidget *) { setBookPinned(id, !pinned); } };
    items << BookMenuItem { pairedText("导出", "Export"), QStringLiteral("upload"), [detail](QWidget *c) { exportBookFile(c, detail); }, true };
    items << BookMenuItem { inList ? pairedText("从待读清单移除", "Remove from Reading List")
                                   : pairedText("添加到待读清单", "Add to Reading List"),
                            QStringLiteral("bookmark_add"), [id, inList](QWidget *) {
                                // The captured inList picks both the write and the toast, so the
                                // message matches the label that was clicked. If the DAO call
                                // throws, the toast is skipped and the handler in
                                // buildBookContextMenu logs the error.
                                if (inList) {
                                    bookDao().removeBooksFromTag({ id }, kReadingListTagId);
                                    showToast(pairedText("已从待读清单移除", "Removed from reading list"));
                                } else {
                                    bookDao().addBooksToTag({ id }, kReadingListTagId);
                                    showToast(pairedText("已添加到待读清单", "Added to reading list"));
                                }
                            } };
    items << BookMenuItem { pairedText("标签", "Tags"), QStringLiteral("sell"), [id](QWidget *c) {
                               if (bookMenuViews().tagPicker)
                                   showView(c, bookMenuViews().tagPicker({ id }));
                           } };
    items << BookMenuItem { finished ? pairedText("标记为仍在阅读中", "Mark as Reading")
                                     : pairedText("标记为已读完", "Mark as Finished"),
                            QStringLiteral("task_alt"), [id, finished](QWidget *) {
                                setBookFinished(id, !finished);
                                showToast(finished ? pairedText("已标记为仍在阅读中", "Marked as reading")
                                                   : pairedText("已标记为已读完", "Marked as finished"));
                            }, true };
    // The dialog takes a list, so the single book is wrapped as { detail }. The tag travels along
    // because it decides whether the dialog offers removal from that tag.
    items << BookMenuItem { pairedText("移除", "Remove"), QStringLiteral("delete_outline"), [detail, currentTag](QWidget *c) {
                               showAppDialog(c, new RemoveBooksDialog({ detail }, currentTag));
                           } };
    return items;
}

QMenu *buildBookContextMenu(QWidget *context, const BookDetail &detail, const BookTag &currentTag)
{
    auto *menu = new QMenu(context);
    const QColor color = context ? context->palette().color(QPalette::WindowText) : QColor(Qt::black);
    // The menu outlives this call, so the context is held weakly: run receives null once the
    // widget has been destroyed, instead of a dangling pointer. A null context is accepted too,
    // with black icons.
    QPointer<QWidget> target(context);
    for (const BookMenuItem &item : bookContextMenu(context, detail, currentTag)) {
        QAction *action = menu->addAction(materialIcon(item.icon, 16, color), item.label);
        const auto run = item.action;
        // The menu is the connection's context object, so the closure goes away with it. Qt does
        // not support exceptions leaving a slot, hence the catch around every action, including
        // file errors raised during export.
        QObject::connect(action, &QAction::triggered, menu, [run, target] {
            try {
                run(target.data());
            } catch (const std::exception &e) {
                menuLog().error(QStringLiteral("book menu action failed"), e);
            }
        });
        if (item.dividerAfter)
            menu->addSeparator();
    }
    return menu;
}

void showBookContextMenu(QWidget *context, const BookDetail &detail, const BookTag &currentTag,
                         const std::optional<QPoint> &globalPos)
{
    QMenu *menu = buildBookContextMenu(context, detail, currentTag);
    // popup() returns at once while the menu stays open, so it must live on the heap and delete
    // itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos.value_or(QCursor::pos()));
}

void setSaveFileDialog(std::function<std::optional<QString>(const QString &)> dialog)
{
    saveDialogOverride() = std::move(dialog);
}

// An override wins over the platform dialog and sees just the suggested name; title and extensions
// are not used then. An empty optional means cancelled and returns before writeFileData, so the
// returned path is one that has been written.
std::optional<QString> saveFileAs(const FileData &data, const QString &suggestedName, const QString &title,
                                  const QStringList &extensions)
{
    std::optional<QString> path;
    if (saveDialogOverride()) {
        path = saveDialogOverride()(suggestedName);
    } else {
        // Extensions come without a dot: { "epub", "pdf" } becomes "*.epub *.pdf". With no
        // extensions the filter stays empty and the dialog does not restrict the files.
        QStringList patterns;
        for (const QString &ext : extensions)
            patterns << QStringLiteral("*.") + ext;
        const QString filter = patterns.isEmpty() ? QString() : patterns.join(QLatin1Char(' '));
        const QString chosen = QFileDialog::getSaveFileName(nullptr, title, suggestedName, filter);
        // Qt reports a cancelled dialog as an empty string, which is mapped here to an empty
        // optional.
        if (!chosen.isEmpty())
            path = chosen;
    }
    if (!path)
        return std::nullopt;
    writeFileData(data, *path);
    return path;
}

void exportBookFile(QWidget *, const BookDetail &detail)
{
    // The local file carries the book's id as its name, so the user is offered exportFileName
    // instead. The existence check comes first, so a book without a local file never opens the
    // save dialog.
    const QString source = BookFolder(detail.book.id).filePath(detail.book.id);
    if (!QFile::exists(source)) {
        showToast(pairedText("书籍未下载", "Not Downloaded"));
        return;
    }
    saveFileAs(FileSource { source }, exportFileName(detail.book));
}

// The list handed to the private constructor has four fixed slots: remove download, remove from
// tag, delete all, cancel. A choice that does not apply leaves a null in its slot instead of
// shifting the others, because that constructor reads them by index.
RemoveBooksDialog::RemoveBooksDialog(const QList<BookDetail> &books, const BookTag &currentTag, QWidget *parent)
    : RemoveBooksDialog(books, currentTag,
                        [&] {
                            QList<QPushButton *> buttons;
                            // One missing file withdraws the offer for the whole list: downloaded
                            // plus not downloaded gives false. Starting from !books.isEmpty()
                            // keeps an empty list from counting as fully downloaded.
                            bool allDownloaded = !books.isEmpty();
                            for (const BookDetail &d : books)
                                allDownloaded = allDownloaded && isDetailDownloaded(d);
                            // Without a sync back-end the local file is the only copy.
                            const bool offerRemoveDownload = allDownloaded && SyncController::instance().isStorageConfigured();
                            buttons << (offerRemoveDownload ? secondaryButton(pairedText("移除下载项", "Remove Download")) : nullptr);
                            buttons << (currentTag.id != QLatin1String("all")
                                            ? secondaryButton(isChineseInterface()
                                                                  ? QStringLiteral("从%1移除").arg(tagDisplayName(currentTag))
                                                                  : QStringLiteral("Remove from %1").arg(tagDisplayName(currentTag)))
                                            : nullptr);
                            buttons << destructiveButton(pairedText("全部删除", "Delete All"));
                            buttons << ghostButton(pairedText("取消", "Cancel"));
                            return buttons;
                        }(),
                        parent)
{
}

namespace {
// Drops the null slots before the base dialog lays the buttons out; { null, tag, delete, cancel }
// becomes three widgets in the same order.
QList<QWidget *> presentButtons(const QList<QPushButton *> &buttons)
{
    QList<QWidget *> out;
    for (QPushButton *b : buttons) {
        if (b)
            out << b;
    }
    return out;
}
} // namespace

RemoveBooksDialog::RemoveBooksDialog(const QList<BookDetail> &books, const BookTag &currentTag,
                                     const QList<QPushButton *> &buttons, QWidget *parent)
    : AppDialog(dialogTitle(pairedText("移除确定", "Confirm Removal")), dialogText(removalMessage(books, currentTag, buttons[0] != nullptr)),
                presentButtons(buttons), 300, std::nullopt, parent)
    , m_books(books)
    , m_tag(currentTag)
    , m_removeDownload(buttons[0])
    , m_removeFromTag(buttons[1])
    , m_deleteAll(buttons[2])
    , m_cancel(buttons[3])
{
    // The handlers below capture this list by value, so they act on the books the dialog was
    // opened for.
    QStringList ids;
    for (const BookDetail &d : books)
        ids << d.book.id;
    if (m_removeDownload) {
        connect(m_removeDownload, &QPushButton::clicked, this, [this, ids] {
            removeDownloads(bookDao(), ids);
            showToast(pairedText("已移除下载项", "Download removed"));
            closeDialog(this);
        });
    }
    if (m_removeFromTag) {
        connect(m_removeFromTag, &QPushButton::clicked, this, [this, ids] {
            bookDao().removeBooksFromTag(ids, m_tag.id);
            showToast(isChineseInterface() ? QStringLiteral("已移除 %1 标签").arg(tagDisplayName(m_tag))
                                           : QStringLiteral("Removed %1 tag").arg(tagDisplayName(m_tag)));
            closeDialog(this);
        });
    }
    connect(m_deleteAll, &QPushButton::clicked, this, &RemoveBooksDialog::deleteAll);
    connect(m_cancel, &QPushButton::clicked, this, [this] { closeDialog(this); });
}

// m_busy turns away a repeated call while a deletion is under way. It is cleared on both the
// failure and the success path, since a flag left set would make the button dead.
void RemoveBooksDialog::deleteAll()
{
    if (m_busy)
        return;
    m_busy = true;
    // Saved before the text changes, so a failure can put "Delete All" back in place of "… Delete
    // All".
    const QString label = m_deleteAll->text();
    m_deleteAll->setText(QStringLiteral("… ") + label);
    QStringList ids;
    for (const BookDetail &d : m_books)
        ids << d.book.id;
    try {
        bookDao().deleteBooks(ids);
    } catch (const std::exception &e) {
        // The dialog stays open so the user can try again.
        m_busy = false;
        m_deleteAll->setText(label);
        menuLog().error(QStringLiteral("delete books failed"), e);
        showToast(QString::fromUtf8(e.what()));
        return;
    }
    // The wording comes from the dialog's own copies, so it does not depend on rows that have just
    // been deleted.
    const QString subject = removalSubject(m_books);
    showToast(isChineseInterface() ? QStringLiteral("已删除") + subject : QStringLiteral("Deleted ") + subject);
    m_busy = false;
    closeDialog(this);
}

// The shelf passes a plain QPoint, where (0, 0) counts as no position and the menu opens at the
// cursor. editPage and tagPicker are left as they are.
void installBookMenu()
{
    bookMenuViews().infoSheet = [](const QString &bookId) { return new BookInfoSheet(bookId); };
    shelfHooks().bookContextMenu = [](QWidget *context, const BookDetail &book, const BookTag &tag, const QPoint &pos) {
        showBookContextMenu(context, book, tag, pos.isNull() ? std::nullopt : std::optional<QPoint>(pos));
    };
}
