#include "layout/search/book_search.h"

#include "app/core/background.h"

#include <QDebug>
#include <QScopeGuard>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

SearchMatcher::SearchMatcher(const QString &query, bool useRegex) : m_query(query)
{
    if (!useRegex)
        return;
    try {
        m_regex.emplace(query, true);
    } catch (const EcmaRegexError &) {
        // Not reported: the query is then searched as it is written.
    }
}

QList<std::pair<qsizetype, qsizetype>> SearchMatcher::matches(QStringView text, const CancelQuery &isCancelled)
{
    QList<std::pair<qsizetype, qsizetype>> found;
    if (m_query.isEmpty())
        return found;
    qsizetype from = 0;
    while (from <= text.size()) {
        if (isCancelled && isCancelled())
            break;
        if (!m_regex) {
            const qsizetype at = text.indexOf(m_query, from, Qt::CaseSensitive);
            if (at < 0)
                break;
            found.append({ at, at + m_query.size() });
            from = at + m_query.size();
            continue;
        }
        std::optional<EcmaMatch> match;
        try {
            match = m_regex->find(text, from);
        } catch (const EcmaRegexError &) {
            break; // out of time or stack: no further match in this text
        }
        if (!match)
            break;
        if (match->length() == 0) {
            // An empty match selects nothing; go on one code unit later.
            from = match->end + 1;
            continue;
        }
        found.append({ match->start, match->end });
        from = match->end;
    }
    return found;
}

SectionSearchText sectionSearchText(const ChapterContent &content)
{
    SectionSearchText out;
    for (const ElementPtr &e : content.elements()) {
        if (!e || !e->isText() || e->text().isEmpty())
            continue;
        const int index = int(out.elements.size());
        out.elements.push_back(e);
        out.text += e->text();
        out.elementAt.insert(out.elementAt.end(), std::size_t(e->text().size()), index);
    }
    return out;
}

int searchSectionContent(const ChapterContent &content, SearchMatcher &matcher, std::optional<SearchHit> &lastHit,
                         const CancelQuery &isCancelled, const SearchSend &send)
{
    const SectionSearchText section = sectionSearchText(content);
    if (section.text.isEmpty())
        return 0;
    int newHits = 0;
    const auto spans = matcher.matches(section.text, isCancelled);
    for (const auto &[start, end] : spans) {
        if (isCancelled && isCancelled())
            break;
        const int firstAt = section.elementAt[std::size_t(start)];
        const ElementPtr &first = section.elements[std::size_t(firstAt)];
        int lastAt = section.elementAt[std::size_t(end - 1)];
        // A match running into the next paragraph is marked up to its own paragraph's end.
        while (section.elements[std::size_t(lastAt)]->paragraphIndex != first->paragraphIndex)
            --lastAt;
        const std::pair<int, int> range{ first->indexInParagraph,
                                         section.elements[std::size_t(lastAt)]->indexInParagraph + 1 };
        if (lastHit && lastHit->sectionIndex() == first->sectionIndex
            && lastHit->paragraphIndex() == first->paragraphIndex) {
            lastHit->ranges.append(range);
            send({ *lastHit, true });
            continue;
        }
        SearchHit hit;
        hit.element = first;
        int p = firstAt;
        while (p > 0 && section.elements[std::size_t(p - 1)]->paragraphIndex == first->paragraphIndex)
            --p;
        auto preview = std::make_shared<ElementList>();
        for (int i = p; i < int(section.elements.size()) && section.elements[std::size_t(i)]->paragraphIndex == first->paragraphIndex; ++i)
            preview->push_back(section.elements[std::size_t(i)]);
        hit.preview = std::move(preview);
        hit.ranges.append(range);
        lastHit = hit;
        ++newHits;
        send({ hit, false });
    }
    return newHits;
}

