#include "layout/source/section_start.h"

#include "layout/source/chapter_content_cache.h"

namespace {

bool startsWithAscii(QStringView text, qsizetype at, QLatin1StringView word)
{
    return text.mid(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// The end of the construct that starts at `at` (a comment, or a script's or style's raw text),
// or -1 when it never ends.
qsizetype rawEnd(const QString &html, qsizetype at)
{
    if (startsWithAscii(html, at, QLatin1StringView("<!--"))) {
        const qsizetype end = html.indexOf(QLatin1StringView("-->"), at + 4);
        return end < 0 ? -1 : end + 3;
    }
    for (const QLatin1StringView tag : { QLatin1StringView("script"), QLatin1StringView("textarea"),
                                         QLatin1StringView("title") }) {
        if (startsWithAscii(html, at + 1, tag)) {
            const qsizetype end = html.indexOf(QLatin1StringView("</") + tag, at, Qt::CaseInsensitive);
            return end < 0 ? -1 : end;
        }
    }
    return at + 1;
}

} // namespace

std::optional<qsizetype> htmlStartCut(const QString &html, qsizetype atLeast)
{
    if (atLeast <= 0 || atLeast >= html.size())
        return std::nullopt;
    // Walk the tags from the start so that a '<' inside a comment or a script never counts; the
    // cut comes after the body's start tag (the head, its sheets included, stays whole).
    qsizetype at = html.indexOf(QLatin1Char('<'));
    bool inBody = false;
    while (at >= 0 && (at < atLeast || !inBody)) {
        inBody = inBody || startsWithAscii(html, at, QLatin1StringView("<body"));
        const qsizetype end = rawEnd(html, at);
        if (end < 0)
            return std::nullopt;
        at = html.indexOf(QLatin1Char('<'), end);
    }
    if (at < 0)
        return std::nullopt;
    // A sheet later in the document styles its start as well.
    const QStringView text(html);
    for (qsizetype tag = at; tag >= 0; tag = text.indexOf(QLatin1Char('<'), tag + 1)) {
        const char16_t next = tag + 1 < text.size() ? text[tag + 1].unicode() | 0x20 : 0;
        if ((next == u's' && startsWithAscii(text, tag + 1, QLatin1StringView("style")))
            || (next == u'l' && startsWithAscii(text, tag + 1, QLatin1StringView("link"))))
            return std::nullopt;
    }
    return at;
}

void trimSectionStart(ChapterContent &content, int sectionIndex)
{
    normaliseForCache(content, sectionIndex);
    ElementList &elements = content.elements();
    std::size_t last = elements.size();
    while (last > 0 && !elements[last - 1]->isParagraphStart)
        --last;
    elements.resize(last > 0 ? last - 1 : 0);
    markWords(content);
}

std::optional<ChapterContent> sectionStartFromHtml(const QString &html, int sectionIndex, qsizetype firstCut,
                                                   const std::function<ChapterContent(const QString &start)> &make,
                                                   const std::function<bool(const ChapterContent &)> &enough)
{
    for (qsizetype want = firstCut; want <= html.size() / 3; want *= 4) {
        const std::optional<qsizetype> cut = htmlStartCut(html, want);
        if (!cut)
            return std::nullopt;
        ChapterContent start = make(html.left(*cut));
        trimSectionStart(start, sectionIndex);
        if (!start.isEmpty() && enough(start))
            return start;
    }
    return std::nullopt;
}
