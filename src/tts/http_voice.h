#pragma once

#include "data/database/rows.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

// A user's HTTP voice, as its row holds it: url is the request address, voice the voice id the
// service expects, locale its language, params a JSON object {"method", "headers", "body"}.
// The address, header values and body may hold the placeholders {{text}}, {{voice}}, {{rate}}
// and {{locale}}.
struct HttpVoiceParams {
    QString method = QStringLiteral("GET");
    QList<std::pair<QString, QString>> headers;
    QString body;
};

// The params of a row; throws AppError when they are not a JSON object of that shape.
HttpVoiceParams parseHttpVoiceParams(const std::optional<QString> &params);
QString httpVoiceParamsText(const HttpVoiceParams &params);
// Headers text of the editor: a JSON object of strings; throws AppError otherwise.
QList<std::pair<QString, QString>> parseHttpVoiceHeaders(const QString &text);

// The synthesis request of one text: placeholders percent-encoded in the address, JSON-escaped
// in a JSON body, form-encoded in a form body. The method and header names must be HTTP tokens
// and header values free of control characters (a tab aside). Only http and https addresses.
// Throws AppError when the voice cannot make a request.
struct HttpVoiceRequest {
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;
    bool carriesSecrets = false; // headers of its own (keys) or a body: redirects stay on its origin
};
HttpVoiceRequest buildHttpVoiceRequest(const TTSVoice &voice, const QString &text, double rate);

// An HTTP token (a method or a header name): letters, digits and !#$%&'*+-.^_`|~.
bool isHttpToken(const QString &text);
// A header value without control characters other than the tab.
bool isHttpFieldValue(const QString &text);
// Whether the request may follow a redirect: only to http or https, never from https to http,
// and to the same origin (scheme, host, port) when it carries its own headers or a body.
bool httpVoiceRedirectAllowed(const QUrl &from, const QUrl &to, bool carriesSecrets);

// The cache file name of a synthesis: SHA-256 of voice, params, rate and text.
QString httpVoiceCacheName(const TTSVoice &voice, const QString &text, double rate);

// Whether a reply is audio: an audio/* type, or a generic type over known audio magic bytes.
bool looksLikeAudio(const QByteArray &contentType, const QByteArray &head);

// The editor's check of a voice: the `tts_config_*` key of the first fault, empty when none.
QString httpVoiceFault(const QString &name, const QString &url, const QString &voice, const QString &headersText);
