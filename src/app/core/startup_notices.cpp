/*
 * Holds a process-wide list of notices behind a mutex, so that adding, copying and draining them
 * can happen on different threads.
 */
#include "app/core/startup_notices.h"

#include "i18n/paired_text.h"

#include <mutex>

namespace {
std::mutex g_mutex;
QList<StartupNotice> g_notices;
} // namespace

// The language is chosen at each call, not when the notice is added.
QString StartupNotice::text() const { return isChineseInterface() ? zh : en; }

void addStartupNotice(StartupNotice notice)
{
    std::lock_guard lock(g_mutex);
    g_notices.append(std::move(notice));
}

QList<StartupNotice> pendingStartupNotices()
{
    std::lock_guard lock(g_mutex);
    return g_notices;
}

QList<StartupNotice> takeStartupNotices()
{
    std::lock_guard lock(g_mutex);
    return std::exchange(g_notices, {});
}
