/*
 * Drives the settings pages and their dialogs the way a user would, then checks labels, toasts,
 * stored settings and files on disk. The fixture supplies a temporary data root, a host widget for
 * toasts and dialogs, and a URL launcher that records addresses instead of opening them. Folder
 * and image pickers are static hooks, replaced by the tests that need them and cleared at their
 * end. Folder sizes and update answers arrive later, so tests wait for them before reading a page.
 * The log tests also call the chunk reader and parser directly, below the viewer that uses them.
 */
#include "app/core/app_folders.h"
#include "app/core/build_info.h"
#include "app/core/data_root.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "book/import/import_queue.h"
#include "data/database/app_database.h"
#include "i18n/paired_text.h"
#include "settings/app_settings.h"
#include "settings/box_store.h"
#include "settings/crash_report.h"
#include "settings/log_entries.h"
#include "settings/profile.h"
#include "settings/ui/about_page.h"
#include "settings/ui/avatar_image.h"
#include "settings/ui/laboratory_page.h"
#include "settings/ui/log_viewer_page.h"
#include "settings/ui/privacy_settings_page.h"
#include "settings/ui/profile_pages.h"
#include "settings/ui/storage_page.h"
#include "settings/ui/update_prompt_dialog.h"
#include "settings/update_checker.h"
#include "support/loopback_http.h"
#include "support/test_env.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/platform_links.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"
#include "view/widgets/toggle_switch.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// QString, the global one. Inside the unnamed namespace it would not be found, and a failed
// comparison would print the text as a list of characters.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Plain event processing can leave deferred deletions pending, so they are sent explicitly. Three
// rounds are run because handling one event may post others.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Gives an empty string when no toast is up, so a missing toast fails a text comparison instead of
// crashing.
QString lastToast()
{
    const QList<ToastWidget *> shown = ToastWidget::shown();
    return shown.isEmpty() ? QString() : shown.last()->message();
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLocator::instance().reset();
        root = testenv::useFreshSettingsStore();
        setChineseInterface(false);
        host.resize(1000, 700);
        host.show();
        setToastHost(&host);
        ToastTheme theme;
        theme.ready = true;
        setToastTheme(theme);
        setUrlLauncher([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        // The launcher captures this fixture, so it must be gone before the fixture is.
        setUrlLauncher({});
        for (ToastWidget *t : ToastWidget::shown())
            delete t;
        setToastHost(nullptr);
        closeAllDialogs(&host);
        // Lets deletions deferred by the closing dialogs run while the host still exists, and not
        // in the middle of the next test.
        settle();
    }
    // Creates missing parent folders, so a test can name a deep path directly. A file already
    // there is overwritten.
    void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString root;
    QWidget host;
    QList<QUrl> opened;
};

TEST_F(PagesTest, FileSizesSwitchUnitsAtTheirBoundaries)
{
    struct Case {
        qint64 bytes;
        const char *text;
    };
    // The unit is chosen from the byte count before rounding: 1048575 bytes are 1023.999 KB, which
    // prints as 1024.00 KB, and one byte more switches to MB.
    for (const Case &c : { Case { 0, "0.00 KB" }, Case { 1048575, "1024.00 KB" }, Case { 1048576, "1.00 MB" },
                           Case { 1073741824, "1.00 GB" } })
        EXPECT_EQ(formatFileSize(c.bytes), QString::fromUtf8(c.text));
}

TEST_F(PagesTest, StoragePageCountsTheCacheAndClearingKeepsTheLogGoing)
{
    StoragePage page;
    // The page starts counting as soon as it is built, and its sizes are not final until that
    // ends.
    ASSERT_TRUE(testenv::waitUntil([&] { return !page.counting(); }));
    EXPECT_EQ(page.cacheRow()->sizeText(), QStringLiteral("0.00 KB"));

    write(AppFolders::current().cache() + QStringLiteral("/books/x/c.bin"), QByteArray(3000, 'c'));
    write(root + QStringLiteral("/books/x/book.epub"), QByteArray(1024, 'b'));
    logging::setUpFileLogging();
    page.refresh();
    ASSERT_TRUE(testenv::waitUntil([&] { return !page.counting(); }));
    const qint64 total = folderSize(root);
    const qint64 cache = folderSize(AppFolders::current().cache());
    // A lower bound, because the cache may hold more than the file written above. The rows are
    // compared with sizes measured here, not with fixed numbers.
    EXPECT_GE(cache, 3000);
    EXPECT_EQ(page.cacheRow()->sizeText(), formatFileSize(cache));
    // The second row is the remainder, total minus cache, so the two rows always add up to the
    // total.
    EXPECT_EQ(page.otherRow()->sizeText(), formatFileSize(total - cache));
    EXPECT_EQ(page.totalText(), formatFileSize(total));

    page.clearCache();
    EXPECT_EQ(lastToast(), QStringLiteral("Cleared successfully"));
    EXPECT_FALSE(QFile::exists(AppFolders::current().cache() + QStringLiteral("/books")));
    // Written after the cache was cleared and looked for in the file on disk: a logger still
    // writing to a file that had been deleted would leave nothing to find there.
    Logger::get(QStringLiteral("test")).info(QStringLiteral("after clearing"));
    // The line may still be waiting to be written, so it is flushed before the file is read.
    logging::flush();
    QFile log(AppFolders::current().logs() + QStringLiteral("/app.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("after clearing"));
    // Clearing starts another count, which has to end before the page is used further.
    ASSERT_TRUE(testenv::waitUntil([&] { return !page.counting(); }));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/books/x/book.epub")));
    EXPECT_FALSE(page.otherRow()->actionButton()); // the full reset is a development tool
    // File logging belongs to the whole process, so it ends here, before another test moves the
    // data root.
    logging::shutdown();
}

TEST_F(PagesTest, AChosenDataDirectoryIsTheNextStartsRootUntilReset)
{
    const QString chosen = testenv::makeTempDir(QStringLiteral("chosen"));
    StoragePage page;
    // The picker is static, so it serves each page until it is replaced. A cancelled choice is
    // passed as an empty path, as the last picker in this test does.
    StoragePage::setFolderPicker([chosen](QWidget *) { return std::optional<QString>(chosen); });
    page.chooseDataDirectory();
    EXPECT_EQ(page.pathLabel()->text(), chosen);
    // The choice is read back through the function that resolves the root, so it is checked as
    // stored and not just as shown on the label.
    EXPECT_EQ(resolveDataRoot().root, chosen);

    // A relative or missing folder is refused with the toast; the choice stays.
    for (const QString &bad : { QStringLiteral("relative/dir"), chosen + QStringLiteral("/missing") }) {
        // The second path lies in a folder that exists, so the refusal also shows that a missing
        // folder is not created on the way.
        StoragePage::setFolderPicker([bad](QWidget *) { return std::optional<QString>(bad); });
        page.chooseDataDirectory();
        EXPECT_EQ(lastToast(), QStringLiteral("Cannot access selected directory, please check permission settings"));
        EXPECT_EQ(resolveDataRoot().root, chosen);
    }
    // A cancelled picker changes nothing.
    StoragePage::setFolderPicker([](QWidget *) { return std::optional<QString>(QString()); });
    page.chooseDataDirectory();
    EXPECT_EQ(resolveDataRoot().root, chosen);

    QTest::mouseClick(page.resetDirectoryButton(), Qt::LeftButton);
    EXPECT_EQ(page.pathLabel()->text(), applicationSupportFolder());
    // The choice is kept under the fixed support folder and not in the chosen one, so it can be
    // found before the root is known. Resetting removes the key instead of storing the default
    // path.
    auto box = boxes::openDetached(applicationSupportFolder() + QStringLiteral("/databases"),
                                   QStringLiteral("global_settings"));
    EXPECT_FALSE(box->contains(QStringLiteral("storage_path")));
    StoragePage::setFolderPicker({});
}

TEST_F(PagesTest, WipingTheRootDeletesOnlyWhatTheProgramLaidOut)
{
    // Lies directly in the root under a name the program does not use, so the wipe has to pick out
    // its own folders and cannot clear the root whole.
    const QString mine = root + QStringLiteral("/my-notes.txt");
    write(mine, "keep");
    write(root + QStringLiteral("/fonts/a.ttf"), "font");
    write(root + QStringLiteral("/cache/books/x/c"), "cache");
    wipeDataRoot();
    // This toast has one fixed Chinese text, saying that the data was reset, even under the
    // English interface set by the fixture.
    EXPECT_EQ(lastToast(), QStringLiteral("数据已重置"));
    EXPECT_TRUE(QFile::exists(mine));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/fonts")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/cache/books")));
}

