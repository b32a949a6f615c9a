/*
 * Shows the bookshelf: a header with search and menus, the list of books or an empty state, and a
 * count below. build() creates the widgets once; after that, changes of the shelf data, tag or
 * filters run through rebuild(), which resolves the tag, filters the books and feeds the model,
 * while updateHeader() fits the header to width and selection mode. Search text lives in the
 * shared shelfSearchText(), not in the page. Taps either toggle the selection or go to openBook(),
 * which picks between reader, sync and the missing-file dialog. Features of other screens are
 * reached through shelfHooks() and are tested before use.
 */
#include "view/page/bookshelf/ui/bookshelf_page.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/import/import_queue.h"
#include "book/import/ui/import_widgets.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/ui/pull_to_unlock_view.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/cover_cache.h"
#include "view/page/bookshelf/open_book.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/shelf_model.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/shelf_books_view.h"
#include "view/page/bookshelf/ui/shelf_popups.h"
#include "view/page/bookshelf/ui/shelf_selection_bar.h"
#include "view/widgets/app_dialog.h"
#include "sync/ui/sync_button.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using shelftext::plainLabel;

namespace {

// The comparison in isNarrow() is strict: a window 599 wide is narrow, one 600 wide is not.
constexpr int kNarrowWidth = 600;

Logger &pageLog() { return Logger::get(QStringLiteral("BookshelfPage")); }

// The glyph is set as the button's text in the icon font, so font and text belong together; in
// another font the code point would not show the intended symbol.
QToolButton *iconButton(char32_t glyph, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setFont(shelftext::iconFont(22));
    button->setText(glyphText(glyph));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

QIcon menuIcon(QWidget *w, char32_t glyph) { return shelftext::glyphIcon(glyph, w->palette().color(QPalette::WindowText)); }

} // namespace

// Created on first use with its hooks unset. Callers in this file test a hook before calling it,
// so a feature that is not installed leaves its menu entry out or its gesture without effect.
ShelfHooks &shelfHooks()
{
    static ShelfHooks hooks;
    return hooks;
}

// Offers to remove the entry or import the file again. The id is copied because the clicks come
// later, when the book reference may no longer be valid.
QWidget *showMissingBookDialog(QWidget *context, const BookEntry &book)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    QPushButton *remove = destructiveButton(tr->keyText("import_remove"));
    remove->setObjectName(QStringLiteral("removeMissingBookButton"));
    QPushButton *again = primaryButton(tr->keyText("import_reimport_book"));
    again->setObjectName(QStringLiteral("reimportBookButton"));
    auto *dialog = new MessageDialog(tr->keyText("import_book_not_exist"), tr->keyText("import_remove_book"), { remove, again });
    const QString id = book.id;
    QObject::connect(remove, &QPushButton::clicked, dialog, [dialog, id] {
        // Not waited for: the shelf follows when its query re-runs.
        QTimer::singleShot(0, qApp, [id] {
            try {
                ServiceLocator::instance().get<BookDao>().deleteBooks({ id });
            } catch (const std::exception &e) {
                pageLog().error(QStringLiteral("remove missing book failed"), e);
            }
        });
        closeDialog(dialog);
    });
    // The page may be destroyed while the dialog is open; the QPointer then hands over null
    // instead of a dangling pointer.
    QPointer<QWidget> owner(context);
    QObject::connect(again, &QPushButton::clicked, dialog, [dialog, owner] {
        closeDialog(dialog);
        // The add menu passes the current tag code in this place; importing again from here passes
        // none.
        pickAndImportBooks(owner, std::nullopt, ImportQueue::instance());
    });
    showAppDialog(context, dialog);
    return dialog;
}

void openBook(QWidget *context, const BookEntry &book, const std::optional<BookNotes> &bookmark, bool replace)
{
    const ReaderNavigation &nav = readerNavigation();
    // An unset isStorageConfigured counts as not configured, and the short-circuit keeps the empty
    // function from being called, which would throw std::bad_function_call.
    const bool configured = nav.isStorageConfigured && nav.isStorageConfigured();
    switch (decideOpenBook(book, isBookDownloaded(book), configured)) {
    case OpenBookAction::pullFromSync:
        if (nav.pullBook)
            nav.pullBook(context, book);
        return;
    case OpenBookAction::missingFile: {
        if (context)
            showMissingBookDialog(context, book);
        return;
    }
    case OpenBookAction::openReader:
        // The navigation is started, not waited for.
        QTimer::singleShot(0, context ? static_cast<QObject *>(context) : qApp,
                           [book, bookmark, replace] { navigateToReader(book, bookmark, replace); });
        return;
    }
}

