/*
 * Checks the reader configuration from stored text to its use: JSON out and back in, strict and
 * lenient reading, the text form, equality, and the text styles built from it. It also checks
 * which changes call for a new layout or only a repaint. The last test takes the whole path
 * through the settings store, where loading must both return the configuration and install it as
 * the current one. JSON objects here keep their insertion order, which the check on field order
 * relies on.
 */
#include "view/page/reader/config/reader_config.h"
#include "view/page/reader/config/reader_text_style.h"

#include "app/core/app_error.h"

#include <gtest/gtest.h>

using json = nlohmann::ordered_json;

namespace {

// The id and the colour are pasted into the JSON without escaping, so they must not contain quotes
// or backslashes. The rest is fixed, so two schemes made with the same colour differ in id alone.
json schemeJson(const char *id, const char *bg)
{
    return json::parse(std::string(R"({"id":")") + id + R"(","updateAt":1,"createAt":2,"name":"n","hidden":false,)"
                       + R"("builtin":false,"backgroundColor":")" + bg
                       + R"(","backgroundImageUrl":null,"textColor":"#111111","primaryColor":"#222222"})");
}

// The smallest object that strict reading accepts: both scheme keys must be present, and an empty
// object stands for no scheme.
json minimal() { return json::parse(R"({"lightColorSchema":{},"darkColorSchema":{}})"); }

} // namespace

TEST(ReaderConfigJson, DefaultsRoundTripInDeclarationOrderWithDoubleNumbers)
{
    const json j = readerConfigToJson(readerConfigDefaults());
    ASSERT_EQ(j.size(), std::size_t(kReaderConfigFieldCount));
    EXPECT_EQ(j.begin().key(), "letterSpacing");
    EXPECT_EQ((--j.end()).key(), "useRightSafeArea");
    const std::string text = j.dump();
    // The checks are on the dumped text because the library writes a real as -1.0 and an integer
    // as -1. A field stored as an integer would still compare equal as a number but would fail
    // here.
    EXPECT_NE(text.find(R"("letterSpacing":-1.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("paddingLeft":20.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("autoPagerSpeed":0.0002)"), std::string::npos);
    EXPECT_NE(text.find(R"("doublePageType":"singlePage")"), std::string::npos);
    EXPECT_NE(text.find(R"("lightColorSchema":{})"), std::string::npos);
    EXPECT_NE(text.find(R"("fontFamily":null)"), std::string::npos);
    EXPECT_EQ(readerConfigFromJson(json::parse(text)), readerConfigDefaults());
}

TEST(ReaderConfigJson, OnlyTheSchemeKeysGiveTheDefaults)
{
    EXPECT_EQ(readerConfigFromJson(minimal()), readerConfigDefaults());
}

TEST(ReaderConfigJson, FieldsRoundTripIncludingSchemesAndEnums)
{
    ReaderConfig c;
    c.paddingLeft = 25;
    c.fontFamily = QStringLiteral("Serif");
    // auto_ and double_ have an underscore because the plain words are C++ keywords. The JSON must
    // hold the names without it.
    c.doublePageType = DoublePageType::auto_;
    c.paragraphIndent = ReaderParaIntent::double_;
    c.pdfPagerType = PdfPagerType::double_;
    c.statusItemTypeFooterRight = StatusItemType::pageInBookPercent;
    c.lightColorSchema = ReaderColorSchemaEntry::fromJson(schemeJson("abc", "#ffeeee"));
    // j is const, so the lookups below may only use keys that exist; reading a missing key of a
    // const object through [] is undefined in this library.
    const json j = readerConfigToJson(c);
    EXPECT_EQ(j["doublePageType"], "auto");
    EXPECT_EQ(j["paragraphIndent"], "double");
    EXPECT_EQ(j["lightColorSchema"]["id"], "abc");
    const std::string text = j.dump();
    EXPECT_NE(text.find(R"("paddingLeft":25.0)"), std::string::npos);
    const ReaderConfig back = readerConfigFromJson(json::parse(text));
    EXPECT_EQ(back, c);
    EXPECT_EQ(back.hash(), c.hash());
    EXPECT_NE(back, readerConfigDefaults());
}

