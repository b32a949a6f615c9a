#pragma once

#include "layout/content/chapter_content.h"
#include "layout/page/text_measure.h"

#include <QPointF>

#include <memory>
#include <optional>
#include <vector>

struct LayoutLine;

// One measured box per content element: a grapheme (text run) or an image.
struct RunBox {
    enum class Kind { text, image };

    Kind kind = Kind::text;
    double width = 0;
    double height = 0;
    QPointF offset; // top-left in page coordinates (relative to the content area)
    ElementPtr element;
    // Measuring style of the run (text and image runs): its font and its em.
    StyleWidths *measure = nullptr;
    LayoutLine *line = nullptr; // set when a line takes the run
    double leftSpace = 0;
    double rightSpace = 0; // justification adds to it
    double drawShift = 0;  // negative for a compressed opening mark at a line start
    bool isReading = false;
    // Marks of the reader's drawing; layout neither sets nor reads them.
    bool isSelected = false;
    bool isSelectionStart = false;
    bool isSelectionEnd = false;
    bool isHighlighted = false;
    bool isFullPage = false; // image runs only
    // The text when it is exactly one UTF-16 unit, else 0; the character sets test this.
    char16_t unit = 0;
    // No line may break between the run before and this one: the two belong to one word, or a
    // mark is bound to its neighbour (markLineBreaks).
    bool joinsPrevious = false;

    bool isText() const { return kind == Kind::text; }
    bool isImage() const { return kind == Kind::image; }
    // The grapheme of a text run; empty for an image.
    QStringView text() const;
    double advance() const { return width + leftSpace + rightSpace; }
};

struct LayoutLine {
    double width = 0; // sum of advances, indent excluded
    double height = 0;
    QPointF offset;
    std::vector<RunBox> runs;
    double indent = 0;
    TextAlignment align = TextAlignment::left;
    double spaceAbove = 0;
    double spaceBelow = 0;
    bool isTitle = false;
    bool isListItem = false;
    bool ignoreListDecorate = false;
    bool ignoreMarginBottom = false;
    bool ignoreMarginTop = false;
    bool hasCjk = false;

    double extent() const { return spaceAbove + height + spaceBelow; }
    void recomputeWidth();
};
using LinePtr = std::shared_ptr<LayoutLine>;

// One page of a section; in two-page mode a whole spread (the lines of both columns).
struct LayoutPage {
    double width = 0;
    double height = 0; // sum of the extents of its lines
    QPointF offset;
    std::vector<LinePtr> lines;
    ImageElementPtr background;
    std::optional<int> chapterIndex;
    bool isSectionEnd = false;

    // No line holds a run.
    bool isEmpty() const;
    // The runs of its lines in order.
    std::vector<const RunBox *> runs() const;
    std::vector<RunBox *> mutableRuns();
    // Identity-based: a page laid out anew never shares a key with an old one.
    std::size_t hashCode() const;
    // The same object, or the very same background and lines with equal chapter and end flag.
    bool operator==(const LayoutPage &other) const;
};
using PagePtr = std::shared_ptr<LayoutPage>;
using PageList = std::vector<PagePtr>;

// The text of a page: its text runs' graphemes, line after line.
QString pageTextOf(const LayoutPage &page);
