#pragma once

#include "view/page/reader/config/reader_config.h"

#include <QObject>

#include <functional>
#include <optional>

// The notifier face of the current reading configuration: views watch it, and every change of a
// reading setting goes through updateReaderConfig. The layout and painting code read the same
// record through currentReaderConfig().
class ReaderConfigStore : public QObject {
    Q_OBJECT
public:
    // The process-wide store ("readerConfigStoreProvider"); its state is read from
    // "reader.config" (loadReaderConfig) on first use.
    static ReaderConfigStore &instance();

    const ReaderConfig &state();

    // next = transform(state): writes its JSON under "reader.config", installs it as the current
    // configuration and then publishes it. A failed write keeps the change in memory for the rest
    // of the run and toasts that it was not saved; the result says whether it was stored.
    bool updateReaderConfig(const std::function<ReaderConfig(const ReaderConfig &)> &transform);

    // Drops the state so the next use reads the setting again (a test's fresh settings store).
    void resetForTest();

Q_SIGNALS:
    // After the new record is installed: the record before and the new one.
    void configChanged(const ReaderConfig &previous, const ReaderConfig &next);

private:
    ReaderConfigStore() = default;
    std::optional<ReaderConfig> m_state;
};

// readReaderConfigState: the store's state, built when it does not exist yet.
const ReaderConfig &readReaderConfigState();
bool updateReaderConfig(const std::function<ReaderConfig(const ReaderConfig &)> &transform);
