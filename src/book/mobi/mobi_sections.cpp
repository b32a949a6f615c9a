/*
 * Cuts the parts of a book into sections along its table of contents and writes them as numbered
 * HTML files, with images and style sheets beside them. convertMobiToHtml drives it: it builds the
 * sections, copies out their bytes, has the link anchors inserted, then parses each section,
 * rewrites its links and image sources and wraps it in the head and tail of its part. Anchors must
 * go in before parsing, since their offsets are byte positions in the raw text. A section's index
 * is its place in the list, its file name and the key to its bytes.
 */
#include "book/mobi/mobi_sections.h"

#include "app/core/app_error.h"
#include "book/mobi/mobi_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Judged by the markup inside the body, so a body with just an image is not blank, while one with
// just white space is.
bool hasBlankBody(const QByteArray &bytes, MobiEncoding encoding)
{
    auto document = parseLenientHtml(extractBody(decodeBookText(bytes, encoding)));
    DomNode *body = documentBody(*document);
    return !body || innerHtml(*body).trimmed().isEmpty();
}

QByteArray sectionBytes(const MobiLayout &layout, const MobiSection &s)
{
    const QByteArray &data = layout.parts[s.part].data;
    // Contents entries can point outside the part. The end is clamped from start upwards, so a
    // reversed range comes out empty: with 100 bytes, 50 to 30 becomes 50 to 50.
    const qint64 start = std::clamp<qint64>(s.start, 0, data.size());
    const qint64 end = std::clamp<qint64>(s.end, start, data.size());
    return data.mid(start, end - start);
}

void writeFile(const QString &outDir, const QString &relative, const QByteArray &bytes)
{
    // Every name written here is made of numbers, so it stays inside the book folder.
    const QString path = QDir(outDir).filePath(relative);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw AppError(QStringLiteral("Cannot create the folder of ") + path);
    QFile file(path);
    // A write that stores fewer bytes than given counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw AppError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
}

const QRegularExpression &embedExpression()
{
    static const QRegularExpression e(QStringLiteral("kindle:embed:([0-9|A-V]+)[^'\"]*"));
    return e;
}

std::optional<qint64> embedNumberOf(const QString &reference)
{
    const QRegularExpressionMatch m = embedExpression().match(reference);
    if (!m.hasMatch())
        return std::nullopt;
    return decodeBase32(m.captured(1));
}

} // namespace

// With both tags in order, returns the text from <body> through </body>, tags included. With one
// of them missing, returns the text after the opening or before the closing tag, without the tag;
// with neither, the whole text.
QString extractBody(const QString &html)
{
    static const QRegularExpression bodyStart(QStringLiteral("<body[^>]*>"));
    const QRegularExpressionMatch m = bodyStart.match(html);
    const qsizetype a = m.hasMatch() ? m.capturedStart() : 0;
    const qsizetype endTag = html.indexOf(QLatin1String("</body>"));
    if (m.hasMatch() && endTag >= 0 && endTag >= a)
        return html.mid(a, endTag + 7 - a);
    // A closing tag that comes before the opening one is ignored as an end.
    const qsizetype d = endTag >= a ? endTag : html.size();
    QString out = html.mid(a, d - a);
    if (m.hasMatch())
        out.remove(m.capturedStart() - a, m.capturedLength());
    return out;
}

