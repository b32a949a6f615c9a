// The key table: every key answers in both languages, the rows whose exact text matters, the
// lookup by key text, and that every key the program looks up exists.
#include "i18n/translations.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <optional>

#include <gtest/gtest.h>

namespace {

// Built on first use and then shared by the tests of this file, which only read it. No plural rule
// is passed, so Chinese plurals are checked here through the fallback.
const std::shared_ptr<const Translations> &zh()
{
    static const std::shared_ptr<const Translations> t = buildTranslations(AppLocale::zhCn);
    return t;
}
const std::shared_ptr<const Translations> &en()
{
    static const std::shared_ptr<const Translations> t = buildTranslations(AppLocale::en);
    return t;
}

// Every argument of a key set to a marker, so the result shows that each one is used.
TextArgs markerArgs(const ArgumentText &text)
{
    TextArgs args;
    // An argument called item gets the value "<item>", which ordinary text would hardly contain by
    // chance.
    for (const QString &name : text.argumentNames())
        args.append({ name, QStringLiteral("<%1>").arg(name) });
    return args;
}

} // namespace

TEST(TranslationTable, EveryKeyHasATextInBothLanguages)
{
    const QStringList keys = translationKeys();
    // The total is fixed on purpose: adding or removing a key means changing it, along with the
    // totals per kind at the end of this test.
    ASSERT_EQ(keys.size(), 1346);
    // Language names are counted once per key, but the other two once per key and language, which
    // is why their expected totals are doubled.
    int locales = 0, withArguments = 0, plurals = 0;
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        if (key.startsWith(QLatin1String("locales.")))
            ++locales;
        for (const auto *t : { zh().get(), en().get() }) {
            const std::optional<TranslationValue> value = (*t)[key];
            // Stops the test here, since the value is dereferenced right below.
            ASSERT_TRUE(value.has_value());
            if (const auto *text = std::get_if<QString>(&*value)) {
                // One text may be empty, and only in English. The comparison works both ways:
                // another empty text fails, and so does this one if it gains a text.
                const bool allowedEmpty = key == QLatin1String("reader_menu_layout_spacing") && !t->isChinese();
                EXPECT_EQ(text->isEmpty(), allowedEmpty);
            } else if (const auto *args = std::get_if<ArgumentText>(&*value)) {
                ++withArguments;
                // Without this check, a value with no argument names would pass the loop below
                // with nothing compared.
                ASSERT_FALSE(args->argumentNames().isEmpty());
                const QString out = (*args)(markerArgs(*args));
                for (const QString &name : args->argumentNames())
                    EXPECT_TRUE(out.contains(QStringLiteral("<%1>").arg(name))) << out.toStdString();
            } else {
                ++plurals;
                // What is left must be a plural. std::get throws otherwise, so a new kind of value
                // cannot slip through unnoticed.
                const auto &plural = std::get<PluralText>(*value);
                EXPECT_FALSE(plural(1).isEmpty());
                EXPECT_FALSE(plural(2).isEmpty());
            }
        }
    }
    EXPECT_EQ(locales, 303);
    // 62 keys seen in two languages make 124, and the 10 plural keys below make 20.
    EXPECT_EQ(withArguments, 2 * 62);
    EXPECT_EQ(plurals, 2 * 10);
}

