/*
 * Turns content elements into measured run boxes, packs the boxes into lines and gives the runs of
 * a line their coordinates. Break rules are settled first: markLineBreaks sets joinsPrevious on
 * the boxes, and line filling later reads that flag instead of analysing the text again.
 * composeLine consumes the box vector from a start index, moving the taken boxes into the new line
 * and reporting where the next line begins. Justifying and positioning work on a finished line, in
 * that order, because positions depend on the spaces that justification widens. Widths may shrink
 * along the way, when marks at a line's edges are narrowed.
 */
#include "layout/page/line_composer.h"

#include "app/core/app_error.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bitset>
#include <cmath>

// ---- character sets -------------------------------------------------------------------------

namespace {

// Membership has two effects: markParagraphBreaks binds such a mark to the run before it, and
// squeezeLineEnd may narrow it at the end of a line. A unit may also be in kNoLineEnd, as 0x00B7
// and 0xFF5E are; it then binds to both neighbours.
constexpr char16_t kNoLineStart[] = {
    0x0021, 0x0025, 0x0027, 0x0029, 0x002C, 0x002D, 0x002E, 0x003A, 0x003B, 0x003E, 0x003F, 0x005D, 0x007D, 0x00A8,
    0x00B0, 0x00B7, 0x02C7, 0x02C9, 0x2010, 0x2013, 0x2014, 0x2015, 0x2016, 0x2019, 0x201D, 0x2022, 0x2025, 0x2026,
    0x2027, 0x2030, 0x2033, 0x2103, 0x2236, 0x3001, 0x3002, 0x3005, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015,
    0x3017, 0xFE30, 0xFE34, 0xFE36, 0xFE38, 0xFE3A, 0xFE3C, 0xFE3E, 0xFE40, 0xFE42, 0xFE44, 0xFE4F, 0xFF01, 0xFF02,
    0xFF05, 0xFF07, 0xFF09, 0xFF0C, 0xFF0D, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF40, 0xFF5C, 0xFF5D, 0xFF5E, 0xFFE0,
};
// A mark in this set binds the run after it, so a line does not end with it unless a unit longer
// than the column has to be cut.
constexpr char16_t kNoLineEnd[] = {
    0x0024, 0x0028, 0x003C, 0x005B, 0x007B, 0x00A3, 0x00A5, 0x00A7, 0x00B7, 0x2018, 0x201C, 0x2035, 0x20AC, 0x3008,
    0x300A, 0x300C, 0x300E, 0x3010, 0x3012, 0x3014, 0x3016, 0xFE35, 0xFE37, 0xFE39, 0xFE3B, 0xFE3D, 0xFE3F, 0xFE41,
    0xFE43, 0xFE5F, 0xFE69, 0xFE6B, 0xFF03, 0xFF04, 0xFF08, 0xFF1C, 0xFF20, 0xFF3B, 0xFF5B, 0xFF5E, 0xFFE1, 0xFFE5,
};
// fillLine narrows these to half an em when they are the first run a line takes.
constexpr char16_t kLineStartHalfWidth[] = {
    0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016, 0x3018, 0x301A, 0xFF08, 0xFF3B, 0xFF5B,
};
// The sizes are pinned so that an entry lost or added by accident stops the build; change the
// number together with the table.
static_assert(std::size(kNoLineStart) == 70);
static_assert(std::size(kNoLineEnd) == 42);
static_assert(std::size(kLineStartHalfWidth) == 14);

constexpr char16_t kEllipsis = 0x2026;

// One bit for each possible char16_t value, so a lookup is a single index that needs no range
// check.
struct CharSets {
    std::bitset<65536> noStart, noEnd, halfStart;
    CharSets()
    {
        for (char16_t c : kNoLineStart)
            noStart.set(c);
        for (char16_t c : kNoLineEnd)
            noEnd.set(c);
        for (char16_t c : kLineStartHalfWidth)
            halfStart.set(c);
    }
};
const CharSets &charSets()
{
    // Built on the first call; a local static is initialised once even when several threads arrive
    // together.
    static const CharSets sets;
    return sets;
}

// Char 0 stands for "not one unit" and is in no set.
bool inNoStart(const RunBox &r) { return r.unit && charSets().noStart.test(r.unit); }
bool inNoEnd(const RunBox &r) { return r.unit && charSets().noEnd.test(r.unit); }
bool isCjkUnit(char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
bool isAsciiLetter(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Text made of several whitespace units counts as blank too, while isSpaceRun accepts just a
// single unit. An image is not blank.
bool isBlankText(const RunBox &r)
{
    return r.isText() && trimWhitespace(r.element->text()).isEmpty();
}

// ---- break opportunities ----

bool isSpaceRun(const RunBox &r) { return r.isText() && r.unit && isRegexWhitespace(r.unit); }
bool isAsciiAlnum(char16_t c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }
// Marks that close or open depending on what stands before them.
bool isAmbiguousQuote(char16_t c) { return c == u'"' || c == u'\''; }
bool isHyphen(char16_t c) { return c == u'-' || c == 0x2010; }
// "." "," ":" ";" between letters or digits: host names, "e.g", times.
bool isInfixSeparator(char16_t c) { return c == u'.' || c == u',' || c == u':' || c == u';'; }
// Scripts written without spaces: ICU's rules for quotes would bind whole phrases there, so
// their breaks follow the character sets alone.
bool isSpacelessScript(char16_t c) { return c >= 0x2E80 && (c < 0xD800 || c >= 0xF900); }

// An iterator holds the text it is working on, so each thread has its own, made on first use. If
// ICU cannot create it, the null result is kept for that thread and applyIcuBreaks leaves the
// joins as they are.
icu::BreakIterator *lineIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return it.get();
}

// Within a run of Latin text without spaces ("user@example.com", "foo()", "café"), the breaks
// that the character sets allow stay only where ICU's line breaker allows one too, or after "/".
void applyIcuBreaks(std::span<RunBox> chunk, std::vector<char> &joins)
{
    icu::BreakIterator *it = lineIterator();
    if (!it)
        return;
    QString text;
    std::vector<int> starts;
    starts.reserve(chunk.size());
    for (const RunBox &r : chunk) {
        // starts[k] is the UTF-16 offset of run k in the joined text, the unit in which ICU
        // reports its boundaries. Runs may be longer than one unit, so k itself would not do.
        starts.push_back(int(text.size()));
        text += r.text();
    }
    it->setText(icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size())));
    // One entry more than the text has units, because the iterator also reports the end of the
    // text as a boundary.
    std::vector<char> boundary(std::size_t(text.size()) + 1, 0);
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next())
        boundary[std::size_t(p)] = 1;
    for (std::size_t k = 1; k < chunk.size(); ++k) {
        // Joins are added here and not taken away, so a break forbidden earlier stays forbidden
        // whatever ICU says.
        if (!joins[k] && chunk[k - 1].unit != u'/' && !boundary[std::size_t(starts[k])])
            joins[k] = 1;
    }
}

