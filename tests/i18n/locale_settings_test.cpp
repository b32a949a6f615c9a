// Which locale is current: resolution of stored names and device locales, the per-thread
// state, the "locale" setting and its debug line, and views under the provider.
#include "app/core/app_error.h"
#include "app/core/background.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "i18n/ui/translation_provider.h"
#include "settings/app_settings.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QEvent>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

TEST(LocaleResolution, StoredNames)
{
    struct Case {
        const char *name;
        AppLocale locale;
    };
    // Underscore and hyphen both separate the parts, and a script part may stand between language
    // and country. A country without its own locale falls to the language, so "en_US" gives en.
    // The pattern minds case: "en_us" does not fit, although "en_US" does.
    const Case cases[] = {
        { "zh_CN", AppLocale::zhCn }, { "en", AppLocale::en },     { "zh", AppLocale::zhCn },
        { "en_US", AppLocale::en },   { "zh-Hans-CN", AppLocale::zhCn },
        // Names that do not fit the pattern give the base locale.
        { "EN", AppLocale::zhCn },    { "", AppLocale::zhCn },     { "en_us", AppLocale::zhCn },
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolveLocaleName(QString::fromUtf8(c.name)), c.locale) << c.name;
}

TEST(LocaleResolution, DeviceLocaleIsChineseForAnyZhLocaleAndEnglishOtherwise)
{
    struct Case {
        const char *tag;
        AppLocale locale;
    };
    // The fallback is the reverse of the one for stored names: a language other than Chinese gives
    // English here, even "C", whereas an unusable stored name gives Chinese.
    const Case cases[] = {
        { "zh_CN", AppLocale::zhCn }, { "zh-TW", AppLocale::zhCn }, { "zh_HK", AppLocale::zhCn },
        { "zh-Hant-TW", AppLocale::zhCn }, { "zh", AppLocale::zhCn },
        { "en_US", AppLocale::en },   { "en-GB", AppLocale::en },   { "en", AppLocale::en },
        { "fr_FR", AppLocale::en },   { "ja-JP", AppLocale::en },   { "fr", AppLocale::en },
        { "de-DE", AppLocale::en },   { "C", AppLocale::en },
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolveDeviceLocale(QString::fromUtf8(c.tag)), c.locale) << c.tag;
}

TEST(LocaleSettings, FollowingTheDeviceAndSettingByName)
{
    LocaleSettings &settings = LocaleSettings::instance();
    // The tag is resolved like a device locale, so Taiwan gives the one Chinese locale there is.
    // The resolved locale is returned and is current at once.
    EXPECT_EQ(settings.followDeviceLocale(QStringLiteral("zh-TW")), AppLocale::zhCn);
    EXPECT_TRUE(settings.followsDevice());
    EXPECT_TRUE(isChineseInterface());
    // Choosing a locale by name also ends following the device, so one call changes both states.
    EXPECT_EQ(settings.setLocaleByName(QStringLiteral("en")), AppLocale::en);
    EXPECT_FALSE(settings.followsDevice());
    EXPECT_FALSE(isChineseInterface());
    // Keyed texts and paired texts are separate lookups, and both have to follow the same switch.
    EXPECT_EQ(currentTranslations()->keyText("copied"), QStringLiteral("Copied"));
    EXPECT_EQ(pairedText("取消", "Cancel"), QStringLiteral("Cancel"));
    EXPECT_EQ(settings.followDeviceLocale(QStringLiteral("ja_JP")), AppLocale::en);
    // The order counts in this comparison: Chinese, the base locale, comes first.
    EXPECT_EQ(settings.supportedQLocales(), QList<QLocale>({ QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::English) }));
}

TEST(LocaleSettings, TextForms)
{
    // Parts a locale lacks are written as the word null and not left out.
    EXPECT_EQ(appLocaleText(AppLocale::zhCn), QStringLiteral("BaseAppLocale{languageCode: zh, scriptCode: null, countryCode: CN}"));
    EXPECT_EQ(appLocaleText(AppLocale::en), QStringLiteral("BaseAppLocale{languageCode: en, scriptCode: null, countryCode: null}"));
    EXPECT_EQ(enumText(AppLocale::zhCn), QStringLiteral("AppLocale.zhCn"));
}

TEST(LocaleSettings, UndeterminedThreadIsChinese)
{
    // A thread that never set a locale, like a worker or the UI before the setting is applied.
    bool determined = true, chinese = false;
    // The flags start with the opposite of what is expected, and this text starts empty, so a
    // thread body that failed to set them would fail the checks.
    QString copied;
    // A new thread is used because the locale state is kept per thread, and one that ran earlier
    // work might already have a locale. The join makes it valid to capture locals by reference and
    // to read them afterwards.
    std::thread([&] {
        determined = LocaleSettings::instance().isDetermined();
        chinese = isChineseInterface();
        copied = currentTranslations()->keyText("copied");
    }).join();
    EXPECT_FALSE(determined);
    EXPECT_TRUE(chinese);
    EXPECT_EQ(copied, QStringLiteral("已复制到剪贴板"));
}

