/*
 * Runs the benchmark command named on the command line and gives the commands their common
 * helpers: options, library setup, printing, medians, memory figures and a mutool timing. Commands
 * come in through registerBenchCommand and sit in one list, which main searches by name. A command
 * sets its root folder first and opens the database after that, since the database path follows
 * from the current folders. Bad input is thrown as an AppError, which main prints and turns into
 * exit code 1; an unknown or absent command gives 2.
 */
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/memory_release.h"
#include "app/core/process_signals.h"
#include "app/core/service_locator.h"
#include "data/database/dao/book_dao.h"
#include "data/database/register_database.h"
#include "settings/setting_entry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
std::vector<BenchCommand> &commands()
{
    // Built at the first call, so a command registered while another file's globals are
    // initialised finds a ready list, whatever the order.
    static std::vector<BenchCommand> list;
    return list;
}
} // namespace

void registerBenchCommand(BenchCommand command) { commands().push_back(std::move(command)); }

QString benchOption(const QStringList &args, const QString &name, const QString &fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

bool benchFlag(const QStringList &args, const QString &name) { return args.contains(name); }

// An option takes the next word as its value unless that word starts with "--": "a --runs 3 b"
// gives a and b. A bare flag therefore has to stand last or before another option, or it swallows
// a positional argument.
QStringList benchPositional(const QStringList &args)
{
    QStringList out;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i].startsWith(QStringLiteral("--"))) {
            if (i + 1 < args.size() && !args[i + 1].startsWith(QStringLiteral("--")))
                ++i;
            continue;
        }
        out << args[i];
    }
    return out;
}

QString benchUseRoot(const QStringList &args)
{
    QString root = benchOption(args, QStringLiteral("--root"));
    if (root.isEmpty()) {
        // Static, because the directory is deleted with its object: it has to last until the
        // process ends, and later calls get the same one.
        static QTemporaryDir temp;
        root = temp.path();
    }
    QDir().mkpath(root);
    root = QDir(root).absolutePath();
    setAppFolders(root);
    return root;
}

void benchPrint(const QString &name, const QString &value)
{
    std::printf("%s: %s\n", name.toUtf8().constData(), value.toUtf8().constData());
    std::fflush(stdout);
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void benchOpenDatabase()
{
    openSettingsStore();
    registerDatabase();
}

// Rows gather until the batch holds 5000 entries; the caller ends with finish() to write the
// remainder.
void BenchRowWriter::insert(const TableInfo &table, ColumnMap columns)
{
    addInsert(m_batch, table, std::move(columns));
    if (m_batch.size() >= 5000)
        finish();
}

void BenchRowWriter::finish()
{
    if (!m_batch.empty())
        m_db.runBatch(m_batch);
    m_batch = Batch();
}

void benchOpenFreshDatabase()
{
    const QString dbPath = AppFolders::current().databases() + QStringLiteral("/folimo.db");
    // The -wal and -shm files belong to the old SQLite database and must go with it.
    for (const char *suffix : { "", "-wal", "-shm" })
        QFile::remove(dbPath + QLatin1String(suffix));
    openSettingsStore();
    ServiceLocator::instance().reset();
    registerDatabase();
}

BookEntry benchBookRow(const QString &bookId)
{
    std::optional<BookDetail> detail;
    if (!bookId.isEmpty())
        detail = firstValue(ServiceLocator::instance().get<BookDao>().getBookById(bookId));
    if (!detail)
        throw AppError(QStringLiteral("no stored book ") + bookId);
    return detail->book;
}

BenchBook benchStoredBook(const QString &bookId)
{
    BenchBook book{ benchBookRow(bookId), readSectionsFile(SectionsFile{ BookFolder(bookId) }) };
    if (book.sections.isEmpty())
        throw AppError(QStringLiteral("the book has no sections: ") + bookId);
    return book;
}

namespace {

// A "Vm...:" field of /proc/self/status in KiB; 0 when there is none.
qint64 statusKiB(const QByteArray &field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // For "VmRSS:   1234 kB" the text after the field is trimmed and its first word, 1234, is
        // the result.
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace

qint64 peakRssKiB() { return statusKiB("VmHWM:"); }

qint64 currentRssKiB() { return statusKiB("VmRSS:"); }

bool resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

std::optional<double> mupdfLayoutMs(const QString &bookFile, const QString &type, int width, int height)
{
    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    if (mutool.isEmpty())
        return std::nullopt;
    // mutool tells formats by the file name: the stored copy gets one through a link.
    QTemporaryDir dir;
    const QString named = dir.filePath(QStringLiteral("book.") + (type.isEmpty() ? QStringLiteral("epub") : type));
    // The target is made absolute because a relative one would be resolved from the temporary
    // directory.
    if (!dir.isValid() || !QFile::link(QFileInfo(bookFile).absoluteFilePath(), named))
        return std::nullopt;
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(mutool, { QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"), QStringLiteral("-W"),
                      QString::number(width), QStringLiteral("-H"), QString::number(height), QStringLiteral("-o"),
                      QStringLiteral("/dev/null"), named });
    // Ten minutes at most. A timeout, a crash and a failing exit code all give no figure rather
    // than a misleading one.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return double(t.nsecsElapsed()) / 1e6;
}

int main(int argc, char **argv)
{
    // Must precede QApplication, which picks its platform when constructed; a value already set is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the application starts.
    tuneMemoryAllocator();
    ignoreBrokenPipes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Folimo"));
    QStringList args = app.arguments().mid(1);
    auto usage = [] {
        std::fprintf(stderr, "usage: folimo-bench <command> [options]\n");
        for (const auto &c : commands())
            std::fprintf(stderr, "  %s %s\n", c.name, c.usage);
        return 2;
    };
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    for (const auto &c : commands()) {
        if (name == QLatin1String(c.name)) {
            try {
                return c.run(args);
            } catch (const AppError &e) {
                std::fprintf(stderr, "error: %s\n", e.message().toUtf8().constData());
                return 1;
            } catch (const std::exception &e) {
                std::fprintf(stderr, "error: %s\n", e.what());
                return 1;
            }
        }
    }
    return usage();
}
