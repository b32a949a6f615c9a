#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Which rows this device created and deleted since the last metadata restore, by row id, in the
// boxes "create_log" and "delete_log" (values: milliseconds since the epoch). Written right after
// the database write succeeded; read and cleared by sync. The boxes are open on the UI thread only.

// create_log[id] = now, then id leaves delete_log.
void recordCreation(const QString &id);
// The ids leave delete_log, then create_log[id] = now for each.
void logCreatedIds(const QStringList &ids);
// The ids leave create_log, then delete_log[id] = now for each.
void recordDeletions(const QStringList &ids);
// delete_log[id] = now.
void recordDeletion(const QString &id);

// The whole of delete_log: id to deletion time in milliseconds.
QHash<QString, qint64> deletionLog();
// The keys of create_log.
QStringList createdIds();
// The whole of create_log: id to creation time in milliseconds.
QHash<QString, qint64> creationLog();
// Removes the entries that still hold the value given (read before a restore, unchanged since).
void clearSyncLogEntries(const QHash<QString, qint64> &deleted, const QHash<QString, qint64> &created);
// Compacts delete_log, then create_log (before a restore).
void compactSyncLogs();
// Empties and compacts delete_log, then create_log (after a restore ran).
void clearSyncLogs();
