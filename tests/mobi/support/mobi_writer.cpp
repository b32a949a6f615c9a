#include "mobi/support/mobi_writer.h"

#include "app/core/text_codec.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <queue>
#include <stdexcept>

namespace mobitest {

QByteArray be16(quint32 v)
{
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v);
    return b;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

QByteArray forwardVarint(quint64 v)
{
    QByteArray b;
    b.prepend(char(0x80 | (v & 0x7F)));
    for (v >>= 7; v; v >>= 7)
        b.prepend(char(v & 0x7F));
    return b;
}

QByteArray backwardVarint(quint64 v)
{
    QByteArray b;
    b.prepend(char(v & 0x7F));
    for (v >>= 7; v; v >>= 7)
        b.prepend(char(v & 0x7F));
    b[0] = char(b[0] | 0x80);
    return b;
}

QByteArray compressPalmDoc(const QByteArray &text)
{
    QByteArray out;
    const auto *d = reinterpret_cast<const quint8 *>(text.constData());
    const qint64 n = text.size();
    qint64 i = 0;
    while (i < n) {
        // Longest earlier match of 3 to 10 bytes within 2047 bytes.
        qint64 bestLength = 0, bestDistance = 0;
        for (qint64 dist = 1; dist <= std::min<qint64>(i, 2047); ++dist) {
            qint64 len = 0;
            while (len < 10 && i + len < n && d[i + len] == d[i - dist + (len % dist)])
                ++len;
            if (len > bestLength) {
                bestLength = len;
                bestDistance = dist;
            }
        }
        if (bestLength >= 3) {
            const quint32 w = 0x8000 | (quint32(bestDistance) << 3) | quint32(bestLength - 3);
            out.append(be16(w));
            i += bestLength;
            continue;
        }
        const quint8 c = d[i];
        if (c == ' ' && i + 1 < n && d[i + 1] >= 0x40 && d[i + 1] <= 0x7F) {
            out.append(char(d[i + 1] ^ 0x80));
            i += 2;
        } else if (c == 0 || (c >= 0x09 && c <= 0x7F)) {
            out.append(char(c));
            ++i;
        } else {
            qint64 run = 0;
            while (run < 8 && i + run < n && (d[i + run] >= 0x80 || (d[i + run] >= 1 && d[i + run] <= 8)))
                ++run;
            out.append(char(run));
            out.append(text.mid(i, run));
            i += run;
        }
    }
    return out;
}

// ---- HUFF/CDIC -------------------------------------------------------------------------

namespace {

struct BitWriter {
    QByteArray bytes;
    int used = 0; // bits used in the last byte
    void put(quint64 code, int length)
    {
        for (int b = length - 1; b >= 0; --b) {
            if (used == 0)
                bytes.append('\0');
            if ((code >> b) & 1)
                bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] | (0x80 >> used));
            used = (used + 1) % 8;
        }
    }
};

QList<int> tokenize(const QByteArray &text, const QList<QByteArray> &phrases, int exclude)
{
    QList<int> tokens;
    qint64 i = 0;
    while (i < text.size()) {
        int best = -1;
        qint64 bestLength = 0;
        for (int p = 0; p < phrases.size(); ++p) {
            if (p == exclude)
                continue;
            const QByteArray &ph = phrases[p];
            if (ph.size() > bestLength && text.mid(i, ph.size()) == ph) {
                best = p;
                bestLength = ph.size();
            }
        }
        if (best < 0)
            throw std::runtime_error("no phrase matches");
        tokens.append(best);
        i += bestLength;
    }
    return tokens;
}

QList<int> huffmanLengths(const QList<qint64> &freq)
{
    struct Node {
        qint64 weight;
        int id;
        int left = -1, right = -1;
    };
    std::vector<Node> nodes;
    using Item = std::pair<qint64, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
    for (int i = 0; i < freq.size(); ++i) {
        nodes.push_back({freq[i], i});
        heap.push({freq[i], i});
    }
    while (heap.size() > 1) {
        const auto a = heap.top();
        heap.pop();
        const auto b = heap.top();
        heap.pop();
        nodes.push_back({a.first + b.first, int(nodes.size()), a.second, b.second});
        heap.push({a.first + b.first, int(nodes.size()) - 1});
    }
    QList<int> lengths(freq.size(), 0);
    std::vector<std::pair<int, int>> stack{{heap.top().second, 0}};
    while (!stack.empty()) {
        const auto [id, depth] = stack.back();
        stack.pop_back();
        const Node &node = nodes[id];
        if (node.left < 0) {
            lengths[id] = std::max(depth, 1);
        } else {
            stack.push_back({node.left, depth + 1});
            stack.push_back({node.right, depth + 1});
        }
    }
    return lengths;
}

} // namespace

