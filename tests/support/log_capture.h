#pragma once

#include "app/core/logger.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <mutex>

namespace testenv {

// Collects the log records written while it lives; lowers the threshold meanwhile (to All by
// default) so Debug lines show in release builds too.
class LogCapture {
public:
    explicit LogCapture(LogLevel threshold = LogLevel::All)
        : m_output(std::make_shared<Output>()), m_threshold(logging::threshold())
    {
        logging::setThreshold(threshold);
        logging::addOutput(m_output);
    }
    ~LogCapture()
    {
        logging::removeOutput(m_output);
        logging::setThreshold(m_threshold);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<LogRecord> records() const
    {
        std::lock_guard lock(m_output->mutex);
        return m_output->records;
    }
    // True when a record's message contains the text (optionally at that level).
    bool contains(const QString &text, std::optional<LogLevel> level = std::nullopt) const
    {
        for (const LogRecord &r : records())
            if (r.message.contains(text) && (!level || r.level == *level))
                return true;
        return false;
    }
    QStringList messages() const
    {
        QStringList out;
        for (const LogRecord &r : records())
            out << r.message;
        return out;
    }

private:
    struct Output : LogOutput {
        void write(const LogRecord &record) override
        {
            std::lock_guard lock(mutex);
            records.append(record);
        }
        mutable std::mutex mutex;
        QList<LogRecord> records;
    };
    std::shared_ptr<Output> m_output;
    LogLevel m_threshold;
};

} // namespace testenv
