/*
 * Runs the update check from feed text to stored answer without leaving the machine. Small helpers
 * build appcast XML, which either goes straight to the parser and the item pickers or is served
 * over loopback HTTP to an UpdateChecker. The checker answers through callbacks, so two helpers
 * wait for them and hand the test a plain result. Alerts and ignored versions pass from one
 * checker to the next only through the settings store, which is how the tests play several program
 * starts in a row.
 */
#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "settings/box_store.h"
#include "settings/update_checker.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

// Builds one feed entry whose title, date, notes and file name all carry the version, so a test
// can tell from any field which entry it got. An empty version leaves out the version element, and
// the enclosure attributes can then supply it or leave the entry without one.
QByteArray item(const QString &version, const QString &extra = {}, const QString &enclosureAttrs = {})
{
    // The two-argument arg() fills %1 and %2 in one pass, and the next call takes %3. The extra
    // XML goes in last, through its own marker, so a percent sign in it is never taken for a
    // placeholder.
    return QStringLiteral("<item><title>Folimo %1</title><pubDate>d%1</pubDate>"
                          "<description><![CDATA[notes %1]]></description>%2@EXTRA@"
                          "<enclosure url=\"https://example.test/folimo-%1.tar.gz\" %3/></item>")
        .arg(version, version.isEmpty() ? QString() : QStringLiteral("<sparkle:version>%1</sparkle:version>").arg(version))
        .arg(enclosureAttrs)
        .toUtf8()
        .replace("@EXTRA@", extra.toUtf8());
}

QByteArray feed(const QList<QByteArray> &items)
{
    // The entries use sparkle: names, so the root has to bind that prefix; without it the XML
    // would not be namespace-well-formed.
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
                     "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>";
    for (const QByteArray &i : items)
        out += i;
    return out + "</channel></rss>";
}

// An entry without a version becomes an empty string instead of being skipped, so positions still
// match the item list.
QStringList versions(const QList<AppcastItem> &items)
{
    QStringList out;
    for (const AppcastItem &i : items)
        out << i.version.value_or(QString());
    return out;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLocator::instance().reset();
        testenv::useFreshSettingsStore();
        setChineseInterface(false);
    }
    // The language is global state, so it is put back for tests that do not use this fixture.
    void TearDown() override { setChineseInterface(false); }
};

TEST_F(UpdateCheckTest, VersionsParseFillAndOrderBySemanticPrecedence)
{
    // The number of parts is treated leniently: missing ones become zero and a fourth is dropped.
    // Build metadata is kept when printing.
    EXPECT_EQ(SemanticVersion::parse(QStringLiteral("1.2")).toString(), QStringLiteral("1.2.0"));
    EXPECT_EQ(SemanticVersion::parse(QStringLiteral("1.0.0+1")).toString(), QStringLiteral("1.0.0+1"));
    EXPECT_EQ(SemanticVersion::parse(QStringLiteral("1.2.3.4")).toString(), QStringLiteral("1.2.3"));
    // Refused are an empty text, letters for numbers, an empty middle part, a leading v, and a
    // hyphen with no pre-release after it.
    for (const char *bad : { "", "x.y", "1..2", "v1.0", "1.0-" })
        EXPECT_FALSE(SemanticVersion::tryParse(QString::fromUtf8(bad))) << bad;
    struct Case {
        const char *lower, *higher;
    };
    // Parts compare as numbers, so 1.9.0 is below 1.10.0 although text order says otherwise. A
    // pre-release is below its release, a longer pre-release is above its own prefix, and numeric
    // identifiers are below alphabetic ones.
    for (const Case &c : { Case { "1.0.0", "1.5.0" }, Case { "1.5.0", "1.6.0" }, Case { "1.6.0", "1.6.1" },
                           Case { "1.0.0-alpha", "1.0.0" }, Case { "1.0.0-alpha", "1.0.0-alpha.1" },
                           Case { "1.0.0-2", "1.0.0-beta" }, Case { "1.9.0", "1.10.0" } })
        EXPECT_LT(SemanticVersion::parse(QString::fromUtf8(c.lower)), SemanticVersion::parse(QString::fromUtf8(c.higher)))
            << c.lower << " < " << c.higher;
    // Build metadata takes no part in comparing, so an installed 1.0.0+1 is not offered 1.0.0 as
    // something newer.
    EXPECT_EQ(SemanticVersion::parse(QStringLiteral("1.0.0+1")), SemanticVersion::parse(QStringLiteral("1.0.0")));
}