HuffBook compressHuffCdic(const QList<QByteArray> &textRecords, int cdicBits)
{
    // Phrase texts: the single bytes, frequent words, and pairs of those words.
    QList<QByteArray> phrases;
    for (int b = 0; b < 256; ++b)
        phrases.append(QByteArray(1, char(b)));
    QMap<QByteArray, int> wordCount, pairCount;
    for (const QByteArray &record : textRecords) {
        const QList<QByteArray> words = record.split(' ');
        for (int i = 0; i + 1 < words.size(); ++i) {
            const QByteArray w = words[i] + ' ';
            if (w.size() >= 4)
                ++wordCount[w];
            const QByteArray pair = w + words[i + 1] + ' ';
            if (w.size() >= 4 && words[i + 1].size() >= 3)
                ++pairCount[pair];
        }
    }
    auto top = [](const QMap<QByteArray, int> &counts, int limit) {
        QList<QPair<int, QByteArray>> sorted;
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            if (it.value() >= 2)
                sorted.append({-it.value(), it.key()});
        }
        std::sort(sorted.begin(), sorted.end());
        QList<QByteArray> out;
        for (int i = 0; i < std::min<int>(limit, int(sorted.size())); ++i)
            out.append(sorted[i].second);
        return out;
    };
    const QList<QByteArray> words = top(wordCount, 60);
    QList<bool> coded(256, false);
    for (int i = 0; i < words.size(); ++i) {
        phrases.append(words[i]);
        coded.append(i % 2 == 1); // every other word is stored coded
    }
    for (const QByteArray &pair : top(pairCount, 30)) {
        if (phrases.contains(pair))
            continue;
        phrases.append(pair);
        coded.append(true); // coded from the words, which may be coded themselves
    }

    QList<QList<int>> recordTokens;
    for (const QByteArray &record : textRecords)
        recordTokens.append(tokenize(record, phrases, -1));
    QList<QList<int>> phraseTokens(phrases.size());
    QList<qint64> freq(phrases.size(), 1);
    for (const QList<int> &tokens : recordTokens) {
        for (int t : tokens)
            ++freq[t];
    }
    for (int p = 0; p < phrases.size(); ++p) {
        if (!coded[p])
            continue;
        phraseTokens[p] = tokenize(phrases[p], phrases, p);
        for (int t : phraseTokens[p])
            ++freq[t];
    }
    const QList<int> lengths = huffmanLengths(freq);
    const int maxLength = *std::max_element(lengths.begin(), lengths.end());
    if (maxLength > 32 || maxLength < 9)
        throw std::runtime_error("unexpected code lengths");

    // Canonical order by (length, phrase), which is also the dictionary order.
    QList<int> order(phrases.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lengths[a] < lengths[b]; });
    QList<int> rank(phrases.size());
    for (int i = 0; i < order.size(); ++i)
        rank[order[i]] = i;
    std::vector<quint64> count(34, 0), first(34, 0), base(34, 0);
    for (int l : lengths)
        ++count[l];
    quint64 code = 0, seen = 0;
    for (int l = 1; l <= 33; ++l) {
        first[l] = code;
        base[l] = seen;
        code = (code + count[l]) << 1;
        seen += count[l];
    }
    // Inverted canonical codes: shorter codes are numerically larger, as the format wants.
    QList<quint64> symbolCode(phrases.size());
    for (int i = 0; i < order.size(); ++i) {
        const int p = order[i];
        const int l = lengths[p];
        const quint64 k = quint64(i) - base[l];
        symbolCode[p] = ((quint64(1) << l) - 1) - (first[l] + k);
    }
    auto clamp32 = [](qint64 v) { return quint32(std::clamp<qint64>(v, 0, 0xFFFFFFFFll)); };
    std::vector<quint32> high(33, 0), low(33, 0);
    for (int l = 1; l <= 32; ++l) {
        low[l] = clamp32(qint64((quint64(1) << l) - first[l] - count[l]));
        high[l] = clamp32(qint64(base[l] + (quint64(1) << l) - 1) - qint64(first[l]));
    }

    HuffBook book;
    book.maxCodeLength = maxLength;
    QByteArray huff = QByteArray("HUFF") + be32(0x18) + be32(24) + be32(24 + 1024) + QByteArray(8, '\0');
    std::vector<quint32> table(256, 9); // non-terminal, walk from length 9
    for (int p = 0; p < phrases.size(); ++p) {
        const int l = lengths[p];
        if (l > 8)
            continue;
        const quint64 from = symbolCode[p] << (8 - l);
        for (quint64 b = from; b < from + (quint64(1) << (8 - l)); ++b)
            table[b] = (high[l] << 8) | 0x80 | quint32(l);
    }
    for (quint32 v : table)
        huff += be32(v);
    for (int l = 1; l <= 32; ++l)
        huff += be32(low[l]) + be32(high[l]);
    book.huff = huff;

    auto encode = [&](const QList<int> &tokens) {
        BitWriter w;
        for (int t : tokens)
            w.put(symbolCode[t], lengths[t]);
        return w.bytes;
    };
    QList<QByteArray> entries;
    for (int p : order) {
        if (coded[p]) {
            const QByteArray bits = encode(phraseTokens[p]);
            entries.append(be16(quint32(bits.size())) + bits);
            ++book.nestedPhrases;
        } else {
            entries.append(be16(0x8000 | quint32(phrases[p].size())) + phrases[p]);
        }
    }
    const int perRecord = 1 << cdicBits;
    for (int startAt = 0; startAt < entries.size(); startAt += perRecord) {
        const int n = std::min<int>(perRecord, int(entries.size()) - startAt);
        QByteArray offsets, data;
        for (int k = 0; k < n; ++k) {
            offsets += be16(quint32(2 * n + data.size()));
            data += entries[startAt + k];
        }
        book.cdic.append(QByteArray("CDIC") + be32(0x10) + be32(quint32(entries.size())) + be32(quint32(cdicBits))
                         + offsets + data);
    }
    for (const QList<int> &tokens : recordTokens)
        book.records.append(encode(tokens));
    return book;
}

