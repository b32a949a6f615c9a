/*
 * Turns application events into JSON payloads, keeps them in a bounded queue and posts that queue
 * to the usage server from a timer. The queue lives in memory and is written to a box when an
 * event is added and when a flush ends, so events can outlast the process. A flush cuts the queue
 * into batches and sends them one after another, each reply starting the next request. The on/off
 * setting is read anew at every entry point, and one flag keeps two flushes from running at once.
 */
#include "settings/usage_tracker.h"

#include "app/core/build_info.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/device/device_identity.h"
#include "app/window/app_lifecycle.h"
#include "settings/app_settings.h"
#include "settings/box_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSysInfo>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {
Logger &log() { return classLogger<UsageTracker>(); }
const QString kBox = QStringLiteral("track");
const QString kKey = QStringLiteral("quilmar.analytics");

// The id ties a payload in a sent batch to its copy in the queue. A missing one reads as an empty
// string, so each payload needs its own id to be told apart.
QString insertId(const QJsonObject &payload)
{
    return payload.value(QStringLiteral("properties")).toObject().value(QStringLiteral("$insert_id")).toString();
}

// The application object owns the tracker, so this pointer turns null by itself when the tracker
// is destroyed at exit.
QPointer<UsageTracker> &globalTracker()
{
    static QPointer<UsageTracker> tracker;
    return tracker;
}
} // namespace

UsageTrackerConfig defaultUsageTrackerConfig()
{
    UsageTrackerConfig config;
    config.serverUrl = QString::fromUtf8(buildaddress::usageUrl);
    config.token = QString::fromUtf8(buildaddress::usageToken);
    return config;
}

