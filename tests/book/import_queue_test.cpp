/*
 * Drives the import queue with handlers that finish only when told to, so start order, item status
 * and the closing sync can be checked step by step. Enqueued paths become items, the event loop
 * starts their handlers, and a recorder handler parks a closure that reports the outcome once the
 * test runs it. Flags on the recorder choose success or failure, while its counters and start list
 * show what the queue asked for. The tests for size text and path kinds need no queue.
 */
#include "app/core/app_error.h"
#include "book/import/import_queue.h"
#include "txt_fixtures.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using txtfixtures::writeTemp;

namespace {

// Handlers that hold each import until the test lets it finish.
struct Recorder {
    QStringList started;
    QList<std::function<void()>> pending;
    int syncs = 0;
    int sheets = 0;
    // The three flags are read when a held import finishes, not when it starts, so a test can
    // still change the outcome in between.
    bool bookOk = true;
    bool fontOk = true;
    bool imageOk = true;
    std::optional<QString> notice;

    // The closures capture this, so the recorder must stay where it is and outlive them. The tests
    // declare it before the queue, which is therefore destroyed first.
    ImportQueueHandlers handlers()
    {
        ImportQueueHandlers h;
        h.importBook = [this](const QString &path, const std::optional<QString> &, std::function<void(ImportResult)> done) {
            started << path;
            // done is captured by copy, because the parameter is gone by the time the test runs
            // the closure.
            pending << [this, done] {
                ImportResult r;
                if (bookOk) {
                    r.book = BookInfo();
                    r.notice = notice;
                } else
                    r.error = QStringLiteral("parse failed");
                done(r);
            };
        };
        h.importFont = [this](const QString &path, std::function<void(bool)> done) {
            started << path;
            pending << [this, done] { done(fontOk); };
        };
        h.importImage = [this](const QString &path, std::function<void(QString)> done) {
            started << path;
            // An empty name is how an image import reports failure.
            pending << [this, done] { done(imageOk ? QStringLiteral("img") : QString()); };
        };
        h.triggerSync = [this] { ++syncs; };
        h.showSheet = [this] { ++sheets; };
        return h;
    }

