/*
 * Starts the built program as a child process on home folders with one file damaged on purpose,
 * and pins how it reacts. A healthy home is made first and its side logs are folded in; each case
 * then copies that home, damages one file, starts the program once and compares exit code, error
 * output, log and file bytes with the expected outcome. Because each case works on its own copy,
 * their order does not matter. A second test damages a box inside the test process and checks the
 * single notice it leaves.
 */
#include "app/core/app_error.h"
#include "app/core/startup_notices.h"
#include "data/database/sql/sql.h"
#include "settings/box_store.h"
#include "settings/key_file.h"
#include "support/test_env.h"
#include "child_start.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

// ---- start-up with damaged files, the program run as a child process ----

namespace {

// The exit code is also 0 when the program was still running after its start and had to be
// stopped; -1 covers a child that could not be started or that crashed.
struct Start {
    int exitCode = -1; // 0: it came up
    QString log;
    QByteArray errorOutput;
};

// One start on the home, with the log of that start alone.
Start startOn(const QString &home)
{
    const QString root = home + QStringLiteral("/.local/share/Folimo");
    // A copied home brings along the log of the start that built it. Left in place, its lines
    // would count towards the one expected start, and the child could be stopped before it had
    // come up.
    QFile::remove(root + QStringLiteral("/cache/logs/app.log"));
    const ChildRun run = runFolimoBinary(home, 1);
    return { run.exitCode, logText(root), run.errorOutput };
}

// Needs a fresh target, since QFile::copy does not overwrite. With from "/t/a", the path
// "/t/a/.local/x" is cut to "/.local/x" and appended to the target.
void copyTree(const QString &from, const QString &to)
{
    // The data lies below .local, so without QDir::Hidden the walk would not enter it.
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(path, target);
    }
    // The first pass creates only folders that hold files. This one adds the empty ones, such as
    // the book folder the test relies on.
    QDirIterator dirs(from, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext())
        QDir().mkpath(to + dirs.next().mid(from.size()));
}

enum class Damage { truncated, garbled, empty, missing };

// A failed ASSERT leaves only this helper, not the calling test. The caller therefore compares the
// bytes before and after. The QFile closes on return, which writes out what is still buffered.
void damage(const QString &path, Damage how)
{
    QFile f(path);
    switch (how) {
    case Damage::truncated: {
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The odd 17 bytes keep the cut off a page boundary: 8192 bytes become 4113, one whole
        // 4096-byte page and a fragment.
        ASSERT_TRUE(f.resize(f.size() / 2 + 17));
        break;
    }
    case Damage::garbled: {
        // 200 bytes inside the second page, past any header.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // A file of more than 4396 bytes is hit at offset 4196; a shorter one at a third of its
        // length. There the 200 bytes may run past the end and lengthen the file: 90 bytes are hit
        // at 30 and grow to 230.
        const qint64 at = f.size() > 4096 + 300 ? 4096 + 100 : f.size() / 3;
        f.seek(at);
        QByteArray junk(200, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char(i * 37 + 11);
        f.write(junk);
        break;
    }
    case Damage::empty:
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        break;
    case Damage::missing:
        ASSERT_TRUE(f.remove());
        break;
    }
}

const char *damageName(Damage d)
{
    switch (d) {
    case Damage::truncated: return "truncated";
    case Damage::garbled: return "garbled";
    case Damage::empty: return "empty";
    case Damage::missing: return "missing";
    }
    return "";
}

} // namespace

