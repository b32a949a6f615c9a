/*
 * Builds the web addresses that look a text up in an encyclopedia, a search engine or a
 * translator, and hands them to the desktop to open. The text is percent-encoded once and then put
 * in the path, query or fragment in strict mode, so its characters cannot change the structure of
 * the address. Whether it holds a Han character picks the Wikipedia language and the translation
 * direction. The address builders take the service as an argument and do not read the settings
 * themselves.
 */
#include "view/page/reader/selection/look_ups.h"

#include "i18n/locale_settings.h"
#include "view/page/reader/reader_notices.h"

#include <QDesktopServices>
#include <QRegularExpression>

SettingEntry<EncyclopediaType> &encyclopediaTypeSetting()
{
    static SettingEntry<EncyclopediaType> &entry = defineEnumSetting<EncyclopediaType>(
        QStringLiteral("reader.encyclopediaType"), EncyclopediaType::baidu,
        [](const QString &name) { return enumByName<EncyclopediaType>(name, EncyclopediaType::baidu); });
    return entry;
}

SettingEntry<WebSearchType> &webSearchTypeSetting()
{
    static SettingEntry<WebSearchType> &entry = defineEnumSetting<WebSearchType>(
        QStringLiteral("reader.webSearchType"), WebSearchType::bing,
        [](const QString &name) { return enumByName<WebSearchType>(name, WebSearchType::baidu); });
    return entry;
}

QString encyclopediaTypeLabel(EncyclopediaType type)
{
    return currentTranslations()->keyText(type == EncyclopediaType::wikipedia ? "encyclopedia_type_wikipedia"
                                                                              : "encyclopedia_type_baidu");
}

QString webSearchTypeLabel(WebSearchType type)
{
    switch (type) {
    case WebSearchType::bing: return currentTranslations()->keyText("web_search_type_bing");
    case WebSearchType::google: return currentTranslations()->keyText("web_search_type_google");
    case WebSearchType::baidu: return currentTranslations()->keyText("web_search_type_baidu");
    case WebSearchType::duckduckgo: return QStringLiteral("DuckDuckGo");
    }
    return QString();
}

// One character from U+4E00 to U+9FA5 anywhere is enough: "Qt 框架" counts, "Qt" does not. Kana or
// Hangul alone does not match.
bool containsHanCharacter(const QString &text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fa5}]"));
    return han.match(text).hasMatch();
}

namespace {

// Every character outside the unreserved set is encoded, "/" "?" "#" "&" "%" included.
QString encoded(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// The path must already be percent-encoded. StrictMode keeps it so; setPath's default mode would
// take each % as a plain character and turn %2F into %252F.
QUrl https(const QString &host, const QString &path)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(path, QUrl::StrictMode);
    return url;
}

// Only the text is encoded; the key goes in as given. "C++ & Qt" under q gives
// q=C%2B%2B%20%26%20Qt, so its & does not start a second parameter.
QUrl withQuery(const QString &host, const QString &path, const QString &key, const QString &text)
{
    QUrl url = https(host, path);
    url.setQuery(key + QLatin1Char('=') + encoded(text), QUrl::StrictMode);
    return url;
}

} // namespace

QUrl encyclopediaUrl(EncyclopediaType type, const QString &text)
{
    if (type == EncyclopediaType::wikipedia) {
        // The language edition follows the text, not the language of the app.
        const QString lang = containsHanCharacter(text) ? QStringLiteral("zh") : QStringLiteral("en");
        return https(lang + QStringLiteral(".wikipedia.org"), QStringLiteral("/wiki/") + encoded(text));
    }
    return https(QStringLiteral("baike.baidu.com"), QStringLiteral("/item/") + encoded(text));
}

QUrl webSearchUrl(WebSearchType type, const QString &text)
{
    switch (type) {
    case WebSearchType::bing: return withQuery(QStringLiteral("www.bing.com"), QStringLiteral("/search"), QStringLiteral("q"), text);
    case WebSearchType::google:
        return withQuery(QStringLiteral("www.google.com"), QStringLiteral("/search"), QStringLiteral("q"), text);
    case WebSearchType::baidu: return withQuery(QStringLiteral("www.baidu.com"), QStringLiteral("/s"), QStringLiteral("wd"), text);
    case WebSearchType::duckduckgo:
        return withQuery(QStringLiteral("duckduckgo.com"), QStringLiteral("/"), QStringLiteral("q"), text);
    }
    return QUrl();
}

QUrl translationUrl(const QString &text)
{
    QUrl url = https(QStringLiteral("fanyi.baidu.com"), QStringLiteral("/"));
    const QString direction = containsHanCharacter(text) ? QStringLiteral("zh/en/") : QStringLiteral("en/zh/");
    // Slashes separate the two languages and the text, so one inside the text has to be encoded:
    // "a/b" gives en/zh/a%2Fb.
    url.setFragment(direction + encoded(text), QUrl::StrictMode);
    return url;
}

bool openLookUp(const QUrl &url)
{
    // The tests run left to right, so the desktop is asked only for a valid https address. A
    // failed test and a refusal by the desktop both end in the toast and false.
    const bool opened = url.isValid() && url.scheme() == QLatin1String("https") && QDesktopServices::openUrl(url);
    if (!opened)
        readerToast(currentTranslations()->keyText("open_url_failed", { { "url", url.toString() } }));
    return opened;
}