TEST_F(PagesTest, InAChosenFolderClearAndResetDeleteOnlyWhatTheProgramMadeThere)
{
    const QString chosen = testenv::makeTempDir(QStringLiteral("chosen"));
    // These files sit where the program keeps its own: inside cache, inside books, and as a plain
    // file called images. Deleting by folder name alone would take them along.
    const QStringList theirs { QStringLiteral("/notes.txt"), QStringLiteral("/cache/mine.txt"),
                               QStringLiteral("/books/my-library/a.pdf"), QStringLiteral("/images") };
    // They must be in place before the folder becomes the data root, because what is found there
    // at first is what counts as the user's.
    for (const QString &path : theirs)
        write(chosen + path, "theirs");
    setCustomDataRoot(chosen);
    ASSERT_EQ(resolveDataRoot().root, chosen);
    EXPECT_TRUE(QFile::exists(chosen + QLatin1Char('/') + QLatin1String(kDataRootMarker)));
    setAppFolders(chosen);
    const QStringList cache { QStringLiteral("/cache/books/x/c.bin"), QStringLiteral("/cache/share/share.png") };
    // This book lies in the same books folder as the user's my-library, so a reset has to choose
    // between the folders inside it.
    const QStringList other { QStringLiteral("/books/0123456789abcdef0123456789abcdef/book.epub"),
                              QStringLiteral("/fonts/a.ttf") };
    for (const QString &path : cache + other)
        write(chosen + path, "ours");
    // A second look at the folder keeps the first one's account.
    ASSERT_EQ(resolveDataRoot().root, chosen);

    StoragePage page;
    page.clearCache();
    EXPECT_EQ(lastToast(), QStringLiteral("Cleared successfully"));
    for (const QString &path : cache)
        EXPECT_FALSE(QFile::exists(chosen + path)) << path.toStdString();
    // Clearing the cache must spare the program's own books and fonts too; those go only with the
    // full wipe below.
    for (const QString &path : theirs + other)
        EXPECT_TRUE(QFile::exists(chosen + path)) << path.toStdString();
    wipeDataRoot();
    for (const QString &path : other)
        EXPECT_FALSE(QFile::exists(chosen + path)) << path.toStdString();
    for (const QString &path : theirs)
        EXPECT_TRUE(QFile::exists(chosen + path)) << path.toStdString();

    // A folder an earlier version used (its settings are there, no marker): all of it is ours.
    const QString used = testenv::makeTempDir(QStringLiteral("used"));
    // A settings box without a marker is what tells a folder used before from one that belongs to
    // the user.
    write(used + QStringLiteral("/databases/settings.box"), "box");
    write(used + QStringLiteral("/cache/books/y/c.bin"), "ours");
    setCustomDataRoot(used);
    ASSERT_EQ(resolveDataRoot().root, used);
    setAppFolders(used);
    // The page was built while another folder was in use, so this also shows that clearing looks
    // up the current folders at each call.
    page.clearCache();
    EXPECT_FALSE(QFile::exists(used + QStringLiteral("/cache/books")));

    // The chosen root and the app folders are global, so both are put back to what the fixture set
    // up.
    setCustomDataRoot(std::nullopt);
    setAppFolders(root);
    logging::shutdown();
}