namespace {

// A section made ready before the batch makes its hits: its stored text holds no match, or its
// content to search, or the error that loading it met.
struct ReadySection {
    bool noMatch = false;
    std::optional<ChapterContent> content;
    std::exception_ptr error;
};

ReadySection readySection(const ChapterContentCache &cache, const SearchInput &input, int index,
                          SearchMatcher &matcher, const CancelQuery &isCancelled)
{
    ReadySection ready;
    try {
        // The stored text is the text before any rewrite: it decides only when there is none.
        // A section it finds a match in is searched in its content, which makes the hits.
        if (!input.rewrite) {
            const std::optional<SectionText> text = cache.readSectionText(index);
            if (text && matcher.matches(text->text, isCancelled).isEmpty()) {
                ready.noMatch = true;
                return ready;
            }
        }
        // As the pages show it, without the word marks a search does not read.
        ChapterContent content = waitFor(cache.getChapterContent(index));
        if (input.rewrite)
            input.rewrite(content);
        ready.content = std::move(content);
    } catch (...) {
        ready.error = std::current_exception();
    }
    return ready;
}

// The sections of one batch, made ready by the batch's own thread and by helpers on other pool
// threads at once, at most a few sections ahead of the one the batch takes next, in order.
class SectionsAhead {
public:
    SectionsAhead(int first, int end, int ahead) : m_claim(first), m_taken(first), m_end(end), m_ahead(ahead) {}

    // The next section for a helper; waits while it would be too far ahead. None once the batch
    // has ended or every section is claimed.
    std::optional<int> claimAhead()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped || m_claim >= m_end || m_claim < m_taken + m_ahead; });
        if (m_stopped || m_claim >= m_end)
            return std::nullopt;
        return m_claim++;
    }

    void put(int index, ReadySection ready)
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopped)
            m_ready.emplace(index, std::move(ready));
        m_changed.notify_all();
    }

    // Section `index` (sections are taken in order): made ready by `make` on this thread when no
    // helper has claimed it, else waited for.
    template <class Make>
    ReadySection take(int index, Make make)
    {
        std::unique_lock lock(m_mutex);
        ReadySection ready;
        if (m_claim <= index) {
            m_claim = index + 1;
            lock.unlock();
            ready = make();
            lock.lock();
        } else {
            m_changed.wait(lock, [&] { return m_ready.count(index) > 0; });
            auto it = m_ready.find(index);
            ready = std::move(it->second);
            m_ready.erase(it);
        }
        m_taken = index + 1;
        m_changed.notify_all();
        return ready;
    }

    // The batch has ended: helpers claim nothing more and what they still finish is dropped.
    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_ready.clear();
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_claim;  // the first section no thread has claimed
    int m_taken;  // the first section the batch has not taken
    const int m_end;
    const int m_ahead;
    bool m_stopped = false;
    std::map<int, ReadySection> m_ready;
};

} // namespace

int searchBookSections(const SearchInput &input, const SearchSend &send, const CancelQuery &isCancelled)
{
    const ChapterContentCache cache = newChapterContentCache(input.book, input.sections);
    SearchMatcher matcher(input.query, input.useRegex);
    std::optional<SearchHit> lastHit = input.lastHit;
    int newHits = 0;
    const int first = std::max(0, input.startSection);
    const int end = int(input.sections.size());
    int next = first;
    // The other pool threads make the next sections ready meanwhile: most sections of a book hold
    // no match, and their stored text tells so without their elements.
    const int helpers = std::clamp(end - first - 1, 0, background::poolSize() - 1);
    const auto ahead = std::make_shared<SectionsAhead>(first, end, helpers + 2);
    const auto stop = qScopeGuard([&ahead] { ahead->stop(); });
    if (helpers > 0) {
        for (int h = 0; h < helpers; ++h) {
            background::submitJob([ahead, cache, input, isCancelled] {
                SearchMatcher own(input.query, input.useRegex);
                while (const std::optional<int> index = ahead->claimAhead())
                    ahead->put(*index, isCancelled && isCancelled() ? ReadySection{}
                                                                    : readySection(cache, input, *index, own, isCancelled));
            });
        }
    }
    for (int i = first; i < end; ++i) {
        if (isCancelled && isCancelled())
            break;
        ReadySection ready = ahead->take(i, [&] { return readySection(cache, input, i, matcher, isCancelled); });
        if (ready.error) {
            QString what = QStringLiteral("unknown error");
            try {
                std::rethrow_exception(ready.error);
            } catch (const std::exception &e) {
                what = QString::fromUtf8(e.what());
            } catch (...) {
            }
            qDebug().noquote() << QStringLiteral("search error: ") + what;
            return i + 1;
        }
        next = i + 1;
        if (ready.noMatch || !ready.content || ready.content->isEmpty())
            continue;
        newHits += searchSectionContent(*ready.content, matcher, lastHit, isCancelled, send);
        if (newHits > kSearchBatchHits)
            break;
    }
    return next;
}
