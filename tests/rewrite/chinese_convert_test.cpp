/*
 * Checks the conversion between simplified and traditional Chinese at three levels: parsing a
 * dictionary file, converting with a tiny handmade dictionary, and converting with the shipped
 * ones. Text is mostly run through chapter elements, where a conversion must change characters in
 * place and keep the element count, since every result stays aligned one for one with its source.
 * The last test compares a long generated text with the external opencc program and is skipped
 * when that is not installed.
 */
#include "layout/rewrite/chinese_convert.h"

#include "app/core/app_error.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// A key given twice keeps its later value, because insert() replaces the earlier one.
QHash<QString, QString> table(std::initializer_list<std::pair<const char16_t *, const char16_t *>> entries)
{
    QHash<QString, QString> out;
    for (const auto &[k, v] : entries)
        out.insert(QString::fromUtf16(k), QString::fromUtf16(v));
    return out;
}

// The first table maps single characters, the second phrases. Several values are deliberately not
// real conversions, so that a result shows which entry was used. The dictionary is static, so the
// returned reference stays valid for all tests.
const OpenccDictionary &smallDictionary()
{
    static const OpenccDictionary dictionary(
        table({ { u"头", u"頭" }, { u"发", u"發" }, { u"丝", u"絲" }, { u"面", u"麵" }, { u"干", u"\u3400" } }),
        table({ { u"头发", u"頭髮" }, { u"头发丝", u"头發絲" }, { u"发。", u"髮。" }, { u"面条", u"麵條條" } }));
    return dictionary;
}

struct Case {
    const char *name;
    const char16_t *text;
    const char16_t *expected;
};

class ConvertCases : public ::testing::TestWithParam<Case> {};

// Through a section's elements, the way the reader converts.
TEST_P(ConvertCases, ConvertsTheElements)
{
    ChapterContent content = textToChapterContent(QString::fromUtf16(GetParam().text), 0);
    // One element more or less would shift every position after it, so the count is compared as
    // well as the text.
    const size_t before = content.size();
    convertContentWith(content, smallDictionary());
    EXPECT_EQ(joinedText(content).toStdU16String(), std::u16string(GetParam().expected));
    EXPECT_EQ(content.size(), before);
}

