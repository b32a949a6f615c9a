// folimo-bench reader: the time from opening a book in the reader to its first page painted.
// Each file is imported into the data root; the book opens at its largest section (the one with
// the most elements). Cold: no chapter cache file and empty glyph-width caches; warm: the same
// book opened again right after. Prints per file the section, its elements, the first cold time
// (the first opening in the process) and the medians of the cold and warm times.
#include "bench.h"

#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "data/database/app_database.h"
#include "data/database/dao/book_dao.h"
#include "data/database/register_database.h"
#include "layout/page/screen_metrics.h"
#include "layout/page/text_measure.h"
#include "layout/source/chapter_content_cache.h"
#include "layout/source/stored_files.h"
#include "settings/setting_entry.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/page/page_controller.h"
#include "view/page/reader/page/page_painter.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_session.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QTimer>

#include <cstdio>

// The section with the most elements, loading every one through the chapter cache.
std::pair<int, qint64> largestSection(const BookEntry &book, const QList<ContentSection> &sections)
{
    const ChapterContentCache cache = newChapterContentCache(book, sections);
    int best = 0;
    qint64 most = -1;
    for (int i = 0; i < sections.size(); ++i) {
        const QFuture<ChapterContent> f = cache.getChapterContent(i);
        waitOn(f);
        const qint64 n = qint64(f.result().size());
        if (n > most) {
            most = n;
            best = i;
        }
    }
    return { best, most };
}

namespace {

// Opens the book at the section and returns the milliseconds until its first page is painted.
double openToFirstPage(const QString &bookId, int section)
{
    ServiceLocator::instance().get<AppDatabase>().update(
        QStringLiteral("UPDATE book SET last_read_section_index = ?, last_read_para_index = 0, "
                       "last_read_element_index = 0 WHERE id = ?"),
        { qint64(section), bookId });
    const BookEntry book = benchBookRow(bookId);
    PageController pages;
    QElapsedTimer timer;
    timer.start();
    const std::shared_ptr<ReaderSession> session = openEpubReader(book, std::nullopt, &pages);
    waitOn(session->opened);
    ReaderController &controller = ServiceLocator::instance().get<ReaderController>();
    PageDataPtr data = controller.currentPageData();
    waitOn(data->settled);
    if (data->status != PageDataStatus::success)
        data = controller.currentPageData();
    QImage image(int(ScreenMetrics::current().width), int(ScreenMetrics::current().height), QImage::Format_RGB32);
    QPainter painter(&image);
    paintReaderPage(painter, QSizeF(image.size()), controller.pageTurnAnimation());
    painter.end();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (data->status != PageDataStatus::success)
        throw AppError(QStringLiteral("the first page did not lay out"));
    closeReader(session);
    return ms;
}

int runReader(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    const int runs = benchOption(args, QStringLiteral("--runs"), QStringLiteral("5")).toInt();
    const QStringList size = benchOption(args, QStringLiteral("--size"), QStringLiteral("1000x700")).split(QLatin1Char('x'));
    WindowFacts facts;
    facts.width = size.value(0).toDouble();
    facts.height = size.value(1).toDouble();
    ScreenMetrics::current().updateFromWindow(facts);
    applyReaderConfig(readerConfigDefaults());
    auto library = DatabaseImportLibrary::fromServiceLocator();
    library->maxSortIndex();
    int failures = 0;
    for (const QString &file : benchPositional(args)) {
        try {
            const ImportResult imported = importBookFileAndWait(QFileInfo(file).absoluteFilePath(), std::nullopt, library);
            if (!imported.book)
                throw AppError(imported.error.value_or(QStringLiteral("import failed")));
            const QString id = imported.book->id.value_or(QString());
            const auto [section, elements] = largestSection(benchBookRow(id), imported.book->sections);
            const QString name = QFileInfo(file).fileName();
            benchPrint(name + QStringLiteral(" sections"), QString::number(imported.book->sections.size()));
            benchPrint(name + QStringLiteral(" opened section"), QString::number(section));
            benchPrint(name + QStringLiteral(" section elements"), QString::number(elements));
            QList<double> cold;
            QList<double> warm;
            resetPeakRss();
            for (int r = 0; r < runs; ++r) {
                // The cache files of the openings before are written first.
                finishChapterCacheWrites();
                deleteStorageFolder(BookCacheFolder(id));
                GlyphWidthCache::current().clear();
                cold << openToFirstPage(id, section);
                finishChapterCacheWrites();
                warm << openToFirstPage(id, section);
            }
            benchPrint(name + QStringLiteral(" first cold ms"), QString::number(cold.value(0), 'f', 1));
            benchPrint(name + QStringLiteral(" cold ms"), QString::number(median(cold), 'f', 1));
            benchPrint(name + QStringLiteral(" warm ms"), QString::number(median(warm), 'f', 1));
            benchPrint(name + QStringLiteral(" peak rss KiB"), QString::number(peakRssKiB()));
        } catch (const std::exception &e) {
            ++failures;
            std::fprintf(stderr, "%s: %s\n", file.toUtf8().constData(), errorText(e).toUtf8().constData());
        }
    }
    readingProgressDebouncer().cancelDebounce();
    ServiceLocator::instance().reset();
    return failures ? 1 : 0;
}

const BenchRegistration registration{
    { "reader", "[--root DIR] [--runs N] [--size WxH] FILE...", runReader },
};

} // namespace
