#pragma once

#include "layout/content/css_style.h"
#include "view/page/reader/config/reader_config.h"

#include <QColor>
#include <QFont>

// The look of one kind of reading text (body or titles), built from a configuration.
struct ReaderTextStyle {
    double fontSize = 22;
    TextAlignment textAlign = TextAlignment::justify;
    // Family with the shared fallbacks, weight and slant; the pixel size is fontSize.
    QFont font;
    int fontWeight = 400; // 100..900
    QColor color;
    bool isTitle = false;
};

// Body text: the effective font size, contentAlign, fontWeight, the active scheme's text colour.
ReaderTextStyle bodyTextStyle(const ReaderConfig &config);
// Titles: titleFontSizeDiff + the effective size, titleAlign, titleFontWeight.
ReaderTextStyle titleTextStyle(const ReaderConfig &config);

// defaults lays out justified; left, center and right as they are.
TextAlignment textAlignmentOf(ReaderTextAlign align);

// The reading configuration installed on this thread: the UI thread's is the app's; a worker
// that lays out pages installs its own copy. Starts as the defaults.
const ReaderConfig &currentReaderConfig();
const ReaderTextStyle &currentBodyStyle();
const ReaderTextStyle &currentTitleStyle();
// Makes the configuration current on this thread, forgets the image of a scheme that has none,
// and rebuilds both text styles.
void applyReaderConfig(const ReaderConfig &config);
