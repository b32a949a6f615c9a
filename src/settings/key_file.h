#pragma once

#include <QByteArray>
#include <QString>

// The keys of the encrypted stores live in a key file beside them ("keys.json" in the databases
// folder), created with owner-only permissions on first use. Keys are never logged.
//
// Each key is a named entry of the file. An entry missing from the file is added: random (32
// bytes from the system's source) for a folder without the stores it opens, the built-in value
// those stores were written with otherwise, so an existing library keeps opening. A missing key
// file beside existing stores, a damaged one and a key that is not exactly 32 bytes are refused.
namespace keyfile {

QString path(const QString &folder);

// The named key from the key file in the folder (32 bytes, or a non-empty passphrase for the
// database key). Throws AppError.
QByteArray key(const QString &folder, const QString &name);

} // namespace keyfile

// The key of the settings boxes, from the key file in the folder (by default the databases folder
// of the current data root). Throws AppError when the file cannot be read or written.
QByteArray settingsBoxKey();
QByteArray settingsBoxKey(const QString &folder);

// The passphrase of the library database (folimo.db), from the same key file: random for a new
// library, the built-in one for a database written before. Throws AppError.
QByteArray databaseKey();
QByteArray databaseKey(const QString &folder);
