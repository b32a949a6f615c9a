#pragma once

#include "layout/content/chapter_content.h"
#include "layout/page/line_composer.h"
#include "layout/page/section_paginator.h"

#include <QString>

#include <optional>
#include <vector>

// Installs a configuration and a window of that size on this thread (text measured with the real
// fonts); back to the defaults and an empty window when it goes away.
class ReaderWindow {
public:
    ReaderWindow(const ReaderConfig &config, double width, double height);
    ~ReaderWindow();
    ReaderWindow(const ReaderWindow &) = delete;
    ReaderWindow &operator=(const ReaderWindow &) = delete;
};

// Installs a configuration and window on this thread, with glyph widths fixed by hand for the
// test font: every CJK ideograph and full-width mark 20 wide, ASCII 10, so that line breaks do not
// depend on the installed fonts. Restores the defaults when it goes away.
class FixedWidths {
public:
    explicit FixedWidths(ReaderConfig config = {}, double width = 1000, double height = 700);
    ~FixedWidths();
    // The widths of a style the test uses besides body and title.
    static void fill(const TextMeasureStyle &style);

private:
    std::optional<ReaderWindow> m_window;
};

// A text content with word ids set.
ChapterContent markedText(const QString &text);
// The text of each line of a list of lines.
std::vector<QString> lineTexts(const std::vector<LinePtr> &lines);
// All lines of a run list composed one after another.
std::vector<LinePtr> composeAll(LineComposer &composer, std::vector<RunBox> &runs);
