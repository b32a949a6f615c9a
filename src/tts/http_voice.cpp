/*
 * Turns the stored settings of an HTTP voice into a request, and judges redirects and replies. The
 * params are JSON with a method, headers and a body; they are parsed, placeholders in the address,
 * header values and body are filled, and the filled values are encoded for the place they land in.
 * Settings and text also give the hash that names a cached audio file. Bad settings are thrown as
 * AppError while parsing or building, and httpVoiceFault turns faults in a voice form into message
 * keys. No state is kept between calls.
 */
#include "tts/http_voice.h"

#include "app/core/app_error.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>

namespace {

QString jsonEscaped(const QString &text)
{
    // The string as a JSON array member, without the array and the quotes.
    const QByteArray array = QJsonDocument(QJsonArray{ text }).toJson(QJsonDocument::Compact);
    // Cuts the two bytes at each end: a"b becomes ["a\"b"], 8 bytes long, and the 4 bytes from
    // offset 2 are a\"b.
    return QString::fromUtf8(array.mid(2, array.size() - 4));
}

// Three significant digits, so 1.0 gives 1 and 1.234 gives 1.23. Requests and cache names both use
// this text, so rates that print alike share a file.
QString rateText(double rate) { return QString::number(rate, 'g', 3); }

// Copies the pattern and replaces known placeholders with their encoded values. Missing voice or
// locale values become empty text, and an unknown name in braces is copied as it stands. The
// encoder sees only the values, never the pattern around them.
QString substitute(QString pattern, const std::function<QString(const QString &)> &encode, const TTSVoice &voice,
                   const QString &text, double rate)
{
    const std::pair<const char *, QString> values[] = { { "{{text}}", text },
                                                        { "{{voice}}", voice.voice.value_or(QString()) },
                                                        { "{{rate}}", rateText(rate) },
                                                        { "{{locale}}", voice.locale.value_or(QString()) } };
    // One pass, so a value holding a placeholder is never expanded again.
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        bool matched = false;
        if (pattern.at(i) == u'{') {
            for (const auto &[name, value] : values) {
                const QLatin1String key(name);
                if (QStringView(pattern).mid(i).startsWith(key)) {
                    out += encode(value);
                    // Jumps over the whole placeholder, 8 characters for {{text}}, so matching
                    // goes on after it.
                    i += key.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched)
            out += pattern.at(i++);
    }
    return out;
}

// The first content type header decides, whatever the body looks like. Without one, a body
// starting with a brace or bracket counts as JSON.
bool isJsonBody(const HttpVoiceParams &params)
{
    for (const auto &[name, value] : params.headers)
        if (name.compare(QLatin1String("content-type"), Qt::CaseInsensitive) == 0)
            return value.contains(QLatin1String("json"), Qt::CaseInsensitive);
    const QString trimmed = params.body.trimmed();
    return trimmed.startsWith(u'{') || trimmed.startsWith(u'[');
}

// Unlike JSON, a form body is recognised by its header alone; nothing is guessed from the text.
bool isFormBody(const HttpVoiceParams &params)
{
    for (const auto &[name, value] : params.headers)
        if (name.compare(QLatin1String("content-type"), Qt::CaseInsensitive) == 0)
            return value.contains(QLatin1String("x-www-form-urlencoded"), Qt::CaseInsensitive);
    return false;
}

} // namespace

// Only the listed ASCII characters pass, so accented letters, spaces, colons and line breaks fail,
// as does empty text.
bool isHttpToken(const QString &text)
{
    static const QString extra = QStringLiteral("!#$%&'*+-.^_`|~");
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || extra.contains(c);
    });
}

// Tab is the one control character let through. Line breaks fail, since they would end the header
// and begin another; an empty value passes.
bool isHttpFieldValue(const QString &text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) { return (c < u' ' && c != u'\t') || c == u'\x7f'; });
}

bool httpVoiceRedirectAllowed(const QUrl &from, const QUrl &to, bool carriesSecrets)
{
    const QString scheme = to.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    // Never from https down to http.
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && scheme != QLatin1String("https"))
        return false;
    // Without secrets another host is fine, and so is a step up from http to https.
    if (!carriesSecrets)
        return true;
    const auto port = [](const QUrl &u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
    return from.scheme().compare(to.scheme(), Qt::CaseInsensitive) == 0
        && from.host().compare(to.host(), Qt::CaseInsensitive) == 0 && port(from) == port(to);
}

// Blank text means no headers. Text that does not parse gives a document that is no object, so
// broken JSON and a JSON array end in the same error. Numbers and other non-string values are
// refused rather than converted.
QList<std::pair<QString, QString>> parseHttpVoiceHeaders(const QString &text)
{
    QList<std::pair<QString, QString>> headers;
    if (text.trimmed().isEmpty())
        return headers;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        throw AppError(QStringLiteral("headers are not a JSON object"));
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            throw AppError(QStringLiteral("header %1 is not a string").arg(it.key()));
        headers.append({ it.key(), it.value().toString() });
    }
    return headers;
}

