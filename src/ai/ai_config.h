#pragma once

#include "app/core/app_enums.h"

#include <QList>
#include <QString>

#include <optional>

// One model of a provider: the id sent to the service and the name shown.
struct AiModel {
    QString id;
    QString name;
    bool operator==(const AiModel &) const = default;
};

// A configured language-model service: its OpenAI-compatible base URL, its key and its models.
struct AiProviderConfig {
    AIProviderEnum provider = AIProviderEnum::openai;
    QString apiUrl;
    QString apiKey;
    QList<AiModel> models;
    bool operator==(const AiProviderConfig &) const = default;
    // For logs: the key is masked, the URL loses any user info.
    QString toString() const;
};

// The current choice: which provider and model the chat uses, and whether the model may call
// the local tools.
struct AiSetting {
    std::optional<AIProviderEnum> provider;
    QString model;
    bool useLocalTools = true;
    bool operator==(const AiSetting &) const = default;
};

// The base URL a provider preselects; the user may edit it.
QString defaultAiApiUrl(AIProviderEnum provider);
// The name a provider is shown by.
QString aiProviderDisplayName(AIProviderEnum provider);

// "sk-abcdef123456" -> "sk-a********3456"; short keys are masked whole.
QString maskSecret(const QString &secret);
// The text with every run of 8 or more characters of the secret written over with "*", as the
// secret stands or percent-, JSON- or form-encoded: for texts a service sent back (error bodies).
QString maskSecretRuns(const QString &text, const QString &secret);
// The URL without user info, for logs and warnings.
QString redactedUrl(const QString &url);
// True when the URL talks plain http to a host other than loopback (the key would travel in
// the clear).
bool isInsecureRemoteUrl(const QString &url);

// JSON text forms of the two settings. Decoding throws AppError on text that is no such value.
QString encodeAiConfigs(const QList<AiProviderConfig> &configs);
QList<AiProviderConfig> decodeAiConfigs(const QString &text);
QString encodeAiSetting(const AiSetting &setting);
AiSetting decodeAiSetting(const QString &text);
