#pragma once

#include "app/core/ecma_regex.h"
#include "data/database/rows.h"
#include "layout/content/chapter_content.h"
#include "layout/source/chapter_content_cache.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// One paragraph holding at least one match.
struct SearchHit {
    ElementPtr element;                  // first element of the paragraph's first match
    // The paragraph's text elements, in order; shared, as a hit is copied on its way to the list.
    std::shared_ptr<const ElementList> preview;
    QList<std::pair<int, int>> ranges;   // indexInParagraph spans, end exclusive, in text order

    int sectionIndex() const { return element ? element->sectionIndex : -1; }
    int paragraphIndex() const { return element ? element->paragraphIndex : -1; }
};

// A hit posted by the worker: new, or the last one again with one more range (merge: the
// receiver takes over the ranges).
struct SearchMessage {
    SearchHit hit;
    bool merge = false;
};
using SearchSend = std::function<void(const SearchMessage &)>;
using CancelQuery = std::function<bool()>;

// How a query matches: a case-insensitive regular expression when asked and the pattern
// compiles, else the literal text, case-sensitive.
class SearchMatcher {
public:
    SearchMatcher(const QString &query, bool useRegex);
    bool isRegex() const { return m_regex.has_value(); }
    // The non-empty, non-overlapping matches left to right as (start, end) code-unit offsets.
    // A regular expression that runs out of time ends the list there.
    QList<std::pair<qsizetype, qsizetype>> matches(QStringView text, const CancelQuery &isCancelled);

private:
    QString m_query;
    std::optional<EcmaRegex> m_regex;
};

// The text searched in a section (its text elements' graphemes one after another) and, for
// each code unit, the text element it belongs to: a grapheme may take several code units.
struct SectionSearchText {
    QString text;
    ElementList elements;             // text elements with text, in order
    std::vector<int> elementAt;       // code unit -> index into elements
};
SectionSearchText sectionSearchText(const ChapterContent &content);

// Searches one section and posts its hits; lastHit is the last hit posted so far (merged into
// while the matches stay in its paragraph). Returns the number of new hits.
int searchSectionContent(const ChapterContent &content, SearchMatcher &matcher, std::optional<SearchHit> &lastHit,
                         const CancelQuery &isCancelled, const SearchSend &send);

// What one batch searches.
struct SearchInput {
    BookEntry book;
    QList<ContentSection> sections;
    QString query;
    bool useRegex = false;
    int startSection = 0;
    std::optional<SearchHit> lastHit;
    ContentRewrite rewrite; // the reader's rules and script conversion, as the pages show it
};

// More than this many new hits end a batch at the section boundary.
inline constexpr int kSearchBatchHits = 30;

// One batch on a worker: sections from the start index in order, each loaded as the reader
// shows it, until the end, a cancel, or more than 30 new hits. Returns the index of the first
// section not searched; an error in a section ends the batch after that section. The next few
// sections are read meanwhile on the other pool threads; without a rewrite, a section whose
// cache file holds its text is only loaded when that text holds a match.
int searchBookSections(const SearchInput &input, const SearchSend &send, const CancelQuery &isCancelled);
