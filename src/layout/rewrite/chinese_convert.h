#pragma once

#include "app/core/app_enums.h"
#include "layout/content/chapter_content.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// Conversion between Simplified and Traditional Chinese characters with the dictionaries shipped
// as text assets (":/assets/opencc/..."). Only characters from U+4E00 to U+9FFF ever change, one
// for one, so element positions stay put.

// The two tables of one direction. Phrases are found longest first through a trie.
class OpenccDictionary {
public:
    // characters: key -> first candidate; phrases: key -> first candidate.
    OpenccDictionary(const QHash<QString, QString> &characters, const QHash<QString, QString> &phrases);

    // Forward maximum matching: at each position the longest phrase the text continues with,
    // else the character's own entry, else the character itself. A phrase whose value differs
    // in length from its key or leaves the convertible range converts its stretch character by
    // character instead (its value would shift every later character).
    QString convert(QStringView text) const;

    qsizetype characterCount() const { return m_characterCount; }
    qsizetype phraseCount() const { return m_phraseCount; }

private:
    struct Node {
        int value = -1; // index into m_values; -1 when no phrase ends here
        bool usable = false;
    };
    int child(int node, char16_t c) const;
    char16_t convertCharacter(char16_t c) const;

    std::vector<char16_t> m_characters; // 0: no entry (or one that is not applied)
    std::vector<Node> m_nodes;          // 0 is the root
    std::vector<int> m_rootChildren;    // by code unit; 0: none
    // Edges of the other nodes, sorted by character: node n's run from m_edgeBegin[n] to
    // m_edgeBegin[n + 1].
    std::vector<int> m_edgeBegin;
    std::vector<char16_t> m_edgeChar;
    std::vector<int> m_edgeTarget;
    std::vector<QString> m_values;
    qsizetype m_characterCount = 0;
    qsizetype m_phraseCount = 0;
};

using OpenccDictionaryPtr = std::shared_ptr<const OpenccDictionary>;

// Key and first candidate of every entry line ("#" lines, blank lines and lines of one word are
// skipped; a later line with the same key wins). Throws AppError when the file cannot be read.
QHash<QString, QString> parseOpenccFile(const QString &assetPath);
OpenccDictionaryPtr loadOpenccDictionary(const QString &charactersPath, const QString &phrasesPath);
// The dictionary of the direction, loaded on first use and kept for the life of the process
// (thread-safe); none for OpenccType::none.
OpenccDictionaryPtr openccDictionaryFor(OpenccType type);
QString convertWithDictionary(const OpenccDictionary &dictionary, QStringView text);

// Whether the code unit is one the conversion may change.
inline bool isConvertibleHan(char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// Converts the text of the content's text elements in place; nothing for none or no elements.
void convertChinese(ChapterContent &content, OpenccType type);
// The same with a given dictionary: one code unit per element, anything but a convertible
// character standing as a space, so phrases never reach across it.
void convertContentWith(ChapterContent &content, const OpenccDictionary &dictionary);
