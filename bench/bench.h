#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include "book/store/book_store.h"
#include "data/database/dao/book_dao.h"
#include "data/database/app_database.h"
#include "data/database/table_ops.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A subcommand of folimo-bench: gets its arguments (after the subcommand name), prints
// "name: value" lines, returns the process exit code.
struct BenchCommand {
    const char *name;
    const char *usage;
    std::function<int(const QStringList &args)> run;
};

// Subcommands register themselves from their own files with a static BenchRegistration.
void registerBenchCommand(BenchCommand command);
struct BenchRegistration {
    explicit BenchRegistration(BenchCommand command) { registerBenchCommand(std::move(command)); }
};

// Helpers for subcommands.
QString benchOption(const QStringList &args, const QString &name, const QString &fallback = QString());
bool benchFlag(const QStringList &args, const QString &name);
QStringList benchPositional(const QStringList &args);
// Sets the data root to --root (created when missing) or a new temporary folder.
QString benchUseRoot(const QStringList &args);
void benchPrint(const QString &name, const QString &value);
double median(QList<double> values);
// Opens the settings store and the database of the data root set by benchUseRoot.
void benchOpenDatabase();
// The same on a new empty database file (an old one of the root is removed first).
void benchOpenFreshDatabase();
// The stored book's row (benchOpenDatabase first); throws when there is none.
BookEntry benchBookRow(const QString &bookId);
// A stored book as the reader opens it: its row and its sections; throws when either is missing.
struct BenchBook {
    BookEntry row;
    QList<ContentSection> sections;
};
BenchBook benchStoredBook(const QString &bookId);
qint64 peakRssKiB();
// The resident size now (VmRSS).
qint64 currentRssKiB();
// Starts the peak over from the present size (Linux: /proc/self/clear_refs), so that the next
// peakRssKiB is the peak of what runs after; false when the system does not allow it.
bool resetPeakRss();
// The milliseconds of Debian's mupdf-tools (`mutool draw -F txt`) laying out the whole book file
// at the window size, a reference; none when mutool is not installed or fails.
std::optional<double> mupdfLayoutMs(const QString &bookFile, const QString &type, int width, int height);

// Fills tables in transactions of 5,000 inserts; finish() writes the rest.
class BenchRowWriter {
public:
    explicit BenchRowWriter(AppDatabase &db) : m_db(db) {}
    void insert(const TableInfo &table, ColumnMap columns);
    void finish();

private:
    AppDatabase &m_db;
    Batch m_batch;
};
// The section with the most elements and that count, every section loaded through the chapter cache.
std::pair<int, qint64> largestSection(const BookEntry &book, const QList<ContentSection> &sections);
class AppDatabase;
// Fills the library database with N books, each with two of 20 tags and two notes; the tag ids.
QStringList benchFillLibrary(AppDatabase &db, int books);

// Runs the event loop until the future is done.
template <class T>
void waitOn(const QFuture<T> &future)
{
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}