// ---- index records ---------------------------------------------------------------------

QList<QByteArray> buildIndexRecords(const IndexSpec &spec)
{
    const int headerLength = 192;
    QByteArray tagx = QByteArray("TAGX") + be32(quint32(12 + 4 * spec.tagx.size())) + be32(quint32(spec.controlBytes));
    for (const IndexSpec::Row &r : spec.tagx) {
        tagx.append(char(r.tag));
        tagx.append(char(r.valuesPerEntry));
        tagx.append(char(r.mask));
        tagx.append(char(r.endFlag));
    }
    QByteArray header = QByteArray("INDX") + be32(headerLength) + be32(0) + QByteArray(8, '\0') + be32(0) + be32(1)
        + be32(65001) + be32(0xFFFFFFFF) + be32(quint32(spec.entries.size())) + be32(0) + be32(0) + be32(0)
        + be32(spec.cncxStrings.isEmpty() ? 0 : 1);
    header.append(QByteArray(headerLength - header.size(), '\0'));
    header += tagx;
    while (header.size() % 4)
        header.append('\0');

    QByteArray body;
    QList<quint32> offsets;
    for (const IndexSpec::Entry &e : spec.entries) {
        offsets.append(quint32(headerLength + body.size()));
        body.append(char(e.label.size()));
        body += e.label;
        body += e.controlAndValues;
    }
    while (body.size() % 4)
        body.append('\0');
    const quint32 idxt = quint32(headerLength + body.size());
    QByteArray entry = QByteArray("INDX") + be32(headerLength) + be32(1) + QByteArray(8, '\0') + be32(idxt)
        + be32(quint32(spec.entries.size()));
    entry.append(QByteArray(headerLength - entry.size(), '\0'));
    entry += body;
    entry += "IDXT";
    for (quint32 o : offsets)
        entry += be16(o);
    while (entry.size() % 4)
        entry.append('\0');
    QList<QByteArray> records{header, entry};
    if (!spec.cncxStrings.isEmpty()) {
        QByteArray cncx;
        for (const QByteArray &s : spec.cncxStrings)
            cncx += forwardVarint(quint64(s.size())) + s;
        while (cncx.size() % 4)
            cncx.append('\0');
        records.append(cncx);
    }
    return records;
}

