/*
 * Exercises the core services the rest of the program stands on: folders, logging, the service
 * locator, background jobs, debouncers, ids and text decoding. Many of them keep state for the
 * whole process, so tests start from a fresh data root or a reset locator, and several put
 * thresholds or registrars back before they end. Background jobs get the folders copied in and may
 * ask for a database, which is registered for the job and disposed of with it. Results return
 * through waitFor, or through whenDone and the event loop.
 */
#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/debouncer.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

TEST(AppFolders, GettersFailBeforeSetAndNameTheField)
{
    AppFolders folders;
    try {
        (void)folders.cache();
        // Reached only when the getter did not throw.
        FAIL() << "expected an error";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("cache")));
    }
}

// Logs lie below the cache folder, not next to it, so clearing the whole cache would take them
// along.
TEST(AppFolders, DerivedFolders)
{
    AppFolders folders;
    folders.set(QStringLiteral("/data/root"));
    EXPECT_EQ(folders.root(), QStringLiteral("/data/root"));
    EXPECT_EQ(folders.cache(), QStringLiteral("/data/root/cache"));
    EXPECT_EQ(folders.databases(), QStringLiteral("/data/root/databases"));
    EXPECT_EQ(folders.logs(), QStringLiteral("/data/root/cache/logs"));
}