TEST(ReaderConfigJson, IntegerNumbersReadAsReals)
{
    json j = minimal();
    // A whole number is stored as a JSON integer. It must be read into the real field without an
    // error and be written back as 25.0.
    j["paddingLeft"] = 25;
    const ReaderConfig c = readerConfigFromJson(j);
    EXPECT_EQ(c.paddingLeft, 25.0);
    EXPECT_NE(readerConfigToJson(c).dump().find(R"("paddingLeft":25.0)"), std::string::npos);
}

TEST(ReaderConfigJson, StrictReadingRejectsBadValues)
{
    struct Case {
        const char *name;
        json input;
        const char *messagePart;
    };
    json curl = minimal();
    curl["turnPageType"] = "curl";
    json wrongType = minimal();
    wrongType["fontSize"] = "big";
    json schemeNotObject = minimal();
    schemeNotObject["darkColorSchema"] = 3;
    // Each row gives a part of the message that must appear, so an error has to name the field at
    // fault or, for an enum, list the accepted names. Only one field is wrong in each row but the
    // first, which lacks both scheme keys and needs to name just the light one.
    const Case cases[] = {
        { "empty object", json::object(), "lightColorSchema" },
        { "unknown enum name", curl, "cover, slideHorizontal, simulation, simulationBessel, scroll, none" },
        { "wrong type", wrongType, "fontSize" },
        { "scheme not an object", schemeNotObject, "darkColorSchema" },
    };
    for (const Case &c : cases) {
        try {
            readerConfigFromJson(c.input);
            // Reached only if reading didn't throw. An exception of another type isn't caught here
            // and fails the test as well.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const AppError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.messagePart))) << c.name << ": " << e.message().toStdString();
        }
    }
}

TEST(ReaderConfigJson, LenientReadingFallsBackFieldByField)
{
    json j = json::object(); // no scheme keys at all
    j["turnPageType"] = "curl";
    j["fontSize"] = "big";
    j["paddingLeft"] = 33;
    j["useDarkMode"] = true;
    QStringList problems;
    const ReaderConfig c = readerConfigFromJsonLenient(j, &problems);
    EXPECT_EQ(c.turnPageType, PageViewType::cover);
    EXPECT_EQ(c.fontSize, -1);
    EXPECT_EQ(c.paddingLeft, 33);
    EXPECT_TRUE(c.useDarkMode);
    EXPECT_FALSE(c.lightColorSchema);
    // The four problems are the two missing scheme keys, the unknown page turn name and the text
    // given as a font size. Each costs only its own field: the padding and dark mode values are
    // still taken over.
    EXPECT_EQ(problems.size(), 4) << problems.join(QLatin1Char('\n')).toStdString();
    QStringList none;
    // A root that is valid JSON but not an object counts as one problem, not as one for each
    // field.
    readerConfigFromJsonLenient(json::parse("[1]"), &none);
    EXPECT_EQ(none.size(), 1);
}

TEST(ReaderConfig, TextFormNamesEveryField)
{
    const QString text = readerConfigDefaults().textForm();
    EXPECT_TRUE(text.startsWith(QStringLiteral("ReaderConfig(letterSpacing: -1.0, lineSpacing: -1.0, ")));
    EXPECT_TRUE(text.contains(QStringLiteral("paragraphIndent: ReaderParaIntent.defaults")));
    EXPECT_TRUE(text.contains(QStringLiteral("autoPagerSpeed: 0.0002")));
    EXPECT_TRUE(text.contains(QStringLiteral("fontFamily: null")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("useRightSafeArea: true)")));
    // Counts one ": " for each field, which works only while no default value contains that
    // sequence itself.
    EXPECT_EQ(text.count(QStringLiteral(": ")), kReaderConfigFieldCount);
}

// Under the usual floating-point rules NaN differs from itself, so a plain comparison would make a
// configuration unequal to its own copy. Equality has to treat two NaNs as the same, and the hash
// must agree with it.
TEST(ReaderConfig, NanEqualsItself)
{
    ReaderConfig a;
    a.letterSpacing = std::nan("");
    ReaderConfig b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
}

