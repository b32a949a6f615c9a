/*
 * Shows the header used while books are being selected and runs the batch actions on them. The
 * page owns the selection; the bar reads it through actionableSelection() on each refresh, menu
 * build or removal and keeps just a privacy summary of its own. refresh() updates the title, the
 * delete button and that summary, and buildMenu() calls it first so that its entries fit the
 * current selection. Changes go back through the page's setters, a dialog or BookDao.
 */
#include "view/page/bookshelf/ui/shelf_selection_bar.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/book_menu.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace {

QToolButton *barButton(const QString &icon, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setFont(materialIconFont(22));
    b->setText(icon);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

} // namespace

ShelfSelectionBar::ShelfSelectionBar(BookshelfPage &page, QWidget *parent)
    : QWidget(parent), m_page(page), m_title(shelftext::plainLabel(QString(), this)),
      m_close(barButton(QStringLiteral("close"), pairedText("关闭", "Close"), this)), m_delete(barButton(QStringLiteral("delete_outline"), pairedText("移除选中", "Remove Selected"), this)),
      m_menu(barButton(QStringLiteral("more_horiz"), pairedText("更多", "More"), this))
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(8, 8, 12, 8);
    h->addWidget(m_close);
    m_title->setFont(shelftext::font(18, true));
    h->addWidget(m_title, 1);
    h->addWidget(m_delete);
    h->addSpacing(10);
    h->addWidget(m_menu);
    connect(m_close, &QToolButton::clicked, this, [this] {
        // The selection is emptied before the mode ends, so the mode change already finds no
        // chosen books.
        m_page.setSelectedIds({});
        m_page.setSelectionMode(false);
    });
    connect(m_delete, &QToolButton::clicked, this, [this] { removeSelected(); });
    connect(m_menu, &QToolButton::clicked, this, [this] {
        QMenu *menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The offset lines up the right edges of menu and button: a 40 wide button and a 180 wide
        // menu give x = -140.
        menu->popup(m_menu->mapToGlobal(QPoint(m_menu->width() - menu->sizeHint().width(), m_menu->height())));
    });
    refresh();
}

QString ShelfSelectionBar::titleText() const
{
    return currentTranslations()->keyText("bookshelf_selected_books", { { "count", m_page.actionableSelection().size() } });
}

void ShelfSelectionBar::refresh()
{
    const QStringList ids = m_page.actionableSelection();
    // The flags are worked out again only when the id list differs from the last one. One private
    // and one public book set both flags, so the menu then offers both privacy changes.
    if (ids != m_privacyFor) {
        m_privacyFor = ids;
        m_anyPrivate = m_anyPublic = false;
        for (const BookDetail &d : m_page.shownBooks()) {
            if (!ids.contains(d.book.id))
                continue;
            (d.book.isPrivate ? m_anyPrivate : m_anyPublic) = true;
        }
    }
    m_title->setText(titleText());
    m_delete->setEnabled(!ids.isEmpty());
}

void ShelfSelectionBar::removeSelected()
{
    const QStringList ids = m_page.actionableSelection();
    if (ids.isEmpty())
        return;
    // The selection holds ids, but the dialog takes full records, so these are picked from the
    // shown books and keep the shelf's order.
    QList<BookDetail> books;
    for (const BookDetail &d : m_page.shownBooks())
        if (ids.contains(d.book.id))
            books << d;
    showAppDialog(&m_page, new RemoveBooksDialog(books, m_page.selectedTag()));
}

QMenu *ShelfSelectionBar::buildMenu()
{
    refresh();
    auto *menu = new QMenu(this);
    const QColor color = palette().color(QPalette::WindowText);
    const QStringList ids = m_page.actionableSelection();
    const bool any = !ids.isEmpty();
    auto add = [&](const QString &icon, const QString &label, bool enabled, std::function<void()> run) {
        QAction *a = menu->addAction(materialIcon(icon, 16, color), label);
        a->setEnabled(enabled);
        // The callback is copied into the slot because it runs long after this helper has
        // returned. Exceptions are caught here since they must not travel through Qt's signal
        // delivery.
        connect(a, &QAction::triggered, this, [run] {
            try {
                run();
            } catch (const std::exception &e) {
                Logger::get(QStringLiteral("ShelfSelectionBar")).error(QStringLiteral("batch action failed"), e);
            }
        });
    };
    // The ids are captured by value, so this entry and the privacy entries act on the selection as
    // it was when the menu was built.
    add(QStringLiteral("sell"), pairedText("标签", "Tag"), any, [this, ids] {
        if (bookMenuViews().tagPicker)
            showAdaptiveDialog(&m_page, bookMenuViews().tagPicker(ids));
    });
    if (m_anyPublic)
        add(QStringLiteral("lock_outline"), pairedText("设为私密", "Set as Private"), any,
            [ids] { ServiceLocator::instance().get<BookDao>().setBooksPrivate(ids, true); });
    if (m_anyPrivate)
        add(QStringLiteral("lock_outline"), pairedText("设为非私密", "Set as Public"), any,
            [ids] { ServiceLocator::instance().get<BookDao>().setBooksPrivate(ids, false); });
    add(QStringLiteral("delete_outline"), pairedText("移除选中", "Remove Selected"), any, [this] { removeSelected(); });
    menu->addSeparator();
    // Comparing sizes is enough because the ids are a subset of the shown books: 3 of 5 enables
    // the entry, 5 of 5 disables it.
    add(QStringLiteral("select_all"), pairedText("全选", "Select All"), ids.size() != m_page.shownBooks().size(), [this] {
        QStringList all;
        for (const BookDetail &d : m_page.shownBooks())
            all << d.book.id;
        m_page.setSelectedIds(all);
    });
    add(QStringLiteral("deselect"), pairedText("全不选", "Deselect All"), any, [this] { m_page.setSelectedIds({}); });
    return menu;
}
