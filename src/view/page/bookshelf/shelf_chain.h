#pragma once

#include "data/database/shelf/shelf_providers.h"

#include <memory>

class BookDao;

// The shelf's derived values for one database: stored, visible and searched shelf.
class ShelfChain {
public:
    explicit ShelfChain(BookDao &books);
    // The program's chain over the registered BookDao, made on first use.
    static ShelfChain &instance();

    ShelfDataNotifier &stored() { return m_stored; }
    VisibleShelfDataNotifier &visible() { return m_visible; }
    FilteredShelfNotifier &filtered() { return m_filtered; }

private:
    ShelfDataNotifier m_stored;
    VisibleShelfDataNotifier m_visible;
    FilteredShelfNotifier m_filtered;
};