// 50 KB of log lines, with a header and its trace, and one line across the 20,000-byte boundary
// from the end.
QByteArray logFixture(QStringList *headers)
{
    QByteArray out;
    int n = 0;
    const char *levels[] = { "INFO", "DEBUG", "WARNING", "ERROR" };
    // At 50,000 bytes the log takes several chunks of 20,000 to read, so more than one boundary
    // falls inside it.
    while (out.size() < 50000) {
        const char *level = levels[n % 4];
        // The filler grows from 0 to 54 characters in steps of 9, so lines differ in length and
        // chunk boundaries do not keep falling on the same place in a line.
        const QByteArray line = QStringLiteral("12:%1:%2.123 %3 app: message number %4 %5")
                                    .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                                    .arg(n % 60, 2, 10, QLatin1Char('0'))
                                    .arg(QString::fromLatin1(level))
                                    .arg(n)
                                    .arg(QString(n % 7 * 9, QLatin1Char('x')))
                                    .toUtf8();
        // The expected text is the line without its first 13 characters, the time "12:00:00.123"
        // and a blank. It is trimmed because a line with no filler ends in a blank.
        out += line + '\n';
        *headers << QString::fromUtf8(line.mid(13)).trimmed();
        // Each ERROR line is followed by three lines without a time. They are not added to the
        // expected list, so they must neither become entries nor join the message before them.
        if (n % 4 == 3)
            out += "boom\n#0 frame one\n#1 frame two\n";
        ++n;
    }
    return out;
}

