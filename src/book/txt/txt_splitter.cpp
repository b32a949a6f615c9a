/*
 * Turns a plain-text file into a book: byte ranges for its sections and a chapter list that points
 * into them. parseTxtBook detects the encoding, has splitTxtSections cut the file and gives the
 * result to buildTxtToc, which folds volume headings into the section after them. splitTxtSections
 * decodes block by block and feeds finished lines with their byte ranges to a Splitter. Lines must
 * arrive in file order, and finish comes once, last, since it closes the open section and moves
 * the list out.
 */
#include "book/txt/txt_splitter.h"

#include "app/core/app_error.h"
#include "app/core/ecma_regex.h"
#include "app/core/logger.h"
#include "app/core/text_codec.h"
#include "book/store/book_store.h"
#include "book/txt/txt_chapter_rule.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kReadBlock = 256 * 1024;
// A title line shorter than this many characters (after trimming) may cut.
constexpr qsizetype kMaxTitleLength = 30;
// A chapter title this close (in bytes) to the start of the last section does not cut.
constexpr qint64 kMinSectionBytes = 100;

// QChar::isSpace covers the ideographic space used for indents but not U+FEFF, which would
// otherwise stay in front of a title on the first line.
bool isTrimmed(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

// The last entry of m_sections is open: the next cut or finish fills in its end and count. m_count
// holds the characters of that section, or of the text before the first cut while the list is
// empty.
class Splitter {
public:
    Splitter(const QString &rule, int hardSplit)
        : m_chapter(resolveChapterPattern(rule)), m_volume(txtVolumeRule()), m_limit(hardSplit)
    {
    }

    // One line (breaks excluded) that lies in [start, end) of the file, breaks included.
    void line(QStringView text, qint64 start, qint64 end)
    {
        const QString trimmed = trimTxtLine(text);
        const bool shortEnough = trimmed.size() < kMaxTitleLength;
        const bool chapterTitle = shortEnough && m_chapter.search(trimmed);
        const bool volumeTitle = shortEnough && m_volume.search(trimmed);
        const bool title = chapterTitle || volumeTitle;
        // The limit is tested before this line is added. With a limit of 50000, a section at 49990
        // still takes a line of 40 characters and stands at 50030; the next line that is no title
        // then forces a cut.
        if (!title && m_count <= m_limit) {
            m_count += trimmed.size();
            return;
        }
        if (m_sections.isEmpty()) {
            // Text ahead of the first cut becomes a section without a title, so buildTxtToc keeps
            // its bytes but lists no chapter for it. Blank lines alone leave m_count at 0 and make
            // no such section.
            if (m_count > 0) {
                ContentSection leading;
                leading.startOffset = 0;
                leading.endOffset = start;
                m_sections.append(leading);
            }
            // With the last section starting at byte 1000, a title line ending at 1099 is skipped
            // and one ending at 1100 cuts. A volume is exempt, so a chapter heading directly below
            // it still opens its own section.
            m_count = 0;
        } else if (end - m_lastStart < kMinSectionBytes && !m_sections.last().isVolume) {
            return; // too close to the last cut: the line stays in that section, uncounted
        } else {
            m_sections.last().endOffset = start;
            m_sections.last().wordCount = m_count;
            m_count = 0;
        }
        ContentSection section;
        // A title is stored apart, so its line stays outside the byte range. A forced cut starts
        // at the line itself, or its text would be lost.
        if (title) {
            section.startOffset = end;
            section.title = trimmed;
        } else {
            section.startOffset = start;
            // Numbered by place in the section list, an untitled leading section included,
            // whatever numbers the real titles carry.
            section.title = QStringLiteral("第 %1 章").arg(m_sections.size() + 1);
        }
        section.isVolume = volumeTitle;
        m_lastStart = *section.startOffset;
        m_sections.append(section);
        m_count = trimmed.size();
    }

    // Text after the last break lies in the last section and counts, but is never a title.
    QList<ContentSection> finish(QStringView trailing, qint64 fileLength)
    {
        m_count += trimTxtLine(trailing).size();
        if (m_sections.isEmpty()) {
            // Nothing has cut: the whole file is one section, and its empty title keeps it out of
            // the chapter list.
            ContentSection only;
            only.startOffset = 0;
            only.endOffset = fileLength;
            only.title = QString();
            only.wordCount = m_count;
            m_sections.append(only);
        } else {
            m_sections.last().endOffset = fileLength;
            m_sections.last().wordCount = m_count;
        }
        return std::move(m_sections);
    }

private:
    EcmaRegex m_chapter;
    EcmaRegex m_volume;
    qint64 m_limit;
    QList<ContentSection> m_sections;
    qint64 m_count = 0;
    qint64 m_lastStart = 0;
};

} // namespace

