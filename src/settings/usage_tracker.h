#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class Box;
class QNetworkAccessManager;
class QTimer;

struct UsageTrackerConfig {
    // Base URL of the usage-event server; empty: no event is recorded and nothing is sent.
    QString serverUrl;
    QString token;
    int flushIntervalMs = 10000;
    // A server that stays away must not make the queue grow without end: the oldest go first.
    int maxQueued = 1000;
    QString osName = QStringLiteral("linux");
};
UsageTrackerConfig defaultUsageTrackerConfig();

// Anonymous application events ("appInstall", "appLaunch", "appExit"), queued in the box
// "track" and posted in batches of at most 50 every flush interval, while a server is configured
// and "track.enabled" is on. Lives on the UI thread.
class UsageTracker : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchSize = 50;

    explicit UsageTracker(UsageTrackerConfig config, QObject *parent = nullptr);
    ~UsageTracker() override;

    // False when there is no server, tracking is off, or the queue box could not be opened.
    bool active() const;
    // Queues the event when active; otherwise drops it.
    void trackEvent(const QString &name, const QVariantMap &properties = {});
    // Builds and stores the payload; true when the queue was saved.
    bool queueEvent(const QString &name, const QVariantMap &properties = {});
    // Posts the queued payloads batch by batch; failed batches stay, in order, behind the rest.
    // A flush still running makes this one a no-op. done runs when it ends.
    void flushQueues(std::function<void()> done = {});
    bool flushing() const { return m_flushing; }
    const QList<QJsonObject> &queued() const { return m_track; }

private:
    void loadQueue();
    bool saveQueue();
    void sendNext(QList<QList<QJsonObject>> batches, QList<QList<QJsonObject>> failed, std::function<void()> done);
    void onEnabledChanged();

    UsageTrackerConfig m_config;
    Box *m_box = nullptr;
    bool m_broken = false;
    QNetworkAccessManager *m_http;
    QTimer *m_timer;
    QList<QJsonObject> m_track;
    QList<QJsonObject> m_engage;
    bool m_flushing = false;
};

// The start-up step "analysis": creates the tracker once per process (when a server is
// configured), queues "appInstall" on the first launch and "appLaunch", and "appExit" on detach.
void initUsageTracking();
// The tracker of the process, or null.
UsageTracker *usageTracker();
// The same start-up work for a given tracker (tests).
void startUsageTracking(UsageTracker &tracker);
