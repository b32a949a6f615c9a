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
// in a JSON body, form-encoded in a form body; header values with CR or LF are refused. Only
// http and https addresses. Throws AppError when the voice cannot make a request.
struct HttpVoiceRequest {
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;
};
HttpVoiceRequest buildHttpVoiceRequest(const TTSVoice &voice, const QString &text, double rate);

// The cache file name of a synthesis: SHA-256 of voice, params, rate and text.
QString httpVoiceCacheName(const TTSVoice &voice, const QString &text, double rate);

// Whether a reply is audio: an audio/* type, or a generic type over known audio magic bytes.
bool looksLikeAudio(const QByteArray &contentType, const QByteArray &head);

// The editor's check of a voice: the `tts_config_*` key of the first fault, empty when none.
QString httpVoiceFault(const QString &name, const QString &url, const QString &voice, const QString &headersText);
