#pragma once

#include "ai/ai_config.h"
#include "settings/setting_entry.h"

#include <QObject>

// "ai.configs": the JSON list of provider configs; "ai.setting": the JSON of the current choice.
// Both live in the encrypted settings box only (they hold API keys) and are not synced.
SettingEntry<QString> &aiConfigsSetting();
SettingEntry<QString> &aiSettingSetting();

// The assistant's provider configs and current choice, read once at start-up (a text that does
// not decode gives the defaults with a warning) and written back on every change.
class AiSettingsController : public QObject {
    Q_OBJECT
public:
    AiSettingsController();

    const QList<AiProviderConfig> &configs() const { return m_configs; }
    const AiSetting &setting() const { return m_setting; }

    // The stored config of a provider, or a new one with the provider's default URL.
    AiProviderConfig configFor(AIProviderEnum provider) const;
    // The config of the current provider, when it has one.
    std::optional<AiProviderConfig> currentConfig() const;
    // The current provider's model that is chosen, else its first model.
    std::optional<AiModel> currentModel() const;

    struct ModelChoice {
        AIProviderEnum provider;
        AiModel model;
    };
    // Every model of every config with an address, in config order.
    QList<ModelChoice> availableModels() const;

    // Replaces the provider's config (or adds it) and makes it the current provider.
    bool saveConfig(const AiProviderConfig &config);
    bool selectModel(AIProviderEnum provider, const QString &modelId);
    bool setUseLocalTools(bool on);

Q_SIGNALS:
    void changed();

private:
    bool store(const QList<AiProviderConfig> &configs, const AiSetting &setting);

    QList<AiProviderConfig> m_configs;
    AiSetting m_setting;
};

// Creates the AI settings controller from "ai.setting" and registers it in the ServiceLocator.
void registerAiSettingsController();
