#pragma once

#include "layout/page/layout_page.h"
#include "layout/page/page_geometry.h"

#include <span>

struct LineBreakResult {
    std::size_t start = 0; // position in the section's runs of the first taken run
    std::size_t count = 0; // taken runs (contiguous from start)
    double width = 0;      // running x after the last run, from the line's indent
    int firstOverflowCount = -1;
    BreakType breakType = BreakType::none;
};

// Closing marks that may not begin a line, opening marks that may not end one, and the opening
// marks drawn at half width at a line start.
bool isNoLineStartChar(char16_t c);
bool isNoLineEndChar(char16_t c);
bool isLineStartHalfWidthChar(char16_t c);

// Sets joinsPrevious of every run, paragraph by paragraph: a line breaks only between two runs
// that are not bound together. Bound are the letters of one word; a closing mark to what
// stands before it and an opening mark to what follows it, across spaces too (a line never
// starts with a closing mark or ends with an opening one); "/" to what stands before it and
// "." "," ":" ";" to a letter or digit after them (URLs, paths, "e.g"); ' and " as closing or
// opening quotes by what stands before them. In Latin text without spaces a break also needs
// ICU's line breaker to allow it, or a "/" before it.
void markLineBreaks(std::span<RunBox> runs);

// Whether elements[at] is a closing mark where it stands, one that may not begin a line: in the
// set, and not a quote or hyphen that opens (after a space or at the start of its paragraph).
bool isClosingMarkAt(std::span<const ElementPtr> elements, std::size_t at);

// Everything a section's layout reads from the configuration and the window, taken once when
// the composer is made.
struct LayoutEnvironment {
    PageGeometry geometry;
    ReaderTextStyle body;
    ReaderTextStyle title;

    static LayoutEnvironment current();
    const ReaderTextStyle &textStyleFor(const ContentElement &element) const
    {
        return element.isTitle ? title : body;
    }
};

// Turns elements into run boxes and run boxes into lines.
class LineComposer {
public:
    LineComposer();
    explicit LineComposer(LayoutEnvironment env);

    const LayoutEnvironment &env() const { return m_env; }
    const PageGeometry &geometry() const { return m_env.geometry; }

    // One run per element, measured and spaced. Throws AppError "Unknown content type" for an
    // element that is neither text nor image.
    std::vector<RunBox> makeRunBoxes(const ElementList &elements);
    RunBox makeRunBox(const ElementPtr &element, std::size_t index);
    void computeRunSpacing(RunBox &run) const;
    // Leading whitespace that a line skips: a blank text run outside preformatted text.
    static bool skipsAtLineStart(const RunBox &run);

    // The line that begins at runs[start]; `next` becomes the position after its last run.
    // Leading whitespace that the line skips belongs to no line.
    LinePtr composeLine(std::vector<RunBox> &runs, std::size_t start, std::size_t *next);

    void initLine(LayoutLine &line, const ContentElement &element, const ReaderTextStyle &textStyle);
    LineBreakResult fillLine(std::vector<RunBox> &runs, std::size_t start, LayoutLine &line);
    // How many of the taken runs the line keeps: all when squeezing the closing marks that
    // overflow makes the line fit; else the runs before the unit those marks are bound to.
    std::size_t resolveBreakCount(const LineBreakResult &result, std::vector<RunBox> &runs);
    std::size_t squeezeLineEnd(int fallback, std::span<RunBox> runs, double lineWidth);
    void compressLineEndPunct(RunBox &run);
    void finishLineMetrics(LayoutLine &line);

    // Spreads the free space of a full CJK line over its runs.
    void justifyLine(LayoutLine &line) const;
    static void positionRuns(LayoutLine &line, double columnWidth, double columnHeight);

    // When the target is below the run's width: the width becomes the target and the removed
    // amount is given; otherwise 0.
    static double shrinkRunWidth(RunBox &run, double target);

private:
    StyleWidths &measureOf(const ContentElement &element);
    double resolveHorizontal(const UnitNumber &n, double emSize) const;

    LayoutEnvironment m_env;
    // Consecutive elements mostly share a style object: remember the last lookups.
    const CssStyle *m_lastStyle[2] = { nullptr, nullptr };
    StyleWidths *m_lastMeasure[2] = { nullptr, nullptr };
};
