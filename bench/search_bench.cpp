// folimo-bench search: in-book search of a stored book the way the search panel runs it, batch
// after batch on the worker pool with the hits streamed to this (UI) thread, until the book is
// searched; the UI thread's longest gap between 5 ms ticks stands for its longest stall.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "layout/search/book_search.h"
#include "layout/source/chapter_content_cache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace {

double msOf(qint64 nanos) { return double(nanos) / 1e6; }

// Searches the book in consecutive batches. Each batch starts at section `next` and returns the
// section to go on from, and the next one starts only after its result and messages have been
// taken in.
int runSearch(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    const QString id = benchOption(args, QStringLiteral("--book"));
    const QString query = benchOption(args, QStringLiteral("--query"));
    if (query.isEmpty())
        throw AppError(QStringLiteral("--query is required"));
    const auto [book, sections] = benchStoredBook(id);
    if (sections.isEmpty())
        throw AppError(QStringLiteral("the book has no sections"));
    // Removes the cached chapter content before the clock starts, so the search has to load the
    // sections without it.
    if (benchFlag(args, QStringLiteral("--cold")))
        deleteStorageFolder(newChapterContentCache(book, sections).cacheFolder());

    QObject context;
    QElapsedTimer clock;
    // -1 marks a time not yet taken.
    qint64 firstHit = -1;
    qint64 firstBatch = -1;
    int hits = 0;
    std::optional<SearchHit> lastHit;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    // A busy UI thread delivers the tick late: ticks at 5 ms and 47 ms give a gap of 42 ms. An
    // idle thread still shows about 5 ms, the timer's interval, not 0.
    QObject::connect(&ticker, &QTimer::timeout, &context, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    // Started before the ticker, whose handler reads it.
    clock.start();
    ticker.start();
    int next = 0;
    while (next < sections.size()) {
        // Carries the last hit of the batch before, so that a batch can continue from it.
        SearchInput input{ book, sections, query, benchFlag(args, QStringLiteral("--regex")), next, lastHit, {} };
        // The worker gets its own copy of `input`; the counters are touched only by the message
        // callback and this function.
        PortTask<int> task = runInBackgroundWithPort<SearchMessage>(
            [input](const SearchSend &send, const CancelQuery &isCancelled) {
                return searchBookSections(input, send, isCancelled);
            },
            &context, [&](const SearchMessage &message) {
                if (firstHit < 0)
                    firstHit = clock.nsecsElapsed();
                // A merge message updates the latest hit without adding one: three messages with
                // one merge among them count as two hits.
                if (!message.merge)
                    ++hits;
                lastHit = message.hit;
            });
        waitOn(task.future);
        // The batch's messages were posted before it ended; let them arrive.
        QCoreApplication::processEvents();
        const int reached = task.future.result();
        if (firstBatch < 0)
            firstBatch = clock.nsecsElapsed();
        // Without progress the loop would repeat the same batch forever.
        if (reached <= next)
            throw AppError(QStringLiteral("a batch searched nothing"));
        next = reached;
    }
    const qint64 total = clock.nsecsElapsed();
    ticker.stop();
    benchPrint(QStringLiteral("first hit ms"), firstHit < 0 ? QStringLiteral("none") : QString::number(msOf(firstHit), 'f', 1));
    benchPrint(QStringLiteral("first batch ms"), QString::number(msOf(firstBatch), 'f', 1));
    benchPrint(QStringLiteral("total ms"), QString::number(msOf(total), 'f', 1));
    benchPrint(QStringLiteral("hits"), QString::number(hits));
    // Equals the section the last batch reached, which ended the loop.
    benchPrint(QStringLiteral("sections"), QString::number(next));
    benchPrint(QStringLiteral("longest stall ms"), QString::number(msOf(longestGap), 'f', 1));
    ServiceLocator::instance().reset();
    return 0;
}

const BenchRegistration registration{
    { "search", "--root DIR --book ID --query TEXT [--regex] [--cold]", runSearch },
};

} // namespace