TEST_F(PagesTest, TheLogReadsNewestFirstWithoutCutOrDoubledLines)
{
    QStringList headers;
    const QByteArray fixture = logFixture(&headers);
    const QString path = testenv::makeTempDir() + QStringLiteral("/app.log");
    write(path, fixture);
    LogViewerPage page(path);
    // Each call loads one older chunk, so the loop ends with the whole file in the page.
    while (page.hasMore())
        page.loadMoreLogEntries();
    QStringList shown;
    // Entries run from newest to oldest, so prepending restores file order. A line lost, cut or
    // read twice at a chunk boundary makes the lists differ.
    for (const LogEntry &e : page.entries())
        shown.prepend(e.level + QLatin1Char(' ') + e.message);
    EXPECT_EQ(shown, headers);
    ASSERT_FALSE(page.entries().isEmpty());
    // Eight characters are hours, minutes and seconds; the milliseconds are left out.
    EXPECT_EQ(page.entries().front().time.size(), 8);
    // An offset counts bytes from the start of the file, not of the chunk. All header lines begin
    // with the hour 12, so a shifted offset would show other characters.
    for (const LogEntry &e : page.entries())
        EXPECT_EQ(fixture.mid(e.offset, 2), QByteArray("12")) << e.offset;

    // The filter is called WARN while the log writes WARNING, so the page has to match the two.
    page.setFilter(QStringLiteral("WARN"));
    ASSERT_FALSE(page.shownEntries().isEmpty());
    for (const LogEntry &e : page.shownEntries())
        EXPECT_EQ(e.level, QStringLiteral("WARNING"));
    page.setFilter(QStringLiteral("ALL"));
    EXPECT_EQ(page.shownEntries().size(), page.entries().size());

    // A missing file is treated like an empty log and not as an error.
    LogViewerPage none(testenv::makeTempDir() + QStringLiteral("/no.log"));
    EXPECT_TRUE(none.showsEmptyState());
    EXPECT_FALSE(none.hasMore());
    ASSERT_TRUE(none.findChild<EmptyState *>());
}

TEST_F(PagesTest, LogChunksSkipTheirCutFirstLineAndLinesThatDoNotParse)
{
    // The chunk is said to start at byte 100. Its first line is dropped as the tail of a cut one,
    // though it contains a level name; it takes 13 bytes with its break, so the first entry lies
    // at 113. The third line has no separate fields and is skipped without harm to the one after
    // it.
    const QByteArray bytes = "ut line INFO\n12:00:01.000 INFO a: one\nINFO-without-blanks\n12:00:02.000 ERROR b: two\n";
    const QList<LogEntry> entries = parseLogChunk(bytes, 100);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], (LogEntry { QStringLiteral("a: one"), QStringLiteral("INFO"), 113, QStringLiteral("12:00:01") }));
    EXPECT_EQ(entries[1].level, QStringLiteral("ERROR"));
}