TEST_F(UpdateCheckTest, FeedItemsKeepOrderAndDropThoseWithoutVersion)
{
    // The first and last entries give the version as an element, the second only as an enclosure
    // attribute, and the third not at all. Four go in and three come out, so the last one moves to
    // index 2.
    const QList<AppcastItem> items = parseAppcastItems(feed({
        item(QStringLiteral("1.5.0"), QStringLiteral("<sparkle:tags><sparkle:criticalUpdate/></sparkle:tags>")),
        item(QString(), {}, QStringLiteral("sparkle:version=\"1.7.0\" sparkle:os=\"Linux\"")),
        item(QString()),
        item(QStringLiteral("1.6.0")),
    }));
    EXPECT_EQ(versions(items), (QStringList { "1.5.0", "1.7.0", "1.6.0" }));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].tags, QStringList { "sparkle:criticalUpdate" });
    EXPECT_EQ(items[0].description, QStringLiteral("notes 1.5.0"));
    EXPECT_EQ(items[1].os, QStringLiteral("Linux"));
    EXPECT_EQ(items[2].fileUrl, QStringLiteral("https://example.test/folimo-1.6.0.tar.gz"));
}

TEST_F(UpdateCheckTest, UnsafeOrBrokenFeedsGiveNoItems)
{
    const QByteArray good = feed({ item(QStringLiteral("1.6.0")) });
    // The unchanged feed must parse, or the empty results below would prove nothing about the
    // change made to each copy.
    ASSERT_EQ(parseAppcastItems(good).size(), 1);
    QByteArray withDtd = good;
    // The entity is declared but never used: the document type alone is enough to discard the
    // feed.
    withDtd.replace("<rss", "<!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\">]><rss");
    QByteArray notUtf8 = good;
    // The bytes 0xFF and 0xFE cannot occur anywhere in UTF-8.
    notUtf8.replace("notes", "not\xff\xfe");
    QByteArray huge = good;
    // The filler alone is as long as the limit, so with the XML around it the body is over it.
    huge.replace("notes", QByteArray(kMaxAppcastBytes, 'n'));
    // The closing channel and rss tags take 16 bytes, so cutting 20 also leaves the item's end tag
    // as "</i". The enclosure before it is complete, yet no partial list is returned.
    QByteArray cut = good.left(good.size() - 20);
    for (const QByteArray &body : { withDtd, notUtf8, huge, cut, QByteArray() })
        EXPECT_TRUE(parseAppcastItems(body).isEmpty());
}

TEST_F(UpdateCheckTest, TheBestItemIsTheHighestSupportedAndItsNotesListNewerVersions)
{
    const SemanticVersion installed = SemanticVersion::parse(QStringLiteral("1.0.0+1"));
    // Only 1.5.0 and 1.6.0 can win: x.y does not parse, 1.9.0 names another system, and 0.9.0 is
    // older than the installed version.
    const QList<AppcastItem> items = parseAppcastItems(feed({
        item(QStringLiteral("1.5.0")),
        item(QStringLiteral("x.y")), // spoils nothing
        item(QStringLiteral("1.6.0")),
        item(QStringLiteral("1.9.0"), {}, QStringLiteral("sparkle:os=\"windows\"")),
        item(QStringLiteral("0.9.0")),
    }));
    const std::optional<AppcastItem> best = bestAppcastItem(items, installed, QStringLiteral("linux"), std::nullopt);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->version, QStringLiteral("1.6.0"));
    // The winner's notes are replaced by one block for each supported version above the installed
    // one, newest first, although the feed lists 1.5.0 before 1.6.0.
    EXPECT_EQ(best->description,
              QStringLiteral("Version 1.6.0 (d1.6.0) :\nnotes 1.6.0\n\nVersion 1.5.0 (d1.5.0) :\nnotes 1.5.0"));

    const VersionInfo info = versionInfoFromItems(items, installed, QStringLiteral("linux"));
    EXPECT_EQ(info.appStoreVersion->toString(), QStringLiteral("1.6.0"));
    EXPECT_FALSE(info.isCriticalUpdate);

    // Equal versions: the earlier item wins; an os matches without regard to case.
    const QList<AppcastItem> twins = parseAppcastItems(
        feed({ item(QStringLiteral("2.0.0"), {}, QStringLiteral("sparkle:os=\"LINUX\"")), item(QStringLiteral("2.0.0")) }));
    const auto first = bestAppcastItem(twins, installed, QStringLiteral("linux"), std::nullopt);
    ASSERT_TRUE(first);
    // Only the first twin has an os at all, so this value shows which of the two was taken.
    EXPECT_EQ(first->os, QStringLiteral("LINUX"));
}