TEST(DamagedFiles, StartUpStopsWithAMessageOrResetsWithANotice)
{
    // A library that was used: boxes, database, keys and one book folder.
    const QString pristine = testenv::makeTempDir(QStringLiteral("home"));
    const QString pristineRoot = pristine + QStringLiteral("/.local/share/Folimo");
    ASSERT_EQ(startOn(pristine).exitCode, 0);
    // An empty book folder is enough: it is the trace of earlier use that an empty database has to
    // be reported against.
    ASSERT_TRUE(QDir().mkpath(pristineRoot + QStringLiteral("/books/0123456789ABCDEF0123456789ABCDEF")));
    // The stopped program left its writes in the side logs; fold them into the files, as a
    // closed program leaves them, so that damage to a file is damage to what it holds.
    const QString databases = pristineRoot + QStringLiteral("/databases");
    for (const char *name : { "settings", "global_settings", "create_log", "delete_log" })
        Box::openIn(databases, QLatin1String(name)).reset();
    {
        // The inner block closes the connection before the side files are removed below.
        auto db = sql::Connection::open(databases + QStringLiteral("/folimo.db"), databaseKey(databases));
        db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // A leftover write-ahead log could supply intact pages in place of damaged ones, and the case
    // would then test nothing.
    for (const QString &side : QDir(databases).entryList({ QStringLiteral("*-wal"), QStringLiteral("*-shm") }, QDir::Files))
        QFile::remove(databases + QLatin1Char('/') + side);
    for (const char *name : { "folimo.db", "settings.box", "global_settings.box", "create_log.box", "delete_log.box",
                              "keys.json" })
        ASSERT_TRUE(QFile::exists(pristineRoot + QStringLiteral("/databases/") + QLatin1String(name))) << name;

    // What a start may do: stop with a message and leave the file alone, set the file aside and go
    // on, come up with an empty library and say so in the log, or simply come up.
    enum class Outcome { stops, resets, startsEmpty, starts };
    struct Case {
        const char *file;
        Damage damage;
        Outcome outcome;
    };
    // Six files times four kinds of damage. An empty or missing box counts as a new one, while the
    // key file stops the start in all four states.
    const Case cases[] = {
        { "folimo.db", Damage::truncated, Outcome::stops },
        { "folimo.db", Damage::garbled, Outcome::stops },
        { "folimo.db", Damage::empty, Outcome::startsEmpty },
        { "folimo.db", Damage::missing, Outcome::startsEmpty },
        { "settings.box", Damage::truncated, Outcome::resets },
        { "settings.box", Damage::garbled, Outcome::resets },
        { "settings.box", Damage::empty, Outcome::starts },
        { "settings.box", Damage::missing, Outcome::starts },
        { "global_settings.box", Damage::truncated, Outcome::resets },
        { "global_settings.box", Damage::garbled, Outcome::resets },
        { "global_settings.box", Damage::empty, Outcome::starts },
        { "global_settings.box", Damage::missing, Outcome::starts },
        { "create_log.box", Damage::truncated, Outcome::resets },
        { "create_log.box", Damage::garbled, Outcome::resets },
        { "create_log.box", Damage::empty, Outcome::starts },
        { "create_log.box", Damage::missing, Outcome::starts },
        { "delete_log.box", Damage::truncated, Outcome::resets },
        { "delete_log.box", Damage::garbled, Outcome::resets },
        { "delete_log.box", Damage::empty, Outcome::starts },
        { "delete_log.box", Damage::missing, Outcome::starts },
        { "keys.json", Damage::truncated, Outcome::stops },
        { "keys.json", Damage::garbled, Outcome::stops },
        { "keys.json", Damage::empty, Outcome::stops },
        { "keys.json", Damage::missing, Outcome::stops },
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.file) + " " + damageName(c.damage);
        const QString home = testenv::makeTempDir(QStringLiteral("home"));
        copyTree(pristine, home);
        const QString root = home + QStringLiteral("/.local/share/Folimo");
        const QString path = root + QStringLiteral("/databases/") + QLatin1String(c.file);
        // Read inside a lambda so that the file is closed again before it is damaged.
        const QByteArray before = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        damage(path, c.damage);
        QFile damaged(path);
        const QByteArray damagedBytes = damaged.open(QIODevice::ReadOnly) ? damaged.readAll() : QByteArray();
        damaged.close();
        // Guards against damage that changed nothing, which would make the case pass or fail for
        // the wrong reason.
        ASSERT_TRUE(before != damagedBytes || c.damage == Damage::missing) << what;

        const Start run = startOn(home);
        switch (c.outcome) {
        case Outcome::stops: {
            // A crash gives -1 and passes this check too, so the path in the error output is what
            // shows a deliberate stop.
            EXPECT_NE(run.exitCode, 0) << what;
            // The message names the file, and the file was left as it was.
            EXPECT_TRUE(QString::fromUtf8(run.errorOutput).contains(path)) << what << ": " << run.errorOutput.constData();
            QFile after(path);
            const QByteArray afterBytes = after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray();
            EXPECT_EQ(afterBytes, damagedBytes) << what;
            // A missing file must stay missing: the program may not put a new one in its place
            // before it stops.
            EXPECT_EQ(QFile::exists(path), c.damage != Damage::missing) << what;
            break;
        }
        case Outcome::resets: {
            EXPECT_EQ(run.exitCode, 0) << what << ": " << run.errorOutput.constData();
            const QStringList aside = QDir(root + QStringLiteral("/databases"))
                                          .entryList({ QLatin1String(c.file) + QStringLiteral(".damaged-*") }, QDir::Files);
            // An ASSERT, because first() below needs an entry; exactly one also rules out setting
            // the file aside twice.
            ASSERT_EQ(aside.size(), 1) << what;
            QFile kept(root + QStringLiteral("/databases/") + aside.first());
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), damagedBytes) << what << ": moved aside, never deleted";
            EXPECT_TRUE(run.log.contains(QStringLiteral("startup notice: The settings file ") + path)) << what;
            break;
        }
        case Outcome::startsEmpty:
            EXPECT_EQ(run.exitCode, 0) << what << ": " << run.errorOutput.constData();
            EXPECT_TRUE(run.log.contains(QStringLiteral("the library starts empty"))) << what << run.log.toStdString();
            break;
        case Outcome::starts:
            EXPECT_EQ(run.exitCode, 0) << what << ": " << run.errorOutput.constData();
            break;
        }
        // No case hides the existing book folder behind an empty shelf without a word.
        if (c.outcome != Outcome::stops && c.outcome != Outcome::startsEmpty)
            EXPECT_FALSE(run.log.contains(QStringLiteral("the library starts empty"))) << what;
    }
}