BookshelfPage::BookshelfPage(QWidget *parent) : BookshelfPage(ShelfChain::instance(), ImportQueue::instance(), parent) {}

BookshelfPage::BookshelfPage(ShelfChain &chain, ImportQueue &queue, QWidget *parent)
    : QWidget(parent), m_chain(chain), m_queue(queue), m_model(new ShelfBookModel(this)), m_covers(new CoverImageCache(this))
{
    // Must come before the connections and the first rebuild(), both of which use the widgets made
    // here.
    build();
    connect(&m_chain.filtered(), &FilteredShelfNotifier::changed, this, &BookshelfPage::rebuild);
    for (SettingEntryBase *entry : QList<SettingEntryBase *> { &bookshelfTagCodeSetting(), &bookshelfFilterTypeSetting(),
                                                                &bookshelfFilterAuthorSetting() })
        connect(entry, &SettingEntryBase::changed, this, &BookshelfPage::rebuild);
    // Typing in the box writes the shared text, which comes back here through changed. Without the
    // comparison, setText would run on every keystroke and move the cursor to the end, making
    // edits in the middle of the text impossible.
    connect(&shelfSearchText(), &ShelfSearchText::changed, this, [this] {
        const QString text = shelfSearchText().value().value_or(QString());
        if (m_bodySearch->text() != text)
            m_bodySearch->setText(text);
    });
    // A finished import writes its files after its row: covers and markers are looked at again.
    connect(&m_queue, &ImportQueue::changed, this, [this] {
        m_covers->clear();
        m_model->refreshAll();
    });
    // The cache is emptied before the model refreshes, so a cover requested during the refresh
    // cannot be answered from the old entries.
    connect(&coverRefreshCounter(), &CoverRefreshCounter::changed, this, [this] {
        m_covers->clear();
        m_model->refreshAll();
    });
    // The signals announce later changes, so the present state has to be loaded once by hand.
    rebuild();
}

BookshelfPage::~BookshelfPage() = default;

