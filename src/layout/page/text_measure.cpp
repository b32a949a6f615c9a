#include "layout/page/text_measure.h"

#include "theme/font/font_fallback.h"
#include "theme/font/font_manager.h"

#include <QGuiApplication>
#include <QSet>
#include <QThread>
#include <QtMath>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

QString TextMeasureStyle::textForm() const
{
    return QStringLiteral("TextMeasureStyle{fontFamily: %1, fontSize: %2, fontWeight: FontWeight.w%3 isItalic: %4}")
        .arg(fontFamily, doubleText(fontSize))
        .arg(fontWeight)
        .arg(isItalic ? QStringLiteral("true") : QStringLiteral("false"));
}

QString measureStyleKey(const TextMeasureStyle &s)
{
    return s.fontFamily + QLatin1Char('_') + (s.isItalic ? QStringLiteral("italic") : QStringLiteral("normal"))
           + QLatin1Char('_') + doubleText(s.fontSize) + QLatin1Char('_') + QString::number(s.fontWeight);
}

TextMeasureStyle measureStyleOf(const ReaderTextStyle &textStyle, const CssStyle *style)
{
    TextMeasureStyle m;
    m.fontSize = textStyle.fontSize;
    m.fontWeight = textStyle.fontWeight;
    if (style) {
        if (style->fontSize && style->fontSize->unit == Unit::em)
            m.fontSize = textStyle.fontSize * style->fontSize->value;
        if (style->fontWeight)
            m.fontWeight = (int(*style->fontWeight) + 1) * 100;
        if (style->italic)
            m.isItalic = *style->italic;
    }
    const auto &family = currentReaderConfig().fontFamily;
    m.fontFamily = family ? *family : QString();
    return m;
}

QStringList readerFontFamilies(const QString &fontId)
{
    QStringList families = fontFamiliesFor(fontId);
    if (families.isEmpty()) {
        // The default font: Latin first, then CJK, named outright so that the system locale's
        // fallback never picks the glyphs (a Chinese locale takes Latin punctuation from the CJK
        // font and the pages change). fonts-dejavu-core and fonts-wqy-microhei.
        families = { QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei") };
    }
    return families;
}

QFont readerFont(const QString &fontId)
{
    QFont font;
    font.setFamilies(readerFontFamilies(fontId));
    return withAppFontFallback(font);
}

QFont measureFont(const TextMeasureStyle &s)
{
    QFont font = readerFont(s.fontFamily);
    // Qt takes whole pixel sizes; painting rounds the same way.
    font.setPixelSize(qMax(1, qRound(s.fontSize)));
    font.setWeight(QFont::Weight(s.fontWeight));
    font.setItalic(s.isItalic);
    return font;
}

bool isCjkIdeograph(QStringView text)
{
    if (text.size() != 1)
        return false;
    const char16_t c = text[0].unicode();
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
}

namespace {

thread_local bool t_isFontThread = false;

// The thread that measures for every thread but the application's. Requests wait on it; it
// never waits on anything but Qt's font database.
class FontThread {
public:
    static FontThread &instance()
    {
        // Never destroyed: a worker may still ask while the process ends.
        static FontThread *thread = new FontThread;
        return *thread;
    }

    double measure(const TextMeasureStyle &style, QStringView text)
    {
        Request request{ style, text.toString() };
        ask(request);
        return request.width;
    }

    // Gives a new entry of another thread every width this thread knows of its style, the
    // usual punctuation, Latin and full-width forms measured first: one round trip instead of
    // one per character, which under load each cost a wait for this thread's turn.
    void seed(StyleWidths &widths)
    {
        Request request{ widths.style(), QString() };
        request.seed = &widths;
        ask(request);
    }

private:
    struct Request {
        TextMeasureStyle style;
        QString text;
        double width = 0;
        StyleWidths *seed = nullptr; // written here while its thread waits
        bool done = false;
    };

    void ask(Request &request)
    {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(&request);
        m_work.notify_one();
        m_answered.wait(lock, [&] { return request.done; });
    }

    void answer(Request &r)
    {
        StyleWidths &widths = GlyphWidthCache::current().entry(r.style);
        if (!r.seed) {
            // One unit through this thread's own cache: a width another thread asked for is
            // not measured again.
            r.width = r.text.size() == 1 ? widths.glyphWidth(r.text) : widths.measure(r.text);
            return;
        }
        if (!m_seeded.contains(widths.key())) {
            m_seeded.insert(widths.key());
            // Only characters of the reader's own two families: one that needs a fallback face
            // would load it for every book.
            widths.cjkEmWidth();
            for (char16_t c = 0x20; c <= 0x7E; ++c)
                widths.glyphWidth(QStringView(&c, 1));
            for (char16_t c : u"\u00B7\u2014\u2018\u2019\u201C\u201D\u2026\u3001\u3002\u300A\u300B\u300C\u300D\u300E\u300F"
                              u"\u3010\u3011\uFF01\uFF08\uFF09\uFF0C\uFF1A\uFF1B\uFF1F") {
                if (c)
                    widths.glyphWidth(QStringView(&c, 1));
            }
        }
        r.seed->cjkWidth = widths.cjkWidth;
        widths.charWidths.forEach([&](char16_t c, double w) { r.seed->charWidths.insert(c, w); });
    }

    FontThread()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        t_isFontThread = true;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return !m_queue.empty(); });
            std::vector<Request *> batch;
            batch.swap(m_queue);
            lock.unlock();
            for (Request *r : batch)
                answer(*r);
            lock.lock();
            for (Request *r : batch)
                r->done = true;
            m_answered.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_answered;
    std::vector<Request *> m_queue;
    QSet<QString> m_seeded; // styles whose usual characters were measured; this thread's only
};

