/*
 * Builds the page data the reader shows and brings it from loading to its final status.
 * createPageData makes a shared object, and initPageDataStatus fills it from the host and the
 * layout manager, then either settles it at once or asks for a layout of the section. When that
 * layout ends, completeAfterLayout changes the same object in place and requests a repaint, so a
 * holder of the pointer sees the result without fetching again. The functions for the next page
 * and the next spread find a position first and then take the same path.
 */
#include "layout/page/page_data.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "layout/page/page_navigation.h"

#include <QPromise>

namespace {

BookSectionPtr sectionAt(const ReaderPageHost &host, int index)
{
    const auto &sections = host.bookSections();
    return index >= 0 && std::size_t(index) < sections.size() ? sections[std::size_t(index)] : nullptr;
}

// Gives -1 when no section is open; callers must test for it before adding an offset.
int currentIndexOf(const ReaderPageHost &host)
{
    const BookSectionPtr current = host.currentSection();
    return current ? current->sectionIndex : -1;
}

// The page has arrived (or the layout ended without it): completes a loading page data.
void completeAfterLayout(LayoutManager &manager, const BookSectionPtr &section, PageData &data)
{
    ReaderPageHost *host = manager.host();
    PagePtr page = manager.cachedPage(data.sectionIndex, data.pageIndex);
    const int count = manager.sectionPageCount(data.sectionIndex);
    // With pageIndex 12 and a section that now has 10 pages, the reader moves to page 9, provided
    // it still stands on page 12 of this very section object.
    if (count > 0 && data.pageIndex >= count && host->currentSection() == section
        && host->currentPageIndex() == data.pageIndex) {
        // The section shrank below the requested page (new settings): show its last page. Not
        // when the reader has moved meanwhile (a relayout returning to its place).
        host->moveToSection(data.sectionIndex, count - 1);
        page = manager.cachedPage(data.sectionIndex, count - 1);
    }
    // Without a page the placeholder set earlier stays, and unless the section failed the status
    // remains loading.
    if (!page) {
        if (section->status == BookSectionStatus::fail) {
            // A failed layout is shown as failed at once, not left loading until some repaint.
            data.status = PageDataStatus::fail;
            host->requestRepaint();
        }
        return;
    }
    data.page = page;
    data.status = PageDataStatus::success;
    // Needs data.page and data.bookId to be set already, since the marking returns early without a
    // page or with another book's id.
    markReadAloudRuns(data, host->readAloudState());
    host->requestRepaint();
}

} // namespace

std::optional<int> PageData::pageInBook() const
{
    if (pagesBefore < 0 || totalPages < 0)
        return std::nullopt;
    // pageIndex counts from 0, hence the 1: with 120 pages before the section, index 4 is page
    // 125.
    return pagesBefore + pageIndex + 1;
}

std::optional<double> PageData::bookPercent() const
{
    const std::optional<int> n = pageInBook();
    // pageInBook rejects only negative totals, so a total of 0 has to be stopped here before the
    // division. Page 125 of 500 gives 25.
    if (!n || totalPages <= 0)
        return std::nullopt;
    return double(*n) * 100 / totalPages;
}

PageDataPtr createPageData(LayoutManager &manager, const BookSectionPtr &section, int pageIndex)
{
    auto data = std::make_shared<PageData>();
    data->pageIndex = pageIndex;
    // The layout callback holds its own reference to data, so the object outlives a caller that
    // drops it before the layout ends.
    data->settled = initPageDataStatus(manager, section, data);
    return data;
}

PageDataPtr currentPageData(LayoutManager &manager)
{
    ReaderPageHost *host = manager.host();
    return createPageData(manager, host->currentSection(), host->currentPageIndex());
}