// One paragraph's runs: which may not be separated from the run before them.
void markParagraphBreaks(std::span<RunBox> runs)
{
    // Works in four passes: classify marks as opening or closing, derive the joins between
    // neighbours, bind spaces next to marks, then let ICU restrict Latin stretches. The first run
    // of the paragraph keeps a join of 0 throughout, since there is nothing before it to bind to.
    const std::size_t n = runs.size();
    // opens: binds to what follows; closes: binds to what stands before.
    std::vector<char> opens(n, 0), closes(n, 0), joins(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const char16_t c = runs[k].unit;
        // Reads the opens value just stored for the run before, so the loop has to go from left to
        // right. A quote straight after an opening bracket counts as opening for this reason.
        const bool afterSpace = k == 0 || isSpaceRun(runs[k - 1]) || opens[k - 1];
        if (isAmbiguousQuote(c)) {
            opens[k] = afterSpace;
            closes[k] = !afterSpace;
        } else if (isHyphen(c) && afterSpace) {
            // "-l", "--verbose": a word-initial hyphen; and a line never starts with it.
            opens[k] = 1;
            // The hyphen binds both ways: in "ls -l" the later passes join the space, the hyphen
            // and the last letter to what stands before them, so no break is left around the
            // option.
            closes[k] = k > 0;
        } else {
            opens[k] = inNoEnd(runs[k]);
            closes[k] = inNoStart(runs[k]);
        }
    }
    for (std::size_t k = 1; k < n; ++k) {
        const RunBox &a = runs[k - 1];
        const RunBox &b = runs[k];
        const int word = b.element->wordId;
        // A negative wordId means no word, so two such runs are not joined by it. In "10:30" the
        // colon binds to the 0 as a closing mark, and the 3 binds to the colon through the
        // separator rule.
        joins[k] = (word >= 0 && a.element->wordId == word) || closes[k] || opens[k - 1]
                   || (b.unit == u'/' && !isSpaceRun(a)) || (isInfixSeparator(a.unit) && isAsciiAlnum(b.unit));
    }
    // Spaces before a closing mark bind it to the text before them ("系统里面 。"); spaces after
    // an opening mark bind it to the text after them.
    for (std::size_t s = 0; s < n;) {
        if (!isSpaceRun(runs[s])) {
            ++s;
            continue;
        }
        std::size_t e = s;
        while (e < n && isSpaceRun(runs[e]))
            ++e;
        // Spaces at the very start or end of the paragraph lack a neighbour on one side and are
        // left alone.
        if (s > 0 && e < n && (closes[e] || opens[s - 1])) {
            // The range includes e, the first run after the spaces, so the text before, the spaces
            // and that run become one unit.
            for (std::size_t k = s; k <= e; ++k)
                joins[k] = 1;
        }
        s = e;
    }
    for (std::size_t s = 0; s < n;) {
        if (!runs[s].isText() || isSpaceRun(runs[s])) {
            ++s;
            continue;
        }
        std::size_t e = s;
        bool spaceless = false;
        bool open = false;
        for (; e < n && runs[e].isText() && !isSpaceRun(runs[e]); ++e) {
            const QStringView t = runs[e].text();
            spaceless = spaceless || std::any_of(t.begin(), t.end(), [](QChar ch) { return isSpacelessScript(ch.unicode()); });
            // Becomes true when a break is still allowed somewhere inside the stretch; without
            // one, ICU could add nothing and is not asked.
            open = open || (e > s && !joins[e]);
        }
        if (open && !spaceless) {
            // ICU works on a copy that covers the stretch alone. Entry 0 is not touched there, so
            // the break before the stretch stays as the earlier passes decided.
            std::vector<char> chunk(joins.begin() + std::ptrdiff_t(s), joins.begin() + std::ptrdiff_t(e));
            applyIcuBreaks(runs.subspan(s, e - s), chunk);
            std::copy(chunk.begin(), chunk.end(), joins.begin() + std::ptrdiff_t(s));
        }
        s = e;
    }
    for (std::size_t k = 0; k < n; ++k)
        runs[k].joinsPrevious = joins[k];
}

