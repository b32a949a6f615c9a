/*
 * Pins the text names under which enum values are stored and the rules for reading them back.
 * Names go out through enumName and come back through enumByName, which either yields an empty
 * optional or takes a fallback; the decode functions add a choice of their own for unknown text.
 * Renaming or reordering a value checked here breaks a test.
 */
#include "app/core/app_enums.h"
#include "app/core/app_error.h"

#include <gtest/gtest.h>

TEST(AppEnums, NamesFollowDeclarationOrderAndRoundTrip)
{
    EXPECT_EQ(enumName(ThemeEnum::zinc), QStringLiteral("zinc"));
    EXPECT_EQ(enumName(LocaleType::zh_CN), QStringLiteral("zh_CN"));
    EXPECT_EQ(enumName(DelayPauseType::minute_10), QStringLiteral("minute_10"));
    // Identifiers that would be keywords keep their plain stored names.
    EXPECT_EQ(enumName(SyncType::delete_), QStringLiteral("delete"));
    EXPECT_EQ(enumByName<SyncType>(QStringLiteral("delete")), SyncType::delete_);
    EXPECT_EQ(enumName(ReaderParaIntent::double_), QStringLiteral("double"));
    EXPECT_EQ(enumName(DoublePageType::auto_), QStringLiteral("auto"));
    EXPECT_EQ(enumText(ThemeEnum::zinc), QStringLiteral("ThemeEnum.zinc"));
    // Positions count from 0, so a value inserted ahead of this one would shift it and fail here.
    EXPECT_EQ(int(ThemeEnum::violet), 8);
    EXPECT_EQ(enumCount<ExthHeaderType>(), 64);
    EXPECT_EQ(enumCount<ListStyleType>(), 56);
    EXPECT_EQ(enumCount<EpubContentType>(), 16);
    EXPECT_EQ(int(EpubContentType::CSS), 5);
    // With 16 values numbered from 0, this is the last one.
    EXPECT_EQ(int(EpubContentType::OTHER), 15);
    for (ThemeEnum v : enumValues<ThemeEnum>())
        EXPECT_EQ(enumByName<ThemeEnum>(enumName(v)), v);
}

TEST(AppEnums, ReadingByName)
{
    EXPECT_EQ(enumByName(QStringLiteral("zinc"), ThemeEnum::defaults), ThemeEnum::zinc);
    // Names are matched by exact case; a near miss gives the fallback.
    EXPECT_EQ(enumByName(QStringLiteral("Zinc"), ThemeEnum::defaults), ThemeEnum::defaults);
    EXPECT_EQ(enumByName(QString(), ThemeEnum::defaults), ThemeEnum::defaults);
    // Without a fallback argument an unknown name gives an empty optional, and the trailing space
    // is not trimmed.
    EXPECT_FALSE(enumByName<ThemeEnum>(QStringLiteral("zinc ")).has_value());

    // One stored text goes through both decoders. "rating" is known to the shelf but not to the
    // notes, which fall back to time; "chapter" is the reverse, and the shelf falls back to title.
    const struct {
        const char *stored;
        SortType note;
        BookSortType shelf;
    } cases[] = {
        { "chapter", SortType::chapter, BookSortType::title },
        { "time", SortType::time, BookSortType::title },
        { "rating", SortType::time, BookSortType::rating },
        { "", SortType::time, BookSortType::title },
        { "Chapter", SortType::time, BookSortType::title },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decodeNoteSortType(QString::fromLatin1(c.stored)), c.note) << c.stored;
        EXPECT_EQ(decodeBookSortType(QString::fromLatin1(c.stored)), c.shelf) << c.stored;
    }
    EXPECT_EQ(decodeDateRange(QStringLiteral("week")), DateRange::week);
    // Unlike the two sort decoders, this one has no fallback and throws.
    EXPECT_THROW(decodeDateRange(QStringLiteral("fortnight")), AppError);
}

TEST(AppEnums, CarriedFields)
{
    for (ScreenTimeoutType t : enumValues<ScreenTimeoutType>())
        EXPECT_EQ(screenTimeoutFromStoredText(screenTimeoutStoredText(t)), t);
    EXPECT_EQ(screenTimeoutMinutes(ScreenTimeoutType::min10), 10);
    EXPECT_EQ(screenTimeoutMinutes(ScreenTimeoutType::min30), 30);
    EXPECT_EQ(bookTagDefaultId(BookTagDefaults::toReadList), QStringLiteral("to_be_read"));
    EXPECT_EQ(bookTagDefaultById(QStringLiteral("no_tag")), BookTagDefaults::noTag);
    // Lookup goes by the stored id "no_tag", not by the identifier in the code.
    EXPECT_FALSE(bookTagDefaultById(QStringLiteral("noTag")).has_value());
    EXPECT_EQ(osDisplayName(OS::ios), QStringLiteral("iOS"));
    EXPECT_EQ(osDisplayName(OS::macos), QStringLiteral("macOS"));
    EXPECT_EQ(osDisplayName(OS::linux), QStringLiteral("Linux"));
    // Holds only for a Linux build.
    EXPECT_EQ(currentOS(), OS::linux);
}
