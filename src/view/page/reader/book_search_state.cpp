/*
 * Searches the open book in batches and keeps the hits, the current hit and the state of the
 * running batch. searchNextBatch moves a prepared input to a background task; hits return through
 * onSearchMessage and the end through batchEnded, which stores where to go on and finishes the
 * waiting futures. A batch number lets a reset ignore the end of an older batch. goToSearchResult
 * moves the reader, has the section laid out if needed and selects the hit. Two free functions
 * build and shorten the snippet spans of a result.
 */
#include "view/page/reader/book_search_state.h"

#include "app/core/logger.h"
#include "layout/page/layout_manager.h"
#include "layout/page/layout_page.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/selection/text_selector.h"
#include "app/core/service_locator.h"

#include <QDebug>

namespace {

Logger &log() { return classLogger<BookSearchState>(); }

QFuture<void> readyFuture() { return QtFuture::makeReadyFuture(); }

} // namespace

BookSearchState::BookSearchState(ReaderController &controller, QObject *parent) : QObject(parent), m_controller(controller) {}

BookSearchState::~BookSearchState()
{
    if (m_running)
        m_running->cancel();
}

void BookSearchState::setUseRegex(bool on)
{
    if (m_useRegex == on)
        return;
    m_useRegex = on;
    Q_EMIT changed();
}

void BookSearchState::startBookSearch(const QString &query)
{
    if (m_isSearching)
        return;
    // The position and the old hits must go first: searchNextBatch reads m_nextSection and passes
    // on the last result.
    m_nextSection = 0;
    m_currentIndex = -1;
    m_results.clear();
    m_query = query;
    searchNextBatch(query);
}

QFuture<void> BookSearchState::searchNextBatch(const QString &query)
{
    if (query.isEmpty() || m_isSearching)
        return readyFuture();
    m_isSearching = true;
    Q_EMIT changed();
    // Everything the search needs is gathered here and moved into the task, so the worker does not
    // read members that the UI thread goes on changing.
    SearchInput input;
    input.book = m_controller.bookDetail().book;
    for (const BookSectionPtr &section : m_controller.bookSections())
        input.sections.append(section->section);
    input.query = query;
    input.useRegex = m_useRegex;
    input.startSection = m_nextSection;
    // The last hit goes along because a message of the new batch may ask to merge into it.
    if (!m_results.isEmpty())
        input.lastHit = m_results.last();
    input.rewrite = readerContentRewrite();
    // Registered before the task starts, so that batchEnded finds it however early the batch ends.
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    m_batchWaiters.append(waiter);
    m_running = runInBackgroundWithPort<SearchMessage>(
        [input = std::move(input)](const SearchSend &send, const CancelQuery &isCancelled) {
            return searchBookSections(input, send, isCancelled);
        },
        this, [this](const SearchMessage &message) { onSearchMessage(message); });
    // A batch forgotten by a reset ends unheard.
    const int batch = ++m_batch;
    whenDone(
        m_running->future, this,
        [this, batch](int next) {
            // If batch 1 is running and a reset raises m_batch to 2, the late end of batch 1
            // compares 1 with 2 and is dropped. Without this it would clear the state of a newer
            // batch.
            if (batch == m_batch)
                batchEnded(next, nullptr);
        },
        [this, batch](const std::exception_ptr &error) {
            if (batch == m_batch)
                batchEnded(std::nullopt, error);
        });
    return waiter->future();
}

void BookSearchState::onSearchMessage(const SearchMessage &message)
{
    // A merge replaces the ranges of the last result rather than adding to them, so the message
    // has to carry the full range list. With no result to merge into, the hit is appended.
    if (message.merge && !m_results.isEmpty())
        m_results.last().ranges = message.hit.ranges;
    else
        m_results.append(message.hit);
    Q_EMIT changed();
}

