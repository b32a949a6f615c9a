/*
 * Stamps row ids with the current time in two boxes, one for creations and one for deletions, and
 * holds no state of its own. Sync can take a snapshot with deletionLog and creationLog and later
 * hand it to clearSyncLogEntries, which spares whatever was stamped again in between.
 * clearSyncLogs makes no such check.
 */
#include "data/database/change_logs.h"

#include "app/core/logger.h"
#include "settings/box_store.h"

#include <QDateTime>

namespace {

Box &createLog() { return boxes::open(QStringLiteral("create_log")); }
Box &deleteLog() { return boxes::open(QStringLiteral("delete_log")); }

// The clock is read for each id, so stamps within one batch can differ by some milliseconds.
QList<QPair<QString, QVariant>> stampedNow(const QStringList &ids)
{
    QList<QPair<QString, QVariant>> out;
    out.reserve(ids.size());
    for (const QString &id : ids)
        out.append({ id, QVariant(qint64(QDateTime::currentMSecsSinceEpoch())) });
    return out;
}

} // namespace

void recordCreation(const QString &id)
{
    createLog().put(id, QVariant(qint64(QDateTime::currentMSecsSinceEpoch())));
    deleteLog().remove(id);
    Logger::get(QStringLiteral("DMLLogs")).debug(QStringLiteral("添加创建 ") + id);
}

void logCreatedIds(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    deleteLog().removeAll(ids);
    createLog().putAll(stampedNow(ids));
}

void recordDeletions(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    createLog().removeAll(ids);
    deleteLog().putAll(stampedNow(ids));
}

void recordDeletion(const QString &id) { deleteLog().put(id, QVariant(qint64(QDateTime::currentMSecsSinceEpoch()))); }

QHash<QString, qint64> deletionLog()
{
    QHash<QString, qint64> out;
    const QHash<QString, QVariant> all = deleteLog().toMap();
    for (auto it = all.begin(); it != all.end(); ++it)
        out.insert(it.key(), it.value().toLongLong());
    return out;
}

QStringList createdIds() { return createLog().keys(); }

namespace {
// A value that does not convert to a number comes out as 0.
QHash<QString, qint64> millisOf(const QHash<QString, QVariant> &all)
{
    QHash<QString, qint64> out;
    for (auto it = all.begin(); it != all.end(); ++it)
        out.insert(it.key(), it.value().toLongLong());
    return out;
}

// An id seen with 1000 but stamped again at 2000 stays in the box; if it still holds 1000, it
// goes.
void removeUnchanged(Box &box, const QHash<QString, qint64> &seen)
{
    QStringList gone;
    for (auto it = seen.begin(); it != seen.end(); ++it) {
        const QVariant now = box.get(it.key());
        // An invalid QVariant converts to 0, so without isValid() a missing entry would match a
        // seen value of 0.
        if (now.isValid() && now.toLongLong() == it.value())
            gone << it.key();
    }
    if (!gone.isEmpty())
        box.removeAll(gone);
}
} // namespace

QHash<QString, qint64> creationLog() { return millisOf(createLog().toMap()); }

void clearSyncLogEntries(const QHash<QString, qint64> &deleted, const QHash<QString, qint64> &created)
{
    removeUnchanged(deleteLog(), deleted);
    removeUnchanged(createLog(), created);
}

void compactSyncLogs()
{
    deleteLog().compact();
    createLog().compact();
}

// Entries recorded after a snapshot was taken are lost here too.
void clearSyncLogs()
{
    Box &deleted = deleteLog();
    deleted.clear();
    deleted.compact();
    Box &created = createLog();
    created.clear();
    created.compact();
}