TEST(ReaderConfig, RelayoutAndRepaintDecisions)
{
    struct Case {
        const char *name;
        // Receives both sides. A row that edits only next starts from the defaults; a row that
        // needs another starting point sets previous too.
        std::function<void(ReaderConfig &previous, ReaderConfig &next)> change;
        bool relayout;
        bool repaint;
    };
    // The answers depend on direction. Putting a page-in-book item in a footer slot needs a new
    // layout, while going back to the time only repaints; moving to fullPage needs both, and
    // moving away needs neither. Filling or emptying a header slot lays out again, but swapping
    // one item for another doesn't. Wherever a row expects a new layout it expects a repaint too.
    const Case cases[] = {
        { "fontSize", [](ReaderConfig &, ReaderConfig &n) { n.fontSize = 18; }, true, true },
        { "contentPaddingTop", [](ReaderConfig &, ReaderConfig &n) { n.contentPaddingTop = 4; }, true, true },
        { "fontWeight lays out again", [](ReaderConfig &, ReaderConfig &n) { n.fontWeight = ReaderFontWeight::bold; }, true, true },
        { "titleFontWeight lays out again", [](ReaderConfig &, ReaderConfig &n) { n.titleFontWeight = ReaderFontWeight::thin; }, true, true },
        { "cover to slide", [](ReaderConfig &, ReaderConfig &n) { n.turnPageType = PageViewType::slideHorizontal; }, false, true },
        { "cover to scroll", [](ReaderConfig &, ReaderConfig &n) { n.turnPageType = PageViewType::scroll; }, true, true },
        { "footer time to pageInBook",
          [](ReaderConfig &, ReaderConfig &n) { n.statusItemTypeFooterLeft = StatusItemType::pageInBook; }, true, true },
        { "footer pageInBook back to time",
          [](ReaderConfig &p, ReaderConfig &n) {
              p.statusItemTypeFooterLeft = StatusItemType::pageInBook;
              n.statusItemTypeFooterLeft = StatusItemType::time;
          },
          false, true },
        { "footer right to pageInBookPercent",
          [](ReaderConfig &, ReaderConfig &n) { n.statusItemTypeFooterRight = StatusItemType::pageInBookPercent; }, true, true },
        { "header slot item to none", [](ReaderConfig &, ReaderConfig &n) { n.statusItemTypeHeaderLeft = StatusItemType::none; }, true, true },
        { "header slot none to item", [](ReaderConfig &, ReaderConfig &n) { n.statusItemTypeHeaderRight = StatusItemType::battery; }, true, true },
        { "slot item to item", [](ReaderConfig &, ReaderConfig &n) { n.statusItemTypeHeaderLeft = StatusItemType::bookName; }, false, true },
        { "processType to fullPage", [](ReaderConfig &, ReaderConfig &n) { n.processType = ProcessType::fullPage; }, true, true },
        { "processType away from fullPage",
          [](ReaderConfig &p, ReaderConfig &n) {
              p.processType = ProcessType::fullPage;
              n.processType = ProcessType::chapter;
          },
          false, false },
        { "autoPagerSpeed", [](ReaderConfig &, ReaderConfig &n) { n.autoPagerSpeed = 0.1; }, false, false },
        { "pullUpExit", [](ReaderConfig &, ReaderConfig &n) { n.pullUpExit = false; }, false, false },
        { "useDarkMode", [](ReaderConfig &, ReaderConfig &n) { n.useDarkMode = true; }, false, true },
        { "openccType", [](ReaderConfig &, ReaderConfig &n) { n.openccType = OpenccType::t2s; }, true, true },
        { "light scheme none to row",
          [](ReaderConfig &, ReaderConfig &n) { n.lightColorSchema = ReaderColorSchemaEntry::fromJson(schemeJson("x", "#123456")); },
          false, true },
        { "scheme name only",
          [](ReaderConfig &p, ReaderConfig &n) {
              // The two schemes have the same colours and differ only in id, so nothing on screen
              // changes and neither answer may be true.
              p.lightColorSchema = ReaderColorSchemaEntry::fromJson(schemeJson("x", "#123456"));
              n.lightColorSchema = ReaderColorSchemaEntry::fromJson(schemeJson("y", "#123456"));
          },
          false, false },
    };
    for (const Case &c : cases) {
        ReaderConfig previous;
        ReaderConfig next;
        c.change(previous, next);
        // The new configuration is asked and the old one is the argument. Swapping them would turn
        // round the rows that depend on direction.
        EXPECT_EQ(next.needsRelayout(previous), c.relayout) << c.name;
        EXPECT_EQ(next.needsRepaint(previous), c.repaint) << c.name;
    }
}

