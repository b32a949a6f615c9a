#pragma once

#include <QByteArray>
#include <QString>

// The keys of the encrypted stores live in a key file beside them ("keys.json" in the databases
// folder), created with owner-only permissions and the built-in default values on first use, so
// no key is compiled into the code paths that open the stores. Keys are never logged.
//
// Each key is a named entry of the file; an entry missing from an existing file is added with
// its default. A key that is not exactly 32 bytes is refused.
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

// The passphrase of the library database (folimo.db), from the same key file. Its default is the
// key the database files have always been written with. Throws AppError.
QByteArray databaseKey();
QByteArray databaseKey(const QString &folder);
