// folimo-bench layout: paginates a whole book for a window size and the stored (or default)
// reading configuration, on 1, 3 and 5 workers, and writes page images or the text of every
// line when asked.
#include "bench.h"

#include "app/core/app_error.h"
#include "book/store/book_store.h"
#include "layout/page/batch_layout_engine.h"
#include "layout/page/page_snapshot.h"
#include "layout/source/chapter_content_cache.h"
#include "layout/source/stored_files.h"
#include "layout/page/text_measure.h"
#include "data/database/dao/book_dao.h"
#include "view/page/reader/config/reader_text_style.h"

#include "app/core/background.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

// Sections of a plain text file: about 3000 characters each (a usual chapter), cut at line ends.
QStringList textFileSections(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read ") + path);
    const QString text = QString::fromUtf8(f.readAll());
    QStringList out;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = std::min(text.size(), start + 3000);
        const qsizetype nl = text.indexOf(QLatin1Char('\n'), end);
        end = nl < 0 ? text.size() : nl + 1;
        out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

// A loader per thread, as the workers have: text sections are built on demand, a stored book
// goes through its chapter cache.
SectionContentLoaderFactory loaderFor(const QStringList &texts, const QString &bookId, const QString &type,
                                      const QList<ContentSection> &sections)
{
    if (!texts.isEmpty()) {
        return [texts] {
            return [texts](int i) {
                ChapterContent c = textToChapterContent(texts[i], i);
                markWords(c);
                return c;
            };
        };
    }
    return chapterCacheLoaderFactory(bookId, type, sections);
}

// The text of every line of the whole book as the reader lays it out: one line per line, a form
// feed before every page but the first, sections in order; an image stands as its element text.
void writeLines(const QString &path, int sectionCount, const SectionContentLoader &load)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(QStringLiteral("cannot write ") + path);
    bool firstPage = true;
    qint64 lines = 0;
    qint64 closing = 0; // lines that begin with a closing mark, which no line should
    int number = 0;
    for (int s = 0; s < sectionCount; ++s) {
        SectionPaginator paginator(false);
        const ChapterContent content = load(s);
        for (const PagePtr &page : paginator.paginateContent(content)) {
            QString text;
            if (!firstPage)
                text += QLatin1Char('\f');
            firstPage = false;
            ++number;
            for (const LinePtr &line : page->lines) {
                for (const RunBox &r : line->runs)
                    text += r.isText() ? r.text() : QStringView(kImageElementChar);
                text += QLatin1Char('\n');
                ++lines;
                const ContentElement *first = line->runs.empty() ? nullptr : line->runs.front().element.get();
                if (first && !first->isParagraphStart && first->globalIndex < int(content.size())
                    && isClosingMarkAt(content.elements(), std::size_t(first->globalIndex)) && ++closing <= 20) {
                    std::fprintf(stderr, "page %d (section %d): a line starts with a closing mark: %s\n", number, s,
                                 qPrintable(text.section(QLatin1Char('\n'), -2, -2)));
                }
            }
            if (out.write(text.toUtf8()) < 0)
                throw AppError(QStringLiteral("cannot write ") + path);
        }
    }
    if (lines == 0)
        throw AppError("the book laid out to no lines");
    benchPrint(QStringLiteral("lines"), QString::number(lines));
    benchPrint(QStringLiteral("lines starting with a closing mark"), QString::number(closing));
}

// CPU time of the whole process so far (every thread, user and system).
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct LayoutRun {
    double ms = 0;
    double cpuMs = 0;
    int pages = 0;
};

std::pair<int, int> parseRange(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    const int a = parts.value(0).toInt();
    return { a, parts.size() > 1 ? parts[1].toInt() : a };
}

} // namespace

