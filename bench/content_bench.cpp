// folimo-bench content: loads every section of a book into chapter content, first with an
// empty chapter cache and then from the cache, and times the cache encoding of a ~512 KiB
// section.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "book/store/book_store.h"
#include "layout/cache/chapter_cache_codec.h"
#include "layout/source/chapter_content_cache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

// A generated TXT book: mixed Chinese and English paragraphs, sections of about 30 KB and one
// of about 600 KB.
QString writeSyntheticBook()
{
    // A fixed id, so another run on the same root overwrites this book instead of adding one.
    const QString id = QStringLiteral("00000000000000000000000000be0c01");
    const QStringList lines = {
        QString::fromUtf8("他走进了房间，看见桌上放着一封信，信封上写着他的名字。"),
        QStringLiteral("The morning was quiet, and the river ran slowly past the old mill."),
        QString::fromUtf8("“你终于来了，”她说，“我们等了你很久。”"),
        QString::fromUtf8("天色渐渐暗了下来，远处传来几声犬吠，村子里亮起了灯。"),
        QStringLiteral("She didn't answer; instead she looked out of the window for a long time."),
    };
    // Built as UTF-8 bytes rather than a QString because the section offsets are byte positions in
    // the stored file.
    QByteArray text;
    QList<ContentSection> sections;
    // Appends one section and records its range. The range starts at the title line and ends just
    // past the last newline, which is also where the next section starts. Whole lines are added,
    // so a section passes targetBytes by less than one line.
    auto addSection = [&](int index, qint64 targetBytes) {
        ContentSection s;
        const QByteArray title = QStringLiteral("第%1章").arg(index + 1).toUtf8();
        s.startOffset = text.size();
        s.title = QString::fromUtf8(title);
        text += title + '\n';
        int n = 0;
        while (text.size() - *s.startOffset < targetBytes)
            text += lines[(index + n++) % lines.size()].toUtf8() + '\n';
        s.endOffset = text.size();
        sections << s;
    };
    // 39 sections of 30 KiB and one of 600 KiB, about 1.8 MB in all. The big one stands in the
    // middle and shows up as the largest section in the output.
    for (int i = 0; i < 40; ++i)
        addSection(i, i == 20 ? 600 * 1024 : 30 * 1024);
    const BookFolder folder(id);
    folder.create();
    QFile file(folder.filePath(id));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        throw AppError(QStringLiteral("cannot write the benchmark book"));
    file.close();
    saveSectionsFile(SectionsFile{ folder }, sections);
    return id;
}

// The book's stored type: "txt" when its sections are byte ranges, "mobi" when they name files
// of the book folder, else "epub".
QString guessType(const QString &id, const QList<ContentSection> &sections)
{
    // Looks at the first section only and takes it as typical of the book. azw3 is never the
    // answer, so such a book needs --type.
    if (sections.isEmpty() || sections.first().startOffset)
        return QStringLiteral("txt");
    const QString uri = sections.first().uri.value_or(QString());
    return QFileInfo::exists(BookFolder(id).filePath(uri)) ? QStringLiteral("mobi") : QStringLiteral("epub");
}

// Totals of one pass over the book. largest stays -1 when no section has content, since only a
// size above 0 replaces it.
struct Pass {
    qint64 graphemes = 0;
    double totalMs = 0;
    int largest = -1;
    qint64 largestSize = 0;
    double largestMs = 0;
};

// Loads the sections strictly one after another, so totalMs is the sum of single waits and not the
// time of a parallel load. Among sections of equal size the first is kept as the largest.
Pass loadAll(const ChapterContentCache &cache, int sectionCount)
{
    Pass pass;
    for (int i = 0; i < sectionCount; ++i) {
        QElapsedTimer t;
        t.start();
        // The wait is inside the timed span: the number is what a caller would wait for the
        // section, including any hand-over to a worker.
        const ChapterContent content = waitFor(cache.loadChapterContent(i));
        const double ms = double(t.nsecsElapsed()) / 1e6;
        pass.totalMs += ms;
        pass.graphemes += qint64(content.size());
        if (qint64(content.size()) > pass.largestSize) {
            pass.largestSize = qint64(content.size());
            pass.largest = i;
            // The time of the section with the most graphemes, which need not be the slowest one.
            pass.largestMs = ms;
        }
    }
    return pass;
}

void printPass(const char *name, const Pass &pass)
{
    const QString prefix = QLatin1String(name);
    benchPrint(prefix + QStringLiteral("_ms"), QString::number(pass.totalMs, 'f', 1));
    // 600,000 graphemes in 1,500 ms print as 400,000 per second; a total of zero prints 0 rather
    // than dividing by it.
    benchPrint(prefix + QStringLiteral("_graphemes_per_s"),
               QString::number(pass.totalMs > 0 ? qint64(double(pass.graphemes) * 1000 / pass.totalMs) : 0));
    benchPrint(prefix + QStringLiteral("_largest_section_ms"), QString::number(pass.largestMs, 'f', 1));
}

