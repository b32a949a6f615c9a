/*
 * Builds font, size, alignment and colour of body and title text from a configuration, and keeps
 * each thread's current configuration together with the two styles made from it. makeStyle does
 * the shared work; the two public builders only choose size, alignment, weight and the title flag.
 * The getters return references into the thread's state, so what they show changes with the next
 * applyReaderConfig on that thread.
 */
#include "view/page/reader/config/reader_text_style.h"

#include "layout/page/text_measure.h"
#include "theme/color_scheme.h"
#include "theme/font/font_fallback.h"
#include "theme/font/font_manager.h"
#include "view/page/reader/config/scheme_images.h"

namespace {

struct CurrentReaderState {
    ReaderConfig config;
    ReaderTextStyle body;
    ReaderTextStyle title;
    // config is declared first and so holds its defaults before the two styles are built from it.
    CurrentReaderState() : body(bodyTextStyle(config)), title(titleTextStyle(config)) {}
};

CurrentReaderState &state()
{
    // One state for each thread, built from the defaults at that thread's first call.
    thread_local CurrentReaderState s;
    return s;
}

QFont::Weight qtWeight(int weight)
{
    return QFont::Weight(weight);
}

ReaderTextStyle makeStyle(const ReaderConfig &config, double size, ReaderTextAlign align, ReaderFontWeight weight,
                          bool isTitle)
{
    ReaderTextStyle s;
    s.fontSize = size;
    s.textAlign = textAlignmentOf(align);
    s.fontWeight = readerFontWeightValue(weight);
    s.isTitle = isTitle;
    QFont font = readerFont(config.fontFamily.value_or(QString()));
    // Qt takes whole pixel sizes; measuring and painting round the same way.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(qtWeight(s.fontWeight));
    s.font = font;
    s.color = parseSchemeColor(config.activeColorScheme().textColor);
    return s;
}

} // namespace

TextAlignment textAlignmentOf(ReaderTextAlign align)
{
    switch (align) {
    case ReaderTextAlign::left:
        return TextAlignment::left;
    case ReaderTextAlign::center:
        return TextAlignment::center;
    case ReaderTextAlign::right:
        return TextAlignment::right;
    case ReaderTextAlign::defaults:
        break;
    }
    return TextAlignment::justify;
}

ReaderTextStyle bodyTextStyle(const ReaderConfig &config)
{
    return makeStyle(config, config.effectiveFontSize(), config.contentAlign, config.fontWeight, false);
}

ReaderTextStyle titleTextStyle(const ReaderConfig &config)
{
    // With the defaults, fontSize -1 reads as 22, so titles get 6 + 22 = 28.
    return makeStyle(config, config.titleFontSizeDiff + config.effectiveFontSize(), config.titleAlign,
                     config.titleFontWeight, true);
}

const ReaderConfig &currentReaderConfig() { return state().config; }
const ReaderTextStyle &currentBodyStyle() { return state().body; }
const ReaderTextStyle &currentTitleStyle() { return state().title; }

void applyReaderConfig(const ReaderConfig &config)
{
    CurrentReaderState &s = state();
    s.config = config;
    clearSchemeImagesIfNone(config);
    s.title = titleTextStyle(config);
    s.body = bodyTextStyle(config);
}
