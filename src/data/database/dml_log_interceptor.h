#pragma once

#include <QElapsedTimer>
#include <QString>

#include <functional>

// Sits between the database and its connection: every select, insert, update, delete, custom
// statement, batch, commit and rollback runs through run(). Failures are logged at Debug with
// the statement and its arguments and raised unchanged; a successful local write on the UI
// thread asks the sync controller for a metadata sync.
class DmlLogInterceptor {
public:
    // scheduleSync: called (not waited for) after a successful syncable write on the UI thread.
    explicit DmlLogInterceptor(std::function<void()> scheduleSync = {}) : m_scheduleSync(std::move(scheduleSync)) {}

    // Runs op; describe() gives the statement text for the failure log (built only on failure).
    template <class Op>
    auto run(bool syncFlag, Op &&op, const std::function<QString()> &describe) -> decltype(op())
    {
        QElapsedTimer timer;
        timer.start();
        try {
            if constexpr (std::is_void_v<decltype(op())>) {
                op();
                afterSuccess(syncFlag);
            } else {
                auto result = op();
                afterSuccess(syncFlag);
                return result;
            }
        } catch (const std::exception &e) {
            logFailure(describe(), syncFlag, timer.elapsed(), e);
            throw;
        }
    }

    void logBegin() const;

    // True for INSERT, UPDATE or DELETE (trimmed, any case) unless it names sync_history.
    static bool isWriteStatement(const QString &sqlText);
    // True when the statement names sync_history anywhere (writes there never sync).
    static bool touchesSyncHistory(const QString &sqlText);

private:
    void afterSuccess(bool syncFlag) const;
    void logFailure(const QString &description, bool syncFlag, qint64 elapsedMs, const std::exception &e) const;
    std::function<void()> m_scheduleSync;
};
