/*
 * Checks the program's start at three depths: single helpers, the whole step list run inside the
 * test process, and the built binary run as a child. Tests that touch the data folder begin with a
 * new temporary home, so that no folder, box or log of an earlier run is found. The log serves as
 * the main witness: which messages appear, and in which order, shows how far the start got.
 * Failures are provoked by swapping in a throwing step or by putting a folder where a file
 * belongs.
 */
#include "app/bootstrap/bootstrap.h"
#include "app/core/app_folders.h"
#include "app/core/data_root.h"
#include "app/ui/app_main.h"
#include "i18n/locale_settings.h"
#include "settings/app_settings.h"
#include "settings/box_store.h"
#include "support/log_capture.h"
#include "theme/font/font_manager.h"
#include "support/test_env.h"
#include "child_start.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <future>

namespace {

// Points the platform data folder at a new temporary home; returns the default data root.
QString useFreshDataHome()
{
    const QString dataHome = testenv::makeTempDir(QStringLiteral("xdg"));
    // The variable stays set after the test ends, so a later test that needs an empty home has to
    // call this again.
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    return dataHome + QStringLiteral("/Folimo");
}

// Finds the first record whose message is exactly this text, or -1. Callers compare the indexes to
// prove that one message came before another.
int indexOfMessage(const QList<LogRecord> &records, const QString &text)
{
    for (int i = 0; i < records.size(); ++i)
        if (records[i].message == text)
            return i;
    return -1;
}

// Takes the real steps and replaces only the action of the named one, so the steps before it still
// do their work. A name that matches no step changes nothing. The error text is captured by copy
// because the action runs after this function has returned.
QList<InitStep> stepsWithFailing(const QString &name, const QString &error)
{
    QList<InitStep> steps = startupSteps();
    for (InitStep &step : steps)
        if (step.name == name)
            step.action = [error] { throw AppError(error); };
    return steps;
}

} // namespace

TEST(Bootstrap, StepsRunInOrderWithTheirNames)
{
    QStringList names;
    for (const InitStep &step : startupSteps())
        names << step.name;
    // The whole list is compared, so adding, renaming or moving a step needs a change here. Other
    // tests rely on the names, and on "reader" coming after "db".
    EXPECT_EQ(names, (QStringList { "paths", "logger", "settings", "crash report", "device info", "analysis", "di", "db",
                                    "reader", "shader", "fonts", "battery", "desktop window", "tts_voices", "network",
                                    "sync", "worker pool" }));
}