void BookSearchState::batchEnded(std::optional<int> next, const std::exception_ptr &error)
{
    // A batch asked to stop counts as cancelled even when its worker finished first.
    if (m_running && m_running->isCancelled()) {
        next.reset();
        log().debug(QStringLiteral("search canceled"));
    } else if (next) {
        // The task returns the section for the next batch to start from. In a book of 12 sections,
        // 5 leaves more to search and 12 does not.
        m_nextSection = *next;
        m_hasMore = *next < int(m_controller.bookSections().size());
        qDebug().noquote() << QStringLiteral("hasMore: ") + (m_hasMore ? QStringLiteral("true") : QStringLiteral("false"));
    } else {
        // Reached only from the failure callback, so error is set. Rethrowing sorts it by type: a
        // cancelled task is an ordinary end and goes to the debug log, the rest are errors.
        try {
            std::rethrow_exception(error);
        } catch (const TaskCancelled &) {
            log().debug(QStringLiteral("search canceled"));
        } catch (const std::exception &e) {
            log().error(QStringLiteral("search error: ") + QString::fromUtf8(e.what()), e);
        } catch (...) {
            log().error(QStringLiteral("search error: unknown"));
        }
    }
    // The running state is cleared before changed() and before the waiters finish, so whoever
    // reacts to either can start the next batch at once.
    m_running.reset();
    m_isSearching = false;
    if (m_clearWhenEnded) {
        m_clearWhenEnded = false;
        clearResults();
    }
    Q_EMIT changed();
    // The list is taken out first because finishing a promise can run code that starts another
    // batch and appends a new waiter.
    const auto waiters = std::exchange(m_batchWaiters, {});
    for (const auto &w : waiters)
        w->finish();
}

void BookSearchState::clearResults()
{
    m_currentIndex = -1;
    m_results.clear();
}

QFuture<void> BookSearchState::loadMoreSearchResults()
{
    if (!m_hasMore)
        return readyFuture();
    return searchNextBatch(m_query);
}

QFuture<void> BookSearchState::cancelBookSearch()
{
    if (m_running) {
        // The results stay until batchEnded runs, since messages of the batch may still arrive.
        // This waiter then finishes together with the batch's own, after the list has been
        // emptied.
        m_clearWhenEnded = true;
        m_running->cancel();
        auto waiter = std::make_shared<QPromise<void>>();
        waiter->start();
        m_batchWaiters.append(waiter);
        return waiter->future();
    }
    clearResults();
    Q_EMIT changed();
    return readyFuture();
}

QFuture<void> BookSearchState::closeBookSearch()
{
    // The selection is cleared right away, while the returned future still waits for a running
    // batch to end.
    QFuture<void> cancelled = cancelBookSearch();
    if (auto *selector = ServiceLocator::instance().tryGet<TextSelector>())
        selector->clearTextSelection();
    return cancelled;
}

void BookSearchState::resetBookSearch()
{
    // Raised before the cancel so that batchEnded is skipped for the old batch. Therefore this
    // method must itself drop the running state and finish the waiters, or their futures would
    // stay open.
    ++m_batch;
    if (m_running)
        m_running->cancel();
    m_running.reset();
    m_isSearching = false;
    m_hasMore = false;
    m_clearWhenEnded = false;
    m_results.clear();
    m_nextSection = 0;
    m_currentIndex = -1;
    m_query.clear();
    const auto waiters = std::exchange(m_batchWaiters, {});
    for (const auto &w : waiters)
        w->finish();
}

QFuture<void> BookSearchState::goToSearchResult(int index)
{
    if (index < 0 || index >= m_results.size())
        return readyFuture();
    m_currentIndex = index;
    // A copy, because the result list may be cleared or replaced while the move and the layout are
    // still pending.
    const SearchHit hit = m_results[index];
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QPointer<BookSearchState> self(this);
    const ContentElement &at = *hit.element;
    whenDone(
        m_controller.moveToPosition(at.sectionIndex, at.paragraphIndex, at.indexInParagraph, std::nullopt, true), this,
        [self, hit, done](bool) {
            if (!self) {
                done->finish();
                return;
            }
            // Shared by the direct path and both outcomes of the layout, so done is finished even
            // when the layout fails.
            auto select = [self, hit, done] {
                if (self) {
                    self->selectSearchHit(hit);
                    Q_EMIT self->changed();
                }
                done->finish();
            };
            // The pages of the hit's section may have left the layout cache since the move.
            LayoutManager *layout = self->m_controller.layout();
            if (!layout || layout->sectionPagesOf(hit.sectionIndex())) {
                select();
                return;
            }
            // Forced, so that a layout of the section already running (a pre-layout) is waited
            // for instead of answering at once with nothing laid out.
            whenDone(
                layoutReaderSection(*layout, hit.sectionIndex(), QStringLiteral("selectSearchHit"), true), self.data(),
                [select](bool) { select(); }, [select](const std::exception_ptr &) { select(); });
        },
        [self, done](const std::exception_ptr &error) {
            log().error(QStringLiteral("go to search result failed"), error);
            if (self)
                Q_EMIT self->changed();
            done->finish();
        });
    return done->future();
}