TEST_F(PagesTest, ALineLongerThanAChunkIsReadWholeWhereverItLies)
{
    // At over 25,000 bytes this line is longer than a chunk, so the reader has to reach further
    // back until it holds the whole line.
    const QByteArray longLine = "12:00:05.000 INFO long: " + QByteArray(25000, 'x') + '\n';
    auto line = [](int i) { return QStringLiteral("12:00:%1.000 INFO n: line %1\n").arg(i, 2, 10, QLatin1Char('0')).toUtf8(); };
    QByteArray before, after;
    for (int i = 0; i < 40; ++i)
        before += line(i);
    for (int i = 40; i < 60; ++i)
        after += line(i);
    struct Case {
        const char *name;
        QByteArray bytes;
        int entries;
    };
    // The counts are 40 lines before, 20 after and the long one itself: 41, 61, 41 and 1. The
    // third case ends without a line break, and its last line must still count.
    const QList<Case> cases {
        { "last line", before + longLine, 41 },
        { "in the middle", before + longLine + after, 61 },
        { "last line without a break", before + longLine.chopped(1), 41 },
        { "the only line", longLine, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = testenv::makeTempDir() + QStringLiteral("/app.log");
        write(path, c.bytes);
        // Every chunk ends before the one after it, down to the file's start.
        int entries = 0;
        qint64 end = c.bytes.size();
        bool sawLong = false;
        // Twenty rounds are far more than a file of at most 27 KB needs, so a reader that crawls
        // along is stopped and fails the check on end below.
        for (int chunks = 0; chunks < 20; ++chunks) {
            // Each chunk's start becomes the end of the next, so the chunks cover the file without
            // gap or overlap. A start that is not below the end would mean no progress.
            const LogChunk chunk = readLogChunk(path, end);
            ASSERT_LT(chunk.start, end);
            entries += int(chunk.entries.size());
            for (const LogEntry &e : chunk.entries)
                sawLong = sawLong || e.message.startsWith(QStringLiteral("long: xxx"));
            end = chunk.start;
            if (chunk.atFileStart)
                break;
        }
        ASSERT_EQ(end, 0);
        EXPECT_EQ(entries, c.entries);
        EXPECT_TRUE(sawLong);
        LogViewerPage page(path);
        while (page.hasMore())
            page.loadMoreLogEntries();
        EXPECT_EQ(page.entries().size(), c.entries);
    }
}

TEST_F(PagesTest, ThePrivacyPageOffersNoCrashReportSwitchWhereNoReportCanBeSent)
{
    // The test holds only for a build that cannot send reports, so any other build stops here.
    ASSERT_FALSE(crashReportsAvailable());
    PrivacySettingsPage page;
    EXPECT_EQ(page.crashSwitch(), nullptr);
    for (QLabel *label : page.findChildren<QLabel *>())
        EXPECT_NE(label->text(), QStringLiteral("Crash Report"));
    // The stored choice stays as it was, for the devices that sync it.
    EXPECT_TRUE(readSetting(crashReportEnabledSetting()));
    // The setting still reads true, so the reporter stays off because no report can be sent and
    // not because the user declined.
    initCrashReporting();
    EXPECT_FALSE(isCrashReporterRunning());
}

TEST_F(PagesTest, AboutShowsTheVersionAndHidesTilesWithoutAnAddress)
{
    AboutPage page;
    const QString version = page.findChild<QLabel *>(QStringLiteral("AboutVersion"))->text();
    // The blank at the end belongs to the label's text.
    EXPECT_EQ(version, QString::fromUtf8(isDevelopmentBuild ? "dev-v1.0.0+1 " : "v1.0.0+1 "));
    QStringList titles;
    for (SettingTile *t : page.tiles())
        titles << t->titleLabel()->text();
    EXPECT_EQ(titles, (QStringList { QStringLiteral("Check Update"), QStringLiteral("Share Log") }));

    page.checkUpdateFromAbout();
    EXPECT_EQ(lastToast(), QStringLiteral("No update server is configured, updates cannot be checked"));
    page.openLogFolder();
    EXPECT_EQ(lastToast(), QStringLiteral("No Log"));
    EXPECT_TRUE(opened.isEmpty());
    // Only now is there a log folder, so the same call that gave a toast before reaches the
    // launcher. The order matters: with logging already set up, the toast case could not be shown.
    logging::setUpFileLogging();
    page.openLogFolder();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toLocalFile(), AppFolders::current().logs());
    logging::shutdown();
}