// The first run of the unit that holds runs[k], not before `first`.
std::size_t unitStart(const std::vector<RunBox> &runs, std::size_t first, std::size_t k)
{
    // Stopping at `first` keeps the search within the current line; runs before it may already
    // have been moved into an earlier one.
    while (k > first && runs[k].joinsPrevious)
        --k;
    return k;
}

bool sameWord(const RunBox &a, const RunBox &b) { return a.element->wordId >= 0 && a.element->wordId == b.element->wordId; }

// A unit longer than the line that starts at `first` is cut before runs[k], which overflows:
// between two of its words or marks where it can, inside a word only when that is all there is.
std::size_t cutUnit(const std::vector<RunBox> &runs, std::size_t first, std::size_t k)
{
    // True when a cut before `at` would split a word or leave an opening mark at the end of the
    // line. It reads the run before `at`, so `at` must be greater than 0.
    auto inside = [&](std::size_t at) { return sameWord(runs[at - 1], runs[at]) || inNoEnd(runs[at - 1]); };
    std::size_t cut = k;
    // Steps back no further than first + 1, so at least one run stays on the line. With one word
    // in runs 0 to 5, another in 6 to 9 and the overflow at 8, the cut moves from 8 to 6. If even
    // the last candidate lies inside a word, the cut stays at the overflow.
    while (cut > first + 1 && inside(cut))
        --cut;
    return inside(cut) ? k : cut;
}

} // namespace

// Answers from the elements alone, before any box is measured. `at` must be a valid index. Quotes
// and hyphens depend on context: after a blank, or at the start of a paragraph, they do not count
// as closing.
bool isClosingMarkAt(std::span<const ElementPtr> elements, std::size_t at)
{
    const QString &t = elements[at]->text();
    if (t.size() != 1 || !isNoLineStartChar(t[0].unicode()))
        return false;
    const char16_t c = t[0].unicode();
    // The end of the previous paragraph counts like a space, because marks do not bind across
    // paragraphs.
    const bool afterSpace = at == 0 || elements[at - 1]->isParagraphEnd
                            || (elements[at - 1]->text().size() == 1 && isRegexWhitespace(elements[at - 1]->text()[0].unicode()));
    return !((isAmbiguousQuote(c) || isHyphen(c)) && afterSpace);
}

void markLineBreaks(std::span<RunBox> runs)
{
    // Each paragraph is handled by itself, including its end run, so no join crosses into the next
    // one. The last paragraph may lack an end flag; the clamp to runs.size() covers that.
    for (std::size_t p = 0; p < runs.size();) {
        std::size_t end = p;
        while (end < runs.size() && !runs[end].element->isParagraphEnd)
            ++end;
        end = std::min(end + 1, runs.size());
        markParagraphBreaks(runs.subspan(p, end - p));
        p = end;
    }
}

