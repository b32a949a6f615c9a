#include "ai/ai_settings_controller.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"

namespace {
const Logger &aiLog() { return Logger::get(QStringLiteral("AiSettingsController")); }
} // namespace

SettingEntry<QString> &aiConfigsSetting()
{
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("ai.configs"), QString());
    return entry;
}

SettingEntry<QString> &aiSettingSetting()
{
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("ai.setting"), QString());
    return entry;
}

AiSettingsController::AiSettingsController()
{
    try {
        m_configs = decodeAiConfigs(aiConfigsSetting().state());
    } catch (const std::exception &e) {
        aiLog().warning(QStringLiteral("ai.configs could not be read, starting without providers"), e);
    }
    try {
        m_setting = decodeAiSetting(aiSettingSetting().state());
    } catch (const std::exception &e) {
        aiLog().warning(QStringLiteral("ai.setting could not be read, using the defaults"), e);
    }
}

AiProviderConfig AiSettingsController::configFor(AIProviderEnum provider) const
{
    for (const AiProviderConfig &c : m_configs)
        if (c.provider == provider)
            return c;
    AiProviderConfig fresh;
    fresh.provider = provider;
    fresh.apiUrl = defaultAiApiUrl(provider);
    return fresh;
}

std::optional<AiProviderConfig> AiSettingsController::currentConfig() const
{
    if (!m_setting.provider)
        return std::nullopt;
    for (const AiProviderConfig &c : m_configs)
        if (c.provider == *m_setting.provider)
            return c;
    return std::nullopt;
}

std::optional<AiModel> AiSettingsController::currentModel() const
{
    const std::optional<AiProviderConfig> config = currentConfig();
    if (!config || config->models.isEmpty())
        return std::nullopt;
    for (const AiModel &m : config->models)
        if (m.id == m_setting.model)
            return m;
    return config->models.first();
}

QList<AiSettingsController::ModelChoice> AiSettingsController::availableModels() const
{
    QList<ModelChoice> out;
    for (const AiProviderConfig &c : m_configs) {
        if (c.apiUrl.trimmed().isEmpty())
            continue;
        for (const AiModel &m : c.models)
            out << ModelChoice { c.provider, m };
    }
    return out;
}

bool AiSettingsController::saveConfig(const AiProviderConfig &config)
{
    QList<AiProviderConfig> configs = m_configs;
    bool replaced = false;
    for (AiProviderConfig &c : configs) {
        if (c.provider == config.provider) {
            c = config;
            replaced = true;
        }
    }
    if (!replaced)
        configs << config;
    AiSetting setting = m_setting;
    setting.provider = config.provider;
    bool known = false;
    for (const AiModel &m : config.models)
        known = known || m.id == setting.model;
    if (!known)
        setting.model = config.models.isEmpty() ? QString() : config.models.first().id;
    return store(configs, setting);
}

bool AiSettingsController::selectModel(AIProviderEnum provider, const QString &modelId)
{
    AiSetting setting = m_setting;
    setting.provider = provider;
    setting.model = modelId;
    return store(m_configs, setting);
}

bool AiSettingsController::setUseLocalTools(bool on)
{
    AiSetting setting = m_setting;
    setting.useLocalTools = on;
    return store(m_configs, setting);
}

bool AiSettingsController::store(const QList<AiProviderConfig> &configs, const AiSetting &setting)
{
    if (configs != m_configs && !aiConfigsSetting().setPersistedSetting(encodeAiConfigs(configs)))
        return false;
    m_configs = configs;
    if (setting != m_setting && !aiSettingSetting().setPersistedSetting(encodeAiSetting(setting)))
        return false;
    m_setting = setting;
    Q_EMIT changed();
    return true;
}

void registerAiSettingsController()
{
    ServiceLocator::instance().registerSingleton(std::make_shared<AiSettingsController>());
}
