#pragma once

#include "layout/content/css_style.h"
#include "view/page/reader/config/reader_text_style.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>

// The measuring style of a run: what its glyph widths depend on.
struct TextMeasureStyle {
    QString fontFamily; // the reader's fontFamily, "" when none
    double fontSize = 22;
    int fontWeight = 400; // 100..900
    bool isItalic = false;

    bool operator==(const TextMeasureStyle &) const = default;
    // "TextMeasureStyle{fontFamily: , fontSize: 22.0, fontWeight: FontWeight.w400 isItalic: false}".
    QString textForm() const;
};

// family + "_" + italic|normal + "_" + size with a decimal + "_" + weight: "_normal_22.0_400".
QString measureStyleKey(const TextMeasureStyle &style);

// The text style's size (times an em font size of the run), the run's weight or the style's,
// the configured family, the run's italic flag.
TextMeasureStyle measureStyleOf(const ReaderTextStyle &textStyle, const CssStyle *style);

// The font a measuring style draws with: family with the shared fallbacks, size, weight, slant.
// The families of a reader font id: the chosen font's, or for the default a Latin family
// followed by a CJK one, the same in every locale.
QStringList readerFontFamilies(const QString &fontId);
// A font of those families with the application's fallback after them.
QFont readerFont(const QString &fontId);
QFont measureFont(const TextMeasureStyle &style);

// One of U+4E00..U+9FFF or U+3400..U+4DBF, as one UTF-16 unit.
bool isCjkIdeograph(QStringView text);

// Widths of one-unit characters by code unit, in pages of 256 made when first written; a
// lookup is two array reads.
class CharWidthTable {
public:
    const double *find(char16_t c) const
    {
        const Page *page = m_pages[c >> 8].get();
        if (!page || !page->known[c & 0xFF])
            return nullptr;
        return &page->widths[c & 0xFF];
    }
    void insert(char16_t c, double width)
    {
        std::unique_ptr<Page> &page = m_pages[c >> 8];
        if (!page)
            page = std::make_unique<Page>();
        m_size += !page->known[c & 0xFF];
        page->known[c & 0xFF] = true;
        page->widths[c & 0xFF] = width;
    }
    qsizetype size() const { return m_size; }
    template <typename F> void forEach(F f) const
    {
        for (int hi = 0; hi < 256; ++hi) {
            if (const Page *page = m_pages[hi].get()) {
                for (int lo = 0; lo < 256; ++lo) {
                    if (page->known[lo])
                        f(char16_t(hi << 8 | lo), page->widths[lo]);
                }
            }
        }
    }

private:
    struct Page {
        double widths[256] = {};
        bool known[256] = {};
    };
    std::unique_ptr<Page> m_pages[256];
    qsizetype m_size = 0;
};

// Glyph widths of one measuring style on one thread: the width of "中" for every ideograph,
// each other one-unit character measured once. Entries are never dropped.
// Only the application's thread measures with fonts of its own: every other thread asks one
// font thread, since Qt keeps font engines, their caches and FreeType faces per thread (about
// 5 MB each), and a thread's widths are then numbers only.
class StyleWidths {
public:
    explicit StyleWidths(const TextMeasureStyle &style);
    ~StyleWidths();

    const TextMeasureStyle &style() const { return m_style; }
    const QString &key() const { return m_key; }
    const QFont &font() const { return m_font; }

    // The width layout uses: texts that are not one UTF-16 unit are measured every time.
    double glyphWidth(QStringView text);
    double cjkEmWidth() { return glyphWidth(u"中"); }
    // The width of the text on one line without a width limit.
    double measure(QStringView text);

    // Known one-unit widths.
    std::optional<double> cjkWidth;
    CharWidthTable charWidths;
    int measureCount = 0;
    // Whether this thread measures with its own fonts (the application's thread, the font
    // thread) or asks the font thread.
    bool measuresHere() const { return m_measuresHere; }

private:
    TextMeasureStyle m_style;
    QString m_key;
    QFont m_font;
    std::unique_ptr<QFontMetricsF> m_metrics; // made on the first measure here
    bool m_measuresHere = true;
    // Longer texts asked of the font thread, kept so that each costs one round trip; bounded.
    QHash<QString, double> m_asked;
};

// The glyph width cache of one thread, by measuring-style key.
class GlyphWidthCache {
public:
    static GlyphWidthCache &current();
    // The entry of a style; its address stays valid for the life of the thread's cache.
    StyleWidths &entry(const TextMeasureStyle &style);
    void clear() { m_entries.clear(); }

private:
    std::unordered_map<std::string, std::unique_ptr<StyleWidths>> m_entries;
};

// The width of a text laid out on one line without a width limit, measured on this thread.
double measureTextWidth(QStringView text, const TextMeasureStyle &style);
// The width layout uses, through this thread's cache.
double glyphWidth(QStringView text, const TextMeasureStyle &style);
// The width of "中": one full-width character, the em of indents and punctuation compression.
double cjkEmWidth(const TextMeasureStyle &style);
