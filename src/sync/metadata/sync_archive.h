#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <istream>

// The metadata archive: a ZIP whose entries are encrypted with WinZip AES-256.
namespace syncarchive {

// Throws AppError.
QByteArray write(const QList<QPair<QString, QByteArray>> &entries, const QByteArray &password);
// Reads only the entries named (all must be there), each refused above maxEntryBytes. A wrong
// password, a damaged archive or an entry that is not encrypted throws AppError.
QHash<QString, QByteArray> read(const QByteArray &archive, const QStringList &names, const QByteArray &password,
                                qint64 maxEntryBytes);
// Hands one entry to consume as a stream, decrypted as it is read (nothing of it held whole);
// the stream throws AppError past maxEntryBytes or on damage, and consume must read to its end
// (only then is the entry's authentication code checked).
void readEntry(const QByteArray &archive, const QString &name, const QByteArray &password, qint64 maxEntryBytes,
               const std::function<void(std::istream &in)> &consume);

} // namespace syncarchive
