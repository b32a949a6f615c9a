#pragma once

#include <QString>

// The texts the import reports, from the key table in the calling thread's locale (imports that
// run on a worker report in the base locale).
namespace importtexts {
QString unsupportedType();
QString bookExists();
QString sourceNotFound();
QString drmProtected();
QString importFailed();
QString encodingNotRecognised();
QString replacedSequences(qsizetype count);
} // namespace importtexts