QString trimTxtLine(QStringView line)
{
    qsizetype from = 0;
    qsizetype to = line.size();
    while (from < to && isTrimmed(line[from]))
        ++from;
    while (to > from && isTrimmed(line[to - 1]))
        --to;
    return line.sliced(from, to - from).toString();
}

QList<ContentSection> splitTxtSections(const QString &rule, const QString &path, int hardSplit,
                                       const std::optional<TxtCodec> &encoding)
{
    Splitter splitter(rule, hardSplit);
    const TxtCodec codec = encoding ? *encoding : detectFileEncoding(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString());
    textcodec::StreamDecoder decoder(codec.charset, codec.strict);

    // A line is complete at "\n", or at "\r" not followed by "\n"; it ends where the next
    // character starts, so the pending state waits for that character.
    QString text;
    QList<qint64> starts;
    // This state lives outside the read loop, so a line, or a "\r" and its "\n", may span two
    // blocks.
    QString line;
    qint64 lineStart = -1;
    bool pendingCr = false;   // "\r" seen, "\n" may follow
    bool lineEnded = false;   // break complete, waiting for the next character's offset
    while (true) {
        const QByteArray block = file.read(kReadBlock);
        // An empty read means the end or an error, so the error is checked before the decoder is
        // told to finish.
        const bool last = block.isEmpty();
        if (last && file.error() != QFileDevice::NoError)
            throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
        text.clear();
        starts.clear();
        decoder.decode(block, last, text, &starts);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            const qint64 at = starts[i];
            if (pendingCr) {
                pendingCr = false;
                if (c == QLatin1Char('\n')) {
                    lineEnded = true;
                    continue;
                }
                lineEnded = true;
            }
            if (lineEnded) {
                // For "AB\r\nC" in a one-byte encoding, the "C" at byte 4 hands over "AB" as [0,
                // 4), break bytes included.
                splitter.line(line, lineStart, at);
                line.clear();
                lineStart = -1;
                lineEnded = false;
            }
            if (lineStart < 0)
                lineStart = at;
            if (c == QLatin1Char('\n'))
                lineEnded = true;
            else if (c == QLatin1Char('\r'))
                pendingCr = true;
            else
                line.append(c);
        }
        if (last)
            break;
    }
    const qint64 fileLength = decoder.bytesIn();
    // No further character comes to give the offset, so the file length ends the line. Clearing it
    // keeps finish from counting it a second time.
    if (pendingCr || lineEnded) {
        splitter.line(line, lineStart, fileLength);
        line.clear();
    }
    return splitter.finish(line, fileLength);
}