namespace {

QList<qint64> cncxOffsets(const QList<QByteArray> &strings)
{
    QList<qint64> out;
    qint64 at = 0;
    for (const QByteArray &s : strings) {
        out.append(at);
        at += forwardVarint(quint64(s.size())).size() + s.size();
    }
    return out;
}

QString encodeBase32(quint64 v, int width)
{
    QString s;
    do {
        const int d = int(v % 32);
        s.prepend(d < 10 ? QChar('0' + d) : QChar('A' + d - 10));
        v /= 32;
    } while (v);
    while (s.size() < width)
        s.prepend(QLatin1Char('0'));
    return s;
}

QByteArray encodeText(const QString &text, bool cp1252)
{
    return cp1252 ? textcodec::encode(text, "windows-1252") : text.toUtf8();
}

// A chapter's HTML with its link targets: "<!--target:NAME-->" markers are removed and their
// byte offsets (within the returned bytes) remembered.
struct ChapterBytes {
    QByteArray bytes;
    QHash<QString, qint64> targets;
    QList<QPair<qint64, QString>> links; // offset of a link placeholder and its target name
};

const char kLinkPlaceholder[] = "@@LINK@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@"; // 48 bytes, patched in place
constexpr int kLinkWidth = 48;

ChapterBytes chapterBytes(const TestChapter &chapter, int index, bool cp1252, bool kf8)
{
    QString html = (chapter.heading ? QStringLiteral("<h2>") + chapter.title.toHtmlEscaped() + QStringLiteral("</h2>") : QString())
        + chapter.bodyHtml;
    static const QRegularExpression image(QStringLiteral("src=\"res:(\\d+)\""));
    QString out;
    qsizetype last = 0;
    for (auto it = image.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out += html.mid(last, m.capturedStart() - last);
        const int n = m.captured(1).toInt();
        out += kf8 ? QStringLiteral("src=\"kindle:embed:%1?mime=image/jpeg\"").arg(encodeBase32(quint64(n), 4))
                   : QStringLiteral("recindex=\"%1\"").arg(n, 5, 10, QLatin1Char('0'));
        last = m.capturedEnd();
    }
    out += html.mid(last);
    ChapterBytes cb;
    cb.targets.insert(QStringLiteral("ch%1").arg(index), 0);
    static const QRegularExpression token(QStringLiteral("<!--target:([a-z0-9]+)-->|href=\"#([a-z0-9]+)\""));
    last = 0;
    for (auto it = token.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        cb.bytes += encodeText(out.mid(last, m.capturedStart() - last), cp1252);
        if (!m.captured(1).isEmpty()) {
            cb.targets.insert(m.captured(1), cb.bytes.size());
        } else {
            cb.links.append({cb.bytes.size(), m.captured(2)});
            cb.bytes += kLinkPlaceholder;
        }
        last = m.capturedEnd();
    }
    cb.bytes += encodeText(out.mid(last), cp1252);
    return cb;
}

QByteArray patchField(const QString &value)
{
    QByteArray v = value.toLatin1();
    if (v.size() > kLinkWidth)
        throw std::runtime_error("link too long");
    return v + QByteArray(kLinkWidth - v.size(), ' ');
}

// One text record list: cut, compressed, with trailing entries.
struct TextRecords {
    QList<QByteArray> records;
    QByteArray huff;
    QList<QByteArray> cdic;
};

TextRecords makeTextRecords(const QByteArray &text, const TestBook &book)
{
    QList<QByteArray> plain;
    for (qint64 at = 0; at < text.size(); at += book.recordSize)
        plain.append(text.mid(at, book.recordSize));
    TextRecords out;
    QList<QByteArray> compressed;
    if (book.compression == Compression::huffCdic) {
        HuffBook h = compressHuffCdic(plain);
        out.huff = h.huff;
        out.cdic = h.cdic;
        compressed = h.records;
    } else {
        for (const QByteArray &p : plain)
            compressed.append(book.compression == Compression::palmDoc ? compressPalmDoc(p) : p);
    }
    for (QByteArray r : compressed) {
        if (book.extraFlags & 1)
            r.append('\0'); // no bytes of a split character carried over
        for (quint32 flags = book.extraFlags >> 1; flags; flags >>= 1) {
            if (flags & 1)
                r += QByteArray("\x01\x02\x03") + backwardVarint(4);
        }
        out.records.append(r);
    }
    return out;
}

struct Record0 {
    quint32 compression = 2;
    quint32 textLength = 0;
    quint32 textRecords = 0;
    quint32 recordSize = 4096;
    bool encrypted = false;
    bool cp1252 = false;
    quint32 version = 6;
    quint32 headerLength = 232;
    quint32 firstNonBook = 0xFFFFFFFF;
    quint32 firstResource = 0xFFFFFFFF;
    quint32 huffIndex = 0;
    quint32 huffCount = 0;
    quint32 fdstIndex = 0xFFFFFFFF;
    quint32 fdstCount = 0;
    quint32 fcisIndex = 0xFFFFFFFF;
    quint32 flisIndex = 0xFFFFFFFF;
    quint32 extraFlags = 0;
    quint32 ncxIndex = 0xFFFFFFFF;
    quint32 fragmentIndex = 0xFFFFFFFF;
    quint32 skeletonIndex = 0xFFFFFFFF;
    QList<QPair<quint32, QByteArray>> exth;
    QByteArray title;
};

QByteArray buildRecord0(const Record0 &r)
{
    QByteArray b = be16(r.compression) + be16(0) + be32(r.textLength) + be16(r.textRecords) + be16(r.recordSize)
        + be16(r.encrypted ? 2 : 0) + be16(0);
    b += QByteArray("MOBI") + be32(r.headerLength) + be32(2) + be32(r.cp1252 ? 1252 : 65001) + be32(0x1234)
        + be32(r.version);
    for (int i = 0; i < 10; ++i)
        b += be32(0xFFFFFFFF); // orth, infl, names, keys, six extra indices
    b += be32(r.firstNonBook);
    const int fullNameOffsetAt = int(b.size());
    b += be32(0) + be32(quint32(r.title.size())) + be32(9) + be32(0) + be32(0) + be32(r.version);
    b += be32(r.firstResource) + be32(r.huffIndex) + be32(r.huffCount) + be32(0) + be32(0) + be32(0x50);
    b += QByteArray(32, '\0') + be32(0xFFFFFFFF) + be32(0xFFFFFFFF) + be32(0) + be32(0) + be32(0);
    b += QByteArray(8, '\0');
    if (r.version == 8)
        b += be32(r.fdstIndex);
    else
        b += be16(1) + be16(r.textRecords);
    b += be32(r.fdstCount) + be32(r.fcisIndex) + be32(1) + be32(r.flisIndex) + be32(1) + QByteArray(8, '\0')
        + be32(0xFFFFFFFF) + be32(0xFFFFFFFF) + be32(0) + be32(0xFFFFFFFF) + be32(r.extraFlags) + be32(r.ncxIndex)
        + be32(r.fragmentIndex) + be32(r.skeletonIndex) + be32(0xFFFFFFFF) + be32(0xFFFFFFFF);
    for (int i = 0; i < 4; ++i)
        b += be32(0xFFFFFFFF);
    b.truncate(16 + r.headerLength);
    QByteArray exth;
    for (const auto &[type, data] : r.exth)
        exth += be32(type) + be32(quint32(8 + data.size())) + data;
    QByteArray block = QByteArray("EXTH") + be32(quint32(12 + exth.size())) + be32(quint32(r.exth.size())) + exth;
    while (block.size() % 4)
        block.append('\0');
    b += block;
    const quint32 fullNameOffset = quint32(b.size());
    b.replace(fullNameOffsetAt, 4, be32(fullNameOffset));
    b += r.title + QByteArray(2, '\0');
    while (b.size() < 300 || b.size() % 4)
        b.append('\0');
    return b;
}

QByteArray buildPdb(const QString &name, const QList<QByteArray> &records)
{
    QByteArray pdbName = name.toLatin1().left(31);
    pdbName.append(QByteArray(32 - pdbName.size(), '\0'));
    QByteArray head = pdbName + be16(0) + be16(0) + be32(0x5F000000) + be32(0x5F000000) + be32(0) + be32(0)
        + be32(0) + be32(0) + QByteArray("BOOKMOBI") + be32(quint32(2 * records.size() - 1)) + be32(0)
        + be16(quint32(records.size()));
    quint32 offset = quint32(head.size() + 8 * records.size() + 2);
    QByteArray list;
    for (int i = 0; i < records.size(); ++i) {
        list += be32(offset) + QByteArray(1, '\0') + QByteArray::fromRawData("\0\0", 1) + be16(quint32(2 * i));
        offset += quint32(records[i].size());
    }
    QByteArray file = head + list + QByteArray(2, '\0');
    for (const QByteArray &r : records)
        file += r;
    return file;
}

QList<QPair<quint32, QByteArray>> exthOf(const TestBook &book)
{
    QList<QPair<quint32, QByteArray>> exth;
    if (book.author)
        exth.append({100, encodeText(*book.author, book.cp1252)});
    if (book.description)
        exth.append({103, encodeText(*book.description, book.cp1252)});
    if (book.coverOffset)
        exth.append({201, be32(*book.coverOffset)});
    exth.append({524, QByteArray("en")});
    return exth;
}

// Parent, first child and last child of every chapter, as entry numbers.
struct Tree {
    QList<int> firstChild, lastChild;
};
Tree treeOf(const QList<TestChapter> &chapters)
{
    Tree t{QList<int>(chapters.size(), -1), QList<int>(chapters.size(), -1)};
    for (int i = 0; i < chapters.size(); ++i) {
        const int p = chapters[i].parent;
        if (p < 0)
            continue;
        if (t.firstChild[p] < 0)
            t.firstChild[p] = i;
        t.lastChild[p] = i;
    }
    return t;
}

QList<QByteArray> ncxRecords(const TestBook &book, const QList<qint64> &pos, const QList<qint64> &len, bool cp1252)
{
    IndexSpec spec;
    spec.tagx = {{1, 1, 0x01, 0},  {2, 1, 0x02, 0},  {3, 1, 0x04, 0},  {4, 1, 0x08, 0},
                 {21, 1, 0x10, 0}, {22, 1, 0x20, 0}, {23, 1, 0x40, 0}, {0, 0, 0, 1}};
    const Tree tree = treeOf(book.chapters);
    for (const TestChapter &c : book.chapters)
        spec.cncxStrings.append(encodeText(c.title, cp1252));
    const QList<qint64> offsets = cncxOffsets(spec.cncxStrings);
    for (int i = 0; i < book.chapters.size(); ++i) {
        quint8 control = 0x01 | 0x02 | 0x04 | 0x08;
        QByteArray values = forwardVarint(quint64(pos[i])) + forwardVarint(quint64(len[i]))
            + forwardVarint(quint64(offsets[i]));
        int level = 0;
        for (int p = book.chapters[i].parent; p >= 0; p = book.chapters[p].parent)
            ++level;
        values += forwardVarint(quint64(level));
        if (book.chapters[i].parent >= 0) {
            control |= 0x10;
            values += forwardVarint(quint64(book.chapters[i].parent));
        }
        if (tree.firstChild[i] >= 0) {
            control |= 0x20 | 0x40;
            values += forwardVarint(quint64(tree.firstChild[i])) + forwardVarint(quint64(tree.lastChild[i]));
        }
        spec.entries.append({QString::number(i).rightJustified(3, QLatin1Char('0')).toLatin1(),
                             QByteArray(1, char(control)) + values});
    }
    return buildIndexRecords(spec);
}

QByteArray flisRecord()
{
    return QByteArray("FLIS") + be32(8) + be16(65) + be16(0) + be32(0) + be32(0xFFFFFFFF) + be16(1) + be16(3)
        + be32(3) + be32(1) + be32(0xFFFFFFFF);
}

QByteArray fcisRecord(quint32 textLength)
{
    return QByteArray("FCIS") + be32(20) + be32(16) + be32(1) + be32(0) + be32(textLength) + be32(0) + be32(32)
        + be32(8) + be16(1) + be16(1) + be32(0);
}

QByteArray eofRecord() { return QByteArray("\xE9\x8E\x0D\x0A", 4); }

// Record 0 (left empty for now), the text records, the end-of-text record and the HUFF/CDIC
// records, with the header fields they fill.
Record0 textRecords0(const TestBook &book, const QByteArray &text, const TextRecords &tr, QList<QByteArray> &records)
{
    records = {QByteArray()};
    records += tr.records;
    Record0 r0;
    r0.compression = book.compression == Compression::none ? 1 : book.compression == Compression::palmDoc ? 2 : 17480;
    r0.textLength = quint32(text.size());
    r0.textRecords = quint32(tr.records.size());
    r0.recordSize = quint32(book.recordSize);
    r0.encrypted = book.encrypted;
    r0.cp1252 = book.cp1252;
    r0.extraFlags = book.extraFlags;
    records.append(QByteArray(2, '\0')); // end of text
    r0.firstNonBook = quint32(records.size());
    if (!tr.huff.isEmpty()) {
        r0.huffIndex = quint32(records.size());
        r0.huffCount = quint32(1 + tr.cdic.size());
        records.append(tr.huff);
        records += tr.cdic;
    }
    return r0;
}

// ---- old MOBI ----

struct Mobi6Parts {
    QByteArray text;
    QList<qint64> pos, len;
};

Mobi6Parts mobi6Text(const TestBook &book)
{
    Mobi6Parts out;
    out.text = "<html><head><guide></guide></head><body>";
    QHash<QString, qint64> targets;
    QList<QPair<qint64, QString>> links;
    for (int i = 0; i < book.chapters.size(); ++i) {
        const ChapterBytes cb = chapterBytes(book.chapters[i], i, book.cp1252, false);
        const qint64 start = out.text.size();
        for (auto it = cb.targets.begin(); it != cb.targets.end(); ++it)
            targets.insert(it.key(), start + it.value());
        for (const auto &l : cb.links)
            links.append({start + l.first, l.second});
        // As real books do, an entry runs up to the next one, page break included.
        out.text += cb.bytes;
        out.text += "<mbp:pagebreak/>";
        out.pos.append(start);
        out.len.append(out.text.size() - start);
    }
    out.text += "</body></html>";
    for (const auto &[at, name] : links) {
        const QString value = QStringLiteral("filepos=%1").arg(targets.value(name), 10, 10, QLatin1Char('0'));
        out.text.replace(at, kLinkWidth, patchField(value));
    }
    return out;
}

// Records of an old MOBI book; `kf8Boundary` reserves EXTH 121 for a joint file.
QList<QByteArray> mobi6Records(const TestBook &book, std::optional<quint32> kf8Boundary, quint32 *resourceStart)
{
    const Mobi6Parts t = mobi6Text(book);
    const TextRecords tr = makeTextRecords(t.text, book);
    QList<QByteArray> records;
    Record0 r0 = textRecords0(book, t.text, tr, records);
    if (book.withNcx) {
        r0.ncxIndex = quint32(records.size());
        records += ncxRecords(book, t.pos, t.len, book.cp1252);
    }
    r0.firstResource = book.resources.isEmpty() ? 0xFFFFFFFF : quint32(records.size());
    if (resourceStart)
        *resourceStart = quint32(records.size());
    records += book.resources;
    if (!kf8Boundary) {
        r0.flisIndex = quint32(records.size());
        records.append(flisRecord());
        r0.fcisIndex = quint32(records.size());
        records.append(fcisRecord(r0.textLength));
        records.append(eofRecord());
    }
    r0.exth = exthOf(book);
    if (kf8Boundary)
        r0.exth.append({121, be32(*kf8Boundary)});
    r0.title = encodeText(book.title, book.cp1252);
    records[0] = buildRecord0(r0);
    return records;
}

// ---- KF8 ----

struct Kf8Text {
    QByteArray text;
    quint32 flowCount = 0;
    QList<QPair<quint32, quint32>> flows;
    QList<QByteArray> skeletonIndex, fragmentIndex, ncxIndex;
};

Kf8Text kf8Text(const TestBook &book)
{
    Kf8Text out;
    const int cssFlow = book.inlineCssFlow ? 2 : 1;
    QByteArray flow0;
    struct Skel {
        qint64 start, length, fragments;
    };
    QList<Skel> skels;
    struct Frag {
        qint64 insertPos, length, file, seq;
    };
    QList<Frag> frags;
    QList<qint64> ncxPos, ncxLen;
    QHash<QString, QPair<int, qint64>> targets; // name -> (fragment, offset in fragment)
    QList<QPair<qint64, QString>> links;        // offset in flow 0 -> target
    for (int i = 0; i < book.chapters.size(); ++i) {
        const ChapterBytes cb = chapterBytes(book.chapters[i], i, book.cp1252, true);
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>"
            + encodeText(book.chapters[i].title.toHtmlEscaped(), book.cp1252) + "</title><link href=\"kindle:flow:"
            + encodeBase32(quint64(cssFlow), 4).toLatin1()
            + "?mime=text/css\" rel=\"stylesheet\" type=\"text/css\"/></head><body aid=\"0\">";
        const QByteArray tail = "</body></html>";
        const qint64 skeletonStart = flow0.size();
        flow0 += head + tail;
        // The chapter is cut into fragments at tag starts.
        QList<qint64> cuts{0};
        for (int f = 1; f < book.fragmentsPerChapter; ++f) {
            const qint64 c = cb.bytes.indexOf('<', cb.bytes.size() * f / book.fragmentsPerChapter);
            if (c > cuts.last())
                cuts.append(c);
        }
        cuts.append(cb.bytes.size());
        const qint64 insertAt = skeletonStart + head.size();
        for (int f = 0; f + 1 < cuts.size(); ++f) {
            const qint64 fragmentStartInFlow = flow0.size();
            const int fragmentNumber = int(frags.size());
            for (auto it = cb.targets.begin(); it != cb.targets.end(); ++it) {
                if (it.value() >= cuts[f] && (it.value() < cuts[f + 1] || (f + 2 == cuts.size() && it.value() == cuts[f + 1])))
                    targets.insert(it.key(), {fragmentNumber, it.value() - cuts[f]});
            }
            for (const auto &l : cb.links) {
                if (l.first >= cuts[f] && l.first < cuts[f + 1])
                    links.append({fragmentStartInFlow + l.first - cuts[f], l.second});
            }
            flow0 += cb.bytes.mid(cuts[f], cuts[f + 1] - cuts[f]);
            frags.append({insertAt + cuts[f], cuts[f + 1] - cuts[f], i, fragmentNumber});
        }
        skels.append({skeletonStart, head.size() + tail.size(), qint64(cuts.size() - 1)});
        ncxPos.append(insertAt);
        ncxLen.append(cb.bytes.size());
    }
    for (const auto &[at, name] : links) {
        const auto target = targets.value(name);
        const QString value = QStringLiteral("href=\"kindle:pos:fid:%1:off:%2\"")
                                  .arg(encodeBase32(quint64(target.first), 4), encodeBase32(quint64(target.second), 10));
        flow0.replace(at, kLinkWidth, patchField(value));
    }
    QList<QByteArray> flows{flow0};
    if (book.inlineCssFlow)
        flows.append("/*<![CDATA[*/ .x { color: red } /*]]>*/");
    flows.append(book.css.toUtf8());
    if (book.svgFlow)
        flows.append(book.svgFlow->toUtf8());
    for (const QByteArray &f : flows) {
        out.flows.append({quint32(out.text.size()), quint32(out.text.size() + f.size())});
        out.text += f;
    }
    out.flowCount = quint32(flows.size());

    IndexSpec skel;
    skel.tagx = {{1, 1, 0x03, 0}, {6, 2, 0x0C, 0}, {0, 0, 0, 1}};
    for (int i = 0; i < skels.size(); ++i) {
        skel.entries.append({QStringLiteral("SKEL%1").arg(i, 10, 10, QLatin1Char('0')).toLatin1(),
                             QByteArray(1, char(0x05)) + forwardVarint(quint64(skels[i].fragments))
                                 + forwardVarint(quint64(skels[i].start)) + forwardVarint(quint64(skels[i].length))});
    }
    out.skeletonIndex = buildIndexRecords(skel);

    IndexSpec frag;
    frag.tagx = {{2, 1, 0x01, 0}, {3, 1, 0x02, 0}, {4, 1, 0x04, 0}, {6, 2, 0x08, 0}, {0, 0, 0, 1}};
    frag.cncxStrings = {QByteArray("P-//*[@aid='0']")};
    for (const Frag &f : frags) {
        frag.entries.append({QByteArray::number(f.insertPos).rightJustified(10, '0'),
                             QByteArray(1, char(0x0F)) + forwardVarint(0) + forwardVarint(quint64(f.file))
                                 + forwardVarint(quint64(f.seq)) + forwardVarint(0) + forwardVarint(quint64(f.length))});
    }
    out.fragmentIndex = buildIndexRecords(frag);
    out.ncxIndex = ncxRecords(book, ncxPos, ncxLen, book.cp1252);
    return out;
}

QList<QByteArray> kf8Records(const TestBook &book, qint64 recordBase, bool ownResources, quint32 sharedResourceStart,
                             bool withEof)
{
    const Kf8Text t = kf8Text(book);
    const TextRecords tr = makeTextRecords(t.text, book);
    QList<QByteArray> records;
    Record0 r0 = textRecords0(book, t.text, tr, records);
    r0.version = 8;
    r0.headerLength = 264;
    r0.fragmentIndex = quint32(records.size());
    records += t.fragmentIndex;
    r0.skeletonIndex = quint32(records.size());
    records += t.skeletonIndex;
    if (book.withNcx) {
        r0.ncxIndex = quint32(records.size());
        records += t.ncxIndex;
    }
    if (ownResources) {
        r0.firstResource = book.resources.isEmpty() ? 0xFFFFFFFF : quint32(records.size());
        records += book.resources;
    } else {
        r0.firstResource = sharedResourceStart;
    }
    r0.fdstIndex = quint32(records.size());
    r0.fdstCount = t.flowCount;
    QByteArray fdst = QByteArray("FDST") + be32(12) + be32(t.flowCount);
    for (const auto &[s, e] : t.flows)
        fdst += be32(s) + be32(e);
    records.append(fdst);
    r0.flisIndex = quint32(records.size());
    records.append(flisRecord());
    r0.fcisIndex = quint32(records.size());
    records.append(fcisRecord(r0.textLength));
    if (withEof)
        records.append(eofRecord());
    r0.exth = exthOf(book);
    r0.title = encodeText(book.title, book.cp1252);
    // Record numbers above are relative to this header; a joint file moves them.
    auto shift = [recordBase](quint32 &v) {
        if (v != 0xFFFFFFFF && v != 0)
            v += quint32(recordBase);
    };
    for (quint32 *v : {&r0.firstNonBook, &r0.huffIndex, &r0.fragmentIndex, &r0.skeletonIndex, &r0.ncxIndex,
                       &r0.fdstIndex, &r0.flisIndex, &r0.fcisIndex})
        shift(*v);
    records[0] = buildRecord0(r0);
    return records;
}

} // namespace

QString chapterPlainText(const TestChapter &chapter)
{
    QString html = chapter.bodyHtml;
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    html.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    html.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    html.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    return chapter.heading ? chapter.title + QLatin1Char(' ') + html : html;
}

QByteArray writeMobi6(const TestBook &book) { return buildPdb(book.title, mobi6Records(book, std::nullopt, nullptr)); }

QByteArray writeKf8(const TestBook &book) { return buildPdb(book.title, kf8Records(book, 0, true, 0, true)); }

QByteArray writeJoint(const TestBook &book)
{
    // Old MOBI records with the shared resources, a boundary record, then the KF8 records.
    const QList<QByteArray> probe = mobi6Records(book, 0, nullptr);
    const quint32 boundary = quint32(probe.size() + 1);
    quint32 resourceStart = 0;
    QList<QByteArray> records = mobi6Records(book, boundary, &resourceStart);
    records.append(QByteArray("BOUNDARY"));
    records += kf8Records(book, boundary, false, resourceStart, true);
    return buildPdb(book.title, records);
}

} // namespace mobitest
