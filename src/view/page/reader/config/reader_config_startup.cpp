/*
 * Turns the stored settings text into the reading configuration and installs it on the calling
 * thread. Bad text costs only values: broken JSON and unreadable fields both still end in
 * applyReaderConfig.
 */
#include "view/page/reader/config/reader_config_startup.h"

#include "app/core/logger.h"
#include "view/page/reader/config/reader_text_style.h"

SettingEntry<QString> &readerConfigSetting()
{
    // A static reference, so defineSetting runs on the first call only and later calls return the
    // same entry.
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("reader.config"), QString());
    return entry;
}

ReaderConfig loadReaderConfig()
{
    const QString text = readSetting(readerConfigSetting());
    ReaderConfig config;
    if (!text.isEmpty()) {
        Logger &log = Logger::get(QStringLiteral("ReaderConfig"));
        nlohmann::ordered_json json;
        try {
            json = nlohmann::ordered_json::parse(text.toStdString());
        } catch (const std::exception &e) {
            // json is still null here, so the field reading below is skipped and config keeps its
            // defaults.
            log.warning(QStringLiteral("reader.config is not JSON, using the defaults"), e);
        }
        if (!json.is_discarded() && !json.is_null()) {
            QStringList problems;
            config = readerConfigFromJsonLenient(json, &problems);
            if (!problems.isEmpty())
                log.warning(QStringLiteral("reader.config: fields read as their defaults: ") + problems.join(QStringLiteral("; ")));
        }
    }
    applyReaderConfig(config);
    return config;
}

void loadReaderConfigAtStartup() { loadReaderConfig(); }
