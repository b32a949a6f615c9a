/*
 * Turns a stored place in a book into a page of the laid-out section and takes the reader there. A
 * saved position or a note goes to the host's moveToPosition, and the outcome reaches the caller
 * through a promise of its own; locatePosition does the search in the pages, by element first and
 * by text second. syncTtsPage follows read-aloud by comparing the page of the new paragraph with
 * the stored read-aloud position, which it replaces only after its comparisons. The positions
 * themselves live in the host, reached through the layout manager.
 */
#include "layout/page/reading_position.h"

#include "app/core/background.h"
#include "app/core/logger.h"

#include <QPointer>
#include <QPromise>

#include <algorithm>

namespace {

Logger &controllerLog() { return Logger::get(QStringLiteral("ReaderController")); }

QString orNull(const std::optional<int> &v) { return v ? QString::number(*v) : QStringLiteral("null"); }

// The index is taken as 64 bits and checked before use, so a negative one or one past the last
// section gives null.
BookSectionPtr sectionAt(const ReaderPageHost &host, qint64 index)
{
    const auto &sections = host.bookSections();
    return index >= 0 && std::size_t(index) < sections.size() ? sections[std::size_t(index)] : nullptr;
}

// The scroll offset is this minus the run's top: a run at y 300 gives -295.
constexpr double kFoundRunTop = 5;

// The run where `text` first occurs in the page's text, found through the runs' lengths.
const RunBox *runOfText(const LayoutPage &page, const QString &text)
{
    // The match offset can be mapped back only while pageTextOf joins the same text runs in the
    // same order as the loop below.
    const qsizetype at = pageTextOf(page).indexOf(text);
    if (at < 0)
        return nullptr;
    TextPieceIndex index;
    std::vector<const RunBox *> textRuns;
    for (const RunBox *r : page.runs()) {
        // Skipping images in both the index and textRuns keeps piece n and textRuns[n] the same
        // run.
        if (!r->isText())
            continue;
        index.append(r->text().size());
        textRuns.push_back(r);
    }
    const std::optional<std::size_t> piece = index.pieceAt(at);
    return piece ? textRuns[*piece] : nullptr;
}

// The page holding the element, else the last page whose text holds `text`; none when neither.
std::optional<LocatedPosition> locateInPages(const PageList &pages, int paragraphIndex, int elementIndex,
                                             const std::optional<QString> &text)
{
    LocatedPosition out;
    const bool withText = text && !text->isEmpty();
    for (std::size_t j = 0; j < pages.size(); ++j) {
        const LayoutPage &page = *pages[j];
        for (const RunBox *r : page.runs()) {
            // An exact element ends the search at once and overrides a text match from an earlier
            // page.
            if (r->element->paragraphIndex == paragraphIndex && r->element->indexInParagraph == elementIndex) {
                out.pageIndex = int(j);
                out.scrollOffset = kFoundRunTop - r->offset.y();
                out.found = true;
                out.textFound = false;
                return out;
            }
        }
        if (withText) {
            // No return here: a later page may hold the element itself, and a later text match
            // replaces this one.
            if (const RunBox *match = runOfText(page, *text)) {
                out.pageIndex = int(j);
                out.scrollOffset = kFoundRunTop - match->offset.y();
                out.textFound = true;
            }
        }
    }
    if (!out.textFound)
        return std::nullopt;
    return out;
}

} // namespace

// A negative length counts as 0, so the starts never decrease, which the binary search in pieceAt
// needs.
void TextPieceIndex::append(qsizetype length) { m_starts.push_back(m_starts.back() + std::max<qsizetype>(length, 0)); }

std::optional<std::size_t> TextPieceIndex::pieceAt(qsizetype offset) const
{
    if (offset < 0 || offset >= textLength())
        return std::nullopt;
    // The last start at or before the offset; empty pieces share their start with the next one.
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    // Lengths 1, 2, 1 give the starts 0, 1, 3, 4; offset 2 finds the 3 at index 2 and so piece 1.
    // Lengths 1, 0, 2 give 0, 1, 1, 3; offset 1 finds the 3 at index 3 and so piece 2, passing
    // over the empty one.
    return std::size_t(it - m_starts.begin()) - 1;
}

LocatedPosition locatePosition(LayoutManager &manager, int sectionIndex, int paragraphIndex, int elementIndex,
                               const std::optional<QString> &text)
{
    LocatedPosition out;
    // The section start is page 0 with offset 0 by definition, so no pages are asked for.
    if (paragraphIndex == 0 && elementIndex == 0) {
        out.found = true;
        return out;
    }
    const bool withText = text && !text->isEmpty();
    // The element alone is sought in the pages laid out so far first: a long section shown at
    // its reading position need not be laid out to its end before the page shows. Text matches
    // count on every page, so they need them all.
    std::optional<PageList> pages =
        withText ? manager.sectionPagesOf(sectionIndex) : manager.laidOutPagesOf(sectionIndex);
    if (!pages)
        return out;
    const std::optional<LocatedPosition> inPages = locateInPages(*pages, paragraphIndex, elementIndex, text);
    if (inPages)
        return *inPages;
    // With no pages pending, the search above has seen them all and a second one would find
    // nothing new.
    if (!manager.hasPendingPages(sectionIndex))
        return out;
    pages = manager.sectionPagesOf(sectionIndex);
    if (!pages)
        return out;
    // Searches again from the first page, now in the complete list; failing that, the result is
    // page 0 with both flags false.
    return locateInPages(*pages, paragraphIndex, elementIndex, text).value_or(out);
}

