#pragma once

#include "app/core/app_enums.h"
#include "data/database/rows.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// Font weight of a reading weight: thin 300, normal 400, bold 700, extraBold 900.
int readerFontWeightValue(ReaderFontWeight weight);

// The seven preset reading schemes: White, Paper, Dark, Black, Yellow, Green, Pink.
const QList<ReaderColorSchemaEntry> &builtinColorSchemas();
// The built-in White (id "-940") and Black (id "-919") reading schemes, used when the
// configuration has none for the mode.
const ReaderColorSchemaEntry &builtinLightColorSchema();
const ReaderColorSchemaEntry &builtinDarkColorSchema();
// Schemes as the repaint test compares them: background colour and image, text and primary colour.
bool sameSchemePaint(const ReaderColorSchemaEntry &a, const ReaderColorSchemaEntry &b);

// Every field of the reading configuration, in declaration order: X(kind, type, name, default).
// Kinds: Real, Enum, Bool, Text (optional text), Scheme (optional colour scheme).
#define FOLIMO_READER_CONFIG_FIELDS(X)                                             \
    X(Real, double, letterSpacing, -1)                                             \
    X(Real, double, lineSpacing, -1)                                               \
    X(Real, double, paragraphSpacing, -1)                                          \
    X(Enum, ReaderParaIntent, paragraphIndent, ReaderParaIntent::defaults)         \
    X(Real, double, paddingLeft, 20)                                               \
    X(Real, double, paddingRight, 20)                                              \
    X(Real, double, titlePaddingBottom, 40)                                        \
    X(Real, double, titlePaddingTop, 20)                                           \
    X(Enum, ReaderTextAlign, titleAlign, ReaderTextAlign::defaults)                \
    X(Real, double, titleFontSizeDiff, 6)                                          \
    X(Enum, ReaderFontWeight, titleFontWeight, ReaderFontWeight::bold)             \
    X(Real, double, fontSize, -1)                                                  \
    X(Enum, ReaderFontWeight, fontWeight, ReaderFontWeight::normal)                \
    X(Real, double, contentPaddingTop, 0)                                          \
    X(Real, double, contentPaddingBottom, 0)                                       \
    X(Enum, ReaderTextAlign, contentAlign, ReaderTextAlign::defaults)              \
    X(Enum, DoublePageType, doublePageType, DoublePageType::singlePage)            \
    X(Real, double, doublePageGap, 70)                                             \
    X(Real, double, headerPaddingTop, 10)                                          \
    X(Real, double, headerPaddingBottom, 10)                                       \
    X(Real, double, footerPaddingTop, 10)                                          \
    X(Real, double, footerPaddingBottom, 10)                                       \
    X(Text, std::optional<QString>, fontFamily, std::nullopt)                      \
    X(Text, std::optional<QString>, englishFontFamily, std::nullopt)               \
    X(Scheme, std::optional<ReaderColorSchemaEntry>, lightColorSchema, std::nullopt)    \
    X(Scheme, std::optional<ReaderColorSchemaEntry>, darkColorSchema, std::nullopt)     \
    X(Bool, bool, useDarkMode, false)                                              \
    X(Bool, bool, syncSystemTheme, true)                                           \
    X(Bool, bool, isEnabledEyeProtectedMode, false)                                \
    X(Enum, PageViewType, turnPageType, PageViewType::cover)                       \
    X(Bool, bool, disableTapTurnPageAnimation, false)                              \
    X(Bool, bool, pinSidebar, false)                                               \
    X(Real, double, sidebarWidth, 300)                                             \
    X(Bool, bool, pinAppbar, false)                                                \
    X(Real, double, autoPagerSpeed, 0.0002)                                        \
    X(Enum, StatusItemType, statusItemTypeHeaderLeft, StatusItemType::chapterName) \
    X(Enum, StatusItemType, statusItemTypeHeaderRight, StatusItemType::none)       \
    X(Enum, StatusItemType, statusItemTypeFooterLeft, StatusItemType::time)        \
    X(Enum, StatusItemType, statusItemTypeFooterRight, StatusItemType::pageInChapter) \
    X(Enum, OpenccType, openccType, OpenccType::none)                              \
    X(Enum, ProcessType, processType, ProcessType::chapterPage)                    \
    X(Bool, bool, pullUpExit, true)                                                \
    X(Bool, bool, pullDownBookmark, true)                                          \
    X(Bool, bool, singleHandMode, false)                                           \
    X(Enum, PdfLayoutDirection, pdfLayoutDirection, PdfLayoutDirection::vertical)  \
    X(Enum, PdfPagerType, pdfPagerType, PdfPagerType::single)                      \
    X(Enum, PdfFitType, pdfFitType, PdfFitType::viewport)                          \
    X(Enum, PdfBackgroundType, pdfBackgroundType, PdfBackgroundType::none)         \
    X(Bool, bool, volumeTurnPageEnabled, false)                                    \
    X(Enum, NoteStyleType, noteDefaultStyle, NoteStyleType::solid)                 \
    X(Enum, NoteStyleColor, noteDefaultColor, NoteStyleColor::blue)                \
    X(Bool, bool, desktopSelectMenuImmediately, true)                              \
    X(Bool, bool, scrollTapTurnPageEnabled, true)                                  \
    X(Bool, bool, useTopSafeArea, true)                                            \
    X(Bool, bool, useBottomSafeArea, true)                                         \
    X(Bool, bool, useLeftSafeArea, true)                                           \
    X(Bool, bool, useRightSafeArea, true)

// The one record of every reading setting, stored as JSON under "reader.config". A value type:
// copy it and change fields to make a new configuration.
struct ReaderConfig {
#define FOLIMO_RC_DECLARE(kind, type, name, def) type name = def;
    FOLIMO_READER_CONFIG_FIELDS(FOLIMO_RC_DECLARE)
#undef FOLIMO_RC_DECLARE

    // All 57 fields equal; reals by value, a NaN equal to itself.
    bool operator==(const ReaderConfig &other) const;
    std::size_t hash() const;
    // "ReaderConfig(letterSpacing: -1.0, lineSpacing: -1.0, ...)".
    QString textForm() const;

    // 22 when fontSize is below 10.
    double effectiveFontSize() const;
    // 0 when negative.
    double effectiveLetterSpacing() const;
    // 0.6 x the effective font size when negative.
    double effectiveLineSpacing() const;
    // The effective font size when negative.
    double effectiveParagraphSpacing() const;
    // darkColorSchema in dark mode, else lightColorSchema; a missing one is the built-in scheme.
    const ReaderColorSchemaEntry &activeColorScheme() const;

    // A change from `previous` to this record lays the pages out again.
    bool needsRelayout(const ReaderConfig &previous) const;
    // A change from `previous` to this record paints the pages again (relayout included).
    bool needsRepaint(const ReaderConfig &previous) const;
};

inline constexpr int kReaderConfigFieldCount = 57;

// Every default.
const ReaderConfig &readerConfigDefaults();

// The JSON object, keys in declaration order, reals as doubles, a missing scheme as {}.
nlohmann::ordered_json readerConfigToJson(const ReaderConfig &config);

// Missing or null keys take their default. Throws AppError on a value of the wrong JSON type,
// an enumeration name that matches no value, or a missing colour-scheme key.
ReaderConfig readerConfigFromJson(const nlohmann::ordered_json &json);

// The same reading, but a field that cannot be read keeps its default and its problem is added
// to `problems` ("key: reason"); never throws.
ReaderConfig readerConfigFromJsonLenient(const nlohmann::ordered_json &json, QStringList *problems);
