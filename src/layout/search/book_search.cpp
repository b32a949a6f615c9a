#include "layout/search/book_search.h"

#include "app/core/background.h"

#include <QDebug>

#include <algorithm>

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

int searchBookSections(const SearchInput &input, const SearchSend &send, const CancelQuery &isCancelled)
{
    const ChapterContentCache cache = newChapterContentCache(input.book, input.sections);
    SearchMatcher matcher(input.query, input.useRegex);
    std::optional<SearchHit> lastHit = input.lastHit;
    int newHits = 0;
    int next = std::max(0, input.startSection);
    for (int i = next; i < input.sections.size(); ++i) {
        if (isCancelled && isCancelled())
            break;
        try {
            // As the pages show it, without the word marks a search does not read.
            ChapterContent content = waitFor(cache.getChapterContent(i));
            if (input.rewrite)
                input.rewrite(content);
            next = i + 1;
            if (content.isEmpty())
                continue;
            newHits += searchSectionContent(content, matcher, lastHit, isCancelled, send);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("search error: ") + QString::fromUtf8(e.what());
            return i + 1;
        }
        if (newHits > kSearchBatchHits)
            break;
    }
    return next;
}
