// folimo-bench html [--root DIR] [--runs N] FILE.epub: runs the HTML and CSS pipeline (parse,
// style, process, flatten, images) over every spine section of the EPUB; prints the median time
// of a whole pass and the milliseconds per 100 KB of XHTML, with the share of each stage.
#include "bench.h"

#include "app/core/app_error.h"
#include "book/epub/epub_parser.h"
#include "book/store/book_store.h"
#include "layout/html/epub_section.h"
#include "layout/html/styled_tree_flatten.h"
#include "layout/html/styled_tree_builder.h"
#include "layout/html/styled_tree_styling.h"
#include "layout/parser/book_parser.h"
#include "layout/source/stored_files.h"

#include <QElapsedTimer>

namespace {

// Goes through nanoseconds to keep fractions, since a stage of one small section can take less
// than a millisecond.
double elapsedMs(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

int runHtmlBench(const QStringList &args)
{
    benchUseRoot(args);
    const int runs = benchOption(args, QStringLiteral("--runs"), QStringLiteral("5")).toInt();
    const QStringList files = benchPositional(args);
    if (files.size() != 1 || runs < 1)
        throw AppError(QStringLiteral("usage: html [--root DIR] [--runs N] FILE.epub"));
    const QString path = files.front();
    // Opened once before any timer starts, so opening the EPUB is in none of the results.
    const EpubBookParser parser(openEpub(path));
    const BookImagesFolder images(md5HexOfFile(path));

    struct Section {
        QString uri;
        QString html;
        QStringList sheets;
    };
    QList<Section> sections;
    qint64 bytes = 0;
    // Spine entries without a file in the book are skipped. The index i used further down is
    // therefore a position in the kept list, which can differ from the position in the spine.
    for (const ContentSection &s : readSpineSections(parser.book())) {
        const QString uri = s.uri.value_or(QString());
        const EpubContentFile *file = parser.book().content.allFiles.find(uri);
        if (!file)
            continue;
        // The text and its style sheets are kept so that the pass by stage can start from memory;
        // looking up the linked sheets is then part of no stage.
        Section section{uri, readEpubTextFile(*file), {}};
        section.sheets = collectLinkedStyleSheets(parser.book().content.css, section.html);
        // The base of the time per 100 KB: the size of the text as UTF-8, without style sheets or
        // images.
        bytes += section.html.toUtf8().size();
        sections << section;
    }
    if (sections.isEmpty())
        throw AppError(QStringLiteral("the book has no readable sections"));

    // Whole passes through the section loader, as the chapter loader calls it.
    QList<double> passes;
    qint64 elements = 0;
    double slowest = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer pass;
        pass.start();
        // Reset for each pass, so the printed count is that of the last pass alone.
        elements = 0;
        for (int i = 0; i < sections.size(); ++i) {
            QElapsedTimer one;
            one.start();
            // Given only the section's uri, not the text kept above, so reading the file is part
            // of the pass.
            elements += qint64(loadEpubSectionContent(parser, sections[i].uri, i, images).size());
            // The maximum over all sections of all passes, not a median: one disturbed run is
            // enough to raise it.
            slowest = std::max(slowest, elapsedMs(one));
        }
        passes << elapsedMs(pass);
    }

    // One more pass split by stage.
    double readMs = 0;
    // Reading is timed in a loop of its own, because the stages below work on the text already
    // held.
    for (int i = 0; i < sections.size(); ++i) {
        QElapsedTimer t;
        t.start();
        // The result is dropped, as only the time matters. find() succeeds here because a section
        // was kept only if its file was found.
        readEpubTextFile(*parser.book().content.allFiles.find(sections[i].uri));
        readMs += elapsedMs(t);
    }
    // Sums over a single pass, so they vary more than the median and need not add up to it.
    // Compare them with each other to see where the time goes.
    double parseMs = 0, buildMs = 0, styleMs = 0, processMs = 0, flattenMs = 0;
    for (int i = 0; i < sections.size(); ++i) {
        QElapsedTimer t;
        t.start();
        // The tree holds both the document and the root built from it, as styling needs the two
        // together.
        StyledTree tree;
        tree.document = htmlElementOf(sections[i].html);
        parseMs += elapsedMs(t);
        // The clock restarts after each stage. The order is fixed: each stage works on the tree
        // that the one before it left behind.
        t.restart();
        tree.root = buildTreeFromDocument(tree.document->htmlElement());
        buildMs += elapsedMs(t);
        t.restart();
        applyStyleSheets(*tree.root, *tree.document, sections[i].sheets);
        styleMs += elapsedMs(t);
        t.restart();
        processStyledTree(*tree.root);
        processMs += elapsedMs(t);
        t.restart();
        // The content made here is thrown away; only its time is kept.
        styledTreeToChapterContent(parser, *tree.root, i, sections[i].uri, images);
        flattenMs += elapsedMs(t);
    }

    const double ms = median(passes);
    // With 512,000 bytes the divisor is 5, so a median pass of 50 ms gives 10 ms per 100 KB.
    const double per100k = ms / (double(bytes) / (100.0 * 1024));
    benchPrint(QStringLiteral("sections"), QString::number(sections.size()));
    benchPrint(QStringLiteral("xhtml_kb"), QString::number(double(bytes) / 1024, 'f', 1));
    benchPrint(QStringLiteral("elements"), QString::number(elements));
    benchPrint(QStringLiteral("runs"), QString::number(runs));
    benchPrint(QStringLiteral("pass_ms_median"), QString::number(ms, 'f', 2));
    benchPrint(QStringLiteral("ms_per_100kb"), QString::number(per100k, 'f', 2));
    benchPrint(QStringLiteral("slowest_section_ms"), QString::number(slowest, 'f', 2));
    benchPrint(QStringLiteral("stage_read_ms"), QString::number(readMs, 'f', 2));
    benchPrint(QStringLiteral("stage_parse_ms"), QString::number(parseMs, 'f', 2));
    benchPrint(QStringLiteral("stage_build_ms"), QString::number(buildMs, 'f', 2));
    benchPrint(QStringLiteral("stage_style_ms"), QString::number(styleMs, 'f', 2));
    benchPrint(QStringLiteral("stage_process_ms"), QString::number(processMs, 'f', 2));
    benchPrint(QStringLiteral("stage_flatten_ms"), QString::number(flattenMs, 'f', 2));
    benchPrint(QStringLiteral("peak_rss_kib"), QString::number(peakRssKiB()));
    return 0;
}

BenchRegistration registration({"html", "[--root DIR] [--runs N] FILE.epub", runHtmlBench});

} // namespace
