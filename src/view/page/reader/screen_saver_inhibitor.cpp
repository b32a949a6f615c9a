/*
 * Turns a wanted on/off state into calls to the screen-saver service. The service answers Inhibit
 * with a cookie, which UnInhibit must hand back later. set records the wish and starts a call only
 * when no cookie is held and none is pending; the reply handler stores the cookie and then checks
 * the latest wish, since set may have been called again meanwhile.
 */
#include "view/page/reader/screen_saver_inhibitor.h"

#include "app/core/logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

Logger &log() { return classLogger<ScreenSaverInhibitor>(); }
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    m_wanted = false;
    if (m_pending && m_call) {
        // The cookie is on its way: wait for it, or the inhibition would outlive us.
        m_call->waitForFinished();
        const QDBusPendingReply<uint> reply = *m_call;
        if (!reply.isError())
            m_cookie = reply.value();
    }
    release();
}

void ScreenSaverInhibitor::set(bool on)
{
    // Recorded even while a call is pending, because the reply handler decides by it. On, off, on
    // before the reply sends one Inhibit and keeps its cookie.
    m_wanted = on;
    if (on && !m_cookie && !m_pending)
        inhibit();
    else if (!on)
        release();
}

void ScreenSaverInhibitor::inhibit()
{
    if (!m_bus.isConnected()) {
        logUnavailable(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("Folimo") << QStringLiteral("Reading a book");
    m_pending = true;
    // No reply within 5000 ms ends as an error reply. No cookie is stored then, so a later
    // set(true) tries again.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    m_call = watcher;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_call = nullptr;
        m_pending = false;
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            logUnavailable(reply.error().message());
            return;
        }
        m_cookie = reply.value();
        if (!m_wanted)
            release(); // switched off while the call was on its way
    });
}

void ScreenSaverInhibitor::release()
{
    if (!m_cookie)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << *m_cookie;
    // With the cookie gone, a second release sends nothing.
    m_cookie.reset();
    m_bus.send(call);
}

void ScreenSaverInhibitor::logUnavailable(const QString &why)
{
    if (m_toldUnavailable)
        return;
    m_toldUnavailable = true;
    log().info(QStringLiteral("screen wake lock not available: ") + why);
}
