/*
 * Connects the bookshelf to the rest of the program in one call: it registers the page factory of
 * the bookshelf route and fills the function slots through which book opening, the book menu and
 * the shelf reach the router, the settings and the sync code. Nothing is opened here; the lambdas
 * run later. Those that navigate hold a reference to the router, so it must outlive later calls
 * through these slots.
 */
#include "view/page/bookshelf/ui/bookshelf_wiring.h"

#include "app/router/app_router.h"
#include "app/router/route_args.h"
#include "app/router/router_settings.h"
#include "app/ui/bottom_navigation_bar.h"
#include "app/ui/route_pages.h"
#include "app/window/window_geometry.h"
#include "book/import/import_queue.h"
#include "book/import/ui/import_widgets.h"
#include "view/page/bookshelf/open_book.h"
#include "view/page/bookshelf/ui/book_menu.h"
#include "view/page/bookshelf/ui/edit_book_info_page.h"
#include "view/page/bookshelf/ui/tag_views.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "sync/sync_controller.h"
#include "sync/ui/sync_page.h"

#include <QVBoxLayout>

void installBookshelf(AppRouter &router)
{
    registerRoutePage(routes::BookshelfRoute, [](const RouteData &, AppRouter &) {
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The stretch of 1 gives the shelf the height the navigation bar leaves.
        column->addWidget(new BookshelfPage, 1);
        column->addWidget(new BottomNavigationBar);
        return page;
    });
    ReaderNavigation &nav = readerNavigation();
    nav.restoreReaderWindow = [] { applyReaderWindowGeometry(); };
    nav.setLastReadBook = [](const QString &id) { writeSetting(lastReadBookCodeSetting(), id); };
    nav.navigate = [&router](const BookEntry &book, const std::optional<BookNotes> &bookmark, bool replace) {
        const QString name = readerRouteNameFor(book);
        std::any args;
        // The two routes take different argument structs. The type stored in the std::any has to
        // match the chosen name, because an any_cast to the other type fails.
        if (name == routes::PdfReaderRoute)
            args = PdfReaderRouteArgs { std::nullopt, book, bookmark };
        else
            args = ReaderRouteArgs { std::nullopt, book, bookmark };
        if (replace)
            router.replace(name, std::move(args));
        else
            router.push(name, std::move(args));
    };
    nav.isStorageConfigured = [] { return isStorageConfigured(); };
    // A book not downloaded yet is pulled; the shelf shows it once its marker is there.
    nav.pullBook = pullBookWithDetails;
    connectImportSheet(ImportQueue::instance());
    installBookMenu();
    installTagViews();
    bookMenuViews().editPage = [](const BookDetail &detail) { return new EditBookInfoPage(detail); };
    shelfHooks().wifiTransfer = [&router](QWidget *, const QString &tagId) {
        router.push(routes::WifiTransferRoute, WifiTransferRouteArgs { std::nullopt, tagId });
    };
}