QList<MobiSection> cutMobiSections(const MobiLayout &layout, const QList<MobiToc> &toc)
{
    const QList<MobiPart> &parts = layout.parts;
    QList<MobiSection> sections;
    // Sections that no contents entry stands for carry a fixed num: -2 for text before the first
    // entry or a book without entries, -1 for text after the last.
    auto addPlain = [&](int part, qint64 start, qint64 end, qint64 num) {
        MobiSection s;
        s.part = part;
        s.start = start;
        s.end = end;
        s.num = num;
        sections.append(s);
    };
    if (toc.isEmpty()) {
        for (const MobiPart &p : parts)
            addPlain(p.index, 0, p.data.size(), -2);
    } else {
        // Text ahead of the first entry would otherwise be lost. If that entry is at 5000 and its
        // part 1 starts at 4000, this adds all of part 0 and bytes 0 to 1000 of part 1, unless
        // blank. first() and last() serve as the lowest and highest position, so toc must be
        // sorted by pos.
        const int k = partIndexAt(parts, toc.first().pos);
        for (int j = 0; j <= k; ++j) {
            const qint64 end = j < k ? parts[j].data.size() : toc.first().pos - parts[j].start;
            if (!hasBlankBody(parts[j].data.left(end), layout.encoding))
                addPlain(j, 0, end, -2);
        }
        for (const MobiToc &e : toc) {
            const int p = partIndexAt(parts, e.pos);
            MobiSection s;
            s.name = e.text;
            s.start = e.pos - parts[p].start;
            // A negative length counts as 0, and an entry that runs past its part is cut at the
            // part's end.
            s.end = std::min<qint64>(s.start + std::max<qint64>(e.len, 0), parts[p].data.size());
            s.part = p;
            s.num = e.num;
            s.parentNum = e.parent;
            // childn is -1 unless the index supplies it, so an entry without one counts as
            // childless.
            s.hasChildren = e.childn > 0;
            sections.append(s);
        }
        const MobiToc &last = toc.last();
        const int a = partIndexAt(parts, last.pos);
        for (int j = a; j < parts.size(); ++j) {
            // In the part of the last entry the rest begins where that entry ends; later parts are
            // taken from their start.
            const qint64 start = j == a ? last.pos - parts[j].start + std::max<qint64>(last.len, 0) : 0;
            if (j == a && start >= parts[j].data.size())
                continue;
            const QByteArray rest = parts[j].data.mid(start);
            if (!hasBlankBody(rest, layout.encoding))
                addPlain(j, start, parts[j].data.size(), -1);
        }
    }
    // Numbered once the list is complete, because links, file names and the byte list all rely on
    // index being the list position.
    for (int i = 0; i < sections.size(); ++i)
        sections[i].index = i;
    for (int i = 0; i + 1 < sections.size(); ++i) {
        MobiSection &s = sections[i];
        if (!s.hasChildren)
            continue;
        // The section after a parent is taken as its first child. A parent from 0 to 10000
        // followed by a child at 500 shrinks to 0 to 500, so the child's text is not written
        // twice.
        const MobiSection &next = sections[i + 1];
        // A parent runs up to its first child; a child in another part cannot bound it.
        if (next.part == s.part && next.start >= s.start)
            s.end = next.start;
        else if (next.part != s.part)
            s.end = parts[s.part].data.size();
    }
    return sections;
}

MobiLayout buildMobiSections(MobiContainer &container)
{
    MobiParts built = buildMobiParts(container);
    built.layout.sections = cutMobiSections(built.layout, built.toc);
    return built.layout;
}

void rewriteImageSources(DomNode *body, const MobiLayout &layout)
{
    static const QRegularExpression flowExpression(QStringLiteral("kindle:flow:([0-9|A-V]+)[^'\"]*"));
    static const QRegularExpression xlinkExpression(QStringLiteral("xlink:href=['\"]([^'\"]+)['\"]"));
    for (DomNode *img : descendantElements(body, QStringLiteral("img"))) {
        bool ok = false;
        const QString *recindexAttribute = img->attribute(u"recindex");
        const qint64 recindex = recindexAttribute ? recindexAttribute->trimmed().toLongLong(&ok) : 0;
        // ok stays false when the attribute is missing, so the src forms below are tried only
        // without a usable recindex.
        if (ok) {
            setHtmlAttribute(*img, QStringLiteral("src"), QStringLiteral("images/%1.jpg").arg(recindex));
            removeHtmlAttribute(*img, QStringLiteral("recindex"));
            continue;
        }
        const QString *srcAttribute = img->attribute(u"src");
        const QString src = srcAttribute ? *srcAttribute : QString();
        if (src.startsWith(QLatin1String("kindle:embed:"))) {
            if (auto n = embedNumberOf(src))
                setHtmlAttribute(*img, QStringLiteral("src"), QStringLiteral("images/%1.jpg").arg(*n));
        } else if (src.startsWith(QLatin1String("kindle:flow:"))) {
            const QRegularExpressionMatch m = flowExpression.match(src);
            if (!m.hasMatch())
                continue;
            // The image sits one step further on: the flow is an SVG whose xlink:href names the
            // embedded image, and img is pointed straight at that. If a step fails, src stays as
            // it was.
            const MobiPart *flow = layout.svgFlow(decodeBase32(m.captured(1)));
            if (!flow)
                continue;
            const QRegularExpressionMatch x = xlinkExpression.match(decodeBookText(flow->data, layout.encoding));
            if (!x.hasMatch())
                continue;
            if (auto n = embedNumberOf(x.captured(1)))
                setHtmlAttribute(*img, QStringLiteral("src"), QStringLiteral("images/%1.jpg").arg(*n));
        }
    }
}

