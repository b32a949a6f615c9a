// folimo-bench storage [--root DIR] [--files N]: the sizes of a data root of N files (20,000 by
// default) as the storage page counts them, one 20,000-byte chunk of app.log parsed as the log
// viewer reads it, and a 100-item update feed parsed and its best item chosen.
#include "bench.h"

#include "app/core/app_folders.h"
#include "app/core/data_root.h"
#include "settings/log_entries.h"
#include "settings/update_checker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

// Lays out a root of many small files and takes three wall-clock timings in one straight run,
// where each step checks its result before the next begins. The test data depends only on the
// counts passed to the generators, so two runs with the same options work on the same bytes.
// Generating it stays outside the timings, because the timer starts or restarts once the data
// exists. A step that fails prints to stderr and ends the run with 1; otherwise the slowest of the
// three closes the output.
bool fillRoot(const QString &root, int files)
{
    // Spread like book caches: a hundred files a folder.
    for (int i = 0; i < files; ++i) {
        // File 12345 goes to folder bench0123, since 12345 / 100 is 123, padded to four digits.
        const QString dir = root + QStringLiteral("/cache/books/bench%1").arg(i / 100, 4, 10, QLatin1Char('0'));
        if (i % 100 == 0 && !QDir().mkpath(dir))
            return false;
        QFile f(dir + QStringLiteral("/part%1").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // Sizes run from 64 to 319 bytes, so no file is empty; file 300 gets 64 + 44 = 108.
        f.write(QByteArray(64 + i % 256, 'x'));
    }
    return true;
}

QByteArray logLines(qint64 bytes)
{
    QByteArray out;
    const char *levels[] = { "INFO", "DEBUG", "WARNING", "ERROR" };
    // Whole entries are added until the size is reached, so the result may run a little past the
    // bytes asked for. Every fourth entry is an ERROR and brings three lines without a time stamp,
    // which gives the parser entries of several lines.
    for (int n = 0; out.size() < bytes; ++n) {
        out += QStringLiteral("10:%1:%2.%3 %4 ReaderController: page %5 laid out in %6 ms\n")
                   .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(n % 60, 2, 10, QLatin1Char('0'))
                   .arg(n % 1000, 3, 10, QLatin1Char('0'))
                   .arg(QString::fromLatin1(levels[n % 4]))
                   .arg(n)
                   .arg(n % 97)
                   .toUtf8();
        if (n % 4 == 3)
            out += "error text\n#0 frame\n#1 frame\n";
    }
    return out;
}

QByteArray feed(int items)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" xmlns:sparkle=\"s\"><channel>";
    // Items whose index divides by three are for windows. With 100 items the last one, 1.99.0, is
    // therefore not for linux, and the highest linux version is 1.98.0.
    for (int i = 0; i < items; ++i)
        out += QStringLiteral("<item><title>Folimo 1.%1.0</title><pubDate>2026-01-%2</pubDate>"
                              "<description><![CDATA[Fixes and changes of 1.%1.0]]></description>"
                              "<sparkle:version>1.%1.0</sparkle:version>"
                              "<enclosure url=\"https://example.test/folimo-1.%1.0.tar.gz\" sparkle:os=\"%3\"/></item>")
                   .arg(i)
                   .arg(i % 28 + 1)
                   .arg(i % 3 == 0 ? QStringLiteral("windows") : QStringLiteral("linux"))
                   .toUtf8();
    return out + "</channel></rss>";
}

int runStorage(const QStringList &args)
{
    const QString root = benchUseRoot(args);
    const int files = benchOption(args, QStringLiteral("--files"), QStringLiteral("20000")).toInt();
    // Text that is no number becomes 0 in toInt and is turned away here too.
    if (files <= 0 || !fillRoot(root, files)) {
        std::fprintf(stderr, "storage: cannot lay out %d files under %s\n", files, qPrintable(root));
        return 1;
    }
    QList<double> worst;

    QElapsedTimer t;
    t.start();
    const qint64 total = folderSize(root);
    // Both walks fall into the one timing.
    const qint64 cache = folderSize(AppFolders::current().cache());
    const double sizesMs = t.nsecsElapsed() / 1e6;
    if (total <= 0 || cache <= 0) {
        std::fprintf(stderr, "storage: the root counted no bytes\n");
        return 1;
    }
    benchPrint(QStringLiteral("sizes ms"), QString::number(sizesMs, 'f', 2));
    worst << sizesMs;

    const QString logPath = AppFolders::current().logs() + QStringLiteral("/bench.log");
    QDir().mkpath(AppFolders::current().logs());
    QFile log(logPath);
    // Three chunks' worth of text keeps the file longer than the single chunk read below.
    if (!log.open(QIODevice::WriteOnly) || log.write(logLines(3 * kLogChunkBytes)) <= 0) {
        std::fprintf(stderr, "storage: cannot write %s\n", qPrintable(logPath));
        return 1;
    }
    // Closing flushes what QFile still buffers; the size and the read below go by the path and
    // need the complete file.
    log.close();
    t.restart();
    const LogChunk chunk = readLogChunk(logPath, QFileInfo(logPath).size());
    const double logMs = t.nsecsElapsed() / 1e6;
    // Removed before the check, so an empty result leaves no log file behind.
    QFile::remove(logPath);
    if (chunk.entries.isEmpty()) {
        std::fprintf(stderr, "storage: the log chunk gave no entries\n");
        return 1;
    }
    benchPrint(QStringLiteral("log chunk ms"), QString::number(logMs, 'f', 2));
    worst << logMs;

    const QByteArray body = feed(100);
    t.restart();
    const QList<AppcastItem> items = parseAppcastItems(body);
    const std::optional<AppcastItem> best
        = bestAppcastItem(items, SemanticVersion::parse(QStringLiteral("1.0.0")), QStringLiteral("linux"), std::nullopt);
    const double feedMs = t.nsecsElapsed() / 1e6;
    if (items.size() != 100 || !best) {
        std::fprintf(stderr, "storage: the feed gave %d items and no best one\n", int(items.size()));
        return 1;
    }
    benchPrint(QStringLiteral("feed ms"), QString::number(feedMs, 'f', 2));
    worst << feedMs;
    benchPrint(QStringLiteral("worst ms"), QString::number(*std::max_element(worst.begin(), worst.end()), 'f', 2));
    return 0;
}

const BenchRegistration registration { { "storage", "storage [--root DIR] [--files N]", runStorage } };

} // namespace
