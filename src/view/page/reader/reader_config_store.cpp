/*
 * Keeps one configuration record for the process, loaded on first use and replaced as a whole by a
 * transform. An update writes the new record, installs it for layout and painting, replaces the
 * state and then signals, so a slot that reads either copy finds the new values.
 */
#include "view/page/reader/reader_config_store.h"

#include "app/core/logger.h"
#include "i18n/paired_text.h"
#include "view/page/reader/config/reader_config_startup.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/reader_notices.h"

ReaderConfigStore &ReaderConfigStore::instance()
{
    // Created on first use and not deleted, so it stays usable during static destruction at exit.
    static ReaderConfigStore *store = new ReaderConfigStore;
    return *store;
}

const ReaderConfig &ReaderConfigStore::state()
{
    if (!m_state)
        m_state = loadReaderConfig();
    return *m_state;
}

bool ReaderConfigStore::updateReaderConfig(const std::function<ReaderConfig(const ReaderConfig &)> &transform)
{
    // A copy, because m_state is overwritten below while the signal still has to carry the old
    // record.
    const ReaderConfig previous = state();
    const ReaderConfig next = transform(previous);
    const QString text = QString::fromStdString(readerConfigToJson(next).dump());
    const bool saved = writeSetting(readerConfigSetting(), text);
    if (!saved)
        readerToast(pairedText("阅读设置未能保存，本次运行内仍然有效", "Reading settings were not saved; they apply until you quit"));
    applyReaderConfig(next);
    m_state = next;
    Q_EMIT configChanged(previous, next);
    loadSchemeBackgroundImages();
    return saved;
}

void ReaderConfigStore::resetForTest() { m_state.reset(); }

const ReaderConfig &readReaderConfigState() { return ReaderConfigStore::instance().state(); }

bool updateReaderConfig(const std::function<ReaderConfig(const ReaderConfig &)> &transform)
{
    return ReaderConfigStore::instance().updateReaderConfig(transform);
}