struct PromptCase {
    bool chinese;
    bool critical;
};

// Takes its host, launcher and fresh store from PagesTest and adds the language and urgency of
// each case.
class PromptTest : public PagesTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptTest, ThePromptOffersTheNewestVersionWithItsNotes)
{
    // SetUp has already chosen English, so the case's language is set here, before the prompt
    // builds its texts.
    setChineseInterface(GetParam().chinese);
    const QByteArray tags = GetParam().critical ? "<sparkle:tags><sparkle:criticalUpdate/></sparkle:tags>" : "";
    // The sparkle prefix is bound to an arbitrary name here, and the items are still read, so the
    // parser does not depend on the usual namespace address. The newest version comes second, so
    // the prompt cannot simply take the first item.
    const QByteArray feed = "<rss xmlns:sparkle=\"s\"><channel>"
                            "<item><sparkle:version>1.5.0</sparkle:version><description>five</description>"
                            "<enclosure url=\"https://example.test/a\"/></item>"
                            "<item><sparkle:version>1.6.0</sparkle:version><description>six &lt;b&gt;</description>"
        + tags + "<enclosure url=\"https://example.test/b\"/></item></channel></rss>";
    testenv::LoopbackHttp server([&](const testenv::LoopbackHttp::Request &) {
        return testenv::LoopbackHttp::Response { 200, feed };
    });
    UpdateCheckerConfig config;
    config.feedBase = server.baseUrl();
    config.installedVersion = QStringLiteral("1.0.0");
    // Keeps the click on the update button from opening a real address.
    config.openUrl = [](const QString &) { return true; };
    UpdateChecker checker(config);
    std::optional<UpdateCheckResult> result;
    checker.checkForUpdate(false, [&](UpdateCheckResult r) { result = r; });
    ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }));
    ASSERT_EQ(*result, UpdateCheckResult::updateAvailable);
    showUpdatePrompt(&host, checker);
    settle();
    auto *prompt = host.findChild<UpdatePromptDialog *>();
    ASSERT_TRUE(prompt);
    // The test saves nothing itself: showing the prompt is what records the alert.
    EXPECT_EQ(checker.lastVersionAlerted()->toString(), QStringLiteral("1.6.0"));
    const bool zh = GetParam().chinese;
    EXPECT_EQ(prompt->updateButton()->text(), zh ? QStringLiteral("立即更新") : QStringLiteral("UPDATE NOW"));
    const auto *notes = prompt->findChild<QLabel *>(QStringLiteral("ReleaseNotes"));
    ASSERT_TRUE(notes);
    // The notes come from the feed, so they are shown as plain text and the <b> in them appears as
    // written instead of being taken as markup.
    EXPECT_EQ(notes->textFormat(), Qt::PlainText);
    // The escaped tag is decoded once by the XML parser. These items have no publishing date,
    // which is why the heading says (null).
    EXPECT_TRUE(notes->text().startsWith(QStringLiteral("Version 1.6.0 (null) :\nsix <b>\n\nVersion 1.5.0")));
    QStringList labels;
    for (QLabel *l : prompt->findChildren<QLabel *>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(zh ? QStringLiteral("发现新版本！") : QStringLiteral("Update App?")));
    if (GetParam().critical) {
        // A critical update leaves no way round it: both other buttons are absent, not just
        // disabled, so the getters return null.
        EXPECT_FALSE(prompt->ignoreButton());
        EXPECT_FALSE(prompt->laterButton());
        QTest::mouseClick(prompt->updateButton(), Qt::LeftButton);
        settle();
        EXPECT_TRUE(host.findChild<UpdatePromptDialog *>()); // a blocking prompt stays
    } else {
        ASSERT_TRUE(prompt->ignoreButton());
        EXPECT_EQ(prompt->ignoreButton()->text(), zh ? QStringLiteral("忽略") : QStringLiteral("IGNORE"));
        EXPECT_EQ(prompt->laterButton()->text(), zh ? QStringLiteral("下次再说") : QStringLiteral("LATER"));
        // The click has to do two things, close the prompt and store the version, and both are
        // checked below.
        QTest::mouseClick(prompt->ignoreButton(), Qt::LeftButton);
        settle();
        EXPECT_FALSE(host.findChild<UpdatePromptDialog *>());
        EXPECT_EQ(checker.ignoredVersion()->toString(), QStringLiteral("1.6.0"));
    }
}

