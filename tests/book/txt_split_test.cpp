/*
 * Checks how a TXT file is cut into sections and how the table of contents is built from them.
 * splitTxtSections scans the file with a chapter pattern and returns byte ranges with optional
 * titles and counts; buildTxtToc then folds volumes into their first chapters and lists the titled
 * sections, and parseTxtBook delivers the finished book. Offsets are raw positions in the file,
 * while counts are characters of trimmed lines, so the expected values use two different measures.
 * The last test drops hand-made texts and rebuilds random files from their sections in several
 * encodings.
 */
#include "app/core/ecma_regex.h"
#include "app/core/text_codec.h"
#include "book/txt/txt_chapter_rule.h"
#include "book/txt/txt_splitter.h"
#include "txt_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

using txtfixtures::writeTemp;

namespace {

const QString kId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// Writes the bytes to a temporary file, because the splitter works on a path. The default limit is
// far above the text lengths used with it here, so cuts come from titles unless a test passes a
// smaller limit.
QList<ContentSection> split(const QByteArray &bytes, int limit = 50000, const QString &rule = defaultTxtChapterRule())
{
    return splitTxtSections(rule, writeTemp(QStringLiteral("s.txt"), bytes), limit);
}

qint64 u8(const char *text) { return qint64(QByteArray(text).size()); }

// Body text long enough that the next title is 100 bytes or more past the last cut.
const QByteArray kBody = QStringLiteral("　　正文正文正文正文正文正文正文正文正文正文正文正文正文正文。\n").toUtf8();
// Its characters once trimmed.
constexpr int kBodyChars = 29;

} // namespace

TEST(TxtSplit, FileWithoutTitlesIsOneSection)
{
    const QByteArray bytes = "abc\n  de  \nf";
    const auto sections = split(bytes);
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections[0].startOffset, 0);
    EXPECT_EQ(sections[0].endOffset, bytes.size());
    // Comparing with QString() needs a title that is present but empty, unlike the leading section
    // of the next test, which has none at all. Either way the section gets no entry in the table
    // of contents.
    EXPECT_EQ(sections[0].title, QString());
    // Lines are trimmed and breaks left out: 3 for "abc", 2 for "de" and 1 for "f".
    EXPECT_EQ(sections[0].wordCount, 6);
    QList<ContentSection> copy = sections;
    EXPECT_TRUE(buildTxtToc(copy, kId).second.isEmpty());
}

TEST(TxtSplit, TitleLinesCutAndLieInNoSection)
{
    const QByteArray lead = "preface\n";
    const QByteArray t1 = QStringLiteral("第一章 我还活着\r\n").toUtf8();
    const QByteArray alone = QStringLiteral("第一章\n").toUtf8();
    const QByteArray t2 = QStringLiteral("第二章 再来\n").toUtf8();
    const QByteArray bytes = lead + t1 + alone + kBody + t2 + kBody;
    const auto sections = split(bytes);
    ASSERT_EQ(sections.size(), 3);
    // Untitled leading section: no title, no count.
    EXPECT_EQ(sections[0].startOffset, 0);
    EXPECT_EQ(sections[0].endOffset, lead.size());
    EXPECT_FALSE(sections[0].title.has_value());
    EXPECT_FALSE(sections[0].wordCount.has_value());
    // "第一章" alone is no title and is counted in the first chapter.
    EXPECT_EQ(sections[1].title, QStringLiteral("第一章 我还活着"));
    // A section starts behind its title's line break, so the title's bytes belong to no section.
    EXPECT_EQ(sections[1].startOffset, lead.size() + t1.size());
    EXPECT_EQ(sections[1].endOffset, lead.size() + t1.size() + alone.size() + kBody.size());
    // The title still counts although its bytes lie outside the range: 8 characters with the
    // space, 3 for the bare "第一章" and 29 for the body make 40.
    EXPECT_EQ(sections[1].wordCount, 8 + 3 + kBodyChars);
    EXPECT_EQ(sections[2].startOffset, bytes.size() - kBody.size());
    EXPECT_EQ(sections[2].endOffset, bytes.size());

    QList<ContentSection> input = sections;
    const auto [out, toc] = buildTxtToc(input, kId);
    // Without volumes there is nothing to merge, so the sections come back unchanged.
    EXPECT_EQ(out, sections);
    ASSERT_EQ(toc.size(), 2);
    // The untitled leading section has no entry, so the first entry points at section 1. An
    // entry's own index counts entries from 0 and therefore drifts apart from its section index.
    EXPECT_EQ(toc[0].sectionIndex, 1);
    EXPECT_EQ(toc[1].index, 1);
    EXPECT_EQ(toc[1].bookId, kId);
    EXPECT_FALSE(toc[1].parentIndex.has_value());
}