// The body is read when a request arrives, so a test can change the feed between two checks. The
// handler keeps a pointer to this object, which therefore must not be copied or moved, and body is
// declared first so that it outlives the server.
struct FeedServer {
    QByteArray body;
    testenv::LoopbackHttp http { [this](const testenv::LoopbackHttp::Request &) {
        return testenv::LoopbackHttp::Response { 200, body };
    } };
};

// The clock is read through the pointer at each call, so assigning to the caller's variable moves
// time for a checker that already exists. That variable must outlive the checker.
UpdateCheckerConfig loopbackConfig(const FeedServer &server, QDateTime *now = nullptr)
{
    UpdateCheckerConfig config;
    config.feedBase = server.http.baseUrl();
    // Both bases lead to the same server, so only the path prefix tells which one was asked.
    config.mirrorBase = server.http.baseUrl() + QStringLiteral("/mirror");
    config.installedVersion = QStringLiteral("1.0.0");
    if (now)
        config.now = [now] { return *now; };
    return config;
}

// Turns the callback into a return value. If no answer comes in time, the expectation fails and
// notConfigured is returned in its place.
UpdateCheckResult check(UpdateChecker &checker, bool force)
{
    std::optional<UpdateCheckResult> result;
    checker.checkForUpdate(force, [&result](UpdateCheckResult r) { result = r; });
    EXPECT_TRUE(testenv::waitUntil([&] { return result.has_value(); }));
    return result.value_or(UpdateCheckResult::notConfigured);
}

void initialize(UpdateChecker &checker)
{
    bool done = false;
    checker.initialize([&done](bool) { done = true; });
    ASSERT_TRUE(testenv::waitUntil([&] { return done; }));
}

