/*
 * Keeps the assistant's provider configs and current choice in memory and mirrors them to two JSON
 * text settings. The constructor decodes both texts once; after that the getters work on the
 * members alone. Every change builds a modified copy and hands it to store(), which writes what
 * differs, takes it over on success and emits changed().
 */
#include "ai/ai_settings_controller.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"

#include <algorithm>

namespace {
const Logger &aiLog() { return Logger::get(QStringLiteral("AiSettingsController")); }
} // namespace

SettingEntry<QString> &aiConfigsSetting()
{
    // The static reference makes defineSetting run once, on the first call; later calls return the
    // same entry.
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
    // Each text has its own try, so one that does not decode leaves the other usable. The throw
    // comes before the assignment, so the member keeps its default.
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
    // Nothing is stored here: the new config joins the list only through saveConfig().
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
    // selectModel() does not check the provider, so the choice can name one that has no config.
    return std::nullopt;
}

std::optional<AiModel> AiSettingsController::currentModel() const
{
    const std::optional<AiProviderConfig> config = currentConfig();
    if (!config || config->models.isEmpty())
        return std::nullopt;
    // With models a and c and the chosen id b, no entry matches and a is returned; the stored
    // choice stays b.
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
    // The first of that provider, the one configFor shows: a second one (a provider this version
    // does not know, read as the default) keeps its own key.
    const auto same = std::find_if(configs.begin(), configs.end(),
                                   [&](const AiProviderConfig &c) { return c.provider == config.provider; });
    if (same != configs.end())
        *same = config;
    else
        configs << config;
    AiSetting setting = m_setting;
    setting.provider = config.provider;
    bool known = false;
    // The chosen model survives when the new list still has its id. Otherwise the first model
    // takes over, or an empty id when the list is empty.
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
    // A write that did not reach the disk keeps the stored value; the views are told all the same,
    // so that they show that value again.
    bool stored = true;
    // The configs go first: if their write fails, the choice is not written either, so it cannot
    // move to a provider whose config was not saved. The members change only after a successful
    // write; equal values are not written and count as stored.
    if (configs != m_configs) {
        stored = aiConfigsSetting().setPersistedSetting(encodeAiConfigs(configs));
        if (stored)
            m_configs = configs;
    }
    if (stored && setting != m_setting) {
        stored = aiSettingSetting().setPersistedSetting(encodeAiSetting(setting));
        if (stored)
            m_setting = setting;
    }
    Q_EMIT changed();
    return stored;
}

void registerAiSettingsController()
{
    ServiceLocator::instance().registerSingleton(std::make_shared<AiSettingsController>());
}