TEST(TxtSplit, TitleLengthAndDistanceLimits)
{
    // Four characters plus 25 make 29, the longest title accepted here. The two spaces put before
    // it below are not counted, while one more real character turns the line into body text.
    const QString title29 = QStringLiteral("第一章 ") + QString(25, QChar(0x4E00));
    const QString title30 = title29 + QChar(0x4E00);
    ASSERT_EQ(title29.size(), 29);
    EXPECT_EQ(split(kBody + ("  " + title29 + "\n").toUtf8() + kBody).size(), 2);
    EXPECT_EQ(split(kBody + (title30 + "\n").toUtf8() + kBody).size(), 1);

    // A chapter title less than 100 bytes after the last cut stays in that section, uncounted.
    const QByteArray t1 = QStringLiteral("第一章 甲\n").toUtf8();
    const QByteArray t2 = QStringLiteral("第二章 乙\n").toUtf8();
    // The second title starts just 6 bytes after the first one's line ends, far below the 100-byte
    // distance, so it opens no section.
    const auto close = split(t1 + "short\n" + t2 + kBody);
    ASSERT_EQ(close.size(), 1);
    EXPECT_EQ(close[0].title, QStringLiteral("第一章 甲"));
    // The sum is 5 for the first title, 5 for "short" and 29 for the body.
    EXPECT_EQ(close[0].wordCount, 5 + 5 + kBodyChars); // "第二章 乙" is not counted
}

TEST(TxtSplit, LineBreaksAndMarks)
{
    const QByteArray t = QStringLiteral("第一章 我还活着").toUtf8();
    for (const char *brk : {"\n", "\r\n", "\r"}) {
        // The same title twice is still two sections; repeated chapters are not merged here.
        const QByteArray bytes = t + brk + kBody + t + brk + "x" + brk;
        const auto sections = split(bytes);
        ASSERT_EQ(sections.size(), 2) << brk;
        // The break belongs to the title line, so with "\r\n" the section starts one byte later
        // than with the other two.
        EXPECT_EQ(sections[0].startOffset, t.size() + u8(brk)) << brk;
        EXPECT_EQ(sections[1].startOffset, 2 * (t.size() + u8(brk)) + kBody.size()) << brk;
        EXPECT_EQ(sections[1].endOffset, bytes.size()) << brk;
    }
    // UTF-8 mark: offsets start after it and the title does not carry it.
    const QByteArray withMark = "\xEF\xBB\xBF" + t + "\n" + kBody;
    const auto marked = split(withMark);
    ASSERT_EQ(marked.size(), 1);
    EXPECT_EQ(marked[0].title, QStringLiteral("第一章 我还活着"));
    // Offsets count from the start of the file, mark included: 3 bytes of mark, 22 of title and 1
    // of break give 26.
    EXPECT_EQ(marked[0].startOffset, 3 + t.size() + 1);

    // A last line without a break is never a title; a title ended by a break on the last line
    // opens an empty section.
    const auto trailing = split(t + "\n" + kBody + t);
    ASSERT_EQ(trailing.size(), 1);
    // The unbroken last line stays inside the section, which therefore runs to the end of the
    // file.
    EXPECT_EQ(trailing[0].endOffset, 2 * t.size() + 1 + kBody.size());
    const QByteArray endTitle = t + "\n" + kBody + QStringLiteral("第二章 终").toUtf8() + "\n";
    const auto last = split(endTitle);
    ASSERT_EQ(last.size(), 2);
    // Start and end both equal the file size. The section is empty but keeps its title, so it
    // still gets an entry in the table of contents.
    EXPECT_EQ(last[1].startOffset, endTitle.size());
    EXPECT_EQ(last[1].endOffset, endTitle.size());
    QList<ContentSection> copy = last;
    EXPECT_EQ(buildTxtToc(copy, kId).second.size(), 2);
}

