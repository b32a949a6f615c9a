/*
 * Turns the book's internal links into links between section files. A link holds either a filepos
 * number or a kindle:pos pair of fragment and offset; both become a position in a part, and
 * targetInPart finds the section around it. The work takes two passes: insertAnchors resolves the
 * links of all sections and puts the ids into the raw bytes, and resolveSectionLinks, run again on
 * a parsed body, writes the hrefs. Both passes name an anchor from the layout alone, so href and
 * id agree although the bytes have changed in between.
 */
#include "book/mobi/mobi_links.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>

namespace {

// Positions count from the start of the part, as the section bounds do. In section 3 with bounds
// 1000 and 2000, position 1500 gives offset 500 and anchor "3_1500"; position 1000 gives offset 0,
// where a link to the file itself is enough.
std::optional<MobiAnchor> targetIn(const MobiLayout &layout, int sectionIndex, qint64 position)
{
    const MobiSection &s = layout.sections[sectionIndex];
    if (position == s.end) {
        // The end of one section is the start of the next file.
        if (sectionIndex + 1 >= layout.sections.size())
            return std::nullopt;
        const MobiSection &next = layout.sections[sectionIndex + 1];
        return MobiAnchor{0, next.index, QStringLiteral("%1_%2").arg(next.index).arg(position), false};
    }
    const qint64 offset = position - s.start;
    return MobiAnchor{offset, s.index, QStringLiteral("%1_%2").arg(s.index).arg(position), offset > 0};
}

std::optional<MobiAnchor> targetInPart(const MobiLayout &layout, int part, qint64 position)
{
    // The first match wins. Both bounds are inclusive, so a position on a border is found in the
    // earlier section and targetIn moves it on to the next one.
    for (int i = 0; i < layout.sections.size(); ++i) {
        const MobiSection &s = layout.sections[i];
        if (s.part == part && s.start <= position && position <= s.end)
            return targetIn(layout, i, position);
    }
    return std::nullopt;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Puts the anchor id on the start tag at bytes[i..l] and returns the change in length.
qint64 setTagId(QByteArray &bytes, qint64 i, qint64 l, const QByteArray &anchor)
{
    // The copy ends before the closing '>', so the scans below stay inside the tag.
    const QByteArray tag = bytes.mid(i, l - i);
    static const QRegularExpression idAttribute(QStringLiteral("\\sid\\s*=\\s*"),
                                                QRegularExpression::CaseInsensitiveOption);
    // The tag is matched as Latin-1 so character positions are byte positions.
    const QRegularExpressionMatch m = idAttribute.match(QString::fromLatin1(tag));
    if (m.hasMatch()) {
        qint64 valueStart = m.capturedEnd();
        qint64 valueEnd;
        const char quote = valueStart < tag.size() ? tag[valueStart] : '\0';
        if (quote == '"' || quote == '\'') {
            ++valueStart;
            valueEnd = tag.indexOf(quote, valueStart);
            if (valueEnd < 0)
                valueEnd = valueStart - 1; // unterminated: fall through to adding one
        } else {
            valueEnd = valueStart;
            while (valueEnd < tag.size() && !isSpace(tag[valueEnd]) && tag[valueEnd] != '/')
                ++valueEnd;
        }
        if (valueEnd >= valueStart) {
            // The tag keeps a single id, so an old value gives way to the anchor. Replacing "ab"
            // with "3_1500" returns 6 - 2 = 4.
            bytes.replace(i + valueStart, valueEnd - valueStart, anchor);
            return anchor.size() - (valueEnd - valueStart);
        }
    }
    // In a self-closing tag the attribute has to go before the slash: <br/> becomes <br
    // id='3_1500'/>, which is 12 bytes longer.
    qint64 at = l;
    if (at - 1 > i && bytes[at - 1] == '/')
        --at;
    const QByteArray attribute = " id='" + anchor + "'";
    bytes.insert(at, attribute);
    return attribute.size();
}

} // namespace

QString MobiAnchor::toString() const
{
    return QStringLiteral("MobiAnchor{offset: %1, chapterIndex: %2, anchor: ").arg(offset).arg(chapterIndex) + anchor
        + QLatin1Char('}');
}

qint64 decodeBase32(const QString &text)
{
    quint64 value = 0;
    for (QChar c : text) {
        // 'A' is 65, so 65 - 55 = 10, and 'V' gives 31. "1A" is 1 * 32 + 10 = 42.
        const int digit = c.isDigit() ? c.digitValue() : int(c.unicode()) - 55;
        value = value * 32 + quint64(qint64(digit));
    }
    // Long input wraps in unsigned arithmetic; clearing the top bit keeps the result from being
    // negative.
    return qint64(value & 0x7FFFFFFFFFFFFFFFull);
}

bool compareByPosition(const MobiAnchor &a, const MobiAnchor &b) { return a.offset < b.offset; }

std::optional<MobiAnchor> resolveFileposLink(const DomNode &element, const MobiSection &section,
                                             const MobiLayout &layout)
{
    const QString *attr = element.attribute(u"filepos");
    if (!attr)
        return std::nullopt;
    bool ok = false;
    // Read in base 10, so the zeros in a padded value such as 0000012345 do no harm. An empty or
    // non-numeric value yields no target.
    const qint64 f = attr->trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return targetInPart(layout, section.part, f);
}

std::optional<MobiAnchor> resolveKindlePosLink(const DomNode &element, const MobiLayout &layout)
{
    const QString *hrefAttribute = element.attribute(u"href");
    const QString href = hrefAttribute ? *hrefAttribute : QString();
    if (!href.startsWith(QLatin1String("kindle:pos:fid:")))
        return std::nullopt;
    static const QRegularExpression pos(QStringLiteral("kindle:pos:fid:([0-9|A-V]+):off:([0-9|A-V]+).*?"));
    const QRegularExpressionMatch m = pos.match(href);
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 fid = decodeBase32(m.captured(1));
    const qint64 off = decodeBase32(m.captured(2));
    // Checked before the cast to int and the indexing below, since the number comes from the book.
    if (fid < 0 || fid >= layout.fragments.size())
        return std::nullopt;
    for (const MobiPart &part : layout.parts) {
        if (!part.fragments.contains(int(fid)))
            continue;
        // The offset counts from the fragment, so the fragment's own place in the part is added:
        // offset 10 in a fragment at 3000 is position 3010.
        return targetInPart(layout, part.index, off + layout.fragments[fid].offsetInPart);
    }
    return std::nullopt;
}

QList<MobiAnchor> resolveSectionLinks(const MobiSection &section, const QList<QByteArray> &sectionBytes,
                                      const MobiLayout &layout, DomNode *body)
{
    // Declared outside the branch because body points into this document and is used until the
    // end.
    std::unique_ptr<HtmlDocument> document;
    if (!body) {
        document = parseLenientHtml(decodeBookText(sectionBytes.value(section.index), layout.encoding));
        body = documentBody(*document);
        if (!body)
            return {};
    }
    QList<MobiAnchor> targets;
    for (DomNode *a : descendantElements(body, QStringLiteral("a"))) {
        std::optional<MobiAnchor> t = resolveKindlePosLink(*a, layout);
        if (!t)
            t = resolveFileposLink(*a, section, layout);
        // Links of other kinds, such as web addresses, and those without a target keep their href.
        if (!t)
            continue;
        QString href = QStringLiteral("%1.html").arg(t->chapterIndex);
        if (t->needsAnchor) {
            href += QLatin1Char('#') + t->anchor;
            targets.append(*t);
        }
        setHtmlAttribute(*a, QStringLiteral("href"), href);
    }
    return targets;
}

void insertAnchors(QList<QByteArray> &sectionBytes, const MobiLayout &layout)
{
    std::map<int, QList<MobiAnchor>> groups;
    for (const MobiSection &s : layout.sections) {
        // All links are resolved before the first byte is inserted, because target offsets refer
        // to the unchanged sections.
        for (const MobiAnchor &t : resolveSectionLinks(s, sectionBytes, layout))
            groups[t.chapterIndex].append(t);
    }
    for (auto &[index, targets] : groups) {
        if (index < 0 || index >= sectionBytes.size())
            continue;
        // Ascending order makes shift right: it holds the bytes added before the current target.
        // After 12 bytes go in at offset 100, a target at 300 is found at 312.
        std::stable_sort(targets.begin(), targets.end(), compareByPosition);
        QByteArray bytes = sectionBytes[index];
        qint64 shift = 0;
        std::set<QString> placed;
        for (const MobiAnchor &t : targets) {
            // Several links to one place share one anchor.
            if (!placed.insert(t.anchor).second)
                continue;
            const qint64 i = shift + t.offset;
            // An offset equal to the size is allowed and appends the anchor at the end.
            if (i < 0 || i > bytes.size())
                continue;
            const QByteArray anchor = t.anchor.toUtf8();
            const qint64 l = i < bytes.size() && bytes[i] == '<' ? bytes.indexOf('>', i) : -1;
            if (l >= 0 && i + 1 < bytes.size() && isAsciiLetter(bytes[i + 1])) {
                shift += setTagId(bytes, i, l, anchor);
            } else {
                // Running text, an end tag or a comment: an element of its own carries the id.
                const QByteArray element = "<anchor id='" + anchor + "'></anchor>";
                bytes.insert(i, element);
                shift += element.size();
            }
        }
        sectionBytes[index] = bytes;
    }
}
