/*
 * Converts between the page being read and the position on a progress row, which counts book
 * pages, chapters or pages of a section depending on ProcessType. progressRowValues gives the
 * row's total and current position, progressLabelOf the title for a position, and progressGoTo the
 * move to it. Positions are zero-based.
 */
#include "view/page/reader/reader_progress.h"

#include "app/core/logger.h"
#include "layout/page/layout_manager.h"
#include "layout/page/layout_page.h"
#include "layout/page/page_data.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_links.h"

// Searches by the chapter's own index and returns its place in the list: with indexes 2, 5 and 9,
// asking for 5 gives 1.
std::optional<int> chapterPosition(const QList<Chapter> &chapters, int chapterIndex)
{
    for (int i = 0; i < chapters.size(); ++i)
        if (chapters[i].index == chapterIndex)
            return i;
    return std::nullopt;
}

QString chapterTitleOf(const QList<Chapter> &chapters, int chapterIndex)
{
    const std::optional<int> at = chapterPosition(chapters, chapterIndex);
    return at ? chapters[*at].title : QString();
}

namespace {
// A page without layout data or a chapter index counts as chapter 0.
int chapterOfPage(const PageData &page) { return page.page && page.page->chapterIndex ? *page.page->chapterIndex : 0; }
} // namespace

ProgressRowValues progressRowValues(ProcessType type, const PageData &page, int chapterCount)
{
    switch (type) {
    case ProcessType::fullPage:
        // With 300 pages in all, 120 before this section and page index 4, the result is 300 and
        // 124. Until both counts are known, the row shows a total of 1 at position 0.
        if (page.totalPages > 0 && page.pagesBefore >= 0)
            return { page.totalPages, page.pagesBefore + page.pageIndex };
        return { 1, 0 };
    case ProcessType::chapter: return { chapterCount, chapterCount > 0 ? chapterOfPage(page) : 0 };
    case ProcessType::chapterPage: break;
    }
    return { page.pageCount, page.pageIndex };
}

std::optional<std::pair<int, int>> bookPageLocation(const std::vector<SectionLayoutInfo> &infos, int bookPage)
{
    if (bookPage < 0)
        return std::nullopt;
    int before = 0;
    // chapterIndexes has one entry per page, so its size is the section's page count. For sections
    // of 3 and 5 pages, book page 4 gives page 1 of the second, and 8 lies past the end.
    for (const SectionLayoutInfo &info : infos) {
        const int pages = int(info.chapterIndexes.size());
        if (bookPage < before + pages)
            return std::pair{ info.sectionIndex, bookPage - before };
        before += pages;
    }
    return std::nullopt;
}

QString progressLabelOf(ProcessType type, int position, const PageData &page, const QList<Chapter> &chapters,
                        const std::vector<SectionLayoutInfo> &infos)
{
    switch (type) {
    case ProcessType::fullPage: {
        const auto at = bookPageLocation(infos, position);
        if (!at)
            return QString();
        for (const SectionLayoutInfo &info : infos)
            if (info.sectionIndex == at->first)
                return chapterTitleOf(chapters, info.chapterIndexes[std::size_t(at->second)]);
        return QString();
    }
    case ProcessType::chapter: return position >= 0 && position < chapters.size() ? chapters[position].title : QString();
    case ProcessType::chapterPage: break;
    }
    // In this mode position is not used: the label is the chapter of the given page.
    return chapterTitleOf(chapters, chapterOfPage(page));
}

void progressGoTo(ReaderController &controller, ProcessType type, int position)
{
    switch (type) {
    case ProcessType::fullPage:
        if (controller.layout())
            if (const auto at = bookPageLocation(controller.layout()->sectionInfos(), position))
                controller.moveToSection(at->first, at->second, std::nullopt);
        return;
    case ProcessType::chapter:
        if (position >= 0 && position < controller.bookChapters().size())
            goToLocation(controller, controller.bookChapters()[position]);
        return;
    case ProcessType::chapterPage: break;
    }
    // Here position is a page of the current section; with no current section, section 0 is used.
    const BookSectionPtr section = controller.currentSection();
    controller.moveToSection(section ? section->sectionIndex : 0, position, std::nullopt);
}

int currentChapterIndex(ReaderController &controller)
{
    const PageDataPtr data = controller.currentPageData();
    return data ? chapterOfPage(*data) : 0;
}

void stepChapter(ReaderController &controller, int step)
{
    // A step past the first or last chapter falls outside the range check and does nothing.
    const int next = currentChapterIndex(controller) + step;
    if (next >= 0 && next < controller.bookChapters().size())
        goToLocation(controller, controller.bookChapters()[next]);
}
