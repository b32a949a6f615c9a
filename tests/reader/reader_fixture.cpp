/*
 * Takes a reader test from generated text to an open screen: a book is written to disk, imported,
 * read back as its database row and shown in a ReaderScreen after the window facts are set. The
 * helpers keep no state of their own; they reach the database, the controller and the metrics
 * through ServiceLocator and shared singletons. A database therefore has to be registered before a
 * book is imported or a row is read, which ReaderDatabaseTest::SetUp does for tests derived from
 * it.
 */
#include "reader_fixture.h"

#include "app/core/service_locator.h"
#include "layout/page/text_measure.h"
#include "data/database/register_database.h"
#include "settings/box_store.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "data/database/dao/book_dao.h"
#include "layout/page/screen_metrics.h"
#include "layout/page/page_data.h"
#include "layout/page/page_navigation.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/ui/reader_screen.h"

#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace readertest {

// Each chapter gives one heading line and then its paragraph lines, so 3 chapters of 120
// paragraphs make 363 lines. Chapter and paragraph numbers in the text count from 1.
QString writeTxtBook(const QString &name, int chapters, int paragraphs, const QString &marker)
{
    QString text;
    for (int c = 1; c <= chapters; ++c) {
        text += QStringLiteral("第%1章 %2之章\n").arg(c).arg(marker);
        for (int p = 0; p < paragraphs; ++p)
            text += QStringLiteral("　　%1第%2章第%3段。春风又绿江南岸，明月何时照我还。山重水复疑无路，柳暗花明又一村。\n")
                        .arg(marker)
                        .arg(c)
                        .arg(p + 1);
    }
    const QString dir = testenv::makeTempDir(QStringLiteral("books"));
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
    return path;
}

BookEntry importBook(const QString &path)
{
    const ImportResult result = importBookFileAndWait(path, std::nullopt, DatabaseImportLibrary::fromServiceLocator());
    EXPECT_TRUE(result.book) << result.error.value_or(QString()).toStdString();
    return bookRow(result.book ? result.book->id.value_or(QString()) : QString());
}

BookEntry bookRow(const QString &bookId)
{
    std::optional<BookDetail> detail;
    // The row is read straight after listen() with no event loop in between, so this relies on the
    // current value being delivered during that call.
    Subscription s = ServiceLocator::instance().get<BookDao>().getBookById(bookId).listen(
        [&](const std::optional<BookDetail> &d) { detail = d; });
    EXPECT_TRUE(detail);
    return detail ? detail->book : BookEntry{};
}

void setWindowSize(double width, double height)
{
    WindowFacts facts;
    facts.width = width;
    facts.height = height;
    // The bound is strict: 560 is small, 600 is not.
    facts.isSmall = width < 600;
    ScreenMetrics::current().updateFromWindow(facts);
}

std::unique_ptr<ReaderScreen> openScreen(const BookEntry &book, int width, int height)
{
    setWindowSize(width, height);
    auto screen = std::make_unique<ReaderScreen>(book, std::nullopt);
    screen->resize(width, height);
    screen->show();
    // An error text ends the wait too, so a book that fails to open does not use up the 20
    // seconds.
    if (!QTest::qWaitFor([&] { return !screen->isLoading() || !screen->errorText().isEmpty(); }, 20000))
        ADD_FAILURE() << "the book did not open";
    EXPECT_TRUE(screen->errorText().isEmpty()) << screen->errorText().toStdString();
    if (screen->errorText().isEmpty() && !waitUntilSettled())
        ADD_FAILURE() << "the opened book's page did not settle";
    return screen;
}

bool waitUntilSettled(int timeoutMs)
{
    return QTest::qWaitFor(
        [] {
            ReaderController &controller = openController();
            // A pending repaint is a relayout still to come, so it counts as unsettled before the
            // section or the page is looked at.
            if (controller.pageCache()->repaintDebouncer.isPending())
                return false;
            // A book without sections has no page to wait for.
            const BookSectionPtr section = controller.currentSection();
            return !section
                   || (!section->isLayouting && controller.currentPageData()->status != PageDataStatus::loading);
        },
        timeoutMs);
}

void ReaderDatabaseTest::SetUp()
{
    testenv::useFreshDatabase();
    ReaderConfigStore::instance().resetForTest();
    applyReaderConfig(readerConfigDefaults());
}

void ReaderDatabaseTest::TearDown()
{
    // Flushed while the services are still registered, because a save left pending would otherwise
    // run after the database has gone.
    readingProgressDebouncer().flush();
    ServiceLocator::instance().reset();
    ReaderConfigStore::instance().resetForTest();
    applyReaderConfig(readerConfigDefaults());
}

// Looked up anew on each call, so it follows the book opened last. Don't keep the reference past
// the closing of the screen.
ReaderController &openController() { return ServiceLocator::instance().get<ReaderController>(); }

void restartStores()
{
    ServiceLocator::instance().reset();
    // The home folder is read before closeAll() and set again before open(), so the settings box
    // is reopened from the same folder.
    const QString home = boxes::home();
    boxes::closeAll();
    boxes::setHome(home);
    boxes::open(QStringLiteral("settings"));
    GlyphWidthCache::current().clear();
    registerDatabase();
}

} // namespace readertest
