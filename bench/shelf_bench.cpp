// folimo-bench shelf --books N [--root DIR] [--runs R]: a bookshelf page over N books (tags,
// formats, authors); for each shelf setting (sort, tag, format, author, search) the time from
// writing it to the books view's next paint of the new list, median of R writes each.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/service_locator.h"
#include "book/import/import_queue.h"
#include "data/database/register_database.h"
#include "settings/private_books.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "view/page/bookshelf/shelf_model.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/page/bookshelf/ui/shelf_books_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

namespace {

// Counts the paints of a widget and notes when the last one ended on the clock it is given. The
// paint is delivered from inside the filter so that its end is seen: the event loop may go on to
// other work (a later paint) before the probe looks again.
class PaintCounter : public QObject {
public:
    int paints = 0;
    const QElapsedTimer *clock = nullptr;
    qint64 lastPaintEndNs = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_delivering)
            return false;
        m_delivering = true;
        QCoreApplication::sendEvent(watched, event);
        m_delivering = false;
        ++paints;
        if (clock)
            lastPaintEndNs = clock->nsecsElapsed();
        return true;
    }

private:
    bool m_delivering = false;
};

QStringList idsOf(const ShelfBookList &books)
{
    QStringList ids;
    ids.reserve(books.size());
    for (const BookDetail &d : books)
        ids << d.book.id;
    return ids;
}

struct ShelfProbe {
    BookshelfPage &page;
    PaintCounter &counter;

    // Runs the event loop until the page has put a list other than before into its model and the
    // view has painted after that; the milliseconds from the timer's start to that paint's end.
    double waitForNewList(const QStringList &before, const QElapsedTimer &timer)
    {
        int paintsAtChange = -1;
        auto changed = [&] {
            if (paintsAtChange < 0 && !page.loading() && idsOf(page.shownBooks()) != before)
                paintsAtChange = counter.paints;
        };
        counter.clock = &timer;
        // The write itself may have rebuilt the list already.
        changed();
        const QMetaObject::Connection reset = QObject::connect(page.model(), &QAbstractItemModel::modelReset, changed);
        for (;;) {
            if (paintsAtChange >= 0 && counter.paints > paintsAtChange) {
                QObject::disconnect(reset);
                counter.clock = nullptr;
                return double(counter.lastPaintEndNs) / 1e6;
            }
            if (timer.elapsed() > 30000) {
                QObject::disconnect(reset);
                throw AppError(QStringLiteral("the shelf painted no new list within 30 s"));
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
    }

    // Times R writes, alternating between two values so that each write changes the list.
    double timeChange(int runs, const std::function<void(bool second)> &write)
    {
        QList<double> times;
        for (int r = 0; r < runs; ++r) {
            const QStringList before = idsOf(page.shownBooks());
            QElapsedTimer timer;
            timer.start();
            write(r % 2 == 0);
            times << waitForNewList(before, timer);
        }
        return median(times);
    }
};

int runShelfBench(const QStringList &args)
{
    const int books = benchOption(args, QStringLiteral("--books"), QStringLiteral("10000")).toInt();
    const int runs = benchOption(args, QStringLiteral("--runs"), QStringLiteral("7")).toInt();
    if (books < 10 || runs <= 0)
        throw AppError(QStringLiteral("--books takes at least 10 and --runs a positive number"));
    benchUseRoot(args);
    benchOpenFreshDatabase();
    seedDatabaseDefaults();
    const QStringList tagIds = benchFillLibrary(ServiceLocator::instance().get<AppDatabase>(), books);
    PrivateBooks::instance().setLocked(false);
    writeSetting(bookshelfSortTypeSetting(), BookSortType::title);
    writeSetting(bookshelfTagCodeSetting(), QStringLiteral("all"));
    writeSetting(bookshelfFilterTypeSetting(), std::optional<QString>());
    writeSetting(bookshelfFilterAuthorSetting(), std::optional<QString>());
    shelfSearchText().setValue(std::nullopt);

    ImportQueueHandlers handlers;
    handlers.importBook = [](const QString &, const std::optional<QString> &, std::function<void(ImportResult)>) {};
    handlers.importFont = [](const QString &, std::function<void(bool)> done) { done(false); };
    handlers.importImage = [](const QString &, std::function<void(QString)> done) { done(QString()); };
    ImportQueue queue(std::move(handlers));
    ShelfChain chain(ServiceLocator::instance().get<BookDao>());
    QElapsedTimer timer;
    timer.start();
    BookshelfPage page(chain, queue);
    page.resize(1200, 800);
    page.show();
    PaintCounter counter;
    page.booksView()->viewport()->installEventFilter(&counter);
    ShelfProbe probe { page, counter };
    probe.waitForNewList({}, timer);
    if (page.shownBooks().size() != books)
        throw AppError(QStringLiteral("the shelf shows %1 of %2 books").arg(page.shownBooks().size()).arg(books));
    benchPrint(QStringLiteral("books"), QString::number(books));
    benchPrint(QStringLiteral("first list ms"), QString::number(double(timer.nsecsElapsed()) / 1e6, 'f', 2));

    const QString tagA = tagIds.value(0);
    const QString tagB = tagIds.value(1);
    QList<std::pair<QString, double>> results;
    results << std::pair { QStringLiteral("sort"), probe.timeChange(runs, [](bool second) {
                              writeSetting(bookshelfSortTypeSetting(), second ? BookSortType::author : BookSortType::title);
                          }) };
    results << std::pair { QStringLiteral("tag"), probe.timeChange(runs, [&](bool second) {
                              writeSetting(bookshelfTagCodeSetting(), second ? tagB : tagA);
                          }) };
    writeSetting(bookshelfTagCodeSetting(), QStringLiteral("all"));
    results << std::pair { QStringLiteral("format"), probe.timeChange(runs, [](bool second) {
                              writeSetting(bookshelfFilterTypeSetting(), std::optional<QString>(second ? "txt" : "epub"));
                          }) };
    writeSetting(bookshelfFilterTypeSetting(), std::optional<QString>());
    results << std::pair { QStringLiteral("author"), probe.timeChange(runs, [](bool second) {
                              writeSetting(bookshelfFilterAuthorSetting(), std::optional<QString>(second ? "Author 2" : "Author 1"));
                          }) };
    writeSetting(bookshelfFilterAuthorSetting(), std::optional<QString>());
    results << std::pair { QStringLiteral("search"), probe.timeChange(runs, [](bool second) {
                              shelfSearchText().setValue(second ? QStringLiteral("book 2") : QStringLiteral("book 1"));
                          }) };
    shelfSearchText().setValue(std::nullopt);

    double worst = 0;
    for (const auto &[name, ms] : results) {
        benchPrint(name + QStringLiteral(" ms"), QString::number(ms, 'f', 2));
        worst = std::max(worst, ms);
    }
    benchPrint(QStringLiteral("worst ms"), QString::number(worst, 'f', 2));
    page.booksView()->viewport()->removeEventFilter(&counter);
    return 0;
}

const BenchRegistration registration({ "shelf", "--books N [--root DIR] [--runs R]", runShelfBench });

} // namespace