TEST(TxtSplit, OffsetsAreRawBytesInWideEncodings)
{
    // A body line is 32 UTF-16 units, which is 64 bytes here against 94 in UTF-8. Two of them are
    // needed to carry the second title past the 100-byte distance.
    const QString text = QStringLiteral("前言\n第一章 开始\n") + QString::fromUtf8(kBody + kBody)
                         + QStringLiteral("第二章 继续\r\n")
                         + QString::fromUtf8(kBody);
    const QByteArray utf16 = "\xFF\xFE" + textcodec::encode(text, "UTF-16LE");
    const auto sections = split(utf16);
    ASSERT_EQ(sections.size(), 3);
    // Every offset is 2 + 2 × the UTF-16 units before it.
    EXPECT_EQ(sections[0].endOffset, 2 + 2 * 3);
    EXPECT_EQ(sections[1].startOffset, 2 + 2 * (3 + 7));
    // The added 8 units are the second title line itself: 6 characters and the two of its break.
    EXPECT_EQ(sections[2].startOffset, 2 + 2 * qint64(text.indexOf(QStringLiteral("第二章")) + 8));
    EXPECT_EQ(sections[2].endOffset, utf16.size());
}

TEST(TxtSplit, VolumesBecomeParents)
{
    const QByteArray volume = QStringLiteral("第一卷 风起\n").toUtf8();
    const QByteArray c1 = QStringLiteral("第一章 我还活着\n").toUtf8();
    const QByteArray c2 = QStringLiteral("第二章 继续\n").toUtf8();
    const QByteArray c3 = QStringLiteral("第三章 又一卷\n").toUtf8();
    const QByteArray bytes = volume + c1 + kBody + c2 + kBody + volume + c3 + kBody;
    QList<ContentSection> sections = split(bytes);
    // Volume, two chapters, volume, chapter. A chapter title directly after a volume line does
    // cut, so the 100-byte distance does not hold it back there.
    ASSERT_EQ(sections.size(), 5);
    EXPECT_TRUE(sections[0].isVolume);
    const auto [out, toc] = buildTxtToc(sections, kId);
    // The volume merges with its first chapter; the repeated volume is dropped.
    ASSERT_EQ(out.size(), 3);
    // The merged section starts behind the volume line, so the first chapter's title line is now
    // part of its bytes.
    EXPECT_EQ(out[0].startOffset, volume.size());
    EXPECT_EQ(out[0].endOffset, volume.size() + c1.size() + kBody.size());
    EXPECT_EQ(out[0].title, QStringLiteral("第一卷 风起"));
    // The merged section counts the volume line and the whole chapter it absorbed.
    EXPECT_EQ(out[0].wordCount, 6 + 8 + kBodyChars);
    ASSERT_EQ(toc.size(), 4);
    EXPECT_EQ(toc[0].title, QStringLiteral("第一卷 风起"));
    EXPECT_FALSE(toc[0].parentIndex.has_value());
    EXPECT_EQ(toc[1].title, QStringLiteral("第一章 我还活着"));
    // Volume and first chapter are separate entries that point at the same merged section.
    EXPECT_EQ(toc[1].sectionIndex, 0);
    EXPECT_EQ(toc[1].parentIndex, 0);
    EXPECT_EQ(toc[2].parentIndex, 0);
    EXPECT_EQ(toc[3].title, QStringLiteral("第三章 又一卷"));
    // The second volume line has the same title as the first and gets no entry of its own, so the
    // chapter after it hangs under the first volume. A parent index is a position in the table of
    // contents.
    EXPECT_EQ(toc[3].parentIndex, 0);
    // Section indexes refer to the merged list: this chapter was number 4 after splitting and is
    // number 2 now.
    EXPECT_EQ(toc[3].sectionIndex, 2);
}

TEST(TxtSplit, ForcedCuts)
{
    QByteArray bytes;
    for (int i = 0; i < 100; ++i)
        bytes += kBody;
    // No line is a title, so only the limit of 1000 characters can cut. After 34 lines the count
    // is 986, after 35 it is 1015, and a line is not broken up to meet the limit.
    const auto sections = split(bytes, 1000);
    ASSERT_GT(sections.size(), 2);
    EXPECT_FALSE(sections[0].title.has_value());
    // 35 lines of 29 characters pass 1000: the 36th line opens the next section.
    EXPECT_EQ(sections[1].startOffset, 35 * kBody.size());
    EXPECT_EQ(sections[1].title, QStringLiteral("第 2 章"));
    EXPECT_EQ(sections[2].title, QStringLiteral("第 3 章"));
    // The made-up title is not in the file and is not counted, unlike a title line that was found
    // there.
    EXPECT_EQ(sections[1].wordCount, 35 * kBodyChars);
}

