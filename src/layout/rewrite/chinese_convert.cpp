/*
 * Converts Chinese script one code unit for one, using dictionaries read from text resources. A
 * file is parsed into a hash, two hashes become one immutable dictionary with a phrase trie, and
 * each direction's dictionary is cached behind a mutex. For a chapter, the elements are projected
 * onto a string with one unit per element, that string is converted, and changed units are written
 * back by index. This relies on the conversion keeping the length of its input.
 */
#include "layout/rewrite/chinese_convert.h"

#include "app/core/app_error.h"
#include "layout/content/graphemes.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <mutex>

// Stands outside any namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initOpenccAssets() { Q_INIT_RESOURCE(opencc_assets); }

namespace {

bool allConvertible(QStringView text)
{
    for (QChar c : text)
        if (!isConvertibleHan(c.unicode()))
            return false;
    return true;
}

} // namespace

OpenccDictionary::OpenccDictionary(const QHash<QString, QString> &characters, const QHash<QString, QString> &phrases)
    : m_characters(0x10000, 0), m_nodes(1), m_rootChildren(0x10000, 0)
{
    for (auto it = characters.constBegin(); it != characters.constEnd(); ++it) {
        // Keys beyond the BMP never meet a convertible character; values other than one
        // convertible character are not applied.
        if (it.key().size() != 1)
            continue;
        // Counts every one-unit key, including those whose value is not applied below.
        ++m_characterCount;
        if (it.value().size() == 1 && isConvertibleHan(it.value().at(0).unicode()))
            m_characters[it.key().at(0).unicode()] = it.value().at(0).unicode();
    }
    // The trie is built with a hash of edges, then kept as sorted edge runs per node: a
    // lookup then reads a few neighbouring entries instead of hashing.
    std::unordered_map<quint64, int> edges;
    // Returns the existing child or appends a new node. Root children sit in a table by code unit;
    // other edges are hashed under node and character packed together, so node 5 with 0x4E00 gives
    // 0x54E00. The root is never a child, which leaves 0 free to mean "none".
    auto addChild = [&](int node, char16_t c) {
        if (node == 0) {
            int &slot = m_rootChildren[c];
            if (!slot) {
                slot = int(m_nodes.size());
                m_nodes.emplace_back();
            }
            return slot;
        }
        const auto [it, added] = edges.try_emplace((quint64(node) << 16) | c, int(m_nodes.size()));
        if (added)
            m_nodes.emplace_back();
        return it->second;
    };
    m_values.reserve(size_t(phrases.size()));
    for (auto it = phrases.constBegin(); it != phrases.constEnd(); ++it) {
        if (it.key().isEmpty())
            continue;
        int node = 0;
        for (QChar c : it.key())
            node = addChild(node, c.unicode());
        // A phrase that is not usable still gets its value index, so it wins the longest match and
        // keeps shorter phrases from applying inside its stretch.
        m_nodes[size_t(node)].value = int(m_values.size());
        m_nodes[size_t(node)].usable = it.value().size() == it.key().size() && allConvertible(it.value());
        m_values.push_back(it.value());
        ++m_phraseCount;
    }
    // The node fills the upper bits of the key, so sorting groups edges by node and orders each
    // group by character, as the binary search in child() needs.
    std::vector<std::pair<quint64, int>> sorted(edges.begin(), edges.end());
    std::sort(sorted.begin(), sorted.end());
    // Edges are counted one slot late, then summed into start offsets. With two edges at node 1
    // and one at node 2, the counts 0, 0, 2, 1 become 0, 0, 2, 3: node 1 owns entries 0 to 1, node
    // 2 entry 2.
    m_edgeBegin.assign(m_nodes.size() + 1, 0);
    for (const auto &[key, target] : sorted)
        ++m_edgeBegin[size_t(key >> 16) + 1];
    for (size_t n = 1; n < m_edgeBegin.size(); ++n)
        m_edgeBegin[n] += m_edgeBegin[n - 1];
    m_edgeChar.reserve(sorted.size());
    m_edgeTarget.reserve(sorted.size());
    for (const auto &[key, target] : sorted) {
        m_edgeChar.push_back(char16_t(key & 0xFFFF));
        m_edgeTarget.push_back(target);
    }
}

// Gives 0 when no edge carries the character.
int OpenccDictionary::child(int node, char16_t c) const
{
    if (node == 0)
        return m_rootChildren[c];
    const auto begin = m_edgeChar.begin() + m_edgeBegin[size_t(node)];
    const auto end = m_edgeChar.begin() + m_edgeBegin[size_t(node) + 1];
    const auto it = std::lower_bound(begin, end, c);
    return it != end && *it == c ? m_edgeTarget[size_t(it - m_edgeChar.begin())] : 0;
}

char16_t OpenccDictionary::convertCharacter(char16_t c) const
{
    const char16_t to = m_characters[c];
    return to ? to : c;
}