    // Lets the event loop start what is due, then finishes one held import.
    bool step()
    {
        QCoreApplication::processEvents();
        if (pending.isEmpty())
            return false;
        // Taken out of the list before it runs, because finishing one import can start another
        // that appends to pending.
        auto next = pending.takeFirst();
        next();
        QCoreApplication::processEvents();
        return true;
    }
    void drain()
    {
        // A finished import may let the next one start, so the loop ends only when a pass through
        // the event loop leaves nothing held.
        while (step()) {
        }
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST(ImportQueue, FormatFileSize)
{
    // Units step by 1024 and KB is used even below one: 512 / 1024 = 0.50, and 1572864 / 1048576 =
    // 1.50.
    EXPECT_EQ(formatFileSize(512), QStringLiteral("0.50 KB"));
    EXPECT_EQ(formatFileSize(1048576), QStringLiteral("1.00 MB"));
    EXPECT_EQ(formatFileSize(1572864), QStringLiteral("1.50 MB"));
    EXPECT_EQ(formatFileSize(1073741824), QStringLiteral("1.00 GB"));
}

TEST(ImportQueue, ClassifiesPaths)
{
    struct Case {
        const char *name;
        // Empty for a type that cannot be imported, where importItemFromPath must return null.
        std::optional<ImportItemKind> kind;
    };
    const Case cases[] = {{"a.TTF", ImportItemKind::font},  {"b.otf", ImportItemKind::font},
                          {"c.jpeg", ImportItemKind::image}, {"d.PNG", ImportItemKind::image},
                          {"e.azw3", ImportItemKind::book},  {"f.tar.epub", ImportItemKind::book},
                          {"g.docx", std::nullopt}};
    for (const Case &c : cases) {
        const QString path = writeTemp(QString::fromUtf8(c.name), QByteArray(2048, 'x'));
        const ImportItemPtr item = importItemFromPath(path, QStringLiteral("t"));
        ASSERT_EQ(item != nullptr, c.kind.has_value()) << c.name;
        if (!item)
            continue;
        EXPECT_EQ(item->kind, *c.kind) << c.name;
        EXPECT_EQ(item->size, QStringLiteral("2.00 KB"));
        EXPECT_EQ(item->status, ImportItemStatus::waiting);
        EXPECT_EQ(item->tagId, QStringLiteral("t"));
    }
    // Only the last suffix is cut from the name, so an inner one such as .tar stays.
    EXPECT_EQ(importItemFromPath(writeTemp(QStringLiteral("x.tar.epub"), "x"), {})->name, QStringLiteral("x.tar"));
    EXPECT_EQ(importItemFromPath(QStringLiteral("/no/such/book.epub"), {}), nullptr);
}

TEST(ImportQueue, BooksOneByOneBesideFontsThenSync)
{
    Recorder rec;
    ImportQueue queue(rec.handlers());
    const QString b1 = writeTemp(QStringLiteral("1.epub"), "x");
    const QString b2 = writeTemp(QStringLiteral("2.epub"), "x");
    const QString b3 = writeTemp(QStringLiteral("3.txt"), "x");
    const QString font = writeTemp(QStringLiteral("f.ttf"), "x");
    queue.enqueueImports({b1, b2, b3, font, writeTemp(QStringLiteral("skip.doc"), "x")});
    // Five paths give four items, as the .doc file is dropped without stopping the others.
    EXPECT_EQ(queue.items().size(), 4);
    EXPECT_EQ(rec.sheets, 1);
    QCoreApplication::processEvents();
    // The font and the first book run together; the second book waits for the first.
    EXPECT_EQ(rec.started, (QStringList{font, b1}));
    EXPECT_TRUE(queue.running());
    rec.drain();
    EXPECT_EQ(rec.started, (QStringList{font, b1, b2, b3}));
    // One sync follows the whole batch, not one per item.
    EXPECT_EQ(rec.syncs, 1);
    EXPECT_FALSE(queue.running());
    for (const ImportItemPtr &item : queue.items())
        EXPECT_EQ(item->status, ImportItemStatus::success);
    EXPECT_TRUE(queue.findImportItem(b2)->completion().isFinished());
}

TEST(ImportQueue, ASuccessfulImportShowsItsNotice)
{
    Recorder rec;
    ImportQueue queue(rec.handlers());
    const QString plain = writeTemp(QStringLiteral("plain.txt"), "x");
    queue.enqueueImports({plain});
    rec.drain();
    // Set after the first drain, so the plain file has already finished without a notice and must
    // not gain one.
    rec.notice = QStringLiteral("3 replaced");
    const QString repaired = writeTemp(QStringLiteral("repaired.txt"), "x");
    queue.enqueueImports({repaired});
    rec.drain();
    EXPECT_EQ(queue.findImportItem(plain)->status, ImportItemStatus::success);
    EXPECT_FALSE(queue.findImportItem(plain)->message);
    EXPECT_EQ(queue.findImportItem(repaired)->status, ImportItemStatus::success);
    EXPECT_EQ(queue.findImportItem(repaired)->message, std::optional<QString>(QStringLiteral("3 replaced")));
}

TEST(ImportQueue, FailedFilesCanBeRetriedAndWaitingOnesAreNotDoubled)
{
    Recorder rec;
    rec.bookOk = false;
    ImportQueue queue(rec.handlers());
    const QString book = writeTemp(QStringLiteral("a.epub"), "x");
    queue.enqueueImports({book, book});
    // The path is given twice in one call, but an item still waiting for it blocks the second.
    EXPECT_EQ(queue.items().size(), 1);
    rec.drain();
    const ImportItemPtr first = queue.items()[0];
    EXPECT_EQ(first->status, ImportItemStatus::failed);
    EXPECT_EQ(first->message, QStringLiteral("parse failed"));
    // The item's future carries the failure as an exception, so waiting on it throws.
    EXPECT_THROW(first->completion().waitForFinished(), AppError);
    EXPECT_EQ(rec.syncs, 0);

    rec.bookOk = true;
    queue.enqueueImports({book});
    // A failed item does not block its path: the retry adds a second item, and the failed one
    // stays at index 0.
    EXPECT_EQ(queue.items().size(), 2);
    rec.drain();
    EXPECT_EQ(queue.items()[1]->status, ImportItemStatus::success);
    EXPECT_EQ(rec.syncs, 1);

    queue.enqueueImports({writeTemp(QStringLiteral("n.doc"), "x")});
    EXPECT_EQ(queue.items().size(), 2);
    // The two accepted calls opened the sheet; the call with only an unsupported file did not.
    EXPECT_EQ(rec.sheets, 2);
}

TEST(ImportQueue, FailedImagesStillStartASync)
{
    Recorder rec;
    rec.imageOk = false;
    ImportQueue queue(rec.handlers());
    queue.enqueueImports({writeTemp(QStringLiteral("bg.png"), "x")});
    rec.drain();
    EXPECT_EQ(queue.items()[0]->status, ImportItemStatus::failed);
    // A failed image still leads to a sync, whereas a batch with only a failed book leaves the
    // count at 0.
    EXPECT_EQ(rec.syncs, 1);
}

TEST(ImportQueue, AHandlerThatThrowsFailsItsItemAndTheQueueGoesOn)
{
    Recorder rec;
    ImportQueueHandlers h = rec.handlers();
    // done is never called here, so the exception is the only way the queue can learn that the
    // import ended.
    h.importBook = [](const QString &, const std::optional<QString> &, std::function<void(ImportResult)>) {
        throw AppError("boom");
    };
    ImportQueue queue(h);
    const QString a = writeTemp(QStringLiteral("a.epub"), "x");
    queue.enqueueImports({a});
    rec.drain();
    EXPECT_EQ(queue.items()[0]->status, ImportItemStatus::failed);
    EXPECT_EQ(queue.items()[0]->message, QStringLiteral("boom"));
    EXPECT_FALSE(queue.running());
    // A font is used because the book handler would throw again.
    queue.enqueueImports({writeTemp(QStringLiteral("f.otf"), "x")});
    rec.drain();
    EXPECT_EQ(queue.items()[1]->status, ImportItemStatus::success);
}