QFuture<void> moveToLastReadPosition(LayoutManager &manager, PageImageCache &cache, const std::optional<BookNotes> &mark)
{
    ReaderPageHost *host = manager.host();
    const SavedReadPosition saved = host->lastReadPosition();
    const int s = saved.sectionIndex.value_or(0);
    host->setCurrentPosition(sectionAt(*host, s), 0);
    if (mark) {
        QFuture<bool> moved = moveToSavedPosition(manager, cache, *mark);
        // The void future completes or fails with the bool one and only drops its result.
        return QFuture<void>(moved);
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The manager may be destroyed before the move ends; the callback then leaves the host alone
    // but still finishes the promise, so that nobody waits forever.
    QPointer<LayoutManager> guard(&manager);
    whenDone(
        host->moveToPosition(s, saved.paragraphIndex.value_or(0), saved.elementIndex.value_or(0), std::nullopt),
        &manager,
        [guard, saved, promise](bool) {
            if (guard) {
                guard->host()->requestRepaint();
                controllerLog().debug(QStringLiteral("moveToLastReadPos: %1 %2 %3")
                                          .arg(orNull(saved.sectionIndex), orNull(saved.paragraphIndex),
                                               orNull(saved.elementIndex)));
            }
            promise->finish();
        },
        [promise](const std::exception_ptr &error) {
            promise->setException(error);
            promise->finish();
        });
    return promise->future();
}

QFuture<bool> moveToSavedPosition(LayoutManager &manager, PageImageCache &cache, const BookNotes &note)
{
    ReaderPageHost *host = manager.host();
    const BookSectionPtr section = sectionAt(*host, note.sectionIndex);
    // The note's section may not exist in this book: nothing is moved then and the host is not
    // asked.
    if (!section)
        return QtFuture::makeReadyFuture(false);
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QPointer<LayoutManager> guard(&manager);
    // The cache is captured by reference, so its debouncer serves as the sign of life: the
    // callback may touch the cache only while this pointer is set.
    QPointer<Debouncer> cacheAlive(&cache.repaintDebouncer);
    // The note's start index is used as the element index, and its description is the text to look
    // for when that element is not found.
    whenDone(
        host->moveToPosition(section->sectionIndex, int(note.paragraphIndex), int(note.startIndex), note.description),
        &manager,
        [guard, cacheAlive, &cache, note, promise](bool result) {
            // An error while following up is logged and does not replace the result: the move
            // itself is already over. The steps below run for a false result too.
            try {
                if (guard) {
                    ReaderPageHost *h = guard->host();
                    if (!h->readAloudState().isShutDown && cacheAlive)
                        syncTtsPage(*guard, cache, int(note.sectionIndex), int(note.paragraphIndex));
                    h->resetPageTurnDragOffset();
                    h->requestRepaint();
                }
            } catch (const std::exception &e) {
                classLogger<LayoutManager>().error(QStringLiteral("move to saved position"), e);
            }
            promise->addResult(result);
            promise->finish();
        },
        [promise](const std::exception_ptr &error) {
            promise->setException(error);
            promise->finish();
        });
    return promise->future();
}

bool isAtTtsPosition(const ReaderPageHost &host)
{
    const BookSectionPtr current = host.currentSection();
    return PagePosition{ current ? current->sectionIndex : -1, host.currentPageIndex() } == host.ttsPosition();
}

void syncTtsPage(LayoutManager &manager, PageImageCache &cache, int a, int paragraph)
{
    ReaderPageHost *host = manager.host();
    const PagePosition old = host->ttsPosition();
    const int d = findPageOfParagraph(manager, a, paragraph);
    // The stored read-aloud position stays as it was, so the next call still compares against the
    // last page known.
    if (d == -1)
        return;
    if (old != PagePosition{ a, d }) {
        // The arguments are page first, then section, the reverse of PagePosition.
        cache.evictPageImages(old.pageIndex, old.sectionIndex);
        host->requestRepaint();
    }
    // Must be asked before setTtsPosition below, as it compares with the old position. With
    // read-aloud going from page 4 to 5, a reader on page 4 moves to 5, while one who has leafed
    // to page 2 stays there.
    if (isAtTtsPosition(*host))
        host->moveToSection(a, d);
    // Done even when the page is unchanged, because the mark moves from paragraph to paragraph
    // within it.
    cache.evictPageImages(d, a);
    host->requestRepaint();
    host->setTtsPosition({ a, d });
    controllerLog().debug(QStringLiteral("TTS 进度变化 小节: %1->%2 页码: %3->%4")
                              .arg(old.sectionIndex)
                              .arg(a)
                              .arg(old.pageIndex)
                              .arg(d));
}