TEST(LocaleSettings, WorkerTextsAreChineseWhileTheInterfaceIsEnglish)
{
    LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    // Both lookups happen inside the task, so they see the worker's state and not the caller's.
    // Texts meant for an English interface must therefore be looked up on the interface thread.
    const QString onWorker = waitFor(runInBackground([] {
        return currentTranslations()->keyText("import_not_support_file_type") + QLatin1Char('|') + pairedText("书籍", "Book");
    }));
    EXPECT_EQ(onWorker, QStringLiteral("不支持的文件类型|书籍"));
    // The calling thread still answers in English, so the worker's Chinese did not leak back.
    EXPECT_EQ(currentTranslations()->keyText("import_not_support_file_type"), QStringLiteral("Unsupported file type"));
}

TEST(LocaleSettings, PluralRuleReplacesOnlyTheChineseTranslations)
{
    LocaleSettings &settings = LocaleSettings::instance();
    // Holding the pointer keeps the old English table alive, so the comparison below cannot
    // succeed through a new table placed at the same address.
    const auto enBefore = settings.translations(AppLocale::en);
    // The resolver is registered by language code, with the cardinal and the ordinal rule both
    // given. The Chinese table is fetched again afterwards, since one obtained earlier need not
    // have the rules.
    settings.setPluralResolver(QStringLiteral("zh"), chinesePluralResolver, chinesePluralResolver);
    EXPECT_TRUE(settings.translations(AppLocale::zhCn)->ownTable().cardinalRule().has_value());
    EXPECT_TRUE(settings.translations(AppLocale::zhCn)->ownTable().ordinalRule().has_value());
    EXPECT_EQ(settings.translations(AppLocale::en), enBefore);
}

TEST(LocaleSettings, ChangesArePublishedOnce)
{
    LocaleSettings &settings = LocaleSettings::instance();
    settings.setLocaleByName(QStringLiteral("en"));
    // The spy starts after English is set, so the change made by that set-up call is not counted.
    QSignalSpy spy(&LocaleNotifier::instance(), &LocaleNotifier::localeChanged);
    // Setting the locale that is already current emits nothing, which spares views a needless
    // refresh.
    settings.setLocaleByName(QStringLiteral("en"));
    EXPECT_EQ(spy.count(), 0);
    settings.setLocaleByName(QStringLiteral("zh_CN"));
    // An assertion that stops the test, because the next line reads the first recorded signal and
    // needs one to exist.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.first().first().value<AppLocale>(), AppLocale::zhCn);
}

TEST(ApplyLocaleSetting, EachValueAndItsDebugLine)
{
    struct Case {
        LocaleType stored;
        AppLocale expected;
        bool followsDevice;
    };
    // Worked out from the machine's own locale tag, so the row for the system setting holds
    // whatever language the test runs under.
    const AppLocale device = resolveDeviceLocale(deviceLocaleTag());
    const Case cases[] = {
        { LocaleType::en, AppLocale::en, false },
        { LocaleType::zh_CN, AppLocale::zhCn, false },
        { LocaleType::system, device, true },
    };
    for (const Case &c : cases) {
        // A new capture for each case, so that a line logged for an earlier value cannot satisfy
        // the check for this one.
        testenv::LogCapture log;
        applyLocaleSetting(c.stored);
        LocaleSettings &settings = LocaleSettings::instance();
        EXPECT_EQ(settings.currentLocale(), c.expected);
        EXPECT_EQ(settings.followsDevice(), c.followsDevice);
        // The Chinese plural rule must be in place after any of the values, even when the
        // interface itself is English.
        EXPECT_TRUE(settings.translations(AppLocale::zhCn)->ownTable().cardinalRule().has_value());
        // The line names the stored choice and the locale that came of it. For the system setting
        // these differ, as the second is the resolved device locale.
        EXPECT_TRUE(log.contains(QStringLiteral("App build locale: stored: %1, current: %2.")
                                     .arg(enumName(c.stored), enumName(c.expected)),
                                 LogLevel::Debug))
            << log.messages().join(QLatin1Char('\n')).toStdString();
    }
}

