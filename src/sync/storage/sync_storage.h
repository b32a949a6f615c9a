#pragma once

#include "sync/sync_types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// One entry of a remote folder.
struct SyncStorageEntry {
    QString name;
    qint64 size = 0;
    bool isDir = false;
    bool operator==(const SyncStorageEntry &) const = default;
};

// Told the bytes moved so far after each chunk of a download or upload (on the worker).
using TransferProgress = std::function<void(qint64 done)>;

// How long a request of the HTTP stores may take: every request ends by a deadline that grows
// with its size, and one that moves less than the minimum rate over a window is given up.
struct HttpLimits {
    int inactivityMs = 120000;            // no byte at all for this long
    int baseDeadlineMs = 60000;           // plus size / deadlineBytesPerSecond
    qint64 deadlineBytesPerSecond = 16 * 1024;
    int rateWindowMs = 60000;             // each window must move at least minBytesPerSecond
    qint64 minBytesPerSecond = 4 * 1024;
};

// A remote store. Paths are relative, '/'-separated, below the store's root; the calls block,
// so they run on a worker.
class SyncStorage {
public:
    // The data of a failed result: a read of a file that does not exist, a replaceIf that found
    // the file changed, a call given up because the store was aborted.
    static constexpr const char *kNotFound = "notFound";
    static constexpr const char *kConflict = "conflict";
    static constexpr const char *kAborted = "aborted";

    virtual ~SyncStorage() = default;
    virtual SyncResult checkConnection() = 0;
    // A missing folder lists as empty; a listing that cannot be read whole is an error.
    virtual SyncResult list(const QString &dir, QList<SyncStorageEntry> *entries) = 0;
    // Fails when the file is missing (data kNotFound) or larger than maxBytes.
    virtual SyncResult read(const QString &path, qint64 maxBytes, QByteArray *bytes) = 0;
    // Readers see the old content or the new one, never a part; missing folders are made.
    virtual SyncResult write(const QString &path, const QByteArray &bytes) = 0;
    // Writes the file only while it still holds `expected` (none: while it does not exist), as
    // one step that no other device's replaceIf can come between; data kConflict when it had
    // changed. The file is small (read whole for the comparison).
    virtual SyncResult replaceIf(const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &expected) = 0;
    // Files too large to hold in memory (books): the remote file into a local one (written
    // whole or not at all, refused above maxBytes), and a local file up.
    virtual SyncResult download(const QString &path, const QString &localFile, qint64 maxBytes,
                                const TransferProgress &progress = {}) = 0;
    virtual SyncResult upload(const QString &path, const QString &localFile, const TransferProgress &progress = {}) = 0;
    // Removing what is not there succeeds.
    virtual SyncResult remove(const QString &path) = 0;

    // Makes the calls in progress end soon and every later one fail (the app is quitting).
    void abort() { m_aborted.store(true); }
    bool aborted() const { return m_aborted.load(); }
    const std::atomic<bool> *abortFlag() const { return &m_aborted; }

    void setHttpLimits(const HttpLimits &limits) { m_limits = limits; }
    const HttpLimits &httpLimits() const { return m_limits; }

protected:
    static SyncResult abortedResult() { return { false, QStringLiteral("sync cancelled"), QString::fromLatin1(kAborted) }; }

private:
    std::atomic<bool> m_aborted { false };
    HttpLimits m_limits;
};

inline bool isNotFound(const SyncResult &r) { return !r.success && r.data.toString() == QLatin1String(SyncStorage::kNotFound); }
inline bool isConflict(const SyncResult &r) { return !r.success && r.data.toString() == QLatin1String(SyncStorage::kConflict); }
inline bool isAborted(const SyncResult &r) { return !r.success && r.data.toString() == QLatin1String(SyncStorage::kAborted); }

// Whether a remote path is one this system writes: relative, no empty, "." or ".." segment, no
// backslash or NUL.
bool isSafeRemotePath(const QString &path);