UsageTracker::UsageTracker(UsageTrackerConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_http(new QNetworkAccessManager(this)), m_timer(new QTimer(this))
{
    try {
        m_box = &boxes::open(kBox);
        // Events left from an earlier run go out with the first flush, queued or not.
        loadQueue();
    } catch (const std::exception &e) {
        // From here on the tracker stays broken: no timer, no queueing, no sending. The program
        // itself goes on.
        log().error(QStringLiteral("failed to open usage queue"), e);
        m_broken = true;
    }
    connect(&trackEnabledSetting(), &SettingEntryBase::changed, this, &UsageTracker::onEnabledChanged);
    connect(m_timer, &QTimer::timeout, this, [this] { flushQueues(); });
    // The timer runs even while tracking is switched off, because flushQueues checks the setting
    // on every tick. Switching it on later therefore needs no restart.
    if (!m_config.serverUrl.isEmpty() && !m_broken) {
        m_timer->start(m_config.flushIntervalMs);
    }
}

UsageTracker::~UsageTracker() = default;

bool UsageTracker::active() const
{
    return !m_config.serverUrl.isEmpty() && !m_broken && trackEnabledSetting().state();
}

void UsageTracker::onEnabledChanged()
{
    if (trackEnabledSetting().state() || m_broken)
        return;
    // Switched off: what was queued is not sent either.
    m_track.clear();
    m_engage.clear();
    saveQueue();
}

// Text that is not a JSON object leaves both lists empty, and array entries that are not objects
// are skipped, so a damaged value does not stop the start.
void UsageTracker::loadQueue()
{
    const QString stored = m_box->get(kKey).toString();
    if (stored.isEmpty())
        return;
    const QJsonObject queue = QJsonDocument::fromJson(stored.toUtf8()).object();
    auto read = [](const QJsonValue &v) {
        QList<QJsonObject> out;
        for (const QJsonValue &e : v.toArray())
            if (e.isObject())
                out << e.toObject();
        return out;
    };
    m_track = read(queue.value(QStringLiteral("track")));
    m_engage = read(queue.value(QStringLiteral("engage")));
}

// Rewrites the whole queue under one key. On failure the lists in memory stay as they are, and the
// next save tries again with everything.
bool UsageTracker::saveQueue()
{
    if (!m_box)
        return false;
    auto array = [](const QList<QJsonObject> &list) {
        QJsonArray out;
        for (const QJsonObject &o : list)
            out.append(o);
        return out;
    };
    QJsonObject queue;
    queue.insert(QStringLiteral("track"), array(m_track));
    queue.insert(QStringLiteral("engage"), array(m_engage));
    try {
        m_box->put(kKey, QString::fromUtf8(QJsonDocument(queue).toJson(QJsonDocument::Compact)));
        return true;
    } catch (const std::exception &e) {
        log().debug(QStringLiteral("failed to save the usage queue"), e);
        return false;
    }
}

void UsageTracker::trackEvent(const QString &name, const QVariantMap &properties)
{
    if (active())
        queueEvent(name, properties);
}

// Looks neither at the setting nor at the server address; trackEvent does that first.
bool UsageTracker::queueEvent(const QString &name, const QVariantMap &properties)
{
    if (m_broken)
        return false;
    // The caller's properties go in first, so the fields below win when a name appears twice.
    QJsonObject props = QJsonObject::fromVariantMap(properties);
    props.insert(QStringLiteral("token"), m_config.token);
    props.insert(QStringLiteral("$time"), QDateTime::currentMSecsSinceEpoch());
    props.insert(QStringLiteral("$os"), m_config.osName);
    props.insert(QStringLiteral("$os_version"), QSysInfo::productVersion());
    props.insert(QStringLiteral("$device_id"), currentDeviceId());
    props.insert(QStringLiteral("app_version"),
                 QString::fromUtf8(appVersion) + QLatin1Char('+') + QString::fromUtf8(appBuildNumber));
    props.insert(QStringLiteral("$distinct_id"), currentDeviceId());
    props.insert(QStringLiteral("$insert_id"), newRowId());
    QJsonObject payload;
    payload.insert(QStringLiteral("event"), name);
    payload.insert(QStringLiteral("properties"), props);
    m_track << payload;
    // With a bound of 1000, the 1001st event pushes out the first.
    while (m_track.size() > m_config.maxQueued)
        m_track.removeFirst();
    return saveQueue();
}

void UsageTracker::flushQueues(std::function<void()> done)
{
    if (m_flushing || m_broken || m_config.serverUrl.isEmpty() || !trackEnabledSetting().state()) {
        if (done)
            done();
        return;
    }
    // Batches are copies; the payloads stay in m_track until their reply arrives. 120 queued
    // events give batches of 50, 50 and 20, as mid() stops at the end of the list.
    QList<QList<QJsonObject>> batches;
    for (qsizetype i = 0; i < m_track.size(); i += kBatchSize)
        batches << m_track.mid(i, kBatchSize);
    if (batches.isEmpty()) {
        if (done)
            done();
        return;
    }
    // Set before the first request and cleared only where sendNext runs out of batches, so every
    // path through a reply must lead back to sendNext.
    m_flushing = true;
    sendNext(std::move(batches), {}, std::move(done));
}

// Posts the first batch and hands the rest to the reply handler, which calls this again. An empty
// list ends the run: failed batches return to the queue, the box is written and done is called.
void UsageTracker::sendNext(QList<QList<QJsonObject>> batches, QList<QList<QJsonObject>> failed,
                            std::function<void()> done)
{
    if (batches.isEmpty()) {
        if (!trackEnabledSetting().state())
            failed.clear(); // switched off meanwhile: nothing goes back into the queue
        for (const auto &batch : failed)
            m_track << batch;
        // Events queued during the run plus the returned batches can exceed the bound, so it is
        // applied again.
        while (m_track.size() > m_config.maxQueued)
            m_track.removeFirst();
        saveQueue();
        m_flushing = false;
        if (done)
            done();
        return;
    }
    const QList<QJsonObject> batch = batches.takeFirst();
    QJsonArray array;
    for (const QJsonObject &o : batch)
        array.append(o);
    const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Compact).toBase64();
    // The address of the sender is not kept by the server.
    const QString url = m_config.serverUrl + QStringLiteral("/track/?verbose=0&ip=0");
    QNetworkRequest request { QUrl(url) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // A stalled request is aborted after 15 seconds and still emits finished, which lets the run
    // end and later flushes start.
    request.setTransferTimeout(15000);
    QUrlQuery form;
    // Base64 can contain "+", which a form decoder reads as a space and QUrlQuery leaves
    // unencoded. Encoding it beforehand sends it as %2B.
    form.addQueryItem(QStringLiteral("data"), QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(data))));
    QNetworkReply *reply = m_http->post(request, form.query(QUrl::FullyEncoded).toUtf8());
    QPointer<UsageTracker> self(this);
    connect(reply, &QNetworkReply::finished, this,
            [self, reply, url, batch, batches, failed, done]() mutable {
                reply->deleteLater();
                if (!self)
                    return;
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                const QByteArray body = reply->readAll();
                // Only status 200 counts: a 204 without a network error is a failure too. A body
                // of "0", even with a line break after it, turns a 200 into a failure below.
                bool ok = reply->error() == QNetworkReply::NoError && status == 200;
                if (!ok)
                    log().debug(QStringLiteral("Request error to ") + url + QStringLiteral(": ") + reply->errorString());
                else if (body.trimmed() == "0") {
                    log().debug(QStringLiteral("Request error to ") + url + QStringLiteral(": null"));
                    ok = false; // the server refused the batch
                }
                // The batch leaves the queue either way; a failed one returns at its end. Its
                // payloads go by their ids: the bound may have trimmed some of them meanwhile, and
                // what was queued since must stay.
                QSet<QString> sent;
                for (const QJsonObject &p : batch)
                    sent.insert(insertId(p));
                self->m_track.removeIf([&sent](const QJsonObject &p) { return sent.contains(insertId(p)); });
                if (!ok)
                    failed << batch;
                // Runs after success and failure alike, so one refused batch does not hold back
                // those behind it.
                self->sendNext(std::move(batches), std::move(failed), std::move(done));
            });
}

// Events go through trackEvent, so with tracking off neither the install nor the launch is queued
// for later.
void startUsageTracking(UsageTracker &tracker)
{
    if (readSetting(firstLaunchSetting()))
        tracker.trackEvent(QStringLiteral("appInstall"));
    tracker.trackEvent(QStringLiteral("appLaunch"));
    QPointer<UsageTracker> self(&tracker);
    // The listener holds a guarded pointer because nothing here removes it when the tracker goes.
    // The exit event is saved to the box as it is queued, so it need not be posted before the
    // process ends.
    appLifecycleListeners().push_back([self](AppLifecycleState state) {
        if (self && state == AppLifecycleState::detached)
            self->trackEvent(QStringLiteral("appExit"));
    });
}

void initUsageTracking()
{
    static bool started = false;
    if (started)
        return;
    // Set before the address is checked, so without a server the message is logged once and later
    // calls return at once.
    started = true;
    const UsageTrackerConfig config = defaultUsageTrackerConfig();
    if (config.serverUrl.isEmpty()) {
        log().info(QStringLiteral("no usage server is configured"));
        return;
    }
    // The application object must exist by now, as it becomes the owner of the tracker.
    globalTracker() = new UsageTracker(config, QCoreApplication::instance());
    startUsageTracking(*globalTracker());
}

UsageTracker *usageTracker() { return globalTracker().data(); }
