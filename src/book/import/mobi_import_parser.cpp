/*
 * Forwards both paths unchanged to parseMobiBook and returns its result.
 */
#include "book/import/format_parsers.h"
#include "book/mobi/mobi_book.h"

BookInfo parseMobiForImport(const QString &path, const QString &outDir) { return parseMobiBook(path, outDir); }
