#pragma once

#include <QString>

// The texts the import reports, from the key table in the calling thread's locale (imports that
// run on a worker report in the base locale).
namespace importtexts {
QString unsupportedType();
QString bookExists();
// A TXT whose text the shelf holds already (from another file, perhaps in another encoding):
// which shelf book it is.
QString bookExistsAs(const QString &title);
QString sourceNotFound();
QString drmProtected();
QString importFailed();
QString encodingNotRecognised();
QString replacedSequences(qsizetype count);
} // namespace importtexts