TEST(TxtSplit, StructuredRulesAndBadPatterns)
{
    TxtTitleRule rule{QStringLiteral("第"), NumberType::mixed, QStringLiteral("章")};
    // The space inside the character class lets numbers such as "第 12 章" match, and the trailing
    // ".*" takes in the rest of the title line.
    EXPECT_EQ(buildChapterRegex(rule),
              QStringLiteral("第.*?[\\d一二三四五六七八九十百千万两零壹贰叁肆伍陆柒捌玖拾佰仟 ]+?章.*"));
    EXPECT_EQ(buildChapterRegex({QStringLiteral("第"), NumberType::arabic, QStringLiteral("章")}),
              QStringLiteral("第.*?[\\d ]+?章.*"));
    const QString json = txtTitleRuleToJson(rule);
    EXPECT_EQ(json, QStringLiteral(R"({"prefix":"第","numberType":"mixed","suffix":"章"})"));
    EXPECT_EQ(parseTxtTitleRule(json), rule);
    EXPECT_EQ(txtTitleRuleToJson({std::nullopt, NumberType::arabic, std::nullopt}),
              QStringLiteral(R"({"prefix":null,"numberType":"arabic","suffix":null})"));
    // An unknown number type and a prefix that is not text are both refused; only null stands for
    // an unset prefix.
    EXPECT_THROW(parseTxtTitleRule(QStringLiteral(R"({"numberType":"roman"})")), AppError);
    EXPECT_THROW(parseTxtTitleRule(QStringLiteral(R"({"prefix":1,"numberType":"arabic"})")), AppError);

    const QByteArray bytes = QStringLiteral("第12章 甲\n").toUtf8() + kBody + QStringLiteral("第三章乙\n").toUtf8() + kBody;
    // The rule argument may be structured JSON or a plain pattern. The JSON form has to give the
    // same sections as the pattern built from it.
    EXPECT_EQ(split(bytes, 50000, json), split(bytes, 50000, buildChapterRegex(rule)));
    EXPECT_EQ(split(bytes, 50000, json).size(), 2);
    // Braces that hold no structured rule are a pattern.
    EXPECT_EQ(resolveChapterPattern(QStringLiteral("{x}")), QStringLiteral("{x}"));
    EXPECT_THROW(split(bytes, 50000, QStringLiteral("(unclosed")), EcmaRegexError);
}

TEST(TxtSplit, ParseTxtBookFillsTheBook)
{
    const QString path = writeTemp(QStringLiteral("山河.txt"), txtfixtures::chineseNovel(20000).toUtf8());
    const BookInfo info = parseTxtBook(path, 50000);
    // The title is the file name without its extension.
    EXPECT_EQ(info.title, QStringLiteral("山河"));
    EXPECT_EQ(info.type, QStringLiteral("txt"));
    EXPECT_EQ(info.charset, QStringLiteral("utf-8"));
    ASSERT_TRUE(info.id.has_value());
    EXPECT_EQ(info.id->size(), 32);
    EXPECT_GT(info.toc.size(), 3);
    qint64 words = 0;
    // Sections without a count add nothing, so the book's total is the sum of the counts that
    // exist.
    for (const ContentSection &s : info.sections)
        words += s.wordCount.value_or(0);
    EXPECT_EQ(info.wordCount, words);
    EXPECT_TRUE(info.toc[0].title.startsWith(QStringLiteral("第一卷")));
    EXPECT_EQ(info.toc[1].parentIndex, 0);
}

TEST(TxtSplit, StrictUtf8FailureRaises)
{
    QByteArray bytes = QStringLiteral("第一章 甲\n").toUtf8();
    for (int i = 0; i < 30; ++i)
        bytes += kBody;
    // The byte 0xFF cannot occur in UTF-8. It comes after more than 2800 bytes of valid text, and
    // the split must raise an error there instead of replacing it.
    bytes += "\xFF\xFE bad\n";
    EXPECT_THROW(split(bytes), AppError);
}

namespace {

struct TilingCodec {
    const char *label;
    QByteArray mark;     // written before the text
    QByteArray concrete; // what the text is encoded and the pieces decoded with
    TxtCodec codec;
};

// One random line of a made-up novel (break excluded).
QString randomLine(std::mt19937 &rng, int &chapter)
{
    static const QString han = QStringLiteral("天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏，。！？“”");
    switch (rng() % 10) {
    case 0:
        return QStringLiteral("第%1章 标题").arg(++chapter);
    case 1:
        return QStringLiteral("第%1卷 卷名").arg(++chapter);
    case 2:
        return QString();
    case 3:
        return QStringLiteral("　　 \t");
    case 4:
        return QStringLiteral("plain ascii line %1").arg(rng() % 1000);
    default: {
        QString line = QStringLiteral("　　");
        const int n = 1 + int(rng() % 120);
        for (int i = 0; i < n; ++i)
            line += han[rng() % han.size()];
        return line;
    }
    }
}

// Decodes strictly and returns a marker text on failure. A cut inside a character then shows up as
// a mismatch in the comparisons instead of stopping the test.
QString decodePiece(const QByteArray &bytes, const QByteArray &charset)
{
    const auto text = textcodec::decodeStrict(bytes, charset);
    return text.value_or(QStringLiteral("<not on a character boundary>"));
}

} // namespace