// A content whose cache bytes are about 512 KiB: paragraphs of mixed text, every third one in a
// style of its own and every fifth with a link run.
ChapterContent sectionOfAbout512KiB()
{
    const QString paragraph = QString::fromUtf8("他走进了房间，看见桌上放着一封信。The river ran slowly past the mill. ");
    // Both styles are made once and shared by pointer among all the elements that use them.
    const CssStylePtr bold = std::make_shared<const CssStyle>(CssStyle{ .fontWeight = FontWeight::w700 });
    const CssStylePtr quote =
        std::make_shared<const CssStyle>(CssStyle{ .marginLeft = UnitNumber(2, Unit::em), .italic = true });
    QString text;
    for (int i = 0; i < 4400; ++i)
        text += paragraph + QLatin1Char('\n');
    ChapterContent content = textToChapterContent(text);
    int p = 0;
    for (const ElementPtr &e : content.elements()) {
        // Every third paragraph is styled, with the two styles taking turns: 0 gets quote, 3 bold,
        // 6 quote, 9 bold.
        if (p % 3 == 0)
            e->style = p % 2 ? bold : quote;
        // Links the elements with an index below 4 in paragraphs 0, 5, 10 and so on, each
        // paragraph to a target of its own.
        if (p % 5 == 0 && e->indexInParagraph < 4)
            e->setLinkTo(QStringLiteral("notes.html#n%1").arg(p));
        // Counted up after the element is handled, so the last element of a paragraph still gets
        // that paragraph's style and link.
        if (e->isParagraphEnd)
            ++p;
    }
    markWords(content);
    return content;
}

int runContentBench(const QStringList &args)
{
    benchUseRoot(args);
    background::initWorkerPool();
    QString id = benchOption(args, QStringLiteral("--book"));
    if (id.isEmpty())
        id = writeSyntheticBook();
    // A generated book is read back from its sections file too, so both kinds of book take the
    // same path from here.
    const QList<ContentSection> sections = readSectionsFile(SectionsFile{ BookFolder(id) });
    if (sections.isEmpty())
        throw AppError(QStringLiteral("the book has no sections: ") + id);
    const QString type = benchOption(args, QStringLiteral("--type"), guessType(id, sections));
    benchPrint(QStringLiteral("book"), id);
    benchPrint(QStringLiteral("type"), type);
    benchPrint(QStringLiteral("sections"), QString::number(sections.size()));

    // A root given with --root may hold cached chapters from an earlier run; with them the first
    // pass would not be cold.
    deleteStorageFolder(BookCacheFolder(id));
    const ChapterContentCache cache = newChapterContentCache(id, type, sections);
    const Pass cold = loadAll(cache, int(sections.size()));
    // The warm pass must find every chapter in the cache, so the writes begun by the cold pass
    // have to be complete first.
    finishChapterCacheWrites();
    const Pass warm = loadAll(cache, int(sections.size()));
    benchPrint(QStringLiteral("graphemes"), QString::number(cold.graphemes));
    benchPrint(QStringLiteral("largest_section"),
               QStringLiteral("%1 (%2 graphemes)").arg(cold.largest).arg(cold.largestSize));
    printPass("cold", cold);
    printPass("warm", warm);

    const ChapterContent big = sectionOfAbout512KiB();
    QList<double> encodeMs;
    QList<double> decodeMs;
    QByteArray bytes;
    // Seven rounds on the same content, so that the median is the fourth value and one slow round
    // does not move it.
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer t;
        t.start();
        bytes = toCacheBytes(big);
        encodeMs << double(t.nsecsElapsed()) / 1e6;
        // Starts again from zero, so decoding is not charged with the encoding before it.
        t.restart();
        const ChapterContent back = decodeChapterCache(bytes, 0);
        decodeMs << double(t.nsecsElapsed()) / 1e6;
        // Compares only the number of graphemes, a cheap check outside both timed spans; equal
        // counts do not prove equal content.
        if (back.size() != big.size())
            throw AppError(QStringLiteral("the decoded section differs from the encoded one"));
    }
    benchPrint(QStringLiteral("cache_section_bytes"), QString::number(bytes.size()));
    benchPrint(QStringLiteral("cache_section_graphemes"), QString::number(big.size()));
    benchPrint(QStringLiteral("cache_encode_ms"), QString::number(median(encodeMs), 'f', 2));
    benchPrint(QStringLiteral("cache_decode_ms"), QString::number(median(decodeMs), 'f', 2));
    // The peak of the whole process, covering both passes and the codec rounds.
    benchPrint(QStringLiteral("peak_rss_kib"), QString::number(peakRssKiB()));
    return 0;
}

const BenchRegistration registration(BenchCommand{
    "content", "[--root DIR] [--book ID [--type txt|epub|mobi|azw3]]: chapter content cold and warm, cache codec",
    runContentBench });

} // namespace