bool measuresOnThisThread()
{
    if (t_isFontThread)
        return true;
    // Without a GUI application no thread can measure; the application's own thread loads
    // its fonts to paint anyway.
    const QCoreApplication *app = QCoreApplication::instance();
    return !qobject_cast<const QGuiApplication *>(app) || QThread::currentThread() == app->thread();
}

constexpr qsizetype kAskedTexts = 4096;

} // namespace

StyleWidths::StyleWidths(const TextMeasureStyle &style)
    : m_style(style), m_key(measureStyleKey(style)), m_font(measureFont(style)), m_measuresHere(measuresOnThisThread())
{
    if (!m_measuresHere)
        FontThread::instance().seed(*this);
}

StyleWidths::~StyleWidths() = default;

double StyleWidths::measure(QStringView text)
{
    ++measureCount;
    if (!m_measuresHere)
        return FontThread::instance().measure(m_style, text);
    if (!m_metrics)
        m_metrics = std::make_unique<QFontMetricsF>(m_font);
    return m_metrics->horizontalAdvance(text.toString());
}

double StyleWidths::glyphWidth(QStringView text)
{
    if (text.size() != 1) {
        if (m_measuresHere)
            return measure(text);
        const QString key = text.toString();
        if (const auto it = m_asked.constFind(key); it != m_asked.constEnd())
            return *it;
        if (m_asked.size() >= kAskedTexts)
            m_asked.clear();
        const double w = measure(text);
        m_asked.insert(key, w);
        return w;
    }
    if (isCjkIdeograph(text)) {
        if (!cjkWidth)
            cjkWidth = measure(u"中");
        return *cjkWidth;
    }
    const char16_t c = text[0].unicode();
    if (const double *known = charWidths.find(c))
        return *known;
    const double w = measure(text);
    charWidths.insert(c, w);
    return w;
}

GlyphWidthCache &GlyphWidthCache::current()
{
    thread_local GlyphWidthCache cache;
    return cache;
}

StyleWidths &GlyphWidthCache::entry(const TextMeasureStyle &style)
{
    const std::string key = measureStyleKey(style).toStdString();
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        it = m_entries.emplace(key, std::make_unique<StyleWidths>(style)).first;
    return *it->second;
}

double measureTextWidth(QStringView text, const TextMeasureStyle &style)
{
    return GlyphWidthCache::current().entry(style).measure(text);
}

double glyphWidth(QStringView text, const TextMeasureStyle &style)
{
    return GlyphWidthCache::current().entry(style).glyphWidth(text);
}

double cjkEmWidth(const TextMeasureStyle &style) { return glyphWidth(u"中", style); }
