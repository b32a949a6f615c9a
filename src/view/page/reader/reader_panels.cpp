/*
 * Lets core code close menus and panels, ask for an open menu and release the focus through
 * callbacks that widgets install. Each callback sits in a function-local static, built on first
 * use. There is one slot per request, so a later setter call replaces the earlier callback.
 */
#include "view/page/reader/reader_panels.h"

namespace {

std::function<void()> &selectionMenuCloser()
{
    static std::function<void()> closer;
    return closer;
}

std::function<void()> &topPanelCloser()
{
    static std::function<void()> closer;
    return closer;
}

} // namespace

void closeSelectionMenu()
{
    if (const auto &closer = selectionMenuCloser())
        closer();
}

void setSelectionMenuCloser(std::function<void()> closer) { selectionMenuCloser() = std::move(closer); }

namespace {
std::function<bool()> &menuOpenQuery()
{
    static std::function<bool()> query;
    return query;
}
} // namespace

bool isSelectionMenuOpen()
{
    // Without an installed query the answer is false, so onPageTapDown then treats the menu as
    // closed.
    const auto &query = menuOpenQuery();
    return query && query();
}

void setSelectionMenuOpenQuery(std::function<bool()> query) { menuOpenQuery() = std::move(query); }

void closeTopReaderPanel()
{
    if (const auto &closer = topPanelCloser())
        closer();
}

void setTopReaderPanelCloser(std::function<void()> closer) { topPanelCloser() = std::move(closer); }

namespace {
std::function<void()> &focusReleaser()
{
    static std::function<void()> releaser;
    return releaser;
}
} // namespace

void releaseReaderFocus()
{
    if (const auto &releaser = focusReleaser())
        releaser();
}

void setReaderFocusReleaser(std::function<void()> releaser) { focusReleaser() = std::move(releaser); }
