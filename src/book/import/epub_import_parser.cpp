/*
 * Hands the path of an EPUB import straight to parseEpubBook.
 */
#include "book/epub/epub_parser.h"
#include "book/import/format_parsers.h"

BookInfo parseEpubForImport(const QString &path) { return parseEpubBook(path); }
