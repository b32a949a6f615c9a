#pragma once

#include "layout/page/page_navigation.h"

#include <QFuture>

#include <optional>

struct RefreshOptions {
    bool relayout = false;     // lay the current section out again (and re-decide the whole-book run)
    bool deferred = false;     // after 100 ms of quiet, once for a burst, with the last flags
    bool keepPosition = false; // after a relayout, go back to the book's last read position
};

// The one way every change that affects the pages (configuration, window size, replacement
// rules, notes, read-aloud state, opening a book) reaches them. Nothing happens while the reader
// has no current section. Deferred, the returned future is finished at once and a failure is
// logged; otherwise it finishes when the refresh is done and carries its error.
QFuture<void> refreshReaderPages(LayoutManager &manager, PageImageCache &cache, RefreshOptions options = {});

// The body of a refresh: with relayout, the current section is laid out again (forced) and every
// other section dropped, then the reader goes back to the last read position (keepPosition) or,
// when the current page is now past the section's end, to its last page. Always both picture
// caches are emptied and the view repaints; after a relayout whole-book pagination is decided
// again.
QFuture<void> refreshAll(LayoutManager &manager, PageImageCache &cache, bool keepPosition, bool relayout);

// The open reader's listener on the reading configuration: a new turn type rebuilds the page
// turn; a change that needs painting sets the system bars from the active scheme and refreshes
// at once, laying out again when the change needs it. Nothing happens without a previous one.
QFuture<void> onReaderConfigChanged(LayoutManager &manager, PageImageCache &cache,
                                    const std::optional<ReaderConfig> &previous, const ReaderConfig &next);
