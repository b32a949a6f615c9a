/*
 * Builds the three shelf notifiers on top of one another and keeps one such chain, never deleted,
 * for the whole program.
 */
#include "view/page/bookshelf/shelf_chain.h"

#include "app/core/service_locator.h"
#include "settings/private_books.h"
#include "view/page/bookshelf/bookshelf_settings.h"

ShelfChain::ShelfChain(BookDao &books)
    : m_stored(books), m_visible(m_stored, PrivateBooks::instance()), m_filtered(m_visible, shelfSearchText())
{
}

ShelfChain &ShelfChain::instance()
{
    static ShelfChain *chain = new ShelfChain(ServiceLocator::instance().get<BookDao>());
    return *chain;
}