// Zero is the unit value of images and of text longer than one unit, and is refused before the
// lookup.
bool isNoLineStartChar(char16_t c) { return c && charSets().noStart.test(c); }
bool isNoLineEndChar(char16_t c) { return c && charSets().noEnd.test(c); }
bool isLineStartHalfWidthChar(char16_t c) { return c && charSets().halfStart.test(c); }

// ---- boxes, lines, pages --------------------------------------------------------------------

QStringView RunBox::text() const { return isText() ? QStringView(element->text()) : QStringView(); }

// The stored width does not follow changes to the runs, so call this after altering a run's width
// or spaces.
void LayoutLine::recomputeWidth()
{
    width = 0;
    for (const RunBox &r : runs)
        width += r.advance();
}

// A page without lines is empty, and so is one whose lines hold no runs.
bool LayoutPage::isEmpty() const
{
    return std::none_of(lines.begin(), lines.end(), [](const LinePtr &l) { return !l->runs.empty(); });
}

// The pointers lead into the lines' own vectors: they hold while the lines live and their run
// vectors are not resized.
std::vector<const RunBox *> LayoutPage::runs() const
{
    std::vector<const RunBox *> out;
    for (const LinePtr &l : lines)
        for (const RunBox &r : l->runs)
            out.push_back(&r);
    return out;
}

std::vector<RunBox *> LayoutPage::mutableRuns()
{
    std::vector<RunBox *> out;
    for (const LinePtr &l : lines)
        for (RunBox &r : l->runs)
            out.push_back(&r);
    return out;
}

std::size_t LayoutPage::hashCode() const
{
    std::size_t h = std::hash<const void *>()(this);
    h ^= std::hash<const void *>()(background.get());
    h ^= chapterIndex ? std::size_t(*chapterIndex) : 0;
    h ^= isSectionEnd ? 1231 : 1237;
    h ^= std::hash<const void *>()(&lines) * 31;
    return h;
}

bool LayoutPage::operator==(const LayoutPage &o) const
{
    return this == &o
           || (background == o.background && chapterIndex == o.chapterIndex && isSectionEnd == o.isSectionEnd
               && &lines == &o.lines);
}

QString pageTextOf(const LayoutPage &page)
{
    // Nothing is put between lines, so a word cut at a line end comes out whole; images add no
    // text.
    QString out;
    for (const LinePtr &l : page.lines)
        for (const RunBox &r : l->runs)
            if (r.isText())
                out += r.text();
    return out;
}

// ---- environment ----------------------------------------------------------------------------

LayoutEnvironment LayoutEnvironment::current()
{
    return { PageGeometry::current(), currentBodyStyle(), currentTitleStyle() };
}

LineComposer::LineComposer() : LineComposer(LayoutEnvironment::current()) {}

LineComposer::LineComposer(LayoutEnvironment env) : m_env(std::move(env)) {}

// Remembers the last style for titles and for body text separately, so neighbouring elements with
// the same style skip the cache lookup. The m_lastMeasure test tells an unused slot from a
// remembered null style. Run boxes keep the address of the result, so the cache entry must outlive
// them.
StyleWidths &LineComposer::measureOf(const ContentElement &e)
{
    const int slot = e.isTitle ? 1 : 0;
    const CssStyle *style = e.style.get();
    if (m_lastMeasure[slot] && m_lastStyle[slot] == style)
        return *m_lastMeasure[slot];
    StyleWidths &w = GlyphWidthCache::current().entry(measureStyleOf(m_env.textStyleFor(e), style));
    m_lastStyle[slot] = style;
    m_lastMeasure[slot] = &w;
    return w;
}

double LineComposer::resolveHorizontal(const UnitNumber &n, double emSize) const
{
    if (n.unit == Unit::em)
        return n.value * emSize;
    // A percent value is used as a fraction: 0.5 in a column 400 wide gives 200.
    if (n.unit == Unit::percent)
        return n.value * m_env.geometry.columnWidth;
    return n.value;
}

// ---- run boxes ------------------------------------------------------------------------------

std::vector<RunBox> LineComposer::makeRunBoxes(const ElementList &elements)
{
    // Box i belongs to element i. Breaks are marked after the loop because they depend on the
    // neighbours on both sides.
    std::vector<RunBox> runs;
    runs.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        runs.push_back(makeRunBox(elements[i], i));
        computeRunSpacing(runs.back());
    }
    markLineBreaks(runs);
    return runs;
}