QString OpenccDictionary::convert(QStringView text) const
{
    // The output starts as a copy and is overwritten in place, while matching reads the input, so
    // a replacement never takes part in a later match.
    QString out = text.toString();
    const qsizetype n = text.size();
    char16_t *write = reinterpret_cast<char16_t *>(out.data());
    const char16_t *read = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype pos = 0;
    while (pos < n) {
        int node = 0;
        int best = 0;
        qsizetype bestLength = 0;
        // Walks on past a complete phrase in search of a longer one. If phrases of 2 and 4 units
        // share a start and the text fits only 3, the one of 2 wins and the search resumes right
        // after it.
        for (qsizetype k = pos; k < n; ++k) {
            node = child(node, read[k]);
            if (!node)
                break;
            if (m_nodes[size_t(node)].value >= 0) {
                best = node;
                bestLength = k - pos + 1;
            }
        }
        // 0 can stand for "no phrase" because empty keys are skipped, so the root never holds a
        // value.
        if (!best) {
            write[pos] = convertCharacter(read[pos]);
            ++pos;
            continue;
        }
        const Node &phrase = m_nodes[size_t(best)];
        if (phrase.usable) {
            const QString &value = m_values[size_t(phrase.value)];
            // A usable value is exactly as long as its key, so bestLength units fill the matched
            // stretch.
            std::copy_n(reinterpret_cast<const char16_t *>(value.utf16()), bestLength, write + pos);
        } else {
            for (qsizetype k = pos; k < pos + bestLength; ++k)
                write[k] = convertCharacter(read[k]);
        }
        pos += bestLength;
    }
    return out;
}

QHash<QString, QString> parseOpenccFile(const QString &assetPath)
{
    QFile file(assetPath);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read dictionary %1: %2").arg(assetPath, file.errorString()));
    const QString text = QString::fromUtf8(file.readAll());
    QHash<QString, QString> entries;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        // Tested before trimming, so only a "#" in the first column marks a comment.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Key, white space, candidates; only the first candidate counts.
        qsizetype keyEnd = 0;
        while (keyEnd < line.size() && !line.at(keyEnd).isSpace())
            ++keyEnd;
        qsizetype valueStart = keyEnd;
        while (valueStart < line.size() && line.at(valueStart).isSpace())
            ++valueStart;
        if (valueStart >= line.size())
            continue;
        qsizetype valueEnd = valueStart;
        while (valueEnd < line.size() && !line.at(valueEnd).isSpace())
            ++valueEnd;
        // A line "a b c" stores b under a.
        entries.insert(line.left(keyEnd).toString(), line.mid(valueStart, valueEnd - valueStart).toString());
    }
    return entries;
}

OpenccDictionaryPtr loadOpenccDictionary(const QString &charactersPath, const QString &phrasesPath)
{
    return std::make_shared<const OpenccDictionary>(parseOpenccFile(charactersPath), parseOpenccFile(phrasesPath));
}

OpenccDictionaryPtr openccDictionaryFor(OpenccType type)
{
    if (type == OpenccType::none)
        return nullptr;
    static std::once_flag resources;
    std::call_once(resources, [] { initOpenccAssets(); });
    static std::mutex mutex;
    static OpenccDictionaryPtr s2t;
    static OpenccDictionaryPtr t2s;
    // One load per direction: a second caller waits for the first instead of loading again.
    std::lock_guard lock(mutex);
    OpenccDictionaryPtr &slot = type == OpenccType::s2t ? s2t : t2s;
    // When loading throws, the slot stays empty and the next call tries again.
    if (!slot) {
        const QString prefix = type == OpenccType::s2t ? QStringLiteral(":/assets/opencc/ST") : QStringLiteral(":/assets/opencc/TS");
        slot = loadOpenccDictionary(prefix + QStringLiteral("Characters.txt"), prefix + QStringLiteral("Phrases.txt"));
    }
    return slot;
}

QString convertWithDictionary(const OpenccDictionary &dictionary, QStringView text)
{
    if (text.isEmpty())
        return text.toString();
    return dictionary.convert(text);
}

void convertChinese(ChapterContent &content, OpenccType type)
{
    if (type == OpenccType::none || content.isEmpty())
        return;
    std::fputs("openccConvert: 1\n", stdout);
    if (const OpenccDictionaryPtr dictionary = openccDictionaryFor(type))
        convertContentWith(content, *dictionary);
}

void convertContentWith(ChapterContent &content, const OpenccDictionary &dictionary)
{
    ElementList &elements = content.elements();
    // One code unit per element: phrases never reach across anything that is not a
    // convertible character.
    QString source(qsizetype(elements.size()), QLatin1Char(' '));
    for (size_t i = 0; i < elements.size(); ++i) {
        const ContentElement &e = *elements[i];
        if (e.isText() && e.text().size() == 1 && isConvertibleHan(e.text().at(0).unicode()))
            source[qsizetype(i)] = e.text().at(0);
    }
    const QString converted = convertWithDictionary(dictionary, source);
    for (size_t i = 0; i < elements.size(); ++i) {
        const QChar c = converted.at(qsizetype(i));
        // Only elements whose character changed get a new text; the others are left untouched.
        if (c != source.at(qsizetype(i)) && isConvertibleHan(c.unicode()) && elements[i]->isText())
            static_cast<TextElement &>(*elements[i]).setText(graphemes::UnitStrings::current().get(c.unicode()));
    }
}