TEST_F(UpdateCheckTest, PromptsArePausedForThreeDaysAndIgnoredVersionsStayQuiet)
{
    FeedServer server;
    server.body = feed({ item(QStringLiteral("1.5.0")), item(QStringLiteral("1.6.0")) });
    QDateTime now = QDateTime::currentDateTime();
    {
        // Each checker lives in its own block, so the next one can know only what was saved.
        UpdateChecker checker(loopbackConfig(server, &now));
        initialize(checker);
        EXPECT_EQ(check(checker, false), UpdateCheckResult::updateAvailable);
        EXPECT_EQ(server.http.requests.last().target, QByteArray("/Folimo/latest/linux_en.xml"));
        checker.saveLastAlerted();
    }
    // Read from the box and not from the checker, which shows that the version was really stored,
    // under this key.
    EXPECT_EQ(boxes::open(QStringLiteral("tavrel")).get(QStringLiteral("lastVersionAlerted")).toString(),
              QStringLiteral("1.6.0"));

    // The next start: within three days only a forced check prompts.
    {
        testenv::LogCapture log;
        now = now.addDays(2);
        UpdateChecker checker(loopbackConfig(server, &now));
        initialize(checker);
        EXPECT_EQ(check(checker, false), UpdateCheckResult::noUpdate);
        // Other rules also lead to noUpdate, so the log line pins the answer to the pause.
        EXPECT_TRUE(log.contains(QStringLiteral("isTooSoon: true")));
        EXPECT_EQ(check(checker, true), UpdateCheckResult::updateAvailable);
        checker.saveIgnored();
    }
    // At least five days now separate the last alert from the checks, so the pause is over and the
    // silence comes from the ignored 1.6.0. Forcing a check skips the pause but not an ignored
    // version.
    now = now.addDays(5);
    {
        UpdateChecker checker(loopbackConfig(server, &now));
        initialize(checker);
        EXPECT_EQ(check(checker, false), UpdateCheckResult::noUpdate);
        EXPECT_EQ(check(checker, true), UpdateCheckResult::noUpdate);
        server.body = feed({ item(QStringLiteral("1.6.1")) });
        EXPECT_EQ(check(checker, false), UpdateCheckResult::updateAvailable);
        // A critical item overrides the pause and the ignored version.
        checker.saveLastAlerted();
        // Now 1.6.1 is both just alerted and ignored, so the critical tag is the one thing left
        // that can bring the prompt back.
        checker.saveIgnored();
        server.body = feed({ item(QStringLiteral("1.6.1"), QStringLiteral("<sparkle:tags><sparkle:criticalUpdate/></sparkle:tags>")) });
        EXPECT_EQ(check(checker, false), UpdateCheckResult::updateAvailable);
        EXPECT_TRUE(checker.blocked());
    }
}

TEST_F(UpdateCheckTest, AChineseInterfaceReadsTheMirrorsChineseFeed)
{
    FeedServer server;
    server.body = feed({ item(QStringLiteral("1.6.0")) });
    setChineseInterface(true);
    UpdateChecker checker(loopbackConfig(server));
    EXPECT_EQ(check(checker, true), UpdateCheckResult::updateAvailable);
    // The language changes two things at once: the base address, and the ending of the file name
    // from en to cn.
    EXPECT_EQ(server.http.requests.last().target, QByteArray("/mirror/Folimo/latest/linux_cn.xml"));
}

TEST_F(UpdateCheckTest, WithoutAServerNothingIsRequestedAndTheAnswerIsQuiet)
{
    testenv::LogCapture log;
    UpdateCheckerConfig config = defaultUpdateCheckerConfig();
    // The test rests on defaults without a feed address; a build that has one stops here before
    // anything is requested.
    ASSERT_TRUE(config.feedBase.isEmpty());
    EXPECT_EQ(config.installedVersion, QStringLiteral("1.0.0+1"));
    UpdateChecker checker(config);
    initialize(checker);
    EXPECT_EQ(check(checker, false), UpdateCheckResult::notConfigured);
    EXPECT_EQ(check(checker, true), UpdateCheckResult::notConfigured);
    // Starting up and two checks must leave a single notice between them, not one for each call.
    int lines = 0;
    for (const LogRecord &r : log.records())
        lines += r.message == QStringLiteral("no update server is configured");
    EXPECT_EQ(lines, 1);
}

TEST_F(UpdateCheckTest, OnlySecureDownloadLinksAreOpened)
{
    FeedServer server;
    QStringList opened;
    UpdateCheckerConfig config = loopbackConfig(server);
    // Reporting success here means that a false from sendUserToAppStore can come only from the
    // link being refused beforehand.
    config.openUrl = [&opened](const QString &url) {
        opened << url;
        return true;
    };
    UpdateChecker checker(config);
    server.body = feed({ item(QStringLiteral("1.6.0")) });
    EXPECT_EQ(check(checker, true), UpdateCheckResult::updateAvailable);
    EXPECT_TRUE(checker.sendUserToAppStore());
    server.body.replace("https://example.test", "file:///etc");
    EXPECT_EQ(check(checker, true), UpdateCheckResult::updateAvailable);
    EXPECT_FALSE(checker.sendUserToAppStore());
    EXPECT_EQ(opened, QStringList { QStringLiteral("https://example.test/folimo-1.6.0.tar.gz") });
}

} // namespace