TEST(ReaderTextStyles, BuiltFromTheConfiguration)
{
    const ReaderTextStyle body = bodyTextStyle(readerConfigDefaults());
    const ReaderTextStyle title = titleTextStyle(readerConfigDefaults());
    // The default size field is -1, yet the body style must come out at a usable 22.
    EXPECT_EQ(body.fontSize, 22);
    EXPECT_EQ(body.textAlign, TextAlignment::justify);
    EXPECT_EQ(body.fontWeight, 400);
    EXPECT_EQ(body.color, QColor(Qt::black));
    EXPECT_EQ(title.fontSize, 28);
    EXPECT_EQ(title.fontWeight, 700);
    ReaderConfig c;
    c.fontSize = 9;
    // The expected titles are 6 above the body: 22 gives 28 and 18 gives 24. A size of 9 gives 28
    // again, the same title as with the size left unset.
    EXPECT_EQ(titleTextStyle(c).fontSize, 28);
    c.fontSize = 18;
    EXPECT_EQ(titleTextStyle(c).fontSize, 24);
    c.useDarkMode = true;
    c.contentAlign = ReaderTextAlign::center;
    EXPECT_EQ(bodyTextStyle(c).color, QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(bodyTextStyle(c).textAlign, TextAlignment::center);
}

#include "view/page/reader/config/reader_config_startup.h"

#include "support/log_capture.h"
#include "support/test_env.h"

TEST(LoadReaderConfig, StoredTextIsInstalledAndDamageFallsBackWithAWarning)
{
    struct Case {
        const char *name;
        QString stored;
        double paddingLeft;
        bool warns;
    };
    // The padding shows how much of the stored text survived. Text that can't be parsed loses
    // everything and gives the default 20, while a bad enum name or missing scheme keys keep the
    // stored 44 or 12 and only add a warning.
    const Case cases[] = {
        { "nothing stored", QString(), 20, false },
        { "a stored record", QString::fromStdString([] {
              // Written by readerConfigToJson, so the record has every field, the scheme keys
              // included, and must load without a warning.
              ReaderConfig c;
              c.paddingLeft = 31;
              return readerConfigToJson(c).dump();
          }()),
          31, false },
        { "not JSON", QStringLiteral("{oops"), 20, true },
        { "an unknown enum name keeps the other fields",
          QStringLiteral(R"({"paddingLeft": 44, "turnPageType": "curl", "lightColorSchema": {}, "darkColorSchema": {}})"), 44,
          true },
        { "missing scheme keys", QStringLiteral(R"({"paddingLeft": 12})"), 12, true },
    };
    for (const Case &c : cases) {
        testenv::useFreshSettingsStore();
        // A null string means that nothing is written. The loader then finds an empty store, which
        // is the normal first start and must not warn.
        if (!c.stored.isNull()) {
            ASSERT_TRUE(writeSetting(readerConfigSetting(), c.stored));
        }
        // The capture has to exist before the load, since the warning is logged during it.
        testenv::LogCapture log;
        const ReaderConfig config = loadReaderConfig();
        EXPECT_EQ(config.paddingLeft, c.paddingLeft) << c.name;
        EXPECT_EQ(currentReaderConfig(), config) << c.name;
        EXPECT_EQ(config.turnPageType, PageViewType::cover) << c.name;
        EXPECT_EQ(log.contains(QStringLiteral("reader.config"), LogLevel::Warning), c.warns) << c.name;
    }
    // Loading installed the last row's configuration as the current one, so the defaults are put
    // back for the tests that follow.
    applyReaderConfig(readerConfigDefaults());
}