// The language changes the texts and the urgency changes the buttons, so these three cases cover
// both without the fourth combination.
INSTANTIATE_TEST_SUITE_P(Languages, PromptTest,
                         ::testing::Values(PromptCase { false, false }, PromptCase { true, false },
                                           PromptCase { false, true }));

TEST_F(PagesTest, TheLaboratoryShowsItsDataToolsOnlyInDevelopmentBuilds)
{
    LaboratoryPage page;
    QStringList groups;
    for (SettingGroup *g : page.groups())
        groups << QString::number(g->findChildren<SettingTile *>().size());
    // Each entry is the number of tiles in one group. Outside development builds the group of data
    // tools is missing altogether, so the list has one entry and not a zero.
    const QStringList expected = isDevelopmentBuild ? QStringList { "4", "2" } : QStringList { "2" };
    EXPECT_EQ(groups, expected);
    // The store is new and the setting starts off, so a single click must turn it on and store it.
    page.fpsSwitch()->click();
    EXPECT_TRUE(showFpsSetting().read());
}

TEST_F(PagesTest, SampleBooksArriveAThousandATap)
{
    // The sample books go into the shared database found through the service locator, so a new one
    // must be registered first or the count would have no known start.
    testenv::useFreshDatabase();
    // Called twice to show that a second tap adds another thousand instead of replacing the first.
    insertSampleBooks();
    insertSampleBooks();
    auto rows = ServiceLocator::instance().get<AppDatabase>().select(
        QStringLiteral("SELECT COUNT(*), MIN(title), MAX(title) FROM book"));
    EXPECT_EQ(sql::valueText(rows.row(0).at(0)), QStringLiteral("2000"));
    // The lowest and highest title are equal, which proves that all 2000 rows carry the same one.
    EXPECT_EQ(sql::valueText(rows.row(0).at(1)), QStringLiteral("title"));
    EXPECT_EQ(sql::valueText(rows.row(0).at(2)), QStringLiteral("title"));
}

QString pictureFile(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString path = testenv::makeTempDir() + QStringLiteral("/pic.png");
    image.save(path);
    return path;
}

