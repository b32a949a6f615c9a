/*
 * Turns provider configs and the AI setting into JSON text and back, and supplies the default
 * addresses, display names and masked keys that go with them. Decoding runs parseJson first and
 * then jsonText for each text field, so broken JSON and fields of the wrong type both end as
 * AppError. Blank text is no error: it gives an empty list or a default setting. The functions
 * share no state and can be called in any order.
 */
#include "ai/ai_config.h"

#include "app/core/app_error.h"

#include <QUrl>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {
// A missing key and an explicit null both give a null QString, so callers cannot tell them apart;
// a value of another type throws, naming the key.
QString jsonText(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QString();
    if (!it->is_string())
        throw AppError(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

json parseJson(const QString &text)
{
    try {
        return json::parse(text.toStdString());
    } catch (const std::exception &e) {
        throw AppError(QStringLiteral("not JSON: ") + QString::fromUtf8(e.what()));
    }
}

// A name this version does not know (a later version's provider) reads as the default
// provider: the entry, its address and its key stay, and every service speaks the same API.
AIProviderEnum providerByName(const QString &name)
{
    return enumByName<AIProviderEnum>(name).value_or(AiProviderConfig().provider);
}
} // namespace

QString defaultAiApiUrl(AIProviderEnum provider)
{
    // There is no default case, so that compiler switch warnings can point out a provider added to
    // the enum but not here. A value outside the cases gets an empty address.
    switch (provider) {
    case AIProviderEnum::siliconflow: return QStringLiteral("https://api.siliconflow.cn/v1");
    case AIProviderEnum::gemini: return QStringLiteral("https://generativelanguage.googleapis.com/v1beta/openai");
    case AIProviderEnum::openai: return QStringLiteral("https://api.openai.com/v1");
    case AIProviderEnum::deepseek: return QStringLiteral("https://api.deepseek.com/v1");
    case AIProviderEnum::claude: return QStringLiteral("https://api.anthropic.com/v1");
    case AIProviderEnum::grok: return QStringLiteral("https://api.x.ai/v1");
    case AIProviderEnum::qwen: return QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1");
    case AIProviderEnum::hunyuan: return QStringLiteral("https://api.hunyuan.cloud.tencent.com/v1");
    case AIProviderEnum::openRouter: return QStringLiteral("https://openrouter.ai/api/v1");
    case AIProviderEnum::ollama: return QStringLiteral("http://127.0.0.1:11434/v1");
    }
    return QString();
}

QString aiProviderDisplayName(AIProviderEnum provider)
{
    switch (provider) {
    case AIProviderEnum::siliconflow: return QStringLiteral("SiliconFlow");
    case AIProviderEnum::gemini: return QStringLiteral("Gemini");
    case AIProviderEnum::openai: return QStringLiteral("OpenAI");
    case AIProviderEnum::deepseek: return QStringLiteral("DeepSeek");
    case AIProviderEnum::claude: return QStringLiteral("Claude");
    case AIProviderEnum::grok: return QStringLiteral("Grok");
    case AIProviderEnum::qwen: return QStringLiteral("Qwen");
    case AIProviderEnum::hunyuan: return QStringLiteral("Hunyuan");
    case AIProviderEnum::openRouter: return QStringLiteral("OpenRouter");
    case AIProviderEnum::ollama: return QStringLiteral("Ollama");
    }
    return enumName(provider);
}

QString maskSecret(const QString &secret)
{
    if (secret.isEmpty())
        return QString();
    // Below 12 characters the two visible ends would leave fewer than 4 hidden, so everything is
    // starred. From 12 on the length is kept: 20 characters show 4, then 12 stars, then 4.
    if (secret.size() < 12)
        return QString(secret.size(), QLatin1Char('*'));
    return secret.left(4) + QString(secret.size() - 8, QLatin1Char('*')) + secret.right(4);
}

// Stars out parts of the secret as well as the whole, since a service may echo only a piece of it.
// Pieces under 8 characters stay readable, and a secret shorter than 8 leaves the text unchanged.
QString maskSecretRuns(const QString &text, const QString &secret)
{
    constexpr qsizetype kRun = 8;
    if (secret.size() < kRun || text.size() < kRun)
        return text;
    // The key as it may come back: as it is, percent-encoded (reserved characters or every one,
    // in either case), JSON-escaped, form-encoded.
    QByteArray everyByte;
    // Escapes the unreserved characters too, which toPercentEncoding leaves alone: "a/" becomes
    // "%61%2F".
    for (const char c : secret.toUtf8())
        everyByte += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
    QString jsonEscaped = secret;
    // Backslashes go first; done later, this step would double the ones added before slashes and
    // quotes.
    jsonEscaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('/'), QLatin1String("\\/"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
    QStringList forms { secret, jsonEscaped, QString(secret).replace(QLatin1Char(' '), QLatin1Char('+')) };
    // Lowers just the two digits after each percent sign, so "A%2F" becomes "A%2f" and the key's
    // own letters keep their case.
    const auto lowerEscapes = [](QString text) {
        for (qsizetype i = 0; i + 2 < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('%')) {
                text[i + 1] = text.at(i + 1).toLower();
                text[i + 2] = text.at(i + 2).toLower();
            }
        }
        return text;
    };
    for (const QByteArray &encoded : { QUrl::toPercentEncoding(secret), everyByte })
        forms << QString::fromLatin1(encoded) << lowerEscapes(QString::fromLatin1(encoded));
    forms.removeDuplicates();

    // Every run of kRun or more characters of a form is covered by its windows of kRun.
    QString out = text;
    for (const QString &form : forms) {
        for (qsizetype from = 0; from + kRun <= form.size(); ++from) {
            const QStringView window = QStringView(form).mid(from, kRun);
            // The search reads the untouched text while the stars go into out. Searching out would
            // miss windows that overlap an already starred one. Each replacement keeps the length,
            // so positions in text stay right for out. A 10-character form has windows at 0, 1 and
            // 2, which together cover all 10.
            for (qsizetype at = text.indexOf(window); at >= 0; at = text.indexOf(window, at + 1))
                out.replace(at, kRun, QString(kRun, QLatin1Char('*')));
        }
    }
    return out;
}

QString redactedUrl(const QString &url)
{
    QUrl parsed(url);
    // An empty address also counts as invalid in QUrl. The fixed marker is returned in place of
    // the input, which might hold a user name and password.
    if (!parsed.isValid())
        return QStringLiteral("<invalid address>");
    parsed.setUserInfo(QString());
    return parsed.toString();
}

bool isInsecureRemoteUrl(const QString &url)
{
    const QUrl parsed(url.trimmed());
    // Only plain http goes on to the host check; https, another scheme or an address without a
    // scheme gives false.
    if (parsed.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = parsed.host().toLower();
    return !(host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1"));
}

QString AiProviderConfig::toString() const
{
    QStringList models;
    // The local list hides the member of the same name, hence this->models.
    for (const AiModel &m : this->models)
        models << m.id;
    // The four-argument arg() fills all markers in one pass; chained calls could take a "%20"
    // inside the address for a marker.
    return QStringLiteral("AiProviderConfig{provider: %1, apiUrl: %2, apiKey: %3, models: [%4]}")
        .arg(enumName(provider), redactedUrl(apiUrl), maskSecret(apiKey), models.join(QStringLiteral(", ")));
}

QString encodeAiConfigs(const QList<AiProviderConfig> &configs)
{
    json list = json::array();
    // Unlike toString, this writes the key in full, because decodeAiConfigs has to get it back.
    // The provider is stored under its enumName, the form providerByName looks up, not under its
    // display name.
    for (const AiProviderConfig &c : configs) {
        json models = json::array();
        for (const AiModel &m : c.models)
            models.push_back(json { { "id", m.id.toStdString() }, { "name", m.name.toStdString() } });
        list.push_back(json { { "provider", enumName(c.provider).toStdString() },
                              { "apiUrl", c.apiUrl.toStdString() },
                              { "apiKey", c.apiKey.toStdString() },
                              { "models", models } });
    }
    return QString::fromStdString(list.dump());
}

QList<AiProviderConfig> decodeAiConfigs(const QString &text)
{
    if (text.trimmed().isEmpty())
        return {};
    const json list = parseJson(text);
    if (!list.is_array())
        throw AppError(QStringLiteral("the provider list is not an array"));
    QList<AiProviderConfig> out;
    for (const json &item : list) {
        // One entry that is not an object rejects the whole list, so the caller never gets a
        // partly read one.
        if (!item.is_object())
            throw AppError(QStringLiteral("a provider config is not an object"));
        AiProviderConfig c;
        c.provider = providerByName(jsonText(item, "provider"));
        c.apiUrl = jsonText(item, "apiUrl");
        c.apiKey = jsonText(item, "apiKey");
        // Models are read more leniently: a missing or non-array "models" leaves the list empty,
        // and elements that are not objects or have no id are dropped. An id or name that is not
        // text still throws.
        if (const auto models = item.find("models"); models != item.end() && models->is_array()) {
            for (const json &m : *models) {
                if (!m.is_object())
                    continue;
                AiModel model { jsonText(m, "id"), jsonText(m, "name") };
                if (!model.id.isEmpty())
                    c.models << model;
            }
        }
        out << c;
    }
    return out;
}

QString encodeAiSetting(const AiSetting &setting)
{
    // An unset provider is written as null, which decodeAiSetting reads as empty text and so
    // leaves unset again.
    json object {
        { "provider", setting.provider ? json(enumName(*setting.provider).toStdString()) : json(nullptr) },
        { "model", setting.model.toStdString() },
        { "useLocalTools", setting.useLocalTools },
    };
    return QString::fromStdString(object.dump());
}

AiSetting decodeAiSetting(const QString &text)
{
    AiSetting setting;
    if (text.trimmed().isEmpty())
        return setting;
    const json object = parseJson(text);
    if (!object.is_object())
        throw AppError(QStringLiteral("the AI setting is not an object"));
    const QString provider = jsonText(object, "provider");
    // Without this check an empty name would reach providerByName and could turn "no provider
    // chosen" into the default provider.
    if (!provider.isEmpty())
        setting.provider = providerByName(provider);
    setting.model = jsonText(object, "model");
    // A missing or non-boolean flag keeps the value AiSetting starts with instead of throwing.
    if (const auto tools = object.find("useLocalTools"); tools != object.end() && tools->is_boolean())
        setting.useLocalTools = tools->get<bool>();
    return setting;
}