// Stacks header, selection bar, body search, book area and footer from top to bottom. Texts that
// depend on data stay empty here and are filled by rebuild() and updateHeader().
void BookshelfPage::build()
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    m_header = new QWidget(this);
    auto *h = new QHBoxLayout(m_header);
    h->setContentsMargins(16, 8, 12, 8);
    // Tag button and title show the same tag name; updateHeader() displays the button in a narrow
    // window and the title in a wide one.
    m_tagButton = new QToolButton(m_header);
    m_tagButton->setAutoRaise(true);
    m_tagButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(m_tagButton, &QToolButton::clicked, this, [this] { openFilterTabs(); });
    h->addWidget(m_tagButton);
    m_title = plainLabel(QString(), m_header);
    m_title->setFont(shelftext::font(20, true));
    h->addWidget(m_title);
    h->addStretch(1);
    m_headerSearch = new QLineEdit(m_header);
    m_headerSearch->setFixedWidth(200);
    m_headerSearch->setClearButtonEnabled(true);
    m_headerSearch->addAction(shelftext::glyphIcon(0xE8B6, palette().color(QPalette::PlaceholderText)), QLineEdit::LeadingPosition);
    connect(m_headerSearch, &QLineEdit::textChanged, this, [](const QString &text) { shelfSearchText().setValue(text); });
    h->addWidget(m_headerSearch);
    m_filterButton = iconButton(0xE152, pairedText("筛选", "Filter"), m_header); // filter_list
    connect(m_filterButton, &QToolButton::clicked, this, [this] { openFilterTabs(); });
    h->addWidget(m_filterButton);
    h->addWidget(new SyncButton(m_header));
    h->addWidget(new ImportRecordButton(m_queue, m_header));
    m_addButton = iconButton(0xE145, pairedText("添加", "Add"), m_header); // add
    m_addButton->setObjectName(QStringLiteral("shelfAddButton"));
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        QMenu *menu = buildAddMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // Aligns the right edges and opens just below the button: with a button 40 wide and a menu
        // 200 wide, x is 40 - 200 = -160 relative to the button.
        menu->popup(m_addButton->mapToGlobal(QPoint(m_addButton->width() - menu->sizeHint().width(), m_addButton->height())));
    });
    h->addWidget(m_addButton);
    v->addWidget(m_header);

    // In selection mode the header gives way to the selection bar.
    m_selectionBar = new ShelfSelectionBar(*this, this);
    m_selectionBar->hide();
    v->addWidget(m_selectionBar);

    m_bodySearch = new QLineEdit(this);
    m_bodySearch->setClearButtonEnabled(true);
    m_bodySearch->addAction(shelftext::glyphIcon(0xE8B6, palette().color(QPalette::PlaceholderText)), QLineEdit::LeadingPosition);
    connect(m_bodySearch, &QLineEdit::textChanged, this, [](const QString &text) { shelfSearchText().setValue(text); });
    auto *searchWrap = new QWidget(this);
    auto *sw = new QHBoxLayout(searchWrap);
    sw->setContentsMargins(16, 4, 16, 8);
    sw->addWidget(m_bodySearch);
    v->addWidget(searchWrap);
    // Remembers the row around the box, so updateHeader() can hide its margins along with it. The
    // value is stored as QObject*, and the reader must ask for that same type under the same name.
    m_bodySearch->setProperty("wrap", QVariant::fromValue<QObject *>(searchWrap));

    m_stack = new QStackedWidget(this);
    m_view = new ShelfBooksView(m_model, m_covers, m_stack);
    connect(m_view, &ShelfBooksView::bookTapped, this, &BookshelfPage::onShelfBookTap);
    connect(m_view, &ShelfBooksView::bookLongPressed, this, &BookshelfPage::onShelfBookLongPress);
    connect(m_view, &ShelfBooksView::bookMenuRequested, this, [this](const BookDetail &detail, const QPoint &pos, const QRect &) {
        // The tag is read when the menu is requested, so the hook gets the one currently shown and
        // not the one from build time.
        if (shelfHooks().bookContextMenu)
            shelfHooks().bookContextMenu(this, detail, m_selectedTag, pos);
    });
    // Both bodies sit in the pull-down lock, so private books can be unlocked when the lock
    // leaves nothing but the empty state.
    m_stack->addWidget(new PullToUnlockView(m_view, m_stack));
    // Added second, which makes this page index 1 of the stack and the book view index 0.
    // rebuild() switches by these numbers, so the order of the two addWidget calls matters.
    auto *emptyScroll = new QScrollArea(m_stack);
    emptyScroll->setFrameShape(QFrame::NoFrame);
    emptyScroll->setWidgetResizable(true);
    emptyScroll->viewport()->setAutoFillBackground(false);
    auto *empty = new QWidget;
    empty->setAutoFillBackground(false);
    // The lock watches the viewport's pointer events.
    empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *ev = new QVBoxLayout(empty);
    ev->addStretch(1);
    auto *heading = plainLabel(emptyShelfHeading(), empty);
    m_emptyHeading = heading;
    heading->setFont(shelftext::font(shelftext::heading, true));
    heading->setForegroundRole(QPalette::PlaceholderText);
    heading->setAlignment(Qt::AlignCenter);
    ev->addWidget(heading);
    ev->addSpacing(5);
    m_emptyMessage = plainLabel(QString(), empty);
    m_emptyMessage->setForegroundRole(QPalette::PlaceholderText);
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    ev->addWidget(m_emptyMessage);
    ev->addStretch(1);
    emptyScroll->setWidget(empty);
    m_stack->addWidget(new PullToUnlockView(emptyScroll, m_stack));
    // The stretch factor gives spare height to the book area; the other rows have none.
    v->addWidget(m_stack, 1);

    m_footer = plainLabel(QString(), this);
    m_footer->setObjectName(QStringLiteral("bookCountFooter"));
    m_footer->setFont(shelftext::font(shelftext::small));
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    m_footer->setAlignment(Qt::AlignCenter);
    m_footer->setContentsMargins(0, 12, 0, 12);
    v->addWidget(m_footer);
}

// Measures the top-level window and not the page: a page 500 wide inside a window 900 wide still
// gets the wide layout.
bool BookshelfPage::isNarrow() const
{
    const QWidget *w = window();
    return (w ? w->width() : width()) < kNarrowWidth;
}

QString BookshelfPage::footerText() const { return m_footer->text(); }

// rebuild() replaces m_shown without pruning m_selectedIds, so the selection can name books that
// are no longer shown. Actions should start from this list and not from the raw ids.
QStringList BookshelfPage::actionableSelection() const { return selectedShownIds(m_selectedIds, m_shown); }