RunBox LineComposer::makeRunBox(const ElementPtr &e, std::size_t index)
{
    // A null element is refused here, which lets the later code use run.element without testing
    // it.
    if (!e || (!e->isText() && !e->isImage()))
        throw AppError("Unknown content type");
    const PageGeometry &g = m_env.geometry;
    RunBox run;
    run.element = e;
    run.measure = &measureOf(*e);
    if (e->isText()) {
        const QString &text = e->text();
        run.kind = RunBox::Kind::text;
        // Surrogate pairs and longer graphemes get 0, so they match none of the character sets and
        // count as neither CJK nor Latin when a line is justified.
        run.unit = text.size() == 1 ? text[0].unicode() : 0;
        run.width = run.measure->glyphWidth(text);
        run.height = run.measure->style().fontSize;
        return run;
    }
    const auto &image = static_cast<const ImageElement &>(*e);
    run.kind = RunBox::Kind::image;
    const double em = m_env.textStyleFor(*e).fontSize;
    double w = resolveHorizontal(image.width, em);
    // Unlike the width, a percent height refers to the content area's height, so resolveHorizontal
    // cannot be used for it.
    double h = image.height.unit == Unit::em        ? image.height.value * em
               : image.height.unit == Unit::percent ? image.height.value * g.contentAreaHeight
                                                    : image.height.value;
    double ratio = image.width.value / image.height.value;
    // Unknown sizes (0 x 0) give no ratio; keep the resolved shape instead of NaN widths.
    if (!std::isfinite(ratio) || ratio <= 0)
        ratio = w > 0 && h > 0 ? w / h : 1;
    // A percent width decides the size and the height follows from the ratio; a percent height
    // decides only when the width is not a percentage.
    if (image.width.unit == Unit::percent)
        h = w / ratio;
    else if (image.height.unit == Unit::percent)
        w = h * ratio;
    // Only the very first element passed to makeRunBoxes can fill the page width, and not in
    // two-page or scroll mode.
    const bool fullPage = e->style && e->style->duokanBleed == QStringLiteral("lefttopright") && index == 0
                          && !g.twoPageMode && !g.scrollView;
    if (w > g.columnWidth || h > g.contentAreaHeight || fullPage) {
        double maxW = g.columnWidth;
        if (fullPage) {
            // A full-page image takes the page's image width even when it is smaller, then still
            // has to fit the content height below.
            maxW = w = g.fullPageImageWidth;
            h = w / ratio;
        }
        double maxH = g.contentAreaHeight;
        const double shape = h > 0 ? w / h : ratio;
        // Finds the largest box of the same shape that fits. With a limit of 400 x 600, an image
        // of 800 x 400 has shape 2 and becomes 400 x 200; one of 500 x 1500 would need a height of
        // 1200, so the height limit wins and it becomes 200 x 600.
        const double fitH = maxW / shape;
        if (fitH > maxH)
            maxW = shape * maxH;
        else
            maxH = fitH;
        if (!(w < maxW && h < maxH)) {
            w = maxW;
            h = maxH;
        }
    }
    run.width = w;
    run.height = h;
    run.isFullPage = fullPage;
    return run;
}

void LineComposer::computeRunSpacing(RunBox &run) const
{
    // Letter spacing goes on both sides of a run, so two neighbours without margins stand twice
    // that value apart.
    const double ls = m_env.geometry.effectiveLetterSpacing;
    const CssStyle *s = run.element->style.get();
    const double em = run.measure->style().fontSize;
    run.leftSpace = (s && s->marginLeft ? resolveHorizontal(*s->marginLeft, em) : 0) + ls;
    run.rightSpace = (s && s->marginRight ? resolveHorizontal(*s->marginRight, em) : 0) + ls;
}

bool LineComposer::skipsAtLineStart(const RunBox &run)
{
    // Blanks in preformatted text are kept, since there they are part of the indentation.
    return isBlankText(run) && !(run.element->style && run.element->style->isPre.value_or(false));
}

// ---- lines ----------------------------------------------------------------------------------

double LineComposer::shrinkRunWidth(RunBox &run, double target)
{
    // Narrows and does not widen, so a second call with the same target changes nothing and
    // returns 0.
    if (target < run.width) {
        const double removed = run.width - target;
        run.width = target;
        return removed;
    }
    return 0;
}

