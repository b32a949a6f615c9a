/*
 * Turns the records of a MOBI container into text parts, style and SVG flows and NCX entries.
 * buildMobiParts drives the work: readBookText joins the decompressed content records, then for
 * version 8 readKf8Tables loads the index tables and reassembleKf8Parts cuts and rebuilds the text
 * by them, while for other versions the whole text becomes one part. Table offsets count bytes of
 * the decompressed text, so cutting is done on byte arrays and decoding comes after it.
 */
#include "book/mobi/mobi_text.h"

#include "app/core/logger.h"
#include "book/mobi/mobi_decompress.h"

#include <QRegularExpression>

namespace {

const Logger &log() { return Logger::get(QStringLiteral("MobiText")); }

// Zero, negative numbers and 0xFFFFFFFF all count as "no such record", and the optional tables are
// then skipped.
bool hasRecord(qint64 number) { return number > 0 && number != 0xFFFFFFFFll; }

QByteArray slice(const QByteArray &bytes, qint64 start, qint64 length)
{
    // mid() would clip a bad range silently, so the range is checked first. A start equal to the
    // size with length 0 passes and gives an empty array.
    if (start < 0 || length < 0 || start > bytes.size() || length > bytes.size() - start)
        throw MobiRangeError(QStringLiteral("RangeError: range %1..%2 is outside 0..%3")
                                 .arg(start)
                                 .arg(start + length)
                                 .arg(bytes.size()));
    return bytes.mid(start, length);
}

const IndexTag &requireTag(const IndexEntry &e, int number, const char *table)
{
    const IndexTag *t = e.tag(number);
    if (!t)
        throw AppError(QStringLiteral("%1 entry %2 has no tag %3").arg(QLatin1String(table), e.label).arg(number));
    return *t;
}

qint64 valueAt(const IndexTag &t, int i)
{
    if (i >= t.values.size())
        throw MobiRangeError(QStringLiteral("RangeError: tag %1 has no value %2").arg(t.tag).arg(i));
    return t.values[i];
}

} // namespace

// Matches the stored flow number, because svgFlows holds only the SVG flows and a list position
// says nothing about that number. The result points into svgFlows and lasts only as long as that
// list stays unchanged.
const MobiPart *MobiLayout::svgFlow(qint64 flowNumber) const
{
    for (const MobiPart &p : svgFlows) {
        if (p.index == flowNumber)
            return &p;
    }
    return nullptr;
}

QByteArray stripTrailingEntries(const QByteArray &record, qint64 extraFlags)
{
    qint64 size = record.size();
    const auto *d = reinterpret_cast<const quint8 *>(record.constData());
    // Each set bit above bit 0 stands for one entry at the end of the record, cut from the back
    // one after another.
    for (qint64 flags = extraFlags >> 1; flags; flags >>= 1) {
        if (!(flags & 1))
            continue;
        qint64 entry = 0;
        // The entry's size sits in its last bytes, at most four, with 7 bits in each; a byte with
        // the high bit set starts the number afresh. The bytes 41 42 81 02 (hex) give 1 * 128 + 2
        // = 130, and these 130 bytes include the size bytes themselves.
        for (qint64 i = std::max<qint64>(0, size - 4); i < size; ++i) {
            if (d[i] & 0x80)
                entry = 0;
            entry = entry * 128 + (d[i] & 0x7F);
        }
        if (entry > size)
            throw MobiRangeError(QStringLiteral("RangeError: trailing entry of %1 bytes in a record of %2").arg(entry).arg(size));
        size -= entry;
    }
    // Bit 0 is handled last because its entry lies before the others. The low two bits of the
    // final byte plus one give its length, so 0x02 cuts 3 bytes.
    if (extraFlags & 1) {
        if (size == 0)
            throw MobiRangeError(QStringLiteral("RangeError: multibyte entry in an empty record"));
        const qint64 n = (d[size - 1] & 3) + 1;
        if (n > size)
            throw MobiRangeError(QStringLiteral("RangeError: multibyte entry of %1 bytes in a record of %2").arg(n).arg(size));
        size -= n;
    }
    return record.left(size);
}

QByteArray readBookText(MobiContainer &container)
{
    QByteArray text;
    MobiDecompressor fallback;
    MobiDecompressor &decoder = container.decompressor ? *container.decompressor : fallback;
    for (int i = 0; i < container.records.size(); ++i) {
        if (container.records[i].type != RecordType::content)
            continue;
        const QByteArray record = container.recordBytes(i);
        text.append(decoder.decompressRecord(stripTrailingEntries(record, container.mobiHeader.extraFlags)));
        // Checked after each record, so an oversized book stops early instead of being unpacked to
        // the end.
        if (text.size() > kMaxBookText)
            throw AppError(QStringLiteral("MOBI book text is larger than %1 bytes").arg(kMaxBookText));
    }
    container.textLength = text.size();
    return text;
}

