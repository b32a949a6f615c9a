#pragma once

// The closed sets of choices shared across the program, with the names they are stored and
// sent by. A value's stored name is its identifier; an identifier that would clash with a C++
// keyword carries a trailing underscore, which is not part of the name (SyncType::delete_ is
// stored as "delete").
//
// Storing writes enumName(value); reading compares the stored text with each name in
// declaration order and takes the first match (enumByName). Where a value's position is used,
// it is its place in the declaration order, from 0.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace enums::detail {
// "a, b, delete_" -> {"a", "b", "delete"}
QStringList splitEnumNames(const char *declaration);
} // namespace enums::detail

template <class E>
struct EnumInfo; // specialised by FOLIMO_ENUM

#define FOLIMO_ENUM(Name, ...)                                                                    \
    enum class Name { __VA_ARGS__ };                                                              \
    template <>                                                                                   \
    struct EnumInfo<Name> {                                                                       \
        static constexpr const char *typeName = #Name;                                            \
        static const QStringList &names()                                                         \
        {                                                                                         \
            static const QStringList list = enums::detail::splitEnumNames(#__VA_ARGS__);          \
            return list;                                                                          \
        }                                                                                         \
    };

// The stored name of a value ("zinc", "zh_CN", "minute_10").
template <class E>
QString enumName(E value)
{
    const QStringList &names = EnumInfo<E>::names();
    const int i = int(value);
    return i >= 0 && i < names.size() ? names[i] : QString();
}

// The first value whose name equals the text exactly (case-sensitive), or none.
template <class E>
std::optional<E> enumByName(const QString &name)
{
    const qsizetype i = EnumInfo<E>::names().indexOf(name);
    if (i < 0)
        return std::nullopt;
    return E(int(i));
}

template <class E>
E enumByName(const QString &name, E fallback)
{
    return enumByName<E>(name).value_or(fallback);
}

// The form used in log lines: "ThemeEnum.zinc".
template <class E>
QString enumText(E value)
{
    return QLatin1String(EnumInfo<E>::typeName) + QLatin1Char('.') + enumName(value);
}

template <class E>
int enumCount()
{
    return int(EnumInfo<E>::names().size());
}

template <class E>
QList<E> enumValues()
{
    QList<E> out;
    for (int i = 0; i < enumCount<E>(); ++i)
        out << E(i);
    return out;
}

// ---- stored or sent by name ----

FOLIMO_ENUM(ThemeMode, system, light, dark)
FOLIMO_ENUM(ThemeEnum, defaults, zinc, red, rose, green, blue, orange, yellow, violet)
FOLIMO_ENUM(ThemeRadiusEnum, none, small, normal, large, xLarge)
FOLIMO_ENUM(LocaleType, system, zh_CN, en)
FOLIMO_ENUM(SortType, chapter, time)
FOLIMO_ENUM(EncyclopediaType, baidu, wikipedia)
FOLIMO_ENUM(WebSearchType, bing, google, baidu, duckduckgo)
FOLIMO_ENUM(ScreenTimeoutType, system, min10, min30, never)
FOLIMO_ENUM(BookshelfLayoutType, grid, list, simple)
FOLIMO_ENUM(BookSortType, recent, author, title, created, rating)
FOLIMO_ENUM(DateRange, day, week, month, year, all)
FOLIMO_ENUM(PageViewType, cover, slideHorizontal, simulation, simulationBessel, scroll, none)
FOLIMO_ENUM(StatusItemType, none, pageInChapter, pageInChapterPercent, pageInBook, pageInBookPercent, time,
            chapterName, bookName, battery)
FOLIMO_ENUM(OpenccType, none, t2s, s2t)
FOLIMO_ENUM(ProcessType, fullPage, chapterPage, chapter)
FOLIMO_ENUM(DoublePageType, singlePage, doublePage, auto_)
FOLIMO_ENUM(ReaderFontWeight, thin, normal, bold, extraBold)
FOLIMO_ENUM(ReaderParaIntent, defaults, none, single, double_, three, four)
FOLIMO_ENUM(ReaderTextAlign, defaults, left, center, right)
FOLIMO_ENUM(PdfLayoutDirection, vertical, horizontal)
FOLIMO_ENUM(PdfPagerType, single, double_)
FOLIMO_ENUM(PdfFitType, page, viewport)
FOLIMO_ENUM(PdfBackgroundType, none, huyan, yangpi, dark)
FOLIMO_ENUM(NoteStyleType, solid, doubleLine, wavy, dashed, dotted, background, textColor)
FOLIMO_ENUM(NoteStyleColor, red, green, blue, purple, orange, pink, teal, brown)
FOLIMO_ENUM(NoteType, bookmark, underline)
FOLIMO_ENUM(SyncType, push, pull, delete_)
FOLIMO_ENUM(ResourceType, book, font, metadata)
FOLIMO_ENUM(CloudStorageType, webdav, icloud, s3, local, none)
FOLIMO_ENUM(AIProviderEnum, siliconflow, gemini, openai, deepseek, claude, grok, qwen, hunyuan, openRouter, ollama)
FOLIMO_ENUM(BookTagDefaults, all, toReadList, readFinished, noTag)
FOLIMO_ENUM(NumberType, chinese, arabic, mixed)

// The text each ScreenTimeoutType stores under "reader.screenTimeoutType" (not its name), and
// the minutes it stands for (0 for system, -1 for never).
QString screenTimeoutStoredText(ScreenTimeoutType type);
std::optional<ScreenTimeoutType> screenTimeoutFromStoredText(const QString &text);
int screenTimeoutMinutes(ScreenTimeoutType type);

// The row id of a built-in tag of table book_tag ("all", "to_be_read", "read_finished", "no_tag").
QString bookTagDefaultId(BookTagDefaults tag);
std::optional<BookTagDefaults> bookTagDefaultById(const QString &id);

// Decode rules that differ from "unknown name reads as the default":
// "note.sortType": "chapter" reads as chapter, every other text as time.
SortType decodeNoteSortType(const QString &stored);
// "bookshelf.sortType": a text that matches no name reads as title.
BookSortType decodeBookSortType(const QString &stored);
// "statistics.defaultDateRange": a text that matches no name fails (throws AppError).
DateRange decodeDateRange(const QString &stored);

// ---- used only in memory ----

FOLIMO_ENUM(AppLocale, zhCn, en)
FOLIMO_ENUM(TavrelOSType, android, fuchsia, ios, linux, macos, web, windows)
FOLIMO_ENUM(OS, ios, macos, android, linux, windows, fuchsia, unknown)
FOLIMO_ENUM(SettingPageType, theme, sync, ai, ttsEngine, txtRule, storeManage, security, laboratory, advanced, about)
FOLIMO_ENUM(TTSEngineEnum, system, azure, uncategorized)
FOLIMO_ENUM(TTSStatus, playing, paused, pausing, stopped, stopping, completed, generating, generated, shutdown)
FOLIMO_ENUM(DelayPauseType, none, minute_10, minute_20, minute_30, minute_60, minute_90, custom)
FOLIMO_ENUM(ImportType, book, font, image)
FOLIMO_ENUM(ImportStatus, waiting, importing, success, failed)
FOLIMO_ENUM(MenuViewLayoutDirection, top, bottom, left, right)
FOLIMO_ENUM(PageDataStatus, init, loading, success, fail)
FOLIMO_ENUM(BookSectionStatus, init, success, fail)
FOLIMO_ENUM(AutoPagerStatus, none, running, pause)
FOLIMO_ENUM(TouchType, down, move, up)
FOLIMO_ENUM(PanDirection, none, left, right, up, down)
FOLIMO_ENUM(TurnPageType, top, bottom, left, right, topRight2Left, bottomRight2Left, right2left, left2right)
FOLIMO_ENUM(TextDecorationStyleType, solid, doubleLine, wavy, dashed, dotted, background, textColor)
FOLIMO_ENUM(BreakType, none, word, avoidHead, avoidTail)
FOLIMO_ENUM(MessageType, cacheWidth, ok, stop)
FOLIMO_ENUM(BuildMode, release, profile, debug)
FOLIMO_ENUM(FontSource, file, system)

// The platform this build runs on, and its display text ("iOS", "macOS", else the name with a
// capital first letter).
OS currentOS();
QString osDisplayName(OS os);

// ---- book formats and the layout model ----

FOLIMO_ENUM(EpubVersion, Epub2, Epub3)
// Positions are used: 0 documents, 1-4 and 6 other text kinds, 5 style sheets, 7-12 images,
// 13-14 fonts, 15 other.
FOLIMO_ENUM(EpubContentType, XHTML_1_1, DTBOOK, DTBOOK_NCX, OEB1_DOCUMENT, XML, CSS, OEB1_CSS, IMAGE_GIF, IMAGE_JPEG,
            IMAGE_PNG, IMAGE_SVG, IMAGE_BMP, IMAGE_WEBP, FONT_TRUETYPE, FONT_OPENTYPE, OTHER)
FOLIMO_ENUM(EpubNavigationPageTargetType, UNDEFINED, FRONT, NORMAL, SPECIAL)
FOLIMO_ENUM(MobiEncoding, cp1252, utf8, utf16)
FOLIMO_ENUM(MobiPartType, css, svg, text)
FOLIMO_ENUM(RecordType, audi, cmet, content, datp, endOfText, fcis, fdst, flis, image, indx, srcs, tagx, unknown, vide)
FOLIMO_ENUM(ExthHeaderType, drmServerId, drmCommerceId, drmEbookbaseBookId, author, publisher, imprint, description,
            isbn, subject, publishingDate, review, contributor, rights, subjectCode, type, source, asin,
            versionNumber, sample, startReading, adult, retailPrice, retailPriceCurrency, kf8Boundary,
            fixedLayout, bookType, orientationLock, countOfResources, originalResolution, zeroGutter, zeroMargin,
            metadataResourceUri, dictionaryShortName, coverOffset, thumbOffset, hasFakeCover, creatorSoftware,
            creatorMajorVersion, creatorMinorVersion, creatorBuildNumber, watermark, tamperProofKeys,
            fontSignature, clippingLimit, publisherLimit, unknown403, ttsFlag, rentBorrowFlag,
            rentBorrowExpirationDate, unknown407, unknown450, unknown451, unknown452, unknown453, cdeType,
            lastUpdateTime, updatedTitle, asin504, language, writingMode, creatorBuildNumber535, unknown536,
            unixTimestamp542, inMemory547)
FOLIMO_ENUM(ListStyleType, arabicIndic, armenian, lowerArmenian, upperArmenian, bengali, cambodian, khmer, circle,
            cjkDecimal, cjkEarthlyBranch, cjkHeavenlyStem, cjkIdeographic, decimal, decimalLeadingZero, devanagari,
            disc, disclosureClosed, disclosureOpen, ethiopicNumeric, georgian, gujarati, gurmukhi, hebrew, hiragana,
            hiraganaIroha, japaneseFormal, japaneseInformal, kannada, katakana, katakanaIroha, koreanHangulFormal,
            koreanHanjaInformal, koreanHanjaFormal, lao, lowerAlpha, lowerGreek, lowerLatin, lowerRoman, malayalam,
            mongolian, myanmar, none, oriya, persian, simpChineseFormal, simpChineseInformal, square, tamil,
            telugu, thai, tibetan, tradChineseFormal, tradChineseInformal, upperAlpha, upperLatin, upperRoman)
FOLIMO_ENUM(ListStylePosition, inside, outside)
FOLIMO_ENUM(TextTransform, none, capitalize, uppercase, lowercase)
FOLIMO_ENUM(VerticalAlign, baseline, sub, sup, top, middle, bottom)