void LineComposer::initLine(LayoutLine &line, const ContentElement &e, const ReaderTextStyle &textStyle)
{
    const CssStyle *s = e.style.get();
    line.isTitle = e.isTitle;
    line.isListItem = s && s->listItem.value_or(false);
    line.ignoreListDecorate = s && s->ignoreListDecorate.value_or(false);
    line.ignoreMarginTop = s && s->ignoreMarginTop.value_or(false);
    line.ignoreMarginBottom = s && s->ignoreMarginBottom.value_or(false);
    line.align = textStyle.textAlign;
    // The style's own alignment counts only while the reader's setting is justify; any other
    // setting overrides it. Elements without a style stay justified.
    if (line.align == TextAlignment::justify && s)
        line.align = s->textAlign.value_or(TextAlignment::left);
    const PageGeometry &g = m_env.geometry;
    if (!e.isTitle && e.isParagraphStart && !line.isListItem) {
        const double em = measureOf(e).cjkEmWidth();
        // Plain-text paragraphs (no run style) under "defaults" indent two characters.
        static constexpr int counts[] = { 2, 0, 1, 2, 3, 4 };
        // A styled paragraph indents by its own lineIndent, or two ems without one, and letter
        // spacing is left out. The other branch counts it in: two characters at em 20 and spacing
        // 1 give 42. `counts` is indexed by the enum's numeric value, so its order must follow
        // ReaderParaIntent.
        if (g.paragraphIndent == ReaderParaIntent::defaults && s)
            line.indent = double(s->lineIndent.value_or(2)) * em;
        else if (g.paragraphIndent != ReaderParaIntent::none)
            line.indent = counts[int(g.paragraphIndent)] * (g.effectiveLetterSpacing + em);
    }
    // Not tied to the paragraph's start: initLine runs for each line, so the continuation lines of
    // a list item are indented like its first.
    if (line.isListItem)
        line.indent += 13;
    // Level 1 adds nothing, level 2 adds 20 and level 3 adds 40.
    if (s && s->listLevel)
        line.indent += double(*s->listLevel) * 20 - 20;
}

// Finds how many runs fit without moving them. The returned width includes the indent. avoidHead
// marks a tentative result, with closing marks taken past the edge, that resolveBreakCount must
// settle.
LineBreakResult LineComposer::fillLine(std::vector<RunBox> &runs, std::size_t start, LayoutLine &line)
{
    const double columnWidth = m_env.geometry.columnWidth;
    double x = line.indent;
    std::size_t first = start; // first taken run
    std::size_t count = 0;
    int firstOverflow = -1;
    BreakType type = BreakType::none;
    for (std::size_t j = start; j < runs.size(); ++j) {
        RunBox &run = runs[j];
        // Skipped blanks end up in no line: `first` moves past them, and the next line starts
        // after the runs taken here.
        if (count == 0 && skipsAtLineStart(run))
            continue;
        // The first run is accepted without a width test, so an image or word wider than the
        // column still gets a line.
        if (count > 0) {
            const RunBox &last = runs[first + count - 1];
            // The right spaces of the previous and the new run do not count. With a column of 100,
            // x at 90, a last right space of 1 and a run 10 wide with left space 1, the sum is
            // exactly 100 and the run fits.
            const bool overflow = x - last.rightSpace + run.width + run.leftSpace > columnWidth;
            if (overflow) {
                // Keeps the number of runs that fitted before the first overflow, as the place to
                // cut if the marks taken afterwards cannot stay.
                if (firstOverflow == -1)
                    firstOverflow = int(count);
                if (type == BreakType::avoidHead) {
                    // Closing marks ride past the edge together; resolveBreakCount decides.
                    if (!(inNoStart(run) && run.joinsPrevious))
                        break;
                } else if (!sameWord(last, run) && inNoStart(run) && run.joinsPrevious) {
                    type = BreakType::avoidHead;
                } else if (run.joinsPrevious) {
                    // The run continues a word or a mark's unit: the whole unit moves down.
                    const std::size_t u = unitStart(runs, first, j);
                    // The line ends before the unit. If runs 0 to 9 were taken and the unit began
                    // at 7, the count becomes 7 and the advances of 7 to 9 come off the width.
                    if (u > first) {
                        double ux = x;
                        for (std::size_t k = u; k < j; ++k)
                            ux -= runs[k].advance();
                        return { first, u - first, ux, int(u - first), BreakType::word };
                    }
                    // One unit longer than the column: cut it.
                    const std::size_t cut = cutUnit(runs, first, j);
                    for (std::size_t k = cut; k < j; ++k)
                        x -= runs[k].advance();
                    return { first, cut - first, x, int(cut - first), BreakType::word };
                } else {
                    break;
                }
            }
        }
        if (count == 0) {
            first = j;
            if (run.isText() && isLineStartHalfWidthChar(run.unit)) {
                // An opening mark 20 wide at em 20 becomes 10 wide with a drawShift of -10, which
                // moves the glyph left over the removed half. The narrowing stays in the box and
                // makes room for later runs.
                const double removed = shrinkRunWidth(run, run.measure->cjkEmWidth() * 0.5);
                if (removed > 0 && inNoEnd(run))
                    run.drawShift = -removed;
            }
        }
        ++count;
        x += run.advance();
        if (!line.hasCjk && isCjkUnit(run.unit))
            line.hasCjk = true;
        if (run.element->isParagraphEnd)
            break;
    }
    // Taking the remaining blanks as one line keeps the count above zero, so the caller's start
    // index still advances.
    if (count == 0) {
        // Only whitespace from here on: the line keeps all of it.
        x = 0;
        for (std::size_t j = start; j < runs.size(); ++j)
            x += runs[j].width;
        return { start, runs.size() - start, x, firstOverflow, BreakType::none };
    }
    return { first, count, x, firstOverflow, type };
}