TEST_F(PagesTest, TheProfileTabStartsWithThePlaceholderAndTheEditorStoresOnSave)
{
    ProfileTabPage tab;
    auto *card = tab.profileCard();
    EXPECT_FALSE(card->findChild<AvatarImage *>()->hasPicture());
    EXPECT_EQ(card->findChild<ElidedLabel *>(QStringLiteral("ProfileName"))->text(), QStringLiteral("Folimo"));
    // With no biography the label is not created at all, so the name has no empty line under it.
    EXPECT_FALSE(card->findChild<ElidedLabel *>(QStringLiteral("ProfileBio")));
    EXPECT_EQ(tab.tile(QStringLiteral("Laboratory")) != nullptr, isDevelopmentBuild);
    ASSERT_TRUE(tab.tile(QStringLiteral("Appearance")));
    EXPECT_EQ(tab.tile(QStringLiteral("Appearance"))->trailingLabel()->text(), QStringLiteral("System"));

    const QString picture = pictureFile(600, 300);
    ProfileEditorPage::setImagePicker([picture](QWidget *) { return picture; });
    {
        ProfileEditorPage editor;
        editor.pickProfileAvatar();
        ASSERT_TRUE(editor.workingCopy().avatar);
        // The avatar is kept as base64 text of an encoded image, so it is decoded to check its
        // size. The 600 by 300 picture is scaled down until its longer side is 300, which keeps
        // the ratio and gives 300 by 150.
        const QImage avatar = QImage::fromData(QByteArray::fromBase64(editor.workingCopy().avatar->toLatin1()));
        EXPECT_EQ(avatar.size(), QSize(300, 150));
        // The editor changes a working copy, so leaving it without Save must lose the picture.
        EXPECT_FALSE(readSetting(profileSetting()).avatar); // stored only by Save
        editor.nameField()->setText(QString());
        editor.bioField()->setText(QStringLiteral("reads a lot"));
        editor.save();
    }
    EXPECT_TRUE(readSetting(profileSetting()).avatar);
    // An empty name is stored as it is and not replaced by a default.
    EXPECT_EQ(readSetting(profileSetting()).name, QString());
    // The tab was built before the editor and is not reopened, so it has to follow the stored
    // profile. Its card is asked for again because the earlier pointer may belong to a card since
    // replaced.
    EXPECT_TRUE(tab.profileCard()->findChild<AvatarImage *>()->hasPicture());
    EXPECT_TRUE(tab.profileCard()->findChild<ElidedLabel *>(QStringLiteral("ProfileBio")));
    {
        ProfileEditorPage editor;
        // Removing the picture also touches only the working copy, so it needs a Save like any
        // other change.
        editor.resetAvatar();
        editor.save();
    }
    EXPECT_FALSE(readSetting(profileSetting()).avatar);

    // The name ends in .png but the content is text, so the failure has to come from decoding the
    // file and not from its suffix.
    ProfileEditorPage::setImagePicker([](QWidget *) {
        const QString path = testenv::makeTempDir() + QStringLiteral("/not-a-picture.png");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("plain text");
        return path;
    });
    ProfileEditorPage editor;
    editor.pickProfileAvatar();
    EXPECT_EQ(lastToast(), QStringLiteral("Import failed"));
    // A failed import leaves the working copy as it was, so saving afterwards would not store a
    // broken picture.
    EXPECT_FALSE(editor.workingCopy().avatar);
    ProfileEditorPage::setImagePicker({});
}

} // namespace

namespace {
TEST_F(PagesTest, TheLogTileOfTheSettingsDialogOpensTheLogViewerInItsPlace)
{
    auto *page = new LaboratoryPage;
    showAdaptiveDialog(&host, page);
    settle();
    SettingTile *logs = nullptr;
    // The tile is found by its title, which is Chinese under the English interface too. If the
    // title changes, no tile is found and the test stops before the click.
    for (SettingTile *t : page->findChildren<SettingTile *>())
        if (t->titleLabel()->text() == QStringLiteral("系统日志"))
            logs = t;
    ASSERT_TRUE(logs);
    // The click closes the dialog, and the page may go with it, so neither page nor logs is used
    // after this.
    QTest::mouseClick(logs, Qt::LeftButton);
    settle();
    // The dialog must be gone when the log route is active, or it would lie over the viewer it has
    // just opened.
    EXPECT_TRUE(DialogOverlay::openOn(&host).isEmpty());
    EXPECT_TRUE(appRouter().isRouteActive(routes::LogRoute));
    // The router outlives the test, so the log route is taken off again for whatever runs next.
    appRouter().maybePop();
}
} // namespace