TEST(DamagedFiles, ADamagedBoxIsSetAsideWithOneNotice)
{
    const QString folder = testenv::makeTempDir(QStringLiteral("boxes"));
    {
        // The block closes the box, so the overwrite below meets a file nobody holds open.
        auto box = Box::openIn(folder, QStringLiteral("settings"));
        box->put(QStringLiteral("k"), QStringLiteral("v"));
    }
    QFile f(folder + QStringLiteral("/settings.box"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Two pages' worth of one letter, with no valid header left to recognise.
    f.write(QByteArray(8192, 'g'));
    f.close();
    (void)takeStartupNotices();
    auto box = Box::openOrSetAside(folder, QStringLiteral("settings"));
    EXPECT_FALSE(box->contains(QStringLiteral("k")));
    // Written to the replacement box and read back after reopening, which shows that the new file
    // really stores data.
    box->put(QStringLiteral("k"), QStringLiteral("new"));
    const QList<StartupNotice> notices = takeStartupNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].en.contains(folder + QStringLiteral("/settings.box")));
    EXPECT_TRUE(notices[0].zh.contains(folder + QStringLiteral("/settings.box")));
    EXPECT_TRUE(takeStartupNotices().isEmpty()) << "told once";
    // A box that opens is no notice; a box the folder cannot hold still fails.
    box.reset();
    EXPECT_EQ(Box::openOrSetAside(folder, QStringLiteral("settings"))->get(QStringLiteral("k")).toString(),
              QStringLiteral("new"));
    EXPECT_TRUE(takeStartupNotices().isEmpty());
    // A folder under the box's file name cannot be opened as a file, and this failure has to reach
    // the caller.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/other.box")));
    EXPECT_THROW(Box::openOrSetAside(folder, QStringLiteral("other")), AppError);
}