Kf8Tables readKf8Tables(const MobiContainer &container, const QByteArray &text)
{
    const MobiHeader &h = container.mobiHeader;
    Kf8Tables t;
    if (hasRecord(h.fdstIndex)) {
        RecordReader r = container.recordReader(h.fdstIndex);
        // The flow count is read after the first 8 bytes; pairs of 4-byte numbers follow it.
        r.skip(8);
        const qint64 count = r.readUInt(4);
        qint64 previous = 0;
        for (qint64 i = 0; i < count; ++i) {
            const qint64 start = r.readUInt(4);
            // The second number of the pair is read only to move past it: a flow ends where the
            // next one starts.
            r.readUInt(4);
            // Starts may repeat but never go back, which keeps the flow lengths computed in
            // reassembleKf8Parts from being negative.
            if (start < previous || start > text.size())
                throw MobiRangeError(QStringLiteral("RangeError: flow %1 starts at %2 in a text of %3 bytes")
                                         .arg(i)
                                         .arg(start)
                                         .arg(text.size()));
            previous = start;
            t.fdst.append(start);
        }
    }
    if (t.fdst.isEmpty())
        t.fdst.append(0); // no flow table: the whole text is the body flow
    // The closing entry ends the last flow: starts 0 and 900 in a text of 1000 bytes give flows of
    // 900 and 100 bytes.
    t.fdst.append(text.size());
    if (hasRecord(h.skeletonIndex)) {
        const MobiIndex index = readMobiIndex(container, h.skeletonIndex);
        for (int j = 0; j < index.entries.size(); ++j) {
            const IndexEntry &e = index.entries[j];
            const IndexTag &pos = requireTag(e, 6, "skeleton");
            MobiSkeleton s;
            s.index = j;
            s.name = e.label;
            s.fragmentCount = valueAt(requireTag(e, 1, "skeleton"), 0);
            s.start = valueAt(pos, 0);
            s.length = valueAt(pos, 1);
            t.skeletons.append(s);
        }
    }
    if (hasRecord(h.fragmentIndex)) {
        const MobiIndex index = readMobiIndex(container, h.fragmentIndex);
        for (const IndexEntry &e : index.entries) {
            // All four tags must be present, though only tag 6 is read below, for its second
            // value.
            for (int tag : {2, 3, 4, 6})
                requireTag(e, tag, "fragment");
            bool ok = false;
            // The label of a fragment entry is its insert position written as a decimal number.
            const qint64 insertPos = e.label.toLongLong(&ok);
            if (!ok || insertPos < 0)
                throw AppError(QStringLiteral("FormatException: fragment label is no number: ") + e.label);
            MobiFragment f;
            f.insertPos = insertPos;
            f.length = valueAt(requireTag(e, 6, "fragment"), 1);
            t.fragments.append(f);
        }
    }
    if (hasRecord(h.guideIndex)) {
        const MobiIndex index = readMobiIndex(container, h.guideIndex);
        for (const IndexEntry &e : index.entries) {
            const IndexTag &title = requireTag(e, 1, "guide");
            MobiGuideEntry g;
            g.label = e.label;
            if (index.cncx.contains(title.values.first()))
                g.title = index.cncx.value(title.values.first());
            if (const IndexTag *p = e.tag(3))
                g.position = p->values.first();
            // Read after tag 3 on purpose of order: when an entry has both tags, tag 6 wins.
            if (const IndexTag *p = e.tag(6))
                g.position = p->values.first();
            t.guide.append(g);
        }
    }
    return t;
}

