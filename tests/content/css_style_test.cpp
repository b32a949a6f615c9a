/*
 * Checks the value types behind styling: numbers with units, whole styles and ARGB colours.
 * Equality and hashes are tested side by side, since values that compare equal must also hash
 * equal. Text forms are pinned to exact strings, so a change in number format or property order
 * fails here. The tests build their own values and can run in any order.
 */
#include "app/core/app_error.h"
#include "layout/content/css_style.h"

#include <cmath>

#include <gtest/gtest.h>

TEST(UnitNumber, EqualityByValueAndUnit)
{
    EXPECT_EQ(UnitNumber(1.5, Unit::em), UnitNumber(1.5, Unit::em));
    EXPECT_NE(UnitNumber(1.5, Unit::em), UnitNumber(1.5));
    // A missing unit is not the same as px, even at zero, although both are written with px in the
    // text form.
    EXPECT_NE(UnitNumber(0, Unit::px), UnitNumber(0));
    EXPECT_NE(UnitNumber(NAN), UnitNumber(NAN));
    EXPECT_EQ(UnitNumber(-0.0, Unit::em), UnitNumber(0.0, Unit::em));
    // The two zeros compare equal but differ in their sign bit, so a hash taken over the raw bits
    // would break the rule that equal values hash equal.
    EXPECT_EQ(UnitNumber(-0.0, Unit::em).hash(), UnitNumber(0.0, Unit::em).hash());
}

TEST(UnitNumber, TextForms)
{
    // A percentage is held as a fraction and scaled when written, so 0.5 becomes 50.0%. Whole
    // numbers keep one decimal, and a very small value goes over to exponent form.
    const struct {
        UnitNumber n;
        const char *text;
    } cases[] = {
        { UnitNumber(0.5, Unit::percent), "50.0%" }, { UnitNumber(1.5, Unit::em), "1.5em" },
        { UnitNumber(0), "0.0px" },                  { UnitNumber(300, Unit::px), "300.0px" },
        { UnitNumber(0.1), "0.1px" },                { UnitNumber(1e-7), "1e-7px" },
        { UnitNumber(-2.25, Unit::em), "-2.25em" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.n.textForm(), QString::fromLatin1(c.text));
}

TEST(CssStyle, EmptyStylesAreEqualAndWriteNothing)
{
    EXPECT_EQ(CssStyle{}, CssStyle{});
    EXPECT_EQ(CssStyle{}.hash(), CssStyle{}.hash());
    EXPECT_EQ(CssStyle{}.textForm(), QString());
}

TEST(CssStyle, AbsenceIsDistinctFromEveryValue)
{
    const CssStyle base{ .fontSize = UnitNumber(1.2, Unit::em) };
    // Each variant departs from the base in a single property. False, 0, an empty string and
    // colour 0 are the values easiest to mistake for an unset field, so they must still count as
    // set; one variant only drops the unit of the font size.
    const CssStyle variants[] = {
        { .fontSize = UnitNumber(1.2, Unit::em), .marginLeft = UnitNumber(2, Unit::em) },
        { .fontSize = UnitNumber(1.2, Unit::em), .italic = false },
        { .fontSize = UnitNumber(1.2, Unit::em), .lineIndent = 0 },
        { .fontSize = UnitNumber(1.2, Unit::em), .duokanBleed = QString() },
        { .fontSize = UnitNumber(1.2) },
        { .fontSize = UnitNumber(1.2, Unit::em), .fontWeight = FontWeight::w100 },
        { .fontSize = UnitNumber(1.2, Unit::em), .textAlign = TextAlignment::left },
        { .fontSize = UnitNumber(1.2, Unit::em), .color = 0 },
    };
    for (const CssStyle &v : variants) {
        EXPECT_FALSE(v == base) << v.textForm().toStdString();
        // Hashing in general allows collisions, so this pins these particular values: a new hash
        // function could fail here while equality is still right.
        EXPECT_NE(v.hash(), base.hash()) << v.textForm().toStdString();
    }
    EXPECT_EQ((CssStyle{ .fontSize = UnitNumber(1.2, Unit::em), .italic = true }),
              (CssStyle{ .fontSize = UnitNumber(1.2, Unit::em), .italic = true }));
}

TEST(CssStyle, ShadowListsCompareByIdentity)
{
    // Equal contents in two allocations: styles compare the pointer, not the shadows, so only the
    // two that share one list are equal.
    const std::vector<Shadow> shadows{ { 0xFF000000, 1, 2, 3 } };
    auto one = std::make_shared<const std::vector<Shadow>>(shadows);
    auto two = std::make_shared<const std::vector<Shadow>>(shadows);
    const CssStyle a{ .italic = true, .textShadow = one };
    const CssStyle b{ .italic = true, .textShadow = two };
    const CssStyle c{ .italic = true, .textShadow = one };
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == c);
    EXPECT_EQ(a.hash(), c.hash());
}