TEST(Bootstrap, InitStepLogsAndReRaisesTheSameError)
{
    testenv::LogCapture log;
    // The step's own return value must pass through the wrapper unchanged.
    EXPECT_EQ(runInitStep(QStringLiteral("answer"), [] { return 42; }), 42);
    const QStringList messages = log.messages();
    ASSERT_GE(messages.size(), 2);
    EXPECT_EQ(messages[0], QStringLiteral("initializing [answer]"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[answer\\] initialized in \\d+ms$")).match(messages[1]).hasMatch())
        << messages[1].toStdString();

    // Built outside the step, so that its message and trace are still at hand to compare with what
    // comes out.
    const AppError thrown(QStringLiteral("step broke"));
    try {
        runInitStep(QStringLiteral("broken"), [&] { throw thrown; });
        // Reached only if the wrapper swallowed the error, which would otherwise let the test pass
        // unnoticed.
        FAIL() << "expected the step's error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), thrown.message());
        EXPECT_EQ(e.stackTrace(), thrown.stackTrace()); // the trace is not replaced
    }
    // The failure has to be the last record, so no "initialized" message may follow it.
    const LogRecord last = log.records().last();
    EXPECT_EQ(last.message, QStringLiteral("[broken] error initializing"));
    EXPECT_EQ(last.loggerName, QStringLiteral("bootstrap"));
    EXPECT_EQ(last.level, LogLevel::Error);
    EXPECT_EQ(last.error, QStringLiteral("step broke"));
}

TEST(Bootstrap, AFullStartLeavesFoldersSettingsAndTheRootView)
{
    const QString root = useFreshDataHome();
    // Leaves a shared picture behind as an earlier run might have; the start is expected to remove
    // the whole folder.
    QDir().mkpath(root + QStringLiteral("/cache/share"));
    QFile poster(root + QStringLiteral("/cache/share/share.png"));
    ASSERT_TRUE(poster.open(QIODevice::WriteOnly));
    poster.close();
    testenv::LogCapture log;
    int rootViews = 0;
    bool tookLoggedBeforeRootView = false;

    runBootstrap(startupSteps(), [&] {
        ++rootViews;
        // The log is read inside the callback, because afterwards it could no longer be told
        // whether the message came before or after the root view.
        tookLoggedBeforeRootView = log.contains(QStringLiteral("bootstrap took ["));
    });

    EXPECT_EQ(rootViews, 1);
    EXPECT_TRUE(tookLoggedBeforeRootView);
    EXPECT_EQ(AppFolders::current().root(), root);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/cache/share")));
    // The flag is already false after the very first start, since the start itself clears it.
    EXPECT_FALSE(readSetting(firstLaunchSetting()));
    EXPECT_FALSE(readSetting(deviceIdSetting()).isEmpty());
    EXPECT_EQ(boxes::find(QStringLiteral("settings"))->filePath(), root + QStringLiteral("/databases/settings.box"));
    EXPECT_TRUE(log.contains(QStringLiteral("appDataDir: ") + root, LogLevel::Info));
    for (const char *step : { "paths", "settings", "network", "worker pool" })
        EXPECT_TRUE(log.contains(QStringLiteral("[%1] initialized in ").arg(QLatin1String(step)))) << step;
    EXPECT_EQ(logging::logFilePath(), root + QStringLiteral("/cache/logs/app.log"));
    // What start-up began on threads of its own is there when asked for.
    QStringList listed;
    for (const SystemFontEntry &f : desktopSystemFonts())
        listed << f.id;
    QStringList held;
    for (const SystemFontEntry &f : FontManager::instance().systemFonts())
        held << f.id;
    EXPECT_FALSE(held.isEmpty());
    // The font manager must hold the same fonts in the same order as a direct listing. The checks
    // around this one need fonts on the machine, DejaVu Sans among them.
    EXPECT_EQ(held, listed);
    EXPECT_TRUE(FontManager::instance().isSystemFont(QStringLiteral("DejaVu Sans")));
    EXPECT_EQ(LocaleSettings::instance().translations(AppLocale::zhCn)->keyText("home"), QStringLiteral("首页"));
    EXPECT_EQ(LocaleSettings::instance().translations(AppLocale::en)->keyText("home"), QStringLiteral("Home"));
}

TEST(Bootstrap, AFontListSetWhileAScanIsPendingWins)
{
    FontManager &fonts = FontManager::instance();
    fonts.resetForTest();
    const SystemFontEntry given { QStringLiteral("DejaVu Serif"), QStringLiteral("DejaVu Serif"), std::nullopt };
    // The promise keeps the scan unfinished for as long as the test wants, so the order of events
    // is fixed and does not depend on thread timing.
    std::promise<QList<SystemFontEntry>> scan;
    fonts.setSystemFonts(scan.get_future().share());
    fonts.setSystemFonts(QList<SystemFontEntry> { given });
    // The scan ends with an empty list on purpose: if its late result won, the size below would be
    // 0 instead of 1.
    scan.set_value({});
    ASSERT_EQ(fonts.systemFonts().size(), 1);
    EXPECT_EQ(fonts.systemFonts().at(0).id, given.id);
    // And a scan set later is what readers see once it is done.
    std::promise<QList<SystemFontEntry>> later;
    fonts.setSystemFonts(later.get_future().share());
    later.set_value({ given, SystemFontEntry { QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans"), std::nullopt } });
    // The "_system" entry comes first, followed by the fonts in the order of the scan.
    EXPECT_EQ(fonts.allFontIds(), (QStringList { QStringLiteral("_system"), given.id, QStringLiteral("DejaVu Sans") }));
    EXPECT_TRUE(fonts.isSystemFont(QStringLiteral("DejaVu Sans")));
    // The manager is shared by the whole process, so the made-up fonts must not stay behind for
    // later tests.
    fonts.resetForTest();
    EXPECT_TRUE(fonts.systemFonts().isEmpty());
}

TEST(Bootstrap, AFailingStepStopsStartUpWithoutAWindow)
{
    useFreshDataHome();
    testenv::LogCapture log;
    // runFolimo turns the step's error into an exit code, so nothing has to be caught here.
    const int code = runFolimo(stepsWithFailing(QStringLiteral("db"), QStringLiteral("seed failed")));

    EXPECT_NE(code, 0);
    const QList<LogRecord> records = log.records();
    const int failed = indexOfMessage(records, QStringLiteral("[db] error initializing"));
    const int global = indexOfMessage(records, QStringLiteral("global: "));
    ASSERT_GE(failed, 0);
    // The step reports its failure first and the outermost handler follows. Both records must
    // carry the same trace, which shows that the original error travelled up unchanged.
    ASSERT_GT(global, failed);
    EXPECT_EQ(records[global].loggerName, QStringLiteral("app"));
    EXPECT_EQ(records[global].level, LogLevel::Error);
    EXPECT_EQ(records[global].error, QStringLiteral("seed failed"));
    EXPECT_EQ(records[global].trace, records[failed].trace);
    EXPECT_FALSE(records[global].trace.isEmpty());
    // "reader" is the step right after "db", so its missing start message proves that the run
    // stopped there.
    EXPECT_EQ(indexOfMessage(records, QStringLiteral("initializing [reader]")), -1);
    EXPECT_FALSE(log.contains(QStringLiteral("bootstrap took")));
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(startupFailureText(QStringLiteral("db"), QStringLiteral("seed failed")).contains(QStringLiteral("[db]")));
}

TEST(DataRoot, ChosenFolderOrTheDefault)
{
    // Each folder is made by a function, so it is created only when its case runs. The taken flag
    // says whether the stored path should become the root; otherwise the default is expected.
    const struct {
        const char *name;
        std::function<QString()> chosen; // the stored "storage_path"; null: none stored
        bool taken;
    } cases[] = {
        { "none", nullptr, false },
        { "usable folder", [] { return testenv::makeTempDir(QStringLiteral("chosen")); }, true },
        { "missing", [] { return testenv::makeTempDir(QStringLiteral("gone")) + QStringLiteral("/missing"); }, false },
        { "a file", [] {
              // The path exists but is a file, so a check for mere existence would wrongly accept
              // it.
              const QString path = testenv::makeTempDir(QStringLiteral("file")) + QStringLiteral("/root");
              QFile f(path);
              (void)f.open(QIODevice::WriteOnly);
              return path;
          }, false },
        { "relative", [] { return QStringLiteral("relative/root"); }, false },
    };
    for (const auto &c : cases) {
        const QString support = useFreshDataHome();
        QString chosen;
        if (c.chosen) {
            chosen = c.chosen();
            // The choice is stored in a box under the default root, where it can be found before
            // the real root is known. The handle is a temporary and is gone before resolveDataRoot
            // runs.
            boxes::openDetached(support + QStringLiteral("/databases"), QStringLiteral("global_settings"))
                ->put(QStringLiteral("storage_path"), chosen);
        }
        const ResolvedDataRoot resolved = resolveDataRoot();
        EXPECT_EQ(resolved.root, c.taken ? chosen : support) << c.name;
        // A warning belongs only to a choice that was stored and refused. Both a usable folder and
        // no choice at all stay silent.
        EXPECT_EQ(resolved.warning.isEmpty(), c.taken || !c.chosen) << c.name;
        if (!resolved.warning.isEmpty()) {
            EXPECT_TRUE(resolved.warning.contains(chosen)) << c.name;
        }
    }
}

TEST(DataRoot, AChosenRootHoldsTheBoxesWhileThePointerStaysBehind)
{
    const QString support = useFreshDataHome();
    const QString chosen = testenv::makeTempDir(QStringLiteral("chosen"));
    boxes::openDetached(support + QStringLiteral("/databases"), QStringLiteral("global_settings"))
        ->put(QStringLiteral("storage_path"), chosen);
    // The folders come first because the settings box is placed under the root they establish.
    initDataFolders();
    openSettingsStore();
    EXPECT_EQ(AppFolders::current().root(), chosen);
    EXPECT_EQ(boxes::find(QStringLiteral("settings"))->filePath(), chosen + QStringLiteral("/databases/settings.box"));
    EXPECT_TRUE(QFile::exists(support + QStringLiteral("/databases/global_settings.box")));
    // The box with the pointer must not move along: a start that has yet to learn the chosen root
    // looks for it under the default one.
    EXPECT_FALSE(QFile::exists(chosen + QStringLiteral("/databases/global_settings.box")));
}

TEST(DataRoot, AnUnusableChoiceIsLoggedInTheLogFile)
{
    const QString support = useFreshDataHome();
    const QString missing = testenv::makeTempDir(QStringLiteral("gone")) + QStringLiteral("/missing");
    boxes::openDetached(support + QStringLiteral("/databases"), QStringLiteral("global_settings"))
        ->put(QStringLiteral("storage_path"), missing);
    // The root is resolved before there is a log file, as the file lies below that root. The
    // warning therefore has to be kept until logging is set up, and the flush gets it onto disk
    // before the file is read.
    initDataFolders();
    initLogging();
    logging::flush();
    QFile f(support + QStringLiteral("/cache/logs/app.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral(" WARNING app: the chosen data folder ") + missing)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" INFO app: appDataDir: ") + support));
}

// ---- the built program, started as a child process on an empty home ----


TEST(Program, TwoStartsOnAnEmptyHome)
{
    const QString home = testenv::makeTempDir(QStringLiteral("home"));
    const QString root = home + QStringLiteral("/.local/share/Folimo");
    ASSERT_EQ(runFolimoBinary(home, 1).exitCode, 0);
    QString firstDeviceId;
    {
        // The inner scope closes the box before the second child opens the same file.
        auto settings = boxes::openDetached(root + QStringLiteral("/databases"), QStringLiteral("settings"));
        EXPECT_EQ(settings->get(QStringLiteral("firstLaunch")), QVariant(false));
        firstDeviceId = settings->get(QStringLiteral("deviceId")).toString();
    }
    EXPECT_FALSE(firstDeviceId.isEmpty());

    ASSERT_EQ(runFolimoBinary(home, 2).exitCode, 0);
    auto settings = boxes::openDetached(root + QStringLiteral("/databases"), QStringLiteral("settings"));
    EXPECT_EQ(settings->get(QStringLiteral("firstLaunch")), QVariant(false));
    // The id is created once and must survive the second start.
    EXPECT_EQ(settings->get(QStringLiteral("deviceId")).toString(), firstDeviceId);
    // Releases the box before its raw bytes are read from disk.
    settings.reset();

    const QString log = logText(root);
    // Both runs append to one log. The newline after the path makes sure that the root is matched
    // to its end and not just as the beginning of a longer path.
    EXPECT_EQ(log.count(QStringLiteral("INFO app: appDataDir: ") + root + QLatin1Char('\n')), 2) << log.toStdString();
    // Multiline mode lets the anchors match at each log line. A line such as "12:03:04.567 INFO
    // bootstrap: bootstrap took [85ms]" fits, with or without three more digits of the second.
    const QRegularExpression took(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})? INFO bootstrap: bootstrap took \\[\\d+ms\\]$"),
                                  QRegularExpression::MultilineOption);
    EXPECT_EQ(log.count(took), 2) << log.toStdString();

    const QByteArray boxBytes = testenv::boxFileBytes(root + QStringLiteral("/databases"));
    // Without this check an empty read would make the searches below succeed for no reason.
    ASSERT_FALSE(boxBytes.isEmpty());
    // Neither the names of the settings nor the stored id may be readable in the box files.
    for (const QByteArray &plain : { QByteArray("firstLaunch"), QByteArray("deviceId"), firstDeviceId.toUtf8() })
        EXPECT_FALSE(boxBytes.contains(plain)) << plain.constData();
}

TEST(Program, ADamagedSettingsBoxStopsStartUpWithAnErrorAndANonZeroExit)
{
    const QString home = testenv::makeTempDir(QStringLiteral("home"));
    const QString root = home + QStringLiteral("/.local/share/Folimo");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/databases/settings.box"))); // a folder where the box belongs
    const ChildRun run = runFolimoBinary(home, 1);

    EXPECT_NE(run.exitCode, 0);
    const QString log = logText(root);
    const qsizetype failed = log.indexOf(QStringLiteral(" ERROR bootstrap: [settings] error initializing\n"));
    const qsizetype global = log.indexOf(QStringLiteral(" ERROR app: global: \n"));
    EXPECT_GE(failed, 0) << log.toStdString();
    // Finding the step's error first and the global one after it shows the same path through the
    // handlers as in the test process.
    EXPECT_GT(global, failed) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("bootstrap took")));
    // The error output must name the step as well, for someone who started the program from a
    // terminal and has not opened the log.
    EXPECT_TRUE(run.errorOutput.contains("[settings]")) << run.errorOutput.constData();
}

TEST(Program, AFullDiskStopsStartUpSayingSoInBothLanguages)
{
    // A new library and one that was used, on a disk where no file may grow.
    for (const bool used : { false, true }) {
        const QString home = testenv::makeTempDir(QStringLiteral("home"));
        if (used)
            ASSERT_EQ(runFolimoBinary(home, 1).exitCode, 0);
        // The limit of zero bytes is applied in the child, so the test process can still write.
        // For the used library the earlier run had no limit and left complete files behind.
        const ChildRun run = runFolimoBinary(home, used ? 2 : 1, [] { testenv::FileSizeLimit::applyInChild(0); });
        EXPECT_NE(run.exitCode, 0) << used;
        const QString err = QString::fromUtf8(run.errorOutput);
        // Either of the two messages is accepted, but a message that appears in only one language
        // is not.
        const bool full = err.contains(QStringLiteral("磁盘已满")) && err.contains(QStringLiteral("The disk is full"));
        const bool failing = err.contains(QStringLiteral("磁盘出错")) && err.contains(QStringLiteral("The disk failed"));
        EXPECT_TRUE(full || failing) << used << ": " << err.toStdString();
    }
}

TEST(Program, ALogFileThatIsAFolderStillStartsAndLogsToStderr)
{
    const QString home = testenv::makeTempDir(QStringLiteral("home"));
    const QString root = home + QStringLiteral("/.local/share/Folimo");
    // A folder with the log file's name makes opening the file fail while the rest of the home
    // stays usable.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/cache/logs/app.log")));
    const ChildRun run = runFolimoBinary(home, 1);
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput.constData();
    // The complaint is expected once for the whole run, not again for each message. The messages
    // themselves go to the error output instead.
    EXPECT_EQ(run.errorOutput.count("cannot open log file"), 1) << run.errorOutput.constData();
    EXPECT_TRUE(run.errorOutput.contains("bootstrap took [")) << run.errorOutput.constData();
}
