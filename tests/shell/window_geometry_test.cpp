/*
 * Checks how a window's size and position are turned into JSON, stored in settings and applied to
 * a window again, along with caption taps, window dragging and platform names. No real window is
 * involved: FakeWindow answers state queries from its fields and records commands as text, so
 * tests can compare both the commands and their order. Saving picks the main or the reader entry
 * by the global reader-open flag, while the two apply functions each have their own entry.
 * GeometryTest resets that flag and the store around each test.
 */
#include "app/window/window_geometry.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

namespace {
// Stands in for the platform window. Tests set the state fields directly; commands are only
// logged, except that maximize() and unmaximize() also update the flag, so that a toggle sees the
// effect of the one before.
class FakeWindow : public WindowManager {
public:
    bool fullScreen = false;
    bool maximized = false;
    QPointF pos { 40, 30 };
    // Commands in the order they came. The fake does not empty this list, so tests clear it
    // between steps.
    QList<QString> calls;
    bool isFullScreen() const override { return fullScreen; }
    bool isMaximized() const override { return maximized; }
    QPointF position() const override { return pos; }
    // arg() formats doubles in the short form, so whole sizes appear without decimals, as in "size
    // 1000x700".
    void setSize(const QSizeF &s) override { calls << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height()); }
    void setPosition(const QPointF &p) override { calls << QStringLiteral("move %1,%2").arg(p.x()).arg(p.y()); }
    void center() override { calls << QStringLiteral("center"); }
    void maximize() override { maximized = true; calls << QStringLiteral("maximize"); }
    void unmaximize() override { maximized = false; calls << QStringLiteral("unmaximize"); }
    void minimize() override { calls << QStringLiteral("minimize"); }
    void startDrag() override { calls << QStringLiteral("drag"); }
    void requestClose() override { calls << QStringLiteral("close"); }
};

class GeometryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::freshSettings();
        setReaderOpen(false);
    }
    // The flag is global, so a test that opened the reader must not leave it set for the next one.
    void TearDown() override { setReaderOpen(false); }
};
} // namespace