TEST(CssStyle, TextFormInFieldOrder)
{
    // Designated initializers must follow the order in which the fields are declared, and the
    // expected text keeps that same order. Not every set field is written: listItem and
    // ignoreListDecorate leave no trace, while ignoreMarginTop comes out as a zero top margin.
    const CssStyle style{
        .fontSize = UnitNumber(1.5, Unit::em),
        .fontWeight = FontWeight::w700,
        .color = 0xFF112233,
        .textAlign = TextAlignment::center,
        .marginRight = UnitNumber(1),
        .marginLeft = UnitNumber(2, Unit::em),
        .lineIndent = 2,
        .italic = true,
        .listItem = false,
        .ignoreListDecorate = true,
        .listLevel = 1,
        .ignoreMarginTop = true,
        .textShadow = std::make_shared<const std::vector<Shadow>>(std::vector<Shadow>{ { 0xFF000000, 1, 2, 0.5 } }),
        .borderRadius = BorderRadius{ CornerRadius{ 0.5, 2 }, {}, {}, {} },
        .duokanBleed = QStringLiteral("lefttopright"),
        .pageBreakAfter = false,
    };
    EXPECT_EQ(style.textForm(),
              QStringLiteral("font-size: 1.5em; font-weight: FontWeight.w700; color: #FF112233; "
                             "text-align: TextAlign.center; margin-right: 1.0px; margin-left: 2.0em; "
                             "text-indent: 2em; font-style: italic; list-level: 1; margin-top: 0; "
                             "text-shadow: 1.0px 2.0px 0.5px #FF000000; border-radius: 0.5em; "
                             "duokan-bleed: lefttopright; page-break-after: always; "));
    // A list that is present but empty still writes its property name, unlike a style with no list
    // at all.
    const CssStyle emptyShadows{ .textShadow = std::make_shared<const std::vector<Shadow>>() };
    EXPECT_EQ(emptyShadows.textForm(), QStringLiteral("text-shadow: "));
}

TEST(HexColor, ParseAndFormat)
{
    EXPECT_EQ(colorToHex(0x0000000F), QStringLiteral("#0000000F"));
    EXPECT_EQ(colorToHex(0xFFABCDEF), QStringLiteral("#FFABCDEF"));
    // Six digits get an opaque alpha, so #123456 becomes FF123456. The leading # is optional and
    // case does not matter. A wrong number of digits, such as 3 or 7, gives 0 without an error,
    // whereas a bad digit in text of the right length throws, as the last two checks show.
    const struct {
        const char *text;
        ArgbColor color;
    } cases[] = {
        { "#FFABCDEF", 0xFFABCDEF }, { "ffabcdef", 0xFFABCDEF }, { "#123456", 0xFF123456 },
        { "abc", 0 },                { "", 0 },                  { "#1234567", 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseHexColor(QString::fromLatin1(c.text)), c.color) << c.text;
    EXPECT_THROW(parseHexColor(QStringLiteral("#GG0000")), AppError);
    EXPECT_THROW(parseHexColor(QStringLiteral("12345z78")), AppError);
}