namespace {

// A view that shows one keyed text and reads it again on every language change.
class CopiedLabel : public QLabel {
public:
    // No text is read here: at this point the label may not yet be below a provider, and the
    // lookup would throw.
    explicit CopiedLabel(QWidget *parent) : QLabel(parent) {}
    // The translations are fetched on each call and not kept, so a refresh after a switch reads
    // the new language.
    void refresh() { setText(translationsOf(this)->keyText("copied")); }

protected:
    // Refreshes before handing the event on, so the base class still does its own work for this
    // and other changes.
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            refresh();
        QLabel::changeEvent(event);
    }
};

} // namespace

TEST(TranslationProvider, ViewsBelowFollowTheLocaleSetting)
{
    testenv::useFreshSettingsStore();
    ASSERT_TRUE(writeSetting(localeSetting(), LocaleType::zh_CN));
    // Called once the store holds a value, so that Chinese is what it starts from; the later
    // writes reach the interface through it.
    followLocaleSetting();

    TranslationProvider provider;
    auto *page = new QWidget;
    auto *label = new CopiedLabel(page);
    // The page has to be below the provider before the first refresh, because the lookup starts at
    // the label and needs a provider above it.
    provider.setContent(page);
    label->refresh();
    EXPECT_EQ(label->text(), QStringLiteral("已复制到剪贴板"));

    // Created after the first locale is in place, so only the change to English is counted.
    QSignalSpy spy(&provider, &TranslationProvider::localeChanged);
    ASSERT_TRUE(writeSetting(localeSetting(), LocaleType::en));
    QCoreApplication::processEvents(); // delivers the language change to the widgets
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(provider.locale(), AppLocale::en);
    EXPECT_EQ(label->text(), QStringLiteral("Copied"));

    // Switching back shows that the setting is still followed after the first change and that the
    // label is refreshed every time.
    ASSERT_TRUE(writeSetting(localeSetting(), LocaleType::zh_CN));
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), QStringLiteral("已复制到剪贴板"));
}

TEST(TranslationProvider, TranslationsOfWithoutProviderIsAnError)
{
    QWidget orphan;
    // Written as try and catch because the message is checked as well as the type. If nothing is
    // thrown, FAIL ends the test before the handler.
    try {
        translationsOf(&orphan);
        FAIL() << "no error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Please wrap your app with \"TranslationProvider\"."));
    }
}

TEST(LocaleDisplayName, CodesAndTheirFallbacks)
{
    struct Case {
        const char *code;
        const char *zh;
        const char *en;
    };
    // Hyphen and underscore spellings give the same name. "en-NZ-x" has no name of its own and
    // falls back to its language, English. For "qq-ZZ" the language is unknown too, so the code
    // itself comes back in lower case with an underscore. An empty code stays empty.
    const Case cases[] = {
        { "zh-CN", "中文(普通话，简体)", "Chinese (Mandarin, Simplified)" },
        { "zh_CN", "中文(普通话，简体)", "Chinese (Mandarin, Simplified)" },
        { "wuu-CN", "中文(吴语，简体)", "Chinese (Wu, Simplified)" },
        { "en-NZ-x", "英语", "English" },
        { "qq-ZZ", "qq_zz", "qq_zz" },
        { "x_custom", "自定义语言", "Custom Language" },
        { "", "", "" },
    };
    LocaleSettings &settings = LocaleSettings::instance();
    for (const Case &c : cases) {
        // The name depends on the current locale at the time of the call, so the language is
        // switched before each lookup.
        settings.setLocaleByName(QStringLiteral("zh_CN"));
        EXPECT_EQ(localeDisplayName(QString::fromUtf8(c.code)), QString::fromUtf8(c.zh)) << c.code;
        settings.setLocaleByName(QStringLiteral("en"));
        EXPECT_EQ(localeDisplayName(QString::fromUtf8(c.code)), QString::fromUtf8(c.en)) << c.code;
    }
}

TEST(LocaleDisplayName, BothMapsHaveTheSameCodesInTheSameOrder)
{
    const LocaleNames zh = buildTranslations(AppLocale::zhCn)->locales();
    const LocaleNames en = buildTranslations(AppLocale::en)->locales();
    // The count is fixed, and it equals the number of "locales." keys expected in the key table,
    // so adding a language means changing both tests.
    ASSERT_EQ(zh.size(), 303);
    // Compares the code lists in order and not just as sets, so a row added to one map must go to
    // the same place in the other.
    EXPECT_EQ(zh.codes(), en.codes());
    EXPECT_EQ(zh.codes().first(), QStringLiteral("af"));
    EXPECT_EQ(zh.codes().last(), QStringLiteral("zu_za"));
    // The plain code "pt" is named as the Brazilian variety. The dereference needs the code to be
    // present.
    EXPECT_EQ(*en.name(QStringLiteral("pt")), QStringLiteral("Portuguese (Brazil)"));
    EXPECT_EQ(*zh.name(QStringLiteral("gom")), QStringLiteral("Goan Konkani"));
}