TEST(WindowInfo, DecodesOnlyCompleteSizesAndPositions)
{
    struct Case {
        const char *json;
        QString text;
    };
    // Size and position each count only as a complete pair. An x without a y drops both but keeps
    // the size; a missing or null width or height drops everything, even a complete position. Text
    // that is not JSON gives the same 0 x 0 result.
    const QList<Case> cases {
        { R"({"width":1000,"height":700,"x":10,"y":20})", "WindowInfo(width: 1000, height: 700, x: 10, y: 20)" },
        { R"({"width":1000,"height":700,"x":10})", "WindowInfo(width: 1000, height: 700, x: null, y: null)" },
        { R"({"width":1000.5,"height":700,"x":null,"y":20})", "WindowInfo(width: 1000.5, height: 700, x: null, y: null)" },
        { R"({"width":1000})", "WindowInfo(width: 0, height: 0, x: null, y: null)" },
        { R"({"width":1000,"height":null,"x":1,"y":2})", "WindowInfo(width: 0, height: 0, x: null, y: null)" },
        { "not json", "WindowInfo(width: 0, height: 0, x: null, y: null)" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowInfo::fromJsonText(QString::fromLatin1(c.json)).toString(), c.text) << c.json;

    WindowInfo noPosition;
    noPosition.width = 800;
    noPosition.height = 600;
    // Whole numbers are written with ".0", and an absent position leaves out its keys instead of
    // writing null.
    EXPECT_EQ(noPosition.toJsonText(), QStringLiteral(R"({"width":800.0,"height":600.0})"));
    EXPECT_FALSE(noPosition.position().has_value());
}

TEST_F(GeometryTest, SavingWritesTheEntryOfTheOpenViewOnly)
{
    FakeWindow window;
    // The reader is closed, so the main entry is written. The size comes from the argument and the
    // position 40,30 from the window.
    saveWindowGeometry(window, QSizeF(900, 650));
    EXPECT_EQ(readSetting(mainWindowInfoSetting()).toString(), QStringLiteral("WindowInfo(width: 900, height: 650, x: 40, y: 30)"));
    EXPECT_TRUE(readSetting(readerWindowInfoSetting()).isEmpty());

    setReaderOpen(true);
    saveWindowGeometry(window, QSizeF(1200, 800));
    EXPECT_EQ(readSetting(readerWindowInfoSetting()).width, 1200);
    EXPECT_EQ(readSetting(mainWindowInfoSetting()).width, 900);

    // A full-screen size must not replace the stored one, or leaving full screen would lose it:
    // the entry keeps 1200 and not 1920.
    window.fullScreen = true;
    saveWindowGeometry(window, QSizeF(1920, 1080));
    EXPECT_EQ(readSetting(readerWindowInfoSetting()).width, 1200);
}

TEST_F(GeometryTest, ApplyingFollowsTheStoredEntry)
{
    FakeWindow window;
    applyMainWindowGeometry(window);
    applyReaderWindowGeometry(window);
    EXPECT_TRUE(window.calls.isEmpty()); // both at 0 x 0

    // This entry has a size but no position, so the reader window is centred, and only after it
    // has been resized.
    writeSetting(readerWindowInfoSetting(), WindowInfo::fromJsonText(QStringLiteral(R"({"width":1000,"height":700})")));
    applyReaderWindowGeometry(window);
    EXPECT_EQ(window.calls, (QList<QString> { "size 1000x700", "center" }));

    window.calls.clear();
    writeSetting(readerWindowInfoSetting(), WindowInfo::fromJsonText(QStringLiteral(R"({"width":1000,"height":700,"x":5,"y":6})")));
    applyReaderWindowGeometry(window);
    EXPECT_EQ(window.calls, (QList<QString> { "size 1000x700", "move 5,6" }));

    window.calls.clear();
    writeSetting(mainWindowInfoSetting(), WindowInfo::fromJsonText(QStringLiteral(R"({"width":800,"height":600})")));
    applyMainWindowGeometry(window);
    EXPECT_EQ(window.calls, (QList<QString> { "size 800x600" })); // the main geometry never centres

    window.calls.clear();
    // Both entries hold a usable size by now, so the empty list shows that full screen alone stops
    // the two functions.
    window.fullScreen = true;
    applyMainWindowGeometry(window);
    applyReaderWindowGeometry(window);
    EXPECT_TRUE(window.calls.isEmpty());
}

TEST(CaptionTaps, TwoTapDownsNearTheTopWithin300msFormADoubleTap)
{
    struct Tap {
        double y;
        qint64 ms;
        bool doubleTap;
    };
    // The limit of 300 ms is inclusive: 1000 to 1300 is a pair, 1301 is not. A tap that comes too
    // late starts a new pair, so 1301 and 1500 match. The height limit includes 48 and excludes
    // 49.
    const QList<QList<Tap>> sequences {
        { { 10, 1000, false }, { 12, 1300, true } },
        { { 10, 1000, false }, { 12, 1301, false }, { 12, 1500, true } },
        { { 10, 1000, false }, { 200, 1100, false }, { 48, 1200, true } }, // a lower tap neither counts nor clears
        { { 10, 1000, false }, { 10, 1100, true }, { 10, 1200, false } },  // the pair clears the stored time
        { { 49, 1000, false }, { 49, 1100, false } },
    };
    for (const QList<Tap> &sequence : sequences) {
        // The detector remembers the last tap, so each sequence needs its own.
        CaptionTapDetector detector;
        for (const Tap &tap : sequence)
            EXPECT_EQ(detector.tapDown(tap.y, tap.ms), tap.doubleTap) << tap.y << " at " << tap.ms;
    }
    FakeWindow window;
    toggleMaximizeWindow(window);
    toggleMaximizeWindow(window);
    EXPECT_EQ(window.calls, (QList<QString> { "maximize", "unmaximize" }));
    // The drag area ends just before 48, whereas a tap at exactly 48 still counted above.
    EXPECT_TRUE(startsWindowDrag(47.9));
    EXPECT_FALSE(startsWindowDrag(48));
}

TEST(PlatformNames, CapitalizeFirstTouchesOnlyALowerCaseLatinLetter)
{
    // Only a to z is changed. An accented letter, a digit or an empty string comes back as it was.
    const QList<std::pair<QString, QString>> cases {
        { "", "" }, { "windows", "Windows" }, { "linux", "Linux" }, { "Éa", "Éa" }, { "9lives", "9lives" }, { "éa", "éa" },
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(capitalizeFirst(in), out);
    // The expected text ties this test to a Linux build.
    EXPECT_EQ(getPlatformText(), QStringLiteral("linux"));
}
