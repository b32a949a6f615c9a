#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QPromise>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class SyncStorage;

// The answer of a sync step: success, a message telling why not, and optional data.
struct SyncResult {
    bool success = false;
    QString message;
    QVariant data;

    static SyncResult ok(const QVariant &data = QVariant()) { return {true, QString(), data}; }
    static SyncResult failed(const QString &message) { return {false, message, QVariant()}; }
};

// What a pass learns about the remote store before it plans.
struct SyncContext {
    std::shared_ptr<SyncStorage> storage;
    QJsonObject remoteIndex;
    std::optional<QJsonObject> remoteMetadata; // absent when the store holds no metadata yet
};

// The shared progress of one resource. Copies of a resource share it, so the run loop's
// updates reach whoever waits on a copy. Used on the UI thread only.
class SyncResourceState {
public:
    SyncResourceState() { m_promise.start(); }
    ~SyncResourceState() { finishPromise(); }
    SyncResourceState(const SyncResourceState &) = delete;
    SyncResourceState &operator=(const SyncResourceState &) = delete;

    QFuture<void> completion() const { return m_promise.future(); }
    const std::optional<QString> &error() const { return m_error; }

    // A run starting the resource gives it a fresh completion; the old one finishes so that a
    // waiter wakes up and waits again on the new one.
    void start()
    {
        QPromise<void> fresh;
        fresh.start();
        std::swap(m_promise, fresh);
        m_error.reset();
        fresh.finish();
    }
    // The transfer ended: no error text after a success.
    void finish(std::optional<QString> error = std::nullopt)
    {
        m_error = std::move(error);
        finishPromise();
    }

private:
    void finishPromise()
    {
        if (!m_promise.future().isFinished())
            m_promise.finish();
    }
    QPromise<void> m_promise;
    std::optional<QString> m_error;
};

// One unit of sync work: a push, pull or delete of a book, font or the metadata.
struct SyncResource {
    enum SyncType { Push, Pull, Delete };
    SyncType syncType = Push;
    QString type; // "book", "font", "metadata"
    QString id;
    QString name;
    qint64 totalBytes = 0;
    qint64 transferredBytes = -1; // -1 until the transfer starts
    // Error text and completion, shared by the copies of this resource.
    std::shared_ptr<SyncResourceState> state = std::make_shared<SyncResourceState>();
};

