#include "book/import/format_parsers.h"
#include "book/import/import_texts.h"
#include "book/store/import_error.h"

// Until the EPUB parser is wired in here, EPUB files are refused.
BookInfo parseEpubForImport(const QString &) { throw ImportError(importtexts::unsupportedType); }