std::size_t LineComposer::resolveBreakCount(const LineBreakResult &result, std::vector<RunBox> &runs)
{
    const std::size_t n = result.count;
    if (n == 0)
        return 0;
    std::span<RunBox> taken(runs.data() + result.start, n);
    const std::size_t fallback = std::size_t(std::max(result.firstOverflowCount, 0));
    if (result.breakType != BreakType::avoidHead)
        return n;
    // The marks may stay when squeezing them makes the line fit and a break may follow them.
    const std::size_t after = result.start + n;
    // Squeezing helps only if the line may end after the marks; a following run joined to them
    // would otherwise be torn off.
    const bool breakAfter = after >= runs.size() || !runs[after].joinsPrevious || runs[after - 1].element->isParagraphEnd;
    // The fallback of -1 becomes 0 inside, which cannot equal n here, so the comparison tells
    // success from failure. On failure no box has been narrowed.
    if (breakAfter && squeezeLineEnd(-1, taken, result.width) == n)
        return n;
    // Otherwise the marks go down with what they are bound to: the character or word before
    // them and the opening marks before that. Only a unit longer than the line is cut.
    const std::size_t u = unitStart(runs, result.start, after - 1);
    if (u > result.start)
        return u - result.start;
    // The whole line is one unit, so it is cut at or before the first overflow.
    return fallback > 0 ? cutUnit(runs, result.start, result.start + fallback) - result.start : 0;
}

// n when squeezing the closing marks at the end to half width makes the line fit (they are then
// narrowed), else the fallback.
std::size_t LineComposer::squeezeLineEnd(int fallback, std::span<RunBox> runs, double lineWidth)
{
    const std::size_t n = runs.size();
    const std::size_t fallbackCount = std::size_t(std::max(fallback, 0));
    std::vector<RunBox *> squeezable;
    double totalSqueeze = 0;
    // Walks back from the line's end and stops at the first run that is not a closing mark, or at
    // an ellipsis, which keeps its full width.
    for (std::size_t k = n; k-- > 0;) {
        RunBox &r = runs[k];
        if (!inNoStart(r) || r.unit == kEllipsis)
            break;
        const double half = r.measure->cjkEmWidth() / 2;
        if (r.width >= half) {
            squeezable.push_back(&r);
            totalSqueeze += r.width - half;
        }
    }
    // Four or more marks in a row are not squeezed, however small the overflow is.
    if (squeezable.size() >= 4)
        return fallbackCount;
    double overflow = lineWidth - m_env.geometry.columnWidth;
    if (overflow > totalSqueeze)
        return fallbackCount;
    // Starts with the last mark and stops as soon as the line fits. With a column of 400, a line
    // of 412 and two marks 20 wide at em 20, the first brings the overflow to 2 and the second to
    // -8. A mark goes to half width or keeps its size.
    for (RunBox *r : squeezable) {
        const double half = r->measure->cjkEmWidth() / 2;
        if (r->width > half) {
            overflow -= r->width - half;
            r->width = half;
            if (overflow <= 0)
                return n;
        }
    }
    return n;
}

void LineComposer::compressLineEndPunct(RunBox &run)
{
    // Applies to a line's last run even when the line had room. A mark that squeezeLineEnd has
    // already halved stays as it is.
    if (run.isText() && inNoStart(run) && run.unit != kEllipsis)
        shrinkRunWidth(run, run.measure->cjkEmWidth() / 2);
}