TEST(TranslationTable, RowsWhoseExactTextMatters)
{
    struct Row {
        const char *key;
        const char *zh;
        const char *en;
    };
    // These rows hold details an edit could easily lose: the space after the English comma, the
    // two spaces before "Fonts", line breaks inside a text, and odd key spellings that have to
    // stay as they are. The doubled braces around text must come out unchanged, as that row is
    // plain text and not one with arguments.
    const Row rows[] = {
        { "comma", "，", ", " },
        { "copied", "已复制到剪贴板", "Copied" },
        { "confirm", "确定", "Confirm" },
        { "button_confirm", "确定", "OK" },
        { "reader_menu_layout_spacing", "间距", "" },
        { "reader_menu_font", "字体", "  Fonts" },
        { "statistics_chart_week_days.0", "一", "Mon" },
        { "statistics_chart_week_days.6", "日", "Sun" },
        { "bookshelf_empty_all_tips", "快去导入书籍，\n开始你的阅读之旅吧 ~",
          "Click the + menu to import books,\nstart your reading journey ~" },
        { "tts_config_body_placeholder", "{\"text\": \"{{text}}\", \"voice\": \"your_voice_id\"}",
          "{\"text\": \"{{text}}\", \"voice\": \"your_voice_id\"}" },
        { "date_format_year_month_day_hour_minute", "yyyy年M月d日 HH:mm", "M/d/yyyy HH:mm" },
        { "aoubt_share_log", "分享日志", "Share Log" },
        { "locales.zh_cn", "中文(普通话，简体)", "Chinese (Mandarin, Simplified)" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(zh()->keyText(row.key), QString::fromUtf8(row.zh));
        EXPECT_EQ(en()->keyText(row.key), QString::fromUtf8(row.en));
    }
    // A list is asked for by its key without an index, while the table stores its items under
    // numbered keys such as "statistics_chart_week_days.0". The items must come in number order,
    // Monday first.
    EXPECT_EQ(zh()->keyList("statistics_chart_week_days"),
              QStringList({ "一", "二", "三", "四", "五", "六", "日" }));
    EXPECT_EQ(en()->keyList("statistics_chart_week_days").size(), 7);
}

TEST(TranslationTable, PromptTextsEndWithALineBreak)
{
    // The final line break cannot be seen when the text is shown, so it gets a check of its own in
    // both languages.
    for (const char *key : { "ai_prompt_chapter_summary_val", "ai_prompt_foreshadowing_val", "ai_prompt_book_summary_val",
                             "ai_prompt_character_analysis_val" }) {
        EXPECT_TRUE(zh()->keyText(key).endsWith(QLatin1Char('\n'))) << key;
        EXPECT_TRUE(en()->keyText(key).endsWith(QLatin1Char('\n'))) << key;
    }
}

TEST(TranslationTable, LookupByKeyText)
{
    EXPECT_EQ(std::get<QString>(*(*zh())[QStringLiteral("comma")]), QStringLiteral("，"));
    EXPECT_EQ(std::get<QString>(*(*en())[QStringLiteral("comma")]), QStringLiteral(", "));
    // The empty English text is a value of its own, not a fall-back to Chinese.
    EXPECT_EQ(std::get<QString>(*(*en())[QStringLiteral("reader_menu_layout_spacing")]), QString());
    // The lookup operator answers an unknown key with an empty optional, whereas the accessors
    // return the key itself. Code using the operator has to test the result before opening it.
    EXPECT_FALSE((*zh())[QStringLiteral("no_such_key")].has_value());
    EXPECT_FALSE((*en())[QStringLiteral("no_such_key")].has_value());

    const auto zhDelete = std::get<ArgumentText>(*(*zh())[QStringLiteral("delete_confirm_content")]);
    const auto enDelete = std::get<ArgumentText>(*(*en())[QStringLiteral("delete_confirm_content")]);
    EXPECT_EQ(zhDelete({ { "item", "标签A" } }), QStringLiteral("确定要删除 标签A 吗？"));
    EXPECT_EQ(enDelete({ { "item", "Tag A" } }), QStringLiteral("Are you sure you want to delete Tag A?"));
}

TEST(TranslationTable, AccessorOfAMissingOrMistypedKeyShowsTheKey)
{
    EXPECT_EQ(en()->keyText("no_such_key"), QStringLiteral("no_such_key"));
    // An argument text asked for as plain text.
    EXPECT_EQ(en()->keyText("delete_confirm_content"), QStringLiteral("delete_confirm_content"));
    // The same holds the other way round: a plain text asked for as a plural gives its key.
    EXPECT_EQ(en()->keyPlural("comma", 1), QStringLiteral("comma"));
}

namespace {

// One accessor call found in a source text, with what can be told about it from the text alone.
struct Lookup {
    // One of keyText, keyPlural or keyList; it decides which kind of value the key must have.
    QString function;
    QString key;
    // The path of the scanned source, used to point to the call when a check fails.
    QString where;
    // A second argument follows the key (the arguments of a text, the number of a plural).
    bool withArguments = false;
    // The names of a literal argument list ({ { "name", value }, ... }); none for any other form.
    std::optional<QStringList> argumentNames;
};

// The names at the second brace level of the braced list that starts at `open`.
std::optional<QStringList> argumentNamesAt(const QString &source, qsizetype open)
{
    // \G ties the match to the given offset. Without it the search would run on from a brace that
    // starts no entry and pick up the name of a later one.
    static const QRegularExpression entry(QStringLiteral(R"re(\G\{\s*"([^"\\]*)"\s*,)re"));
    // A variable or a function call stands here instead of a list. The result is none, which
    // differs from an empty list: the names are unknown, not absent.
    if (open >= source.size() || source[open] != QLatin1Char('{'))
        return std::nullopt;
    QStringList names;
    int depth = 0;
    for (qsizetype i = open; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c == QLatin1Char('"')) {
            // Skips string contents so that braces inside quotes do not change the depth. A
            // backslash also skips the character after it, so an escaped quote does not end the
            // string.
            for (++i; i < source.size() && source[i] != QLatin1Char('"'); ++i)
                if (source[i] == QLatin1Char('\\'))
                    ++i;
        } else if (c == QLatin1Char('{')) {
            // Depth 1 is the list and depth 2 an entry, so only there can a name follow. Braces
            // within a value are at depth 3 or more and are counted but not read: in { { "target",
            // f(QString { "}" }) } } only target is taken.
            if (++depth == 2) {
                const QRegularExpressionMatch m = entry.match(source, i);
                if (m.hasMatch())
                    names << m.captured(1);
            }
        } else if (c == QLatin1Char('}') && --depth == 0) {
            // Reached when the outer brace closes. The depth drops at each closing brace, and the
            // names found so far are then complete.
            return names;
        }
    }
    // The source ended before the list was closed, so the names gathered so far are not to be
    // relied on.
    return std::nullopt;
}

// The literal keys handed to the accessors in a source text.
QList<Lookup> keyLookupsIn(const QString &source, const QString &where)
{
    // Group 1 is the accessor, group 2 a key inside QStringLiteral, group 3 a bare key, and group
    // 4 the comma or bracket after it. A key that is a variable or contains a backslash is not
    // matched. The blanks at the end belong to the match so that it stops exactly where a second
    // argument begins.
    static const QRegularExpression call(QStringLiteral(
        R"re(\b(keyText|keyPlural|keyList)\(\s*(?:QStringLiteral\(\s*"([^"\\]*)"\s*\)|"([^"\\]*)")\s*([,)])\s*)re"));
    QList<Lookup> out;
    for (auto it = call.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Just one of groups 2 and 3 takes part in a match, depending on how the key was written.
        Lookup l { m.captured(1), m.hasCaptured(2) ? m.captured(2) : m.captured(3), where };
        l.withArguments = m.captured(4) == QLatin1String(",");
        // The end of the match is the first character of the second argument, which is where the
        // name scan expects its opening brace.
        if (l.withArguments)
            l.argumentNames = argumentNamesAt(source, m.capturedEnd(0));
        out.append(l);
    }
    return out;
}

} // namespace

TEST(TranslationKeysInCode, ScannerFindsTheLiteralKeys)
{
    // Covers both ways of writing a key, blanks and line breaks between parts, and a closing brace
    // inside a string within a nested value. The call with a variable must be left out, so seven
    // calls give six lookups.
    const QString source = QStringLiteral(
        "t->keyText(\"copied\"); t->keyText( \"delete_confirm_content\", {{\"item\", x}});\n"
        "t->keyPlural(\"unit_words\", n); t->keyList(\"statistics_chart_week_days\"); keyText(variable);\n"
        "t->keyText(QStringLiteral(\"book_delete_confirm\"),\n"
        "    { { \"target\", f(QString { \"}\" }) }, { \"extra\", QString() } });\n"
        "t->keyText(\"bookshelf_total_books\", args);");
    const QList<Lookup> found = keyLookupsIn(source, QStringLiteral("snippet"));
    // Must hold before the entries are read by index.
    ASSERT_EQ(found.size(), 6);
    EXPECT_FALSE(found[0].withArguments);
    EXPECT_EQ(found[1].key, QStringLiteral("delete_confirm_content"));
    EXPECT_TRUE(found[1].withArguments);
    EXPECT_EQ(found[1].argumentNames.value_or(QStringList()).join(QLatin1Char(',')).toStdString(), "item");
    EXPECT_EQ(found[2].function, QStringLiteral("keyPlural"));
    EXPECT_EQ(found[4].key, QStringLiteral("book_delete_confirm"));
    EXPECT_EQ(found[4].argumentNames.value_or(QStringList()).join(QLatin1Char(',')).toStdString(), "target,extra");
    EXPECT_TRUE(found[5].withArguments);
    // The arguments come from a variable, so the call is known to have some but not which.
    EXPECT_FALSE(found[5].argumentNames.has_value());
}

TEST(TranslationKeysInCode, EveryKeyLookedUpInTheProgramExists)
{
    const QString root = QStringLiteral(FOLIMO_SOURCE_DIR "/src");
    // Without this a wrong path would give no files and no lookups, and the test would pass having
    // checked nothing.
    ASSERT_TRUE(QDir(root).exists());
    QList<Lookup> lookups;
    // Takes sources and headers at any depth below src. The tests lie outside it, so their
    // deliberately missing keys are not scanned.
    QDirIterator it(root, { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        lookups += keyLookupsIn(QString::fromUtf8(file.readAll()), path);
    }
    for (const Lookup &l : lookups) {
        // Names the file and key of the call in each failure message.
        SCOPED_TRACE((l.where + QStringLiteral(": ") + l.key).toStdString());
        if (l.function == QLatin1String("keyList")) {
            // A list has no row under its plain key, so its first item stands for it.
            EXPECT_TRUE((*zh())[l.key + QStringLiteral(".0")].has_value());
            continue;
        }
        // Looking in the Chinese table is enough for existence, since the key test above requires
        // each key to have a value in both languages.
        const std::optional<TranslationValue> value = (*zh())[l.key];
        ASSERT_TRUE(value.has_value());
        if (l.function == QLatin1String("keyPlural")) {
            EXPECT_TRUE(std::holds_alternative<PluralText>(*value));
        } else if (!l.withArguments) {
            EXPECT_TRUE(std::holds_alternative<QString>(*value));
        } else {
            // Texts with arguments: a literal list names every argument of the key and no other.
            const auto *text = std::get_if<ArgumentText>(&*value);
            // Ends the test on the wrong kind of text, because the pointer is used below.
            ASSERT_NE(text, nullptr);
            // Names can be compared only when the call has a literal list. For other calls the
            // check ends with the kind of text.
            if (l.argumentNames) {
                // Sorted copies are compared because order is free in a call. A missing, extra or
                // repeated name still makes the joined texts differ, and the failure shows both
                // lists in full.
                QStringList given = *l.argumentNames, wanted = text->argumentNames();
                given.sort();
                wanted.sort();
                EXPECT_EQ(given.join(QStringLiteral(", ")).toStdString(), wanted.join(QStringLiteral(", ")).toStdString());
            }
        }
    }
}