// Over many random files: the sections and the title lines between them cover the file exactly
// once, every cut falls on a character boundary, and each gap is the title line of the section
// after it. Some files are larger than the reader's block, so cuts also straddle blocks.
TEST(TxtSplit, SectionsAndTitleLinesTileTheFile)
{
    // The three UTF-16 rows use the same codec, so the byte order has to come from the mark, with
    // big-endian expected where there is none.
    const TilingCodec codecs[] = {
        {"utf-8", "", "UTF-8", txtcodecs::utf8()},
        {"utf-8 mark", "\xEF\xBB\xBF", "UTF-8", txtcodecs::utf8()},
        {"gbk", "", "GBK", txtcodecs::gbk()},
        {"utf-16le mark", "\xFF\xFE", "UTF-16LE", txtcodecs::utf16()},
        {"utf-16be mark", "\xFE\xFF", "UTF-16BE", txtcodecs::utf16()},
        {"utf-16 without mark", "", "UTF-16BE", txtcodecs::utf16()},
        {"utf-32be mark", QByteArray("\0\0\xFE\xFF", 4), "UTF-32BE", txtcodecs::utf32()},
    };
    const char *breaks[] = {"\n", "\r\n", "\r"};
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round can be repeated.
    std::mt19937 rng(20261227);
    for (int round = 0; round < 60; ++round) {
        const TilingCodec &c = codecs[round % std::size(codecs)];
        // Rounds 9, 19 and so on up to 59 get 6000 lines. With seven codecs in turn, these six
        // rounds fall on the codecs at index 2, 5, 1, 4, 0 and 3.
        const int lines = round % 10 == 9 ? 6000 : 1 + int(rng() % 300);
        const int limit = std::array{50000, 300, 2000}[rng() % 3];
        QString text;
        int chapter = 0;
        for (int i = 0; i < lines; ++i) {
            text += randomLine(rng, chapter);
            // The last line gets a break in about half of the files, since a title there counts
            // only when a break ends it.
            if (i + 1 < lines || rng() % 2)
                text += QLatin1String(breaks[rng() % 3]);
        }
        const QByteArray bytes = c.mark + textcodec::encode(text, c.concrete);
        const QString context = QStringLiteral("%1, round %2").arg(QLatin1String(c.label)).arg(round);
        const auto sections = splitTxtSections(defaultTxtChapterRule(), writeTemp(QStringLiteral("t.txt"), bytes), limit, c.codec);
        ASSERT_FALSE(sections.isEmpty()) << qPrintable(context);

        QString rebuilt;
        qint64 at = 0;
        for (qsizetype i = 0; i < sections.size(); ++i) {
            // An unset offset becomes -1 and fails the range checks below, because the covered
            // position starts at 0.
            const qint64 start = sections[i].startOffset.value_or(-1);
            const qint64 end = sections[i].endOffset.value_or(-1);
            ASSERT_GE(start, at) << qPrintable(context) << " section " << i;
            ASSERT_LE(start, end) << qPrintable(context) << " section " << i;
            // No gap means that no title line precedes the section: it is the leading one or was
            // opened by a forced cut.
            if (start > at) {
                // The gap is one title line, break included, and that line is the section's title.
                const QString gap = decodePiece(bytes.mid(at, start - at), c.concrete);
                EXPECT_EQ(trimTxtLine(gap), sections[i].title.value_or(QString())) << qPrintable(context) << " section " << i;
                EXPECT_TRUE(gap.endsWith(QLatin1Char('\n')) || gap.endsWith(QLatin1Char('\r'))) << qPrintable(context);
                rebuilt += gap;
            }
            rebuilt += decodePiece(bytes.mid(start, end - start), c.concrete);
            at = end;
        }
        // Without this check, text lost after the last section would be noticed only through the
        // rebuilt string.
        EXPECT_EQ(at, bytes.size()) << qPrintable(context);
        EXPECT_EQ(rebuilt, decodePiece(bytes, c.concrete)) << qPrintable(context);
    }
}