void LineComposer::finishLineMetrics(LayoutLine &line)
{
    const PageGeometry &g = m_env.geometry;
    // The line must hold at least one run. Margins and em come from the last run's style.
    const RunBox &last = line.runs.back();
    const CssStyle *s = last.element->style.get();
    const double em = last.measure->style().fontSize;
    double top = line.isTitle ? g.titlePaddingTop : 0;
    double bottom = line.isTitle ? g.titlePaddingBottom : g.effectiveParagraphSpacing;
    // A margin can raise the default but not lower it: a margin of 12 against a default of 8 gives
    // 12, one of 5 leaves 8.
    if (s && s->marginTop && s->marginTop->value != 0)
        top = std::max(top, resolveHorizontal(*s->marginTop, em));
    if (s && s->marginBottom && s->marginBottom->value != 0)
        bottom = std::max(bottom, resolveHorizontal(*s->marginBottom, em));
    // Space above belongs to a paragraph's first line; lines that do not end a paragraph get line
    // spacing below instead of paragraph spacing.
    if (line.runs.front().element->isParagraphStart && !line.ignoreMarginTop)
        line.spaceAbove = top;
    if (!last.element->isParagraphEnd || line.ignoreMarginBottom)
        line.spaceBelow = g.effectiveLineSpacing;
    else
        line.spaceBelow = bottom;
    // An image that is a paragraph by itself is centred unless its style names an alignment.
    if (line.runs.size() == 1 && last.isImage() && last.element->isParagraphStart && last.element->isParagraphEnd) {
        line.align = s && s->textAlign ? *s->textAlign : TextAlignment::center;
        line.indent = 0;
    }
    // Needed here because the marks at the line's end may have been narrowed since the width was
    // measured.
    line.recomputeWidth();
    if (line.align == TextAlignment::center)
        line.indent = 0;
}

// `start` must be below runs.size(). Taken boxes are moved out of `runs`, so the entries before
// *next must not be used afterwards; callers continue from *next.
LinePtr LineComposer::composeLine(std::vector<RunBox> &runs, std::size_t start, std::size_t *next)
{
    auto line = std::make_shared<LayoutLine>();
    const ContentElement &firstElement = *runs[start].element;
    initLine(*line, firstElement, m_env.textStyleFor(firstElement));
    const LineBreakResult result = fillLine(runs, start, *line);
    std::size_t count = result.count;
    if (result.breakType == BreakType::avoidHead || result.breakType == BreakType::avoidTail)
        count = resolveBreakCount(result, runs);
    if (count == 0)
        count = std::size_t(std::max(result.firstOverflowCount, 0));
    // A line always takes at least one run, and never more than it was offered.
    count = std::clamp<std::size_t>(count, 1, result.count);
    line->runs.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        RunBox &r = runs[result.start + k];
        line->height = std::max(line->height, r.height);
        line->runs.push_back(std::move(r));
    }
    // The back pointers are raw and valid only while the line lives.
    for (RunBox &r : line->runs)
        r.line = line.get();
    compressLineEndPunct(line->runs.back());
    finishLineMetrics(*line);
    *next = result.start + count;
    return line;
}

void LineComposer::justifyLine(LayoutLine &line) const
{
    const PageGeometry &g = m_env.geometry;
    // The last line of a paragraph keeps its natural width.
    if (line.runs.empty() || line.runs.back().element->isParagraphEnd || !g.bodyJustified)
        return;
    bool latin = false;
    bool cjk = false;
    double widest = 0;
    for (const RunBox &r : line.runs) {
        latin = latin || isAsciiLetter(r.unit);
        cjk = cjk || isCjkUnit(r.unit);
        widest = std::max(widest, r.width);
    }
    // Lines with Latin letters and no CJK character are left ragged; lines with neither, such as
    // digits alone, are still stretched.
    if (latin && !cjk)
        return;
    const std::size_t n = line.runs.size();
    if (n < 2)
        return;
    // The last run's right space is left out so that its glyph, not its spacing, meets the column
    // edge.
    const double free = g.columnWidth - (line.width + line.indent - line.runs.back().rightSpace);
    // A line with this much room left is short, and stretching it would tear visible gaps.
    if (free > 3 * widest)
        return;
    // With 12 left over and 13 runs, each of the 12 gaps grows by 1. A negative rest tightens the
    // gaps in the same way.
    const double each = free / double(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k)
        line.runs[k].rightSpace += each;
    line.recomputeWidth();
}

void LineComposer::positionRuns(LayoutLine &line, double columnWidth, double)
{
    // Requires the final width, height, spaceAbove and line offset; moving the line or changing
    // its spaces afterwards calls for positioning again.
    double x = line.indent;
    if (line.align == TextAlignment::center)
        x += (columnWidth - line.width - x) / 2;
    else if (line.align == TextAlignment::right)
        x += columnWidth - line.width - x;
    for (RunBox &r : line.runs) {
        const double px = x + r.leftSpace + line.offset.x();
        if (r.isImage())
            r.offset = QPointF(px, line.spaceAbove + line.offset.y());
        else
            r.offset = QPointF(px, line.spaceAbove + line.height - r.height + line.offset.y());
        x += r.advance();
    }
}