// Recomputes everything shown from the chain and the settings, so any change may simply call it.
// The tag has to be resolved first, because the filter, the empty message and the header all read
// m_selectedTag.
void BookshelfPage::rebuild()
{
    pageLog().debug(QStringLiteral("BookshelfPage build"));
    m_loading = m_chain.stored().state().isLoading();
    // The filtered state is dereferenced only after loading has ended; until then placeholder data
    // passes through the same filter and model steps.
    const BookShelfData data = m_loading ? placeholderShelfData(99) : *m_chain.filtered().state();
    m_selectedTag = resolveSelectedTag(data.tags, bookshelfTagCodeSetting().state());
    // Moving to another tag ends selection mode. The comparison is by id, so a rebuild that brings
    // a renamed tag or new books for the same tag leaves the mode on.
    if (m_selectedTag.id != m_lastTagId) {
        m_lastTagId = m_selectedTag.id;
        setSelectionMode(false);
    }
    m_shown = filterShelfBooks(data.books, m_selectedTag.id, bookshelfFilterTypeSetting().state(),
                               bookshelfFilterAuthorSetting().state());
    // Markers are dropped before the model receives the books, so they are looked up anew for the
    // new list.
    m_covers->forgetMarkers();
    m_model->setLoading(m_loading);
    m_model->setBooks(m_shown);
    m_model->setSelection(m_selecting, m_selectedIds);
    m_stack->setCurrentIndex(m_shown.isEmpty() ? 1 : 0);
    // A query that failed is said so, never shown as an empty library.
    const AsyncShelfData &stored = m_chain.stored().state();
    m_emptyHeading->setText(stored.hasError() ? shelfReadFailedHeading() : emptyShelfHeading());
    m_emptyMessage->setText(stored.hasError() ? errorText(stored.error) : emptyShelfMessage(m_selectedTag.id));
    // The count is taken after filtering, so with 3 of 10 books shown the footer gets 3. With none
    // shown it is hidden and the empty state speaks alone.
    m_footer->setText(bookCountFooterText(int(m_shown.size())));
    m_footer->setVisible(!m_shown.isEmpty());
    updateHeader();
}

// Derives every visibility from m_selecting and the window width, and keeps no state of its own,
// so it can be called after either has changed. Header and selection bar are never shown together.
void BookshelfPage::updateHeader()
{
    const bool narrow = isNarrow();
    // Used unchanged for the title and the search hint. The tag button gets an escaped copy, so
    // "R&D" becomes "R&&D ▾" there and is displayed with a single ampersand.
    const QString tagName = tagDisplayName(m_selectedTag);
    m_header->setVisible(!m_selecting);
    m_selectionBar->setVisible(m_selecting);
    m_selectionBar->refresh();
    m_title->setText(tagName);
    m_title->setVisible(!narrow);
    // Buttons read "&" as a mnemonic mark; a tag's name is shown as it is.
    m_tagButton->setText(QString(tagName).replace(QLatin1Char('&'), QStringLiteral("&&")) + QStringLiteral(" ▾"));
    m_tagButton->setVisible(narrow);
    m_headerSearch->setVisible(!narrow);
    m_filterButton->setVisible(!narrow);
    const QString searchHint = currentTranslations()->keyText("bookshelf_search_placeholder", { { "tagName", tagName } });
    m_headerSearch->setPlaceholderText(searchHint);
    m_bodySearch->setPlaceholderText(searchHint);
    // The cast yields null if the property is absent, and the row is then left alone.
    if (auto *wrap = qobject_cast<QWidget *>(m_bodySearch->property("wrap").value<QObject *>()))
        wrap->setVisible(narrow);
    m_addButton->setEnabled(!m_loading);
}

void BookshelfPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool narrow = isNarrow();
    if (narrow) {
        // The body's box starts from the shared search text.
        const QString text = shelfSearchText().value().value_or(QString());
        if (m_bodySearch->text() != text)
            m_bodySearch->setText(text);
    }
    // Runs on every resize, not just when the limit is crossed, so no earlier width has to be
    // remembered.
    updateHeader();
}

// Changes the mode and leaves m_selectedIds untouched; the model gets both values together.
// rebuild() also calls this when the tag changes.
void BookshelfPage::setSelectionMode(bool on)
{
    m_selecting = on;
    m_model->setSelection(m_selecting, m_selectedIds);
    if (m_view)
        m_view->viewport()->update();
    if (m_header)
        updateHeader();
}

// Replaces the whole selection without switching the mode, so an empty list leaves the selection
// bar in place.
void BookshelfPage::setSelectedIds(const QStringList &ids)
{
    m_selectedIds = ids;
    m_model->setSelection(m_selecting, m_selectedIds);
    if (m_view)
        m_view->viewport()->update();
    updateHeader();
}

