#include "book/import/format_parsers.h"
#include "book/import/import_texts.h"
#include "book/store/import_error.h"

// Until the MOBI parser is wired in here, MOBI, AZW3 and AZW files are refused.
BookInfo parseMobiForImport(const QString &, const QString &) { throw ImportError(importtexts::unsupportedType); }