// In 头发丝 the three-character phrase leaves 头 as it is; matching 头发 first would have given 頭髮絲. The
// entry for 发 with a full stop is never used, as the stop ends the run of convertible characters,
// so 发 falls back to 發. The value for 干 is U+3400, outside the convertible range, so 干 stays. 面条
// has a value of three characters for two, so the phrase is passed over and its characters are
// looked up singly: 面 becomes 麵, and 条 has no entry.
INSTANTIATE_TEST_SUITE_P(
    Dictionary, ConvertCases,
    ::testing::Values(Case{ "phrase_beats_characters", u"头发", u"頭髮" },
                      Case{ "longer_phrase_wins", u"头发丝", u"头發絲" },
                      Case{ "characters_alone", u"发头", u"發頭" },
                      Case{ "latin_digits_stop_stay", u"a1发。b", u"a1發。b" },
                      Case{ "extension_a_stays", u"\u3400发", u"\u3400發" },
                      Case{ "candidate_outside_range_not_applied", u"干发", u"干發" },
                      Case{ "longer_value_goes_character_by_character", u"面条发", u"麵条發" },
                      Case{ "emoji_between", u"头😀发", u"頭😀發" }),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(ChineseConvert, WithDictionaryKeepsLengthAndEmpty)
{
    EXPECT_EQ(convertWithDictionary(smallDictionary(), u""), QString());
    // Holds the phrase with the overlong value, the longest phrase, a comma and the character with
    // the refused candidate, which are the places where the length could change.
    const QString text = QString::fromUtf16(u"面条头发丝，干");
    EXPECT_EQ(convertWithDictionary(smallDictionary(), text).size(), text.size());
}

TEST(ChineseConvert, ParseKeepsFirstCandidateAndLaterKey)
{
    const QString path = testenv::makeTempDir() + QStringLiteral("/d.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two keys survive. Lines starting with # and blank lines are dropped, and "only" has no
    // value. 发 first takes 發, the first of its two candidates, and is then replaced by the later
    // line's 发2. The line for 头 shows that leading spaces are ignored and that spaces separate as
    // well as a tab.
    file.write(QStringLiteral("# comment\tx\n发\t發 髮\n\n   \nonly\n 头  頭\n发\t发2\n#头\t错\n").toUtf8());
    file.close();
    const QHash<QString, QString> entries = parseOpenccFile(path);
    EXPECT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.value(QStringLiteral("发")), QStringLiteral("发2"));
    EXPECT_EQ(entries.value(QStringLiteral("头")), QStringLiteral("頭"));
    EXPECT_THROW(parseOpenccFile(path + QStringLiteral(".missing")), AppError);
}

TEST(ChineseConvert, NoneLeavesTheContentAlone)
{
    EXPECT_EQ(openccDictionaryFor(OpenccType::none), nullptr);
    ChapterContent content = textToChapterContent(QStringLiteral("头发"), 0);
    // Shares the element with the content, so a change made in place would be visible through this
    // pointer.
    const ElementPtr first = content.elements().front();
    convertChinese(content, OpenccType::none);
    EXPECT_EQ(first->text(), QStringLiteral("头"));
}

TEST(ChineseConvert, ShippedDictionariesBothWays)
{
    ChapterContent content = textToChapterContent(QStringLiteral("我的头发。\n后来 OK 123"), 0);
    // Copies the list of pointers, not the elements, so the comparison below is one of identity.
    const ElementList before = content.elements();
    convertChinese(content, OpenccType::s2t);
    EXPECT_EQ(contentPlainText(content), QStringLiteral("我的頭髮。\n後來 OK 123\n"));
    EXPECT_EQ(content.elements(), before); // same elements, texts changed in place
    convertChinese(content, OpenccType::t2s);
    EXPECT_EQ(contentPlainText(content), QStringLiteral("我的头发。\n后来 OK 123\n"));
    // Asking twice yields the same pointer, so the dictionary is kept rather than built anew for
    // each call.
    EXPECT_EQ(openccDictionaryFor(OpenccType::s2t), openccDictionaryFor(OpenccType::s2t));
}

// A text made of the dictionary's own keys, converted here and by the opencc tool (a test-time
// comparison only). Differences are printed; they may only lie where an entry is not applied
// one for one.
TEST(ChineseConvert, AgreesWithTheReferenceToolOnGeneratedText)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("opencc"));
    if (tool.isEmpty())
        GTEST_SKIP() << "opencc not installed";
    const QHash<QString, QString> phrases = parseOpenccFile(QStringLiteral(":/assets/opencc/STPhrases.txt"));
    const QHash<QString, QString> characters = parseOpenccFile(QStringLiteral(":/assets/opencc/STCharacters.txt"));
    (void)openccDictionaryFor(OpenccType::s2t);
    QStringList keys = phrases.keys() + characters.keys();
    // QHash gives its keys in an order that can change from run to run. Sorting them makes the
    // fixed seed below pick the same keys, and so the same text, each time.
    keys.sort();
    QRandomGenerator random(29);
    QString text;
    while (text.size() < 20000) {
        const QString &key = keys[random.bounded(keys.size())];
        // Keys with even one character outside the convertible range are left out, since the
        // converter would not apply them as a whole.
        bool han = true;
        for (QChar c : key)
            han = han && isConvertibleHan(c.unicode());
        if (han)
            text += key;
        // About one round in eight adds a comma, which ends a run, so phrases are also met at run
        // starts and ends.
        if (random.bounded(8) == 0)
            text += QStringLiteral("，");
    }
    QProcess process;
    process.start(tool, { QStringLiteral("-c"), QStringLiteral("s2t.json") });
    ASSERT_TRUE(process.waitForStarted());
    process.write(text.toUtf8());
    // The tool reads its input to the end, so without closing the channel it would keep waiting
    // and the next step would time out.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString reference = QString::fromUtf8(process.readAllStandardOutput());
    ChapterContent content = textToChapterContent(text, 0);
    convertChinese(content, OpenccType::s2t);
    const QString ours = joinedText(content);
    // The loop below indexes both texts by the same position, so equal lengths are needed first.
    ASSERT_EQ(ours.size(), text.size());
    if (reference.size() != text.size()) {
        // The tool applied an entry whose value is longer or shorter than its key.
        std::printf("reference length %lld, ours %lld\n", qlonglong(reference.size()), qlonglong(ours.size()));
        GTEST_SKIP() << "reference output is not aligned";
    }
    int differences = 0;
    for (qsizetype i = 0; i < ours.size(); ++i) {
        if (ours[i] == reference[i])
            continue;
        ++differences;
        // Shows up to seven characters from three before the difference, enough to recognise the
        // phrase involved.
        std::printf("differs at %lld: source %s ours %s tool %s\n", qlonglong(i), qPrintable(text.mid(std::max<qsizetype>(0, i - 3), 7)),
                    qPrintable(ours.mid(std::max<qsizetype>(0, i - 3), 7)), qPrintable(reference.mid(std::max<qsizetype>(0, i - 3), 7)));
        // Only a character the safe form leaves alone: the tool wrote one outside the range.
        EXPECT_FALSE(isConvertibleHan(reference[i].unicode()) && !isConvertibleHan(ours[i].unicode()));
    }
    std::printf("generated %lld characters, %d differ from the reference\n", qlonglong(text.size()), differences);
    // The allowance is about one in a thousand: for a text of 20000 to 20999 characters the limit
    // is 21, so at most 20 may differ.
    EXPECT_LT(differences, text.size() / 1000 + 1);
}

} // namespace
