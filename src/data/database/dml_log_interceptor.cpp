/*
 * Sorts SQL text into writes and other statements by how it begins, and holds what the header's
 * run() does around each operation. A success passes through afterSuccess(), which may ask for a
 * metadata sync; a standard exception passes through logFailure() before run() rethrows it.
 */
#include "data/database/dml_log_interceptor.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/logger.h"

void DmlLogInterceptor::logBegin() const { classLogger<DmlLogInterceptor>().debug(QStringLiteral("begin")); }

bool DmlLogInterceptor::touchesSyncHistory(const QString &sqlText)
{
    return sqlText.trimmed().toLower().contains(QLatin1String("sync_history"));
}

bool DmlLogInterceptor::isWriteStatement(const QString &sqlText)
{
    // Only the start of the trimmed text counts: "  insert or replace into book" is a write, while
    // a statement opening with WITH or REPLACE is not.
    const QString upper = sqlText.trimmed().toUpper();
    const bool write = upper.startsWith(QLatin1String("INSERT")) || upper.startsWith(QLatin1String("UPDATE"))
        || upper.startsWith(QLatin1String("DELETE"));
    return write && !touchesSyncHistory(sqlText);
}

// run() calls this inside its own try block, so an exception escaping from here would be logged as
// a failed statement and rethrown to the caller.
void DmlLogInterceptor::afterSuccess(bool syncFlag) const
{
    if (!syncFlag || !m_scheduleSync || !isMainIsolate())
        return;
    try {
        m_scheduleSync();
    } catch (const std::exception &e) {
        // The write itself succeeded; a failing schedule must not turn it into a failure.
        classLogger<DmlLogInterceptor>().warning(QStringLiteral("scheduleMetadataSync failed"), e);
    }
}

void DmlLogInterceptor::logFailure(const QString &description, bool syncFlag, qint64 elapsedMs, const std::exception &e) const
{
    classLogger<DmlLogInterceptor>().debug(QStringLiteral("failed exec sql: %1. sync: %2. %3ms (%4)")
                                               .arg(description, syncFlag ? QStringLiteral("true") : QStringLiteral("false"))
                                               .arg(elapsedMs)
                                               .arg(errorText(e)));
}