void BookSearchState::selectSearchHit(const SearchHit &hit)
{
    auto *selector = ServiceLocator::instance().tryGet<TextSelector>();
    if (!selector || !hit.element)
        return;
    const int paragraph = hit.paragraphIndex();
    selector->resetTextSelector();
    // The pages of the hit's section have to be added before allRuns() is walked for its
    // characters.
    selector->addSectionPages(hit.sectionIndex());
    std::vector<RunBox *> runs;
    bool collected = false;
    bool paragraphEnded = false;
    for (RunBox *run : selector->allRuns()) {
        if (!run->element)
            continue;
        if (run->element->paragraphIndex != paragraph) {
            // Stops only once the last collected run closed the paragraph. Until then, runs of
            // other paragraphs are skipped, since more of the wanted one may follow them.
            if (collected && paragraphEnded)
                break;
            continue;
        }
        collected = true;
        paragraphEnded = run->element->isParagraphEnd;
        const int i = run->element->indexInParagraph;
        // Ranges are half-open: 3 to 5 takes the characters at 3 and 4. The break keeps a run from
        // being added twice when ranges overlap.
        for (const auto &[start, end] : hit.ranges) {
            if (i >= start && i < end) {
                runs.push_back(run);
                break;
            }
        }
    }
    selector->selectRuns(std::move(runs));
}

QList<SnippetSpan> searchHitSnippet(const ElementList &preview, const QList<std::pair<int, int>> &ranges)
{
    QList<SnippetSpan> spans;
    if (ranges.isEmpty())
        return spans;
    auto textIn = [&preview](int from, int to) {
        QString text;
        for (const ElementPtr &e : preview)
            if (e && e->indexInParagraph >= from && e->indexInParagraph < to)
                text += e->text();
        return text;
    };
    auto add = [&spans](QString text, bool hit) {
        if (!text.isEmpty())
            spans.append({ std::move(text), hit });
    };
    const int firstStart = ranges.first().first;
    // Ten characters before the first hit, widened back to the start of the word they cut.
    int from = std::max(firstStart - 10, 0);
    auto wordAt = [&preview](int index) -> std::optional<int> {
        for (const ElementPtr &e : preview)
            if (e && e->indexInParagraph == index)
                return e->wordId;
        return std::nullopt;
    };
    // Steps back while the characters at from and from - 1 share a word id of zero or more, at
    // most 30 steps. With a hit at 25, from starts at 15; if 13 to 16 are one word, it ends at 13.
    for (int back = 0; from > 0 && back < 30; ++back) {
        const std::optional<int> here = wordAt(from);
        if (!here || *here < 0 || wordAt(from - 1) != here)
            break;
        --from;
    }
    const QString before = textIn(from, firstStart);
    add(from > 0 && !before.isEmpty() ? QStringLiteral("…") + before : before, false);
    int previousEnd = -1;
    // Overlapping ranges must not repeat text. For 2 to 5 and 4 to 8, the second span starts at 5
    // and previousEnd becomes 8. A range inside an earlier one yields empty text, which add drops.
    for (const auto &[start, end] : ranges) {
        if (previousEnd >= 0 && previousEnd < start)
            add(textIn(previousEnd, start), false);
        add(textIn(std::max(start, previousEnd), end), true);
        previousEnd = std::max(previousEnd, end);
    }
    // One past the index of the last element, which relies on the preview being in paragraph
    // order.
    const int paragraphEnd = preview.empty() ? 0 : preview.back()->indexInParagraph + 1;
    if (previousEnd < paragraphEnd)
        add(textIn(previousEnd, paragraphEnd), false);
    return spans;
}

QList<SnippetSpan> cutSnippet(const QList<SnippetSpan> &spans, qsizetype characters)
{
    QList<SnippetSpan> out;
    qsizetype left = std::max<qsizetype>(characters, 0);
    for (const SnippetSpan &span : spans) {
        // The limit counts QString units and not the added ellipsis. With a limit of 5, "abc" and
        // "defg" give "abc", "de" and "…"; spans that fit exactly get no ellipsis.
        if (span.text.size() <= left) {
            out.append(span);
            left -= span.text.size();
            continue;
        }
        if (left > 0)
            out.append({ span.text.left(left), span.hit });
        out.append({ QStringLiteral("…"), false });
        return out;
    }
    return out;
}
