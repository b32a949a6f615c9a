#pragma once

// What the import and the reader do with an opened EPUB: sections, chapters, the table of
// contents and the cover.
#include "book/epub/epub_book.h"
#include "book/epub/epub_parser.h"

#include <exception>

inline void walkFuzzEpub(const QString &path)
{
    try {
        const EpubBook book = openEpub(path);
        QList<ContentSection> sections = readSpineSections(book);
        (void)readEpubChapters(book);
        (void)buildEpubToc(book, QStringLiteral("00112233445566778899AABBCCDDEEFF"), sections);
        (void)readEpubCover(book);
    } catch (const std::exception &) {
        // A malformed book is refused with an error; only crashes, hangs and leaks count.
    }
}