static BenchRegistration layoutBench({
    "layout",
    "--root DIR (--book ID [--type txt|epub|mobi|azw3] | --text FILE) --size WxH [--workers N] [--png OUTDIR --pages A-B] "
    "[--spread] [--lines FILE] [--runs N] [--counts A,B,...] [--warm]",
    [](const QStringList &args) {
        benchUseRoot(args);
        background::initWorkerPool();
        const QStringList size = benchOption(args, QStringLiteral("--size"), QStringLiteral("1000x700")).split(QLatin1Char('x'));
        if (size.size() != 2)
            throw AppError("--size takes WxH");
        ReaderConfig config;
        if (benchFlag(args, QStringLiteral("--spread")))
            config.doublePageType = DoublePageType::doublePage;
        applyReaderConfig(config);
        WindowFacts facts;
        facts.width = size[0].toDouble();
        facts.height = size[1].toDouble();
        facts.isSmall = facts.width < 600;
        ScreenMetrics::current().updateFromWindow(facts);

        const QString textFile = benchOption(args, QStringLiteral("--text"));
        const QString bookId = benchOption(args, QStringLiteral("--book"));
        const QStringList texts = textFile.isEmpty() ? QStringList() : textFileSections(textFile);
        QList<ContentSection> sections;
        QString type = benchOption(args, QStringLiteral("--type"));
        if (textFile.isEmpty()) {
            sections = readSectionsFile(SectionsFile{ BookFolder(bookId) });
            if (sections.isEmpty())
                throw AppError(QStringLiteral("book has no sections: ") + bookId);
            if (type.isEmpty()) {
                benchOpenDatabase();
                type = benchBookRow(bookId).type.value_or(QString());
            }
        } else {
            sections.resize(texts.size());
        }
        BatchLayoutBook book;
        book.bookId = bookId;
        book.sections = sections;
        book.loaderFactory = loaderFor(texts, bookId, type.isEmpty() ? QStringLiteral("txt") : type, sections);
        benchPrint(QStringLiteral("sections"), QString::number(sections.size()));

        // The whole book in worker mode on the engine's chunks, as a whole-book run lays it out;
        // every worker gets the data root, and any failed section fails the command.
        const nlohmann::ordered_json screen = ScreenMetrics::current().toJson();
        const AppFolders folders = AppFolders::current();
        auto runWith = [&](int workers) {
            std::atomic<int> pages{ 0 };
            std::atomic<int> failed{ 0 };
            std::atomic<bool> cancelled{ false };
            // The engine's own pool, as the app runs it: its threads keep their fonts and glyph
            // widths from one run to the next.
            QThreadPool &pool = batchLayoutPool();
            pool.setMaxThreadCount(workers);
            const double cpuBefore = processCpuMs();
            QElapsedTimer t;
            t.start();
            BatchLayoutQueue queue(book.sections);
            // Waits for its own tasks, not with waitForDone: that ends the pool's threads, and the
            // next run would start on new threads without their fonts, unlike the app's.
            const int tasks = std::min(workers, int(sections.size()));
            std::mutex doneMutex;
            std::condition_variable doneChanged;
            int done = 0;
            for (int task = 0; task < tasks; ++task) {
                pool.start([&] {
                    background::detail::beginJob(folders, false);
                    layoutQueuedSections(book, config, screen, queue, cancelled,
                                         [&](const SectionLayoutInfo &info) { pages += int(info.chapterIndexes.size()); },
                                         [&](int) { ++failed; });
                    background::detail::endJob(false);
                    std::lock_guard lock(doneMutex);
                    ++done;
                    doneChanged.notify_all();
                });
            }
            {
                std::unique_lock lock(doneMutex);
                doneChanged.wait(lock, [&] { return done == tasks; });
            }
            if (failed > 0)
                throw AppError(QStringLiteral("%1 sections failed to lay out").arg(failed.load()));
            if (pages == 0)
                throw AppError(QStringLiteral("the book laid out to no pages"));
            return LayoutRun{ t.nsecsElapsed() / 1e6, processCpuMs() - cpuBefore, pages.load() };
        };

        // Cold: the first whole-book run after import, chapter contents generated on the way;
        // its peak memory alone.
        // --warm: no cold run (the chapter caches must be there), as for profiling warm runs.
        if (textFile.isEmpty() && !benchFlag(args, QStringLiteral("--warm"))) {
            finishChapterCacheWrites();
            deleteStorageFolder(BookCacheFolder(bookId));
            GlyphWidthCache::current().clear();
            // The pool's threads load their fonts first, as they do while the reader's run waits
            // for quiet after the book opens.
            batchLayoutPool().setMaxThreadCount(5);
            benchPrint(QStringLiteral("rss before warm-up KiB"), QString::number(currentRssKiB()));
            QElapsedTimer warm;
            warm.start();
            warmBatchLayoutThreads(config, screen).waitForFinished();
            benchPrint(QStringLiteral("thread warm-up ms"), QString::number(double(warm.nsecsElapsed()) / 1e6, 'f', 1));
            const bool peakReset = resetPeakRss();
            const qint64 rssBefore = currentRssKiB();
            const LayoutRun cold = runWith(5);
            benchPrint(QStringLiteral("cold ms with 5 workers"), QString::number(cold.ms, 'f', 1));
            benchPrint(QStringLiteral("cold cpu ms with 5 workers"), QString::number(cold.cpuMs, 'f', 1));
            benchPrint(QStringLiteral("rss before cold KiB"), QString::number(rssBefore));
            if (peakReset)
                benchPrint(QStringLiteral("cold peak rss KiB"), QString::number(peakRssKiB()));
            if (const std::optional<double> mupdf =
                    mupdfLayoutMs(BookFolder(bookId).filePath(bookId), type, int(facts.width), int(facts.height)))
                benchPrint(QStringLiteral("mupdf ms"), QString::number(*mupdf, 'f', 1));
        }

        // Every section once on this thread: graphemes, and the largest section.
        const SectionContentLoader loadHere = book.loaderFactory();
        qint64 graphemes = 0;
        int largest = 0;
        qsizetype largestSize = -1;
        QElapsedTimer load;
        load.start();
        for (int i = 0; i < sections.size(); ++i) {
            const qsizetype n = qsizetype(loadHere(i).size());
            graphemes += n;
            if (n > largestSize) {
                largestSize = n;
                largest = i;
            }
        }
        benchPrint(QStringLiteral("load ms"), QString::number(load.elapsed()));
        benchPrint(QStringLiteral("graphemes"), QString::number(graphemes));

        // Open to the first page of the largest section: load and lay out, cold (empty width
        // cache), then warm.
        for (const char *name : { "first page cold ms", "first page warm ms" }) {
            if (QLatin1String(name).contains(QLatin1String("cold")))
                GlyphWidthCache::current().clear();
            QElapsedTimer t;
            t.start();
            SectionPaginator paginator(false);
            const PageList pages = paginator.paginateContent(loadHere(largest));
            benchPrint(QString::fromLatin1(name), QString::number(t.nsecsElapsed() / 1e6, 'f', 2));
        }

        // Warm: each worker count `runs` times, interleaved, and the medians (the machine may be
        // shared).
        const int runs = std::max(1, benchOption(args, QStringLiteral("--runs"), QStringLiteral("1")).toInt());
        const int workersOption = benchOption(args, QStringLiteral("--workers")).toInt();
        QList<int> counts{ 1, 3, 5 };
        if (workersOption > 0 && !counts.contains(workersOption))
            counts << workersOption;
        // --counts: just these worker counts.
        if (const QString only = benchOption(args, QStringLiteral("--counts")); !only.isEmpty()) {
            counts.clear();
            for (const QString &c : only.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const int n = c.toInt();
                if (n <= 0)
                    throw AppError(QStringLiteral("--counts takes worker counts: ") + only);
                counts << n;
            }
        }
        std::map<int, QList<double>> wall;
        std::map<int, QList<double>> cpu;
        int pages = -1;
        for (int r = 0; r < runs; ++r) {
            for (int w : counts) {
                const LayoutRun run = runWith(w);
                if (pages >= 0 && run.pages != pages)
                    throw AppError("page counts differ between runs");
                pages = run.pages;
                wall[w] << run.ms;
                cpu[w] << run.cpuMs;
            }
        }
        benchPrint(QStringLiteral("pages"), QString::number(pages));
        // Loading and laying out together, on one thread.
        if (counts.contains(1))
            benchPrint(QStringLiteral("graphemes per second per thread"),
                       QString::number(qint64(double(graphemes) / (median(wall[1]) / 1000))));
        for (int w : counts) {
            benchPrint(QStringLiteral("ms with %1 workers").arg(w), QString::number(median(wall[w]), 'f', 1));
            benchPrint(QStringLiteral("cpu ms with %1 workers").arg(w), QString::number(median(cpu[w]), 'f', 1));
        }

        const QString pngDir = benchOption(args, QStringLiteral("--png"));
        if (!pngDir.isEmpty()) {
            QDir().mkpath(pngDir);
            const auto [from, to] = parseRange(benchOption(args, QStringLiteral("--pages"), QStringLiteral("0-2")));
            // Pages of the whole book in order, counted across sections.
            int number = 0;
            const PageGeometry g = PageGeometry::current();
            for (int s = 0; s < sections.size() && number <= to; ++s) {
                SectionPaginator paginator(false);
                const PageList sectionPages = paginator.paginateContent(loadHere(s));
                for (std::size_t p = 0; p < sectionPages.size() && number <= to; ++p, ++number) {
                    if (number < from)
                        continue;
                    const QImage image = renderPageSnapshot(*sectionPages[p], g, config, QStringLiteral("section %1").arg(s),
                                                            QStringLiteral("%1 / %2").arg(p + 1).arg(sectionPages.size()));
                    const QString file = QStringLiteral("%1/page-%2.png").arg(pngDir).arg(number, 4, 10, QLatin1Char('0'));
                    if (!image.save(file))
                        throw AppError(QStringLiteral("cannot write ") + file);
                }
            }
        }
        const QString linesFile = benchOption(args, QStringLiteral("--lines"));
        if (!linesFile.isEmpty())
            writeLines(linesFile, int(sections.size()), loadHere);
        benchPrint(QStringLiteral("peak rss KiB"), QString::number(peakRssKiB()));
        return 0;
    },
});
