#pragma once

#include "layout/cache/chapter_cache.pb.h"
#include "layout/content/chapter_content.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Conversion between a chapter content and the chapter cache message. Consecutive text elements
// of a paragraph that share every cached attribute are stored as one run; each distinct run
// style is stored once, under a key made from its hash.

folimo::CompressContents chapterContentToMessage(const ChapterContent &content);
namespace detail {
// The same with the style hash given, so that key clashes can be produced in tests.
folimo::CompressContents chapterContentToMessage(const ChapterContent &content,
                                                 quint64 (*styleHash)(const CssStyle &));
} // namespace detail
// Throws AppError for values outside their ranges (weight, alignment, colour text).
ChapterContent messageToChapterContent(const folimo::CompressContents &message, int sectionIndex);

// The serialised message of a content, stamped with the key of the section it was generated
// from (none when empty); throws AppError when a value does not fit the format.
QByteArray toCacheBytes(const ChapterContent &content, const QString &sectionKey = {});
// The two halves of toCacheBytes: the message reads the content, its bytes need only the message.
folimo::CompressContents toCacheMessage(const ChapterContent &content, const QString &sectionKey = {});
QByteArray cacheMessageBytes(const folimo::CompressContents &message);
// Parses a cache file; throws AppError when the bytes are not a valid message or a value is
// out of range. `sectionKey`, when given, receives the file's section key (empty when it has
// none).
ChapterContent decodeChapterCache(const QByteArray &bytes, int sectionIndex, QString *sectionKey = nullptr);

// A cache file read a paragraph at a time: the top level is read when the reader is made, a
// paragraph only when asked for, so the start of a long section decodes without the rest.
class ChapterCacheReader {
public:
    // Throws AppError when the bytes are not a valid message.
    explicit ChapterCacheReader(QByteArray bytes);
    ~ChapterCacheReader();
    ChapterCacheReader(ChapterCacheReader &&) noexcept;

    // -1 when the file has none.
    int version() const { return m_version; }
    // The key of the section the file was generated from; empty when it has none.
    const QString &sectionKey() const { return m_sectionKey; }
    const ImageElementPtr &background() const { return m_background; }
    int paragraphCount() const;
    // Appends the elements of paragraph `index` to `out`, numbered as in the whole content when
    // `globalOffset` + out.size() elements come before them. Throws AppError for a damaged
    // paragraph or values out of range.
    void appendParagraph(int index, int sectionIndex, ElementList &out, int globalOffset = 0);
    // Every paragraph.
    ChapterContent content(int sectionIndex);

private:
    struct State;
    std::unique_ptr<State> m_state;
    int m_version = -1;
    QString m_sectionKey;
    ImageElementPtr m_background;
};

// A section's text without its elements: the texts of its text elements one after another and
// where each paragraph's text ends in it, in UTF-16 code units (one end per paragraph of the
// content, paragraphs of images only included).
struct SectionText {
    QString text;
    std::vector<qsizetype> paragraphEnds;

    QStringView paragraph(std::size_t index) const
    {
        const qsizetype from = index == 0 ? 0 : paragraphEnds[index - 1];
        return QStringView(text).sliced(from, paragraphEnds[index] - from);
    }
};

// What a cache file holds of its section besides the elements.
struct CachedSectionText {
    int version = -1;  // -1 when the file names none
    QString sectionKey; // empty when the file has none
    SectionText text;
};
// Reads only the version, the section key and the section's text, skipping the styles and
// paragraphs; none when the file holds no text (written before it did) or text that does not
// fit its paragraph ends. Throws AppError when the bytes are not a valid message.
std::optional<CachedSectionText> decodeCachedSectionText(const QByteArray &bytes);

folimo::CssStyle cssStyleToMessage(const CssStyle &style);
// Null for no message.
CssStylePtr cssStyleFromMessage(const folimo::CssStyle *message);

// "em" and "percent" name their units; every other text means none (pixels).
std::optional<Unit> unitFromName(const std::string &name);