// With [a, b] selected, toggling a gives [b] and toggling c then gives [b, c]. Order follows the
// taps, and an id is appended only when absent, so no duplicates arise here.
void BookshelfPage::toggleSelected(const QString &bookId)
{
    if (m_selectedIds.contains(bookId))
        m_selectedIds.removeAll(bookId);
    else
        m_selectedIds << bookId;
    m_model->setSelection(m_selecting, m_selectedIds);
    updateHeader();
}

void BookshelfPage::onShelfBookTap(const BookDetail &detail)
{
    if (m_selecting)
        toggleSelected(detail.book.id);
    else
        openBook(this, detail.book);
}

// A narrow window opens the book's menu at the pressed point; a wide one starts selecting.
void BookshelfPage::onShelfBookLongPress(const BookDetail &detail, const QPoint &globalPos)
{
    if (isNarrow()) {
        if (shelfHooks().bookContextMenu)
            shelfHooks().bookContextMenu(this, detail, m_selectedTag, globalPos);
        return;
    }
    // The book is toggled first, so the mode switch already hands the model the new selection. A
    // long press on a book that is already selected takes it out again.
    toggleSelected(detail.book.id);
    setSelectionMode(true);
}

// The page is the menu's parent, and the caller decides when it is deleted. The tag code is copied
// at this point, so an import goes to the tag that was set when the menu opened.
QMenu *BookshelfPage::buildAddMenu()
{
    auto *menu = new QMenu(this);
    const QString tagCode = bookshelfTagCodeSetting().state();
    const std::shared_ptr<const Translations> tr = currentTranslations();
    connect(menu->addAction(menuIcon(this, 0xE876), tr->keyText("bookshelf_menu_select_books")), &QAction::triggered, this,
            [this] { setSelectionMode(!m_selecting); });
    menu->addSeparator();
    // Tested while the menu is built, so a missing hook removes the entry instead of leaving one
    // that does nothing.
    if (shelfHooks().wifiTransfer) {
        connect(menu->addAction(menuIcon(this, 0xE63E), tr->keyText("bookshelf_menu_wifi_transfer")), &QAction::triggered, this,
                [this, tagCode] { shelfHooks().wifiTransfer(this, tagCode); });
    }
    QAction *local = menu->addAction(menuIcon(this, 0xE2C6), tr->keyText("bookshelf_menu_import_local"));
    local->setObjectName(QStringLiteral("importFromDevice"));
    connect(local, &QAction::triggered, this, [this, tagCode] { pickAndImportBooks(this, tagCode, m_queue); });
    QAction *scan = menu->addAction(menuIcon(this, 0xE2C8), tr->keyText("bookshelf_menu_import_folder"));
    scan->setObjectName(QStringLiteral("scanFolder"));
    connect(scan, &QAction::triggered, this, [this, tagCode] {
        // Deferred to the next pass of the event loop, so the menu's triggered handler has
        // returned before the scan begins. The timer is bound to the page and lapses if the page
        // is destroyed.
        QTimer::singleShot(0, this, [this, tagCode] { scanFolderForBooks(this, tagCode, m_queue); });
    });
    menu->addSeparator();
    connect(menu->addAction(menuIcon(this, 0xE871), tr->keyText("bookshelf_menu_layout")), &QAction::triggered, this,
            [this] { openLayoutChooser(); });
    if (shelfHooks().tagManager) {
        connect(menu->addAction(menuIcon(this, 0xE54E), tr->keyText("bookshelf_menu_tags")), &QAction::triggered, this,
                [this] { shelfHooks().tagManager(this); });
    }
    connect(menu->addAction(menuIcon(this, 0xE164), tr->keyText("bookshelf_menu_sort")), &QAction::triggered, this,
            [this] { QTimer::singleShot(0, this, [this] { openSortMenu(); }); });
    return menu;
}

void BookshelfPage::openSortMenu()
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Must be filled before the position is computed: the x offset comes from sizeHint(), which
    // depends on the entries.
    fillShelfSortMenu(*menu);
    menu->popup(m_addButton->mapToGlobal(QPoint(m_addButton->width() - menu->sizeHint().width(), m_addButton->height())));
}

// The tabs get the notifier of this page's own chain, so a page built with another ShelfChain
// filters that one. The view is returned so a caller can reach it.
QWidget *BookshelfPage::openFilterTabs()
{
    auto *view = new ShelfFilterTabs(m_chain.filtered());
    showAdaptiveDialog(this, view);
    return view;
}

QWidget *BookshelfPage::openLayoutChooser()
{
    auto *view = new ShelfLayoutChooser;
    showAdaptiveDialog(this, view);
    return view;
}