QFuture<void> initPageDataStatus(LayoutManager &manager, const BookSectionPtr &section, const PageDataPtr &data)
{
    // The future is already finished here although the status is loading: no layout was requested,
    // so nothing will complete this object later.
    if (!section) {
        data->status = PageDataStatus::loading;
        data->page = std::make_shared<LayoutPage>();
        return QtFuture::makeReadyFuture();
    }
    ReaderPageHost *host = manager.host();
    const int index = section->sectionIndex;
    PagePtr page = manager.cachedPage(index, data->pageIndex);
    data->pageCount = section->pageCount;
    data->chapterTitle.clear();
    // The title stays empty when the page isn't cached, has no chapter, or has an index outside
    // the host's present chapter list.
    if (page && page->chapterIndex) {
        const QList<Chapter> &chapters = host->bookChapters();
        if (*page->chapterIndex >= 0 && *page->chapterIndex < chapters.size())
            data->chapterTitle = chapters[*page->chapterIndex].title;
    }
    data->bookTitle = host->bookTitle();
    data->bookId = host->bookId();
    data->sectionIndex = index;
    data->layoutProgress = manager.batchProgress();
    // While the whole-book run is going or has no total yet, both fields keep their -1 and
    // pageInBook gives nothing.
    if (manager.totalPageCount() != 0 && !manager.isBatchRunning()) {
        data->pagesBefore = manager.pagesBeforeSection(index);
        data->totalPages = manager.totalPageCount();
    }
    // Tested before the cached page, so a failed section shows its title placeholder even if a
    // page of it is still cached.
    if (section->status == BookSectionStatus::fail) {
        data->status = PageDataStatus::fail;
        data->page = titlePage(data->chapterTitle, index);
        return QtFuture::makeReadyFuture();
    }
    if (page) {
        data->status = PageDataStatus::success;
        data->page = page;
        markReadAloudRuns(*data, host->readAloudState());
        return QtFuture::makeReadyFuture();
    }
    data->page = titlePage(data->chapterTitle, index);
    data->status = PageDataStatus::loading;
    // QPromise can't be copied; sharing it lets both callbacks below finish the same promise.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Becomes null if the manager is destroyed before the layout ends; the callback then skips the
    // completion but still finishes the promise.
    QPointer<LayoutManager> guard(&manager);
    whenDone(
        layoutReaderSection(manager, index, QStringLiteral("initPageDataStatus: need layout")), &manager,
        [guard, section, data, promise](bool) {
            try {
                if (guard)
                    completeAfterLayout(*guard, section, *data);
            } catch (const std::exception &e) {
                // Caught here so that finish() below is still reached. Errors are logged and not
                // passed on through the future, so a waiter has to read the status.
                classLogger<LayoutManager>().error(QStringLiteral("page data error"), e);
            }
            promise->finish();
        },
        [promise](const std::exception_ptr &error) {
            classLogger<LayoutManager>().error(QStringLiteral("page data error"), error);
            promise->finish();
        });
    return promise->future();
}

void markReadAloudRuns(PageData &data, const ReadAloudState &state)
{
    if (!data.page || state.bookId != data.bookId)
        return;
    // When this is false the loop still runs, clearing marks left from an earlier paragraph or
    // section.
    const bool reading = !state.isShutDown && state.sectionIndex == data.sectionIndex;
    for (RunBox *run : data.page->mutableRuns())
        run->isReading = reading && run->element && run->element->paragraphIndex == state.paragraphIndex;
}

BookSectionPtr nextSection(const ReaderPageHost &host)
{
    const int current = currentIndexOf(host);
    // Without the test, -1 + 1 would name section 0 as the one after a section that doesn't exist.
    return current < 0 ? nullptr : sectionAt(host, current + 1);
}

BookSectionPtr sectionAfterNext(const ReaderPageHost &host)
{
    const int current = currentIndexOf(host);
    return current < 0 ? nullptr : sectionAt(host, current + 2);
}

PageDataPtr nextPageData(LayoutManager &manager)
{
    const ReaderPageHost &host = *manager.host();
    const std::optional<PagePosition> next =
        nextPagePosition(host.bookSections(), currentIndexOf(host), host.currentPageIndex());
    if (!next)
        return nullptr;
    // The position may lie in a later section, so the section is looked up from its index instead
    // of reusing the current one.
    return createPageData(manager, sectionAt(host, next->sectionIndex), next->pageIndex);
}

PageDataPtr nextSpreadPageData(LayoutManager &manager)
{
    const ReaderPageHost &host = *manager.host();
    const std::optional<PagePosition> next =
        nextSpreadPagePosition(host.bookSections(), currentIndexOf(host), host.currentPageIndex());
    if (!next)
        return nullptr;
    return createPageData(manager, sectionAt(host, next->sectionIndex), next->pageIndex);
}
