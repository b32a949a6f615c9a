/*
 * Sets up a known configuration, window and set of glyph widths for layout tests, and turns
 * composed lines back into strings to compare. The fixed-width setup wraps the plain window setup,
 * and both undo their changes on destruction, so a test keeps the object alive while it lays out.
 */
#include "layout_test_support.h"

namespace {
const QString kTestFamily = QStringLiteral("FolimoFixedTestFont");
}

void FixedWidths::fill(const TextMeasureStyle &style)
{
    StyleWidths &w = GlyphWidthCache::current().entry(style);
    const double em = style.fontSize;
    w.cjkWidth = em;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        w.charWidths.insert(c, em / 2);
    for (char16_t c = 0x2000; c < 0x3100; ++c)
        w.charWidths.insert(c, em);
    // Half-width forms in this range, such as U+FF71, also count a full em.
    for (char16_t c = 0xFE30; c < 0xFFEF; ++c)
        w.charWidths.insert(c, em);
    for (char16_t c : { u'\u00B7', u'\u00A8', u'\u00B0', u'\u00A3', u'\u00A5', u'\u00A7' })
        w.charWidths.insert(c, em / 2);
}

ReaderWindow::ReaderWindow(const ReaderConfig &config, double width, double height)
{
    applyReaderConfig(config);
    WindowFacts f;
    f.width = width;
    f.height = height;
    // Starting from empty metrics keeps values of an earlier window out of this one.
    ScreenMetrics::current() = ScreenMetrics();
    ScreenMetrics::current().updateFromWindow(f);
}

ReaderWindow::~ReaderWindow()
{
    applyReaderConfig(readerConfigDefaults());
    ScreenMetrics::current() = ScreenMetrics();
}

FixedWidths::FixedWidths(ReaderConfig config, double width, double height)
{
    GlyphWidthCache::current().clear();
    config.fontFamily = kTestFamily;
    m_window.emplace(config, width, height);
    // Read only after the window is installed, since these styles follow the applied
    // configuration.
    for (const ReaderTextStyle *s : { &currentBodyStyle(), &currentTitleStyle() })
        fill(measureStyleOf(*s, nullptr));
}

FixedWidths::~FixedWidths()
{
    // Runs before m_window is destroyed, so the fixed widths go before the defaults return.
    GlyphWidthCache::current().clear();
}

ChapterContent markedText(const QString &text)
{
    ChapterContent c = textToChapterContent(text);
    markWords(c);
    return c;
}

std::vector<QString> lineTexts(const std::vector<LinePtr> &lines)
{
    std::vector<QString> out;
    for (const LinePtr &l : lines) {
        QString t;
        for (const RunBox &r : l->runs)
            t += r.isText() ? r.text().toString() : QStringLiteral("[img]");
        out.push_back(t);
    }
    return out;
}

std::vector<LinePtr> composeAll(LineComposer &composer, std::vector<RunBox> &runs)
{
    std::vector<LinePtr> lines;
    std::size_t i = 0;
    while (i < runs.size()) {
        // composeLine has to move next past i, or the loop never ends.
        std::size_t next = i;
        lines.push_back(composer.composeLine(runs, i, &next));
        i = next;
    }
    return lines;
}