// Absent or blank params leave the defaults of HttpVoiceParams. A method or body that is not a
// string is passed over and keeps its default, but headers of a wrong type throw.
HttpVoiceParams parseHttpVoiceParams(const std::optional<QString> &params)
{
    HttpVoiceParams out;
    if (!params || params->trimmed().isEmpty())
        return out;
    const QJsonDocument doc = QJsonDocument::fromJson(params->toUtf8());
    if (!doc.isObject())
        throw AppError(QStringLiteral("voice params are not a JSON object"));
    const QJsonObject object = doc.object();
    if (object.value(QStringLiteral("method")).isString())
        out.method = object.value(QStringLiteral("method")).toString().toUpper();
    // Headers may be an object or a string that itself holds JSON. The object is written back to
    // text so both forms go through the same checks.
    const QJsonValue headers = object.value(QStringLiteral("headers"));
    if (headers.isObject())
        out.headers = parseHttpVoiceHeaders(QString::fromUtf8(QJsonDocument(headers.toObject()).toJson()));
    else if (headers.isString())
        out.headers = parseHttpVoiceHeaders(headers.toString());
    else if (!headers.isUndefined() && !headers.isNull())
        throw AppError(QStringLiteral("voice headers are not a JSON object"));
    if (object.value(QStringLiteral("body")).isString())
        out.body = object.value(QStringLiteral("body")).toString();
    return out;
}

// Writes the form parseHttpVoiceParams reads. Header names become object keys, so when a name
// appears twice the later value stays.
QString httpVoiceParamsText(const HttpVoiceParams &params)
{
    QJsonObject headers;
    for (const auto &[name, value] : params.headers)
        headers.insert(name, value);
    QJsonObject object{ { QStringLiteral("method"), params.method },
                        { QStringLiteral("headers"), headers },
                        { QStringLiteral("body"), params.body } };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Throws AppError when the voice cannot make a valid request; nothing is sent here. The header and
// body placeholders get the same text and rate as the address.
HttpVoiceRequest buildHttpVoiceRequest(const TTSVoice &voice, const QString &text, double rate)
{
    const HttpVoiceParams params = parseHttpVoiceParams(voice.params);
    // Values are percent-encoded, so a paragraph with & or # stays inside its part of the address:
    // "a&b" becomes "a%26b".
    const QString address = substitute(voice.url.value_or(QString()), [](const QString &v) {
        return QString::fromLatin1(QUrl::toPercentEncoding(v));
    }, voice, text, rate);
    // Strict parsing refuses a malformed address instead of repairing it, so the address checked
    // is the one used.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw AppError(QStringLiteral("voice address is not an http or https URL"));
    // A method or header that is no token, or a value with control bytes, would let a voice (which
    // may have come by sync) write request lines and headers of its own.
    if (!isHttpToken(params.method))
        throw AppError(QStringLiteral("voice method is not an HTTP token"));
    HttpVoiceRequest out;
    out.request = QNetworkRequest(url);
    // Redirects are checked one by one (httpVoiceRedirectAllowed).
    out.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    for (const auto &[name, value] : params.headers) {
        const QString filled = substitute(value, [](const QString &v) { return v; }, voice, text, rate);
        if (!isHttpToken(name))
            throw AppError(QStringLiteral("voice header name is not an HTTP token"));
        // Checked after filling, because a line break can come from the paragraph text as well as
        // from the stored header.
        if (!isHttpFieldValue(filled))
            throw AppError(QStringLiteral("header %1 holds control characters").arg(name));
        out.request.setRawHeader(name.toUtf8(), filled.toUtf8());
    }
    // Any header or body counts as a secret, since a key could sit in either and their meaning is
    // not known here.
    out.carriesSecrets = !params.headers.isEmpty() || !params.body.isEmpty();
    out.method = params.method.toUtf8();
    if (!params.body.isEmpty()) {
        // The fallback for other body types inserts the values unchanged.
        std::function<QString(const QString &)> encode = [](const QString &v) { return v; };
        if (isJsonBody(params))
            encode = jsonEscaped;
        else if (isFormBody(params))
            encode = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
        out.body = substitute(params.body, encode, voice, text, rate).toUtf8();
    }
    return out;
}

// Hashes address and voice, params, rate and text into 64 hex digits, so a change in one of them
// gives a new file instead of replaying old audio.
QString httpVoiceCacheName(const TTSVoice &voice, const QString &text, double rate)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : { voice.url.value_or(QString()) + u'\n' + voice.voice.value_or(QString()),
                                 voice.params.value_or(QString()), rateText(rate), text }) {
        const QByteArray bytes = part.toUtf8();
        // The length before each part keeps borders apart: "ab" and "c" hash as 2:ab1:c, while "a"
        // and "bc" hash as 1:a2:bc.
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool looksLikeAudio(const QByteArray &contentType, const QByteArray &head)
{
    const QByteArray type = contentType.trimmed().toLower();
    if (type.startsWith("audio/"))
        return true;
    // A missing or generic binary type says nothing, so the first bytes decide. A definite other
    // type, such as an HTML error page, is refused without looking at them.
    if (!type.isEmpty() && type != "application/octet-stream" && !type.startsWith("binary/"))
        return false;
    // Besides the named signatures, an MPEG audio frame passes: it starts with eleven set bits, so
    // FF FB matches because FB & E0 is E0.
    return head.startsWith("RIFF") || head.startsWith("ID3") || head.startsWith("OggS") || head.startsWith("fLaC")
        || (head.size() >= 2 && quint8(head[0]) == 0xFF && (quint8(head[1]) & 0xE0) == 0xE0);
}

// Gives the message key of the first fault found, in the order name, address, voice, headers, and
// an empty string when there is none. The address is only tested for being blank; its form is
// checked when a request is built.
QString httpVoiceFault(const QString &name, const QString &url, const QString &voice, const QString &headersText)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("tts_config_name_required");
    if (url.trimmed().isEmpty())
        return QStringLiteral("tts_config_url_required");
    if (voice.trimmed().isEmpty())
        return QStringLiteral("tts_config_voice_required");
    try {
        parseHttpVoiceHeaders(headersText);
    } catch (const AppError &) {
        return QStringLiteral("tts_config_headers_invalid_json");
    }
    return QString();
}