void reassembleKf8Parts(Kf8Tables &t, const QByteArray &text, MobiEncoding encoding)
{
    t.flows.clear();
    for (int j = 0; j + 1 < t.fdst.size(); ++j)
        t.flows.append(slice(text, t.fdst[j], t.fdst[j + 1] - t.fdst[j]));
    const QByteArray body = t.flows.isEmpty() ? QByteArray() : t.flows[0];
    // body still holds the bytes; the emptied slot stays so that later flows keep their numbers.
    if (!t.flows.isEmpty())
        t.flows[0].clear();

    // built is the start of the next part in the rebuilt text. f runs on across skeletons, so
    // fragments are used up in table order.
    qint64 built = 0;
    int f = 0;
    if (t.skeletons.isEmpty()) {
        // No skeleton table: the body flow is one part as it stands.
        MobiPart part;
        part.data = body;
        t.parts.append(part);
    }
    // The fragments of a skeleton follow it directly in the body. With start 100, length 50 and
    // one fragment of 20 bytes inserting at 130, bytes 100 to 149 are the frame, base is 150, and
    // bytes 150 to 169 go in at offset 30, giving a part of 70 bytes.
    for (const MobiSkeleton &s : t.skeletons) {
        MobiPart part;
        part.data = slice(body, s.start, s.length);
        qint64 base = s.start + s.length;
        if (s.fragmentCount > 0) {
            if (f >= t.fragments.size())
                throw MobiRangeError(QStringLiteral("RangeError: skeleton %1 needs fragment %2 of %3")
                                         .arg(s.index)
                                         .arg(f)
                                         .arg(t.fragments.size()));
            const qint64 cut = t.fragments[f].insertPos - s.start;
            if (cut < 0 || cut > part.data.size())
                throw MobiRangeError(QStringLiteral("RangeError: fragment %1 inserts at %2 outside its skeleton").arg(f).arg(cut));
            // head and tail are split at the first fragment's position, and this must happen
            // before the loop below inserts anything.
            part.head = decodeBookText(part.data.left(cut), encoding);
            part.tail = decodeBookText(part.data.mid(cut), encoding);
        }
        for (qint64 k = 0; k < s.fragmentCount; ++k, ++f) {
            if (f >= t.fragments.size())
                throw MobiRangeError(QStringLiteral("RangeError: skeleton %1 needs fragment %2 of %3")
                                         .arg(s.index)
                                         .arg(f)
                                         .arg(t.fragments.size()));
            MobiFragment &frag = t.fragments[f];
            const QByteArray bytes = slice(body, base, frag.length);
            const qint64 at = frag.insertPos - s.start;
            // The limit is the part as grown so far, so a later fragment may land inside or right
            // after an earlier one.
            if (at < 0 || at > part.data.size())
                throw MobiRangeError(QStringLiteral("RangeError: fragment %1 inserts at %2 outside its part").arg(f).arg(at));
            part.data.insert(at, bytes);
            frag.offsetInPart = at;
            base += frag.length;
            part.fragments.append(f);
        }
        part.start = built;
        built += part.data.size();
        // Skeleton ranges may overlap, so the rebuilt text can be larger than the input and needs
        // its own limit check.
        if (built > kMaxBookText)
            throw AppError(QStringLiteral("MOBI book text is larger than %1 bytes").arg(kMaxBookText));
        t.parts.append(part);
    }

    static const QRegularExpression svgStart(QStringLiteral("(<svg[^>]*>)"));
    t.flowEntries.clear();
    t.flowEntries.append(MobiPart{});
    for (int k = 1; k < t.flows.size(); ++k) {
        MobiPart entry;
        entry.index = k;
        const QString flowText = decodeBookText(t.flows[k], encoding);
        // The SVG test comes first, so a flow with both an svg tag and a CDATA mark counts as SVG.
        // Whatever matches neither test is taken as CSS.
        if (svgStart.match(flowText).hasMatch()) {
            entry.type = MobiPartType::svg;
            entry.data = t.flows[k];
        } else if (flowText.contains(QLatin1String("[CDATA["))) {
            // The slot stays, so later flows keep the numbers their references use.
            log().debug(QStringLiteral("css inline ignored"));
            entry.type = MobiPartType::text;
        } else {
            entry.type = MobiPartType::css;
            entry.data = t.flows[k];
        }
        t.flowEntries.append(entry);
    }
}

MobiParts buildMobiParts(MobiContainer &container)
{
    MobiParts out;
    const QByteArray text = readBookText(container);
    out.layout.encoding = container.mobiHeader.textEncoding;
    if (container.mobiHeader.version == 8) {
        Kf8Tables t = readKf8Tables(container, text);
        reassembleKf8Parts(t, text, container.mobiHeader.textEncoding);
        out.layout.parts = t.parts;
        // The placeholders are dropped here, so from now on a flow is identified by its index
        // field and not by its list position.
        for (const MobiPart &e : std::as_const(t.flowEntries)) {
            if (e.type == MobiPartType::css)
                out.layout.cssFlows.append(e);
            else if (e.type == MobiPartType::svg)
                out.layout.svgFlows.append(e);
        }
        out.layout.fragments = t.fragments;
    } else {
        MobiPart part;
        part.data = text;
        out.layout.parts.append(part);
    }
    // reassembleKf8Parts leaves the index of text parts at 0; they get their numbers here, for
    // both kinds of book.
    for (int i = 0; i < out.layout.parts.size(); ++i)
        out.layout.parts[i].index = i;
    if (hasRecord(container.mobiHeader.ncxIndex))
        out.toc = readNcxEntries(readMobiIndex(container, container.mobiHeader.ncxIndex));
    return out;
}

int partIndexAt(const QList<MobiPart> &parts, qint64 position)
{
    // The end is exclusive and an empty part never matches. With parts of 70 and 40 bytes starting
    // at 0 and 70, position 70 is in part 1 and position 110 throws.
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i].start <= position && position < parts[i].start + parts[i].data.size())
            return i;
    }
    throw AppError(QStringLiteral("No MOBI text part holds the position %1").arg(position));
}