std::pair<QList<ContentSection>, QList<Chapter>> buildTxtToc(QList<ContentSection> &sections, const QString &bookId)
{
    auto makeChapter = [&](const QString &title, int index, int sectionIndex, std::optional<int> parent) {
        Chapter chapter;
        chapter.bookId = bookId;
        chapter.title = title;
        chapter.index = index;
        chapter.sectionIndex = sectionIndex;
        chapter.parentIndex = parent;
        return chapter;
    };
    QList<Chapter> chapters;
    const bool anyVolume = std::any_of(sections.begin(), sections.end(), [](const ContentSection &s) { return s.isVolume; });
    if (!anyVolume) {
        for (int i = 0; i < sections.size(); ++i) {
            const QString title = sections[i].title.value_or(QString());
            // The two indexes can differ: after an untitled first section, the first chapter has
            // index 0 and sectionIndex 1.
            if (!trimTxtLine(title).isEmpty())
                chapters.append(makeChapter(title, int(chapters.size()), i, std::nullopt));
        }
        return {sections, chapters};
    }

    QList<ContentSection> out;
    std::optional<qsizetype> lastVolume;
    std::optional<int> parent;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        ContentSection &section = sections[i];
        const QString title = section.title.value_or(QString());
        if (lastVolume) {
            const QString volumeTitle = sections[*lastVolume].title.value_or(QString());
            if (section.isVolume && title == volumeTitle)
                continue; // a repeated volume heading
            // A heading that holds the volume's title plus more text, such as "第一卷 第二章" after
            // "第一卷", is an ordinary chapter of that volume.
            if (section.title && title.contains(volumeTitle))
                section.isVolume = false;
        }
        if (section.isVolume && i + 1 < sections.size()) {
            const ContentSection &next = sections[i + 1];
            ContentSection merged;
            // A volume at bytes 200 to 230 and a chapter at 260 to 900 give 200 to 900, which
            // takes in the chapter's title line at 230.
            merged.startOffset = section.startOffset;
            merged.endOffset = next.endOffset;
            merged.title = section.title;
            // Both parts' characters: the volume's own count is only its title line.
            merged.wordCount = section.wordCount.value_or(0) + next.wordCount.value_or(0);
            out.append(merged);
            const int mergedIndex = int(out.size() - 1);
            // Must be read before the append: it is the index the volume's own entry is about to
            // get, and later chapters carry it until the next volume.
            parent = int(chapters.size());
            chapters.append(makeChapter(title, int(chapters.size()), mergedIndex, std::nullopt));
            chapters.append(makeChapter(next.title.value_or(QString()), int(chapters.size()), mergedIndex, parent));
            lastVolume = i;
            ++i; // the next section is consumed
            continue;
        }
        out.append(section);
        if (!trimTxtLine(title).isEmpty())
            chapters.append(makeChapter(title, int(chapters.size()), int(out.size() - 1), parent));
    }
    return {out, chapters};
}

BookInfo parseTxtBook(const QString &path, int hardSplit, const std::optional<QString> &rule)
{
    Logger &log = Logger::get(QStringLiteral("TxtBookParser"));
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString title = dot >= 0 ? name.left(dot) : name;
    log.debug(QStringLiteral("parse txt book title: ") + title + QStringLiteral(", filePath: ") + path);
    // Detected once and handed on, so the charset stored in the book is the one the byte offsets
    // were made with.
    const TxtCodec encoding = detectFileEncoding(path);
    log.debug(QStringLiteral("parse local book use encoding ") + encoding.name);
    const QString id = md5HexOfFile(path);
    // Only an absent rule takes the default; an empty text is passed on as it is.
    QList<ContentSection> split = splitTxtSections(rule.value_or(defaultTxtChapterRule()), path, hardSplit, encoding);
    auto [sections, chapters] = buildTxtToc(split, id);

    BookInfo info;
    info.id = id;
    info.title = title;
    info.url = path;
    info.type = QStringLiteral("txt");
    info.charset = encoding.name;
    info.isLocal = true;
    info.toc = chapters;
    info.sections = sections;
    // Adds up the sections after merging, the same list the book keeps.
    qint64 words = 0;
    for (const ContentSection &s : sections)
        words += s.wordCount.value_or(0);
    info.wordCount = words;
    return info;
}
