#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The metadata archive: a ZIP whose entries are encrypted with WinZip AES-256.
namespace syncarchive {

// Throws AppError.
QByteArray write(const QList<QPair<QString, QByteArray>> &entries, const QByteArray &password);
// Reads only the entries named (all must be there), each refused above maxEntryBytes. A wrong
// password, a damaged archive or an entry that is not encrypted throws AppError.
QHash<QString, QByteArray> read(const QByteArray &archive, const QStringList &names, const QByteArray &password,
                                qint64 maxEntryBytes);

} // namespace syncarchive