QList<MobiSection> convertMobiToHtml(const QString &outDir, MobiContainer &container)
{
    MobiLayout layout = buildMobiSections(container);
    QList<QByteArray> bytes;
    for (const MobiSection &s : std::as_const(layout.sections))
        bytes.append(sectionBytes(layout, s));
    // The ids go into the raw bytes here; the loop below then needs just the hrefs and ignores the
    // returned targets.
    insertAnchors(bytes, layout);

    static const QRegularExpression cssFlow(QStringLiteral("kindle:flow:([0-9|A-V]+)\\?mime=text/css"));
    static const QRegularExpression pageBreak(QStringLiteral("<mbp:pagebreak.+?/>"));
    for (MobiSection &s : layout.sections) {
        const QString cut = extractBody(decodeBookText(bytes[s.index], layout.encoding));
        auto document = parseHtml(removeAttributeFragments(cut));
        DomNode *body = documentBody(*document);
        if (!body)
            continue;
        resolveSectionLinks(s, bytes, layout, body);
        rewriteImageSources(body, layout);
        const QString content = innerHtml(*body).trimmed();
        // A section without content gets no file, and its file field stays unset.
        if (content.isEmpty())
            continue;
        const MobiPart &part = layout.parts[s.part];
        QString page = part.head + content + part.tail;
        QString replaced;
        qsizetype last = 0;
        // The result is built in a second string because the match offsets refer to page, which
        // must not change during the loop. kindle:flow:0001?mime=text/css becomes style/1.css.
        for (auto it = cssFlow.globalMatch(page); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            replaced += QStringView(page).mid(last, m.capturedStart() - last);
            replaced += QStringLiteral("style/%1.css").arg(decodeBase32(m.captured(1)));
            last = m.capturedEnd();
        }
        replaced += QStringView(page).mid(last);
        page = replaced;
        s.file = QStringLiteral("%1.html").arg(s.index);
        // The bare forms go first: the pattern needs at least one character before "/>", so on a
        // bare tag it would run on to a later "/>" and take the text between.
        page.remove(QStringLiteral("<mbp:pagebreak>"));
        page.remove(QStringLiteral("<mbp:pagebreak/>"));
        page.remove(pageBreak);
        // The HTML parser gives the unknown element an end tag of its own.
        page.remove(QStringLiteral("</mbp:pagebreak>"));
        writeFile(outDir, *s.file, page.toUtf8());
    }

    const qint64 firstResource = firstResourceRecord(container);
    for (int i = int(firstResource); i < container.records.size(); ++i) {
        const MobiRecord &r = container.records[i];
        if (r.type != RecordType::image)
            continue;
        // Image numbers count from 1 at the first resource record, as the rewritten sources
        // expect: with that at 120, record 122 becomes images/3.jpg. Records that are not images
        // still use up a number.
        writeFile(outDir, QStringLiteral("images/%1.jpg").arg(i - firstResource + 1),
                  container.handle->reader().readAt(r.offset, r.size));
    }
    // Named by the flow's index, which is what the style links written above refer to.
    for (const MobiPart &css : std::as_const(layout.cssFlows))
        writeFile(outDir, QStringLiteral("style/%1.css").arg(css.index), css.data);
    return layout.sections;
}