TEST(StorageFolder, DataAndCacheSides)
{
    const QString root = testenv::useFreshDataRoot();
    // Building a path creates nothing on disk; create() does that further down.
    EXPECT_EQ(StorageFolder(QStringLiteral("books/AB")).filePath(QStringLiteral("toc.json")),
              root + QStringLiteral("/books/AB/toc.json"));
    EXPECT_EQ(CacheFolder(QStringLiteral("share")).folderPath(), root + QStringLiteral("/cache/share"));
    CacheFolder share(QStringLiteral("share"));
    // Needed before the file is opened, since QFile does not create parent folders.
    share.create();
    QFile f(share.filePath(QStringLiteral("share.png")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The folder still holds share.png, so the deletion has to work on a folder with contents.
    deleteStorageFolder(share);
    EXPECT_FALSE(share.exists());
    deleteStorageFolder(share); // a missing folder is no error
}

TEST(SafeJoin, RejectsPathsThatLeaveTheRoot)
{
    // "a/../../b" goes down one level and up two, so it ends above the root. "a//b" and "./a"
    // would stay inside but are refused as well: only plain segments joined by single slashes
    // pass. Both functions must agree on each row.
    const struct {
        const char *relative;
        bool ok;
    } cases[] = {
        { "books/ABC/toc.json", true }, { "../etc/passwd", false }, { "/etc/passwd", false },
        { "a/../../b", false },         { "a\\b", false },          { "", false },
        { "a//b", false },              { "./a", false },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isSafeRelativePath(QString::fromUtf8(c.relative)), c.ok) << c.relative;
        if (c.ok)
            EXPECT_NO_THROW(safeJoin(QStringLiteral("/r"), QString::fromUtf8(c.relative)));
        else
            EXPECT_THROW(safeJoin(QStringLiteral("/r"), QString::fromUtf8(c.relative)), AppError);
    }
}

TEST(Logger, LineFormat)
{
    LogRecord record;
    record.level = LogLevel::Warning;
    record.loggerName = QStringLiteral("app");
    record.message = QStringLiteral("hello");
    record.error = QStringLiteral("boom");
    record.trace = QStringLiteral("#0 frame");
    record.timeMicros = 0;
    // The error and the trace each take a line of their own after the header, which gives three.
    const QStringList lines = formatLogRecord(record).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    // Only the end is compared, because the line begins with the time.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" WARNING app: hello"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("boom"));
    EXPECT_EQ(lines[2], QStringLiteral("#0 frame"));
    // milliseconds only when the microsecond part is zero, six digits otherwise
    EXPECT_EQ(formatLogTime(123000).section(QLatin1Char('.'), 1), QStringLiteral("123"));
    // Taking the part after the dot keeps the check independent of the hour shown.
    EXPECT_EQ(formatLogTime(123456).section(QLatin1Char('.'), 1), QStringLiteral("123456"));
}

TEST(Logger, ControlCharactersInMessagesAreEscapedOnceForEveryOutput)
{
    const struct {
        QString message;
        QString written;
    } cases[] = {
        { QStringLiteral("id 7\r\n03:00:00.000000 ERROR app: forged line"),
          QStringLiteral("id 7\\r\\n03:00:00.000000 ERROR app: forged line") },
        { QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a\\x00b") },
        { QStringLiteral("\x1b[2Jcleared"), QStringLiteral("\\x1b[2Jcleared") },
        { QStringLiteral("del\x7f tab\tend"), QStringLiteral("del\\x7f tab\\tend") },
        { QStringLiteral("next") + QChar(0x85) + QStringLiteral("line"), QStringLiteral("next\\x85line") },
        { QStringLiteral("para") + QChar(0x2028) + QChar(0x2029), QStringLiteral("para\\u2028\\u2029") },
        { QStringLiteral("txt") + QChar(0x202E) + QStringLiteral("exe"), QStringLiteral("txt\\u202eexe") },
        { QChar(0x2066) + QStringLiteral("isolated") + QChar(0x2069) + QChar(0x200F) + QChar(0x061C),
          QStringLiteral("\\u2066isolated\\u2069\\u200f\\u061c") },
        { QStringLiteral("书名《海港》 C:\\books\\a.epub"), QStringLiteral("书名《海港》 C:\\books\\a.epub") },
    };
    testenv::useFreshDataRoot();
    logging::setUpFileLogging();
    // Records caught here already carry the escaped text, which shows that escaping happens before
    // the record is handed to its outputs.
    testenv::LogCapture capture;
    for (const auto &c : cases) {
        EXPECT_EQ(escapeControlCharacters(c.message), c.written) << c.written.toStdString();
        Logger::get(QStringLiteral("T")).info(c.message);
    }
    // An error text is escaped the same way; trace lines keep their line breaks only.
    Logger::get(QStringLiteral("T")).error(QStringLiteral("failed"), QStringLiteral("bad\nERROR app: x"),
                                           QStringLiteral("#0 a\n#1 b\r"));
    // Without the flush, lines still waiting to be written could be absent from the file read
    // below.
    logging::flush();

    const QList<LogRecord> records = capture.records();
    // Nine messages and the one error call make ten records.
    ASSERT_EQ(records.size(), qsizetype(std::size(cases)) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(records[qsizetype(i)].message, cases[i].written);
    EXPECT_EQ(records.last().error, QStringLiteral("bad\\nERROR app: x"));
    EXPECT_EQ(records.last().trace, QStringLiteral("#0 a\n#1 b\\r"));

    QFile f(logging::logFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The break after the last line would otherwise give an empty entry and upset the count of 13:
    // nine messages, then a header, an error and two trace lines.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line per message, then the error line and two trace lines; nothing else starts a record.
    ASSERT_EQ(lines.size(), qsizetype(std::size(cases)) + 4);
    for (const QString &line : lines.mid(0, qsizetype(std::size(cases)) + 1))
        EXPECT_TRUE(line.contains(QStringLiteral(" T: "))) << line.toStdString();
    // Looks at the characters in the file itself, so a raw control character fails even if the
    // line count happens to fit.
    for (const QString &line : lines) {
        for (const QChar c : line)
            EXPECT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x2028 || c.unicode() == 0x202E)
                << line.toStdString();
    }
}

TEST(Logger, FileOutputThresholdAndRotation)
{
    testenv::useFreshDataRoot();
    logging::setUpFileLogging();
    // The threshold belongs to the whole process; it is kept here and put back at the end.
    const LogLevel before = logging::threshold();
    logging::setThreshold(LogLevel::Info);
    Logger::get(QStringLiteral("T")).debug(QStringLiteral("hidden line"));
    Logger::get(QStringLiteral("T")).info(QStringLiteral("shown line"));
    logging::flush();
    QFile f(logging::logFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("INFO T: shown line"));
    EXPECT_FALSE(text.contains("hidden line"));

    // The filler texts alone come to 10 times 20 characters, so together with times and levels
    // they pass 200 bytes and force a rotation.
    logging::setMaxFileSize(200);
    for (int i = 0; i < 10; ++i)
        Logger::get(QStringLiteral("T")).info(QStringLiteral("filler line number %1").arg(i));
    EXPECT_TRUE(QFile::exists(logging::logFilePath() + QStringLiteral(".1")));
    // Twice the limit leaves room for a last line that runs over it.
    EXPECT_LE(QFileInfo(logging::logFilePath()).size(), 400);
    logging::setMaxFileSize(10LL * 1024 * 1024);
    logging::setThreshold(before);
}

TEST(Logger, OldFileIsReplacedAtSetUp)
{
    const QString root = testenv::useFreshDataRoot();
    const QString path = root + QStringLiteral("/cache/logs/app.log");
    QDir().mkpath(root + QStringLiteral("/cache/logs"));
    // The two ages lie on either side of one day: at 25 hours the file is replaced, at 23 it is
    // continued.
    for (int hours : { 25, 23 }) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("old content\n");
        // Writes out the buffer before the time is set; a later write on close would move the
        // modification time back to now.
        f.flush();
        f.setFileTime(QDateTime::currentDateTime().addSecs(-hours * 3600), QFileDevice::FileModificationTime);
        f.close();
        // Ends the current logging so that the set-up below meets the file as a new start would.
        logging::shutdown();
        logging::setUpFileLogging();
        QFile r(path);
        ASSERT_TRUE(r.open(QIODevice::ReadOnly));
        EXPECT_EQ(r.readAll().contains("old content"), hours == 23) << hours;
    }
}

TEST(Logger, ALogFileThatCannotBeOpenedSendsTheLinesToStderrWithOneNotice)
{
    const QString root = testenv::useFreshDataRoot();
    // A folder where the file belongs.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/cache/logs/app.log")));
    logging::shutdown();
    // Has to begin before the set-up, because the notice is printed there.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(logging::setUpFileLogging());
    EXPECT_NO_THROW(logging::setUpFileLogging()); // a worker job sets logging up again
    Logger::get(QStringLiteral("T")).error(QStringLiteral("still reported"));
    logging::flush();
    const QString err = QString::fromUtf8(testing::internal::GetCapturedStderr());
    EXPECT_EQ(err.count(QStringLiteral("cannot open log file")), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("ERROR T: still reported"))) << err.toStdString();
    // An empty path tells callers that no log file is in use.
    EXPECT_TRUE(logging::logFilePath().isEmpty());

    // Once the folder is gone the file is used again.
    ASSERT_TRUE(QDir(root + QStringLiteral("/cache/logs/app.log")).removeRecursively());
    // The fallback to stderr is dropped first, so that the set-up tries the file again.
    logging::shutdown();
    logging::setUpFileLogging();
    EXPECT_EQ(logging::logFilePath(), root + QStringLiteral("/cache/logs/app.log"));
}

namespace {
struct Counter {
    int value = 0;
};
// The name shows which registration answered or was disposed of.
struct Named {
    QString name;
};
} // namespace

TEST(ServiceLocator, ScopesShadowAndDisposeNewestFirst)
{
    ServiceLocator &locator = ServiceLocator::instance();
    // Clears what earlier tests may have registered in the shared locator.
    locator.reset();
    QStringList disposed;
    locator.registerSingleton<Named>(std::make_shared<Named>(Named { QStringLiteral("base") }),
                                     [&](Named &n) { disposed << n.name; });
    // The same type may be registered again in the new scope; it hides the base entry until the
    // scope is popped.
    auto handle = locator.pushScope(QStringLiteral("reader"));
    locator.registerSingleton<Named>(std::make_shared<Named>(Named { QStringLiteral("reader") }),
                                     [&](Named &n) { disposed << n.name; });
    locator.registerSingleton<Counter>(std::make_shared<Counter>(), [&](Counter &) { disposed << QStringLiteral("counter"); });
    EXPECT_EQ(locator.get<Named>().name, QStringLiteral("reader"));
    EXPECT_EQ(locator.currentScopeName(), QStringLiteral("reader"));
    EXPECT_TRUE(locator.popScope(handle));
    // Counter was registered after the reader entry and therefore goes first.
    EXPECT_EQ(disposed, (QStringList { QStringLiteral("counter"), QStringLiteral("reader") }));
    EXPECT_EQ(locator.get<Named>().name, QStringLiteral("base"));
    EXPECT_FALSE(locator.popScope(handle)); // a stale handle pops nothing
    // Counter existed only in the popped scope, so nothing below it answers.
    EXPECT_THROW(locator.get<Counter>(), AppError);
    // The disposers hold a reference to the local list, so the base entry has to go before this
    // test returns.
    locator.reset();
    EXPECT_EQ(disposed.last(), QStringLiteral("base"));
    EXPECT_FALSE(locator.isRegistered<Named>());
}

TEST(Background, JobGetsCopiedFoldersAndErrorsComeBack)
{
    const QString root = testenv::useFreshDataRoot();
    background::initWorkerPool();
    EXPECT_GE(background::poolSize(), 1);
    EXPECT_LE(background::poolSize(), 3);
    auto future = runInBackground([] {
        // The check runs on the worker and shows that the job really left the main thread.
        EXPECT_FALSE(isMainIsolate());
        return AppFolders::current().root();
    });
    // waitFor hands back the job's value, or rethrows what the job threw, as the second half of
    // the test shows.
    EXPECT_EQ(waitFor(future), root);

    auto failing = runInBackground([]() -> int { throw AppError("job failed"); });
    try {
        waitFor(failing);
        FAIL() << "expected the job's error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("job failed"));
    }
}

TEST(Background, PoolSizeLeavesOneProcessorButNeverZeroWorkers)
{
    // Pairs of processor count and workers: one less than the processors, held between 1 and 3. So
    // 2 gives 1, 4 gives 3 and 64 still gives 3.
    const int cases[][2] = { { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 2 }, { 4, 3 }, { 8, 3 }, { 64, 3 } };
    for (const auto &c : cases)
        EXPECT_EQ(background::poolSizeFor(c[0]), c[1]) << c[0];
}

namespace {
// The id is the count of connections opened so far, which tells a fresh connection from an earlier
// one.
struct FakeDatabase {
    int id;
};
} // namespace

TEST(Background, AFailingDatabaseJobStillClosesItsConnection)
{
    testenv::useFreshDataRoot();
    static std::atomic<int> opened { 0 };
    static std::atomic<int> closed { 0 };
    // Each run of the registrar opens one connection, and the disposer counts its closing. The
    // counters are static, so the lambdas need no captures and cannot outlive them.
    background::setDatabaseRegistrar([] {
        ServiceLocator::instance().registerSingleton<FakeDatabase>(std::make_shared<FakeDatabase>(FakeDatabase { ++opened }),
                                                                   [](FakeDatabase &) { ++closed; });
    });
    auto failing = runInBackground([]() -> int {
        ServiceLocator::instance().get<FakeDatabase>();
        throw AppError("query failed");
    }, true);
    EXPECT_THROW(waitFor(failing), AppError);
    // Compared as soon as waitFor returns: the connection must be closed before the job's end is
    // reported, also when the job threw.
    EXPECT_EQ(closed.load(), opened.load());
    auto next = runInBackground([] { return ServiceLocator::instance().get<FakeDatabase>().id; }, true);
    const int nextId = waitFor(next);
    EXPECT_EQ(nextId, opened.load()); // a fresh connection, not the closed one
    EXPECT_EQ(nextId, 2);
    EXPECT_EQ(closed.load(), opened.load());
    // Started without the second argument, so the job must find no database.
    auto plain = runInBackground([] { return ServiceLocator::instance().isRegistered<FakeDatabase>(); });
    EXPECT_FALSE(waitFor(plain));
    // The registrar is shared by the process; an empty one keeps it from reaching later tests.
    background::setDatabaseRegistrar({});
}

TEST(Background, ALongTaskOnItsOwnThreadOpensAndClosesTheDatabase)
{
    const QString root = testenv::useFreshDataRoot();
    static std::atomic<int> opened { 0 };
    static std::atomic<int> closed { 0 };
    background::setDatabaseRegistrar([] {
        ServiceLocator::instance().registerSingleton<FakeDatabase>(std::make_shared<FakeDatabase>(FakeDatabase { ++opened }),
                                                                   [](FakeDatabase &) { ++closed; });
    });
    // Taken on the calling thread and passed in, because the new thread gets its folders from this
    // copy.
    const AppFolders folders = AppFolders::current();
    QString seenRoot;
    bool failed = false;
    std::thread thread([&] {
        seenRoot = runWorkerTaskWithDatabase(folders, [] {
            ServiceLocator::instance().get<FakeDatabase>();
            return AppFolders::current().root();
        });
        // Caught inside the thread, since an exception that leaves a std::thread function ends the
        // process.
        try {
            runWorkerTaskWithDatabase(folders, []() -> int { throw AppError("layout failed"); });
        } catch (const AppError &) {
            failed = true;
        }
    });
    // After the join the plain variables written by the thread can be read without a lock.
    thread.join();
    background::setDatabaseRegistrar({});
    EXPECT_EQ(seenRoot, root);
    EXPECT_TRUE(failed);
    // Two tasks, one of them failing, each with a connection of its own.
    EXPECT_EQ(opened.load(), 2);
    EXPECT_EQ(closed.load(), 2);
}

TEST(Background, NestedJobRunsInPlace)
{
    testenv::useFreshDataRoot();
    // A job that queued another and waited for it could block a small pool for good, so the inner
    // one runs at once on the same worker.
    auto outer = runInBackground([] {
        auto inner = runInBackground([] { return QThread::currentThread(); });
        EXPECT_TRUE(inner.isFinished()); // in place: done before it returns
        return inner.result() == QThread::currentThread();
    });
    EXPECT_TRUE(waitFor(outer));
}

TEST(Background, WhenDoneDeliversOnTheContextThread)
{
    testenv::useFreshDataRoot();
    QObject context;
    bool got = false;
    whenDone(runInBackground([] { return 7; }), &context, [&](int v) { got = v == 7 && isMainIsolate(); },
             [](std::exception_ptr) {});
    // The callback arrives through the event loop, which this wait keeps running; blocking here
    // would hold it back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return got; }, 5000));
}

TEST(Debouncer, RunsLastActionOnceAndCancels)
{
    Debouncer debouncer(50);
    int runs = 0;
    int last = 0;
    debouncer.debounce([&] { ++runs; last = 1; });
    // Replaces the action still waiting, so after 50 ms only the second one runs.
    debouncer.debounce([&] { ++runs; last = 2; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 2000));
    EXPECT_EQ(last, 2);
    debouncer.debounce([&] { ++runs; });
    debouncer.cancelDebounce();
    // More than twice the delay, enough for a wrongly kept action to show itself.
    QTest::qWait(120);
    EXPECT_EQ(runs, 1);
    debouncer.debounce([&] { ++runs; });
    // Runs the waiting action at once, without the delay.
    Debouncer::flushAll();
    EXPECT_EQ(runs, 2);
}


// Flushing runs actions that may close a page and with it the page's own debouncer: the one
// gone is skipped, the others still flush, and a failure of any kind stays inside the action.
TEST(Debouncer, FlushAllSurvivesActionsThatDeleteDebouncersOrThrow)
{
    // The ten-second delays keep the timers out of the test; only flushAll runs the actions.
    auto *closing = new Debouncer(10000);
    auto *page = new Debouncer(10000);
    Debouncer throwing(10000);
    Debouncer last(10000);
    bool pageSaved = false;
    bool lastSaved = false;
    // Deletes a debouncer that is itself waiting to be flushed. A pointer to it kept by the flush
    // would dangle, and pageSaved staying false shows it was skipped.
    closing->debounce([&] { delete page; });
    page->debounce([&] { pageSaved = true; });
    // An int is no std::exception, so only a handler for all types keeps it inside.
    throwing.debounce([] { throw 42; });
    last.debounce([&] { lastSaved = true; });
    EXPECT_NO_THROW(Debouncer::flushAll());
    EXPECT_FALSE(pageSaved);
    EXPECT_TRUE(lastSaved);
    // The page debouncer was already deleted by the action.
    delete closing;
}
#include "app/core/ids.h"
#include "app/core/text_codec.h"

TEST(Ids, RowIdsAreVersion7AndSortByTime)
{
    const QString a = newRowId();
    // Version 7 ids begin with a time in milliseconds; the pause gives the second id a later one.
    QTest::qWait(3);
    const QString b = newRowId();
    EXPECT_TRUE(isRowId(a));
    EXPECT_EQ(a.size(), 36);
    // Eight digits, a dash, four digits and a dash come before the version digit, at index 14.
    EXPECT_EQ(a[14], QLatin1Char('7'));
    // Fixed width and leading time make plain text order follow the order of creation.
    EXPECT_LT(a, b);
    EXPECT_TRUE(isBookId(QStringLiteral("0123456789ABCDEF0123456789abcdef")));
    EXPECT_FALSE(isBookId(QStringLiteral("../../etc/passwd0123456789abcdef0")));
    EXPECT_FALSE(isRowId(QStringLiteral("not-a-uuid")));
}

TEST(TextCodec, StrictAndLenient)
{
    // These bytes are valid GBK but not valid UTF-8, so strict decoding accepts them under one
    // name and gives no value under the other.
    const QByteArray gbk = textcodec::encode(QStringLiteral("第一章 天下"), "GBK");
    EXPECT_EQ(textcodec::decodeStrict(gbk, "GBK").value(), QStringLiteral("第一章 天下"));
    EXPECT_FALSE(textcodec::decodeStrict(gbk, "UTF-8").has_value());
    EXPECT_EQ(textcodec::decodeLenient(QByteArray("caf\xe9"), "windows-1252"), QStringLiteral("café"));
    // Lenient decoding puts U+FFFD in place of a bad byte instead of failing.
    EXPECT_TRUE(textcodec::decodeLenient(QByteArray("a\xff"), "UTF-8").contains(QChar(0xFFFD)));
    // Leniency covers bad bytes only; an unknown charset name still throws.
    EXPECT_THROW(textcodec::decodeLenient("x", "no-such-charset"), AppError);
    // Valid UTF-8 takes a faster converter: the text is the same as ICU's, byte-order mark kept.
    const QString bom = textcodec::decodeLenient(QByteArray("\xEF\xBB\xBFhi"), "UTF-8");
    EXPECT_EQ(bom, QString(QChar(0xFEFF)) + QStringLiteral("hi"));
    // Checks the lower-case charset name, a character outside the basic plane, and a byte-order
    // mark in mid-text, which stays too.
    EXPECT_EQ(textcodec::decodeLenient(QByteArray("\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBB\xBFx"), "utf-8"),
              QStringLiteral("中\U0001F600\uFEFFx"));
    // An encoded surrogate (three bytes) and an overlong zero (two bytes) are both invalid. Each
    // byte gets its own replacement, five in all.
    EXPECT_EQ(textcodec::decodeLenient(QByteArray("a\xED\xA0\x80\xC0\x80"), "UTF-8"),
              QStringLiteral("a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"));
}
