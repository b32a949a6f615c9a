// Any bytes as an EPUB file the user imports: the import's parse and stored structure, then every
// section loaded the way the reader loads it (chapter loader, cache file written and read back).
// A book the import accepted must be readable: a section that fails to load aborts.
#include "fuzz_files.h"

#include "app/core/app_error.h"
#include "book/import/book_importer.h"
#include "book/store/book_store.h"
#include "book/store/book_type.h"
#include "layout/source/chapter_content_cache.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = writeFuzzFile(QStringLiteral("import.epub"),
                                       QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    BookInfo info;
    try {
        const QString id = md5HexOfFile(path);
        info = parseBookByType(path, BookFolder(id).folderPath(), 0, BookType::epub, std::nullopt);
        info.id = id;
        info.url = copyBookIntoStore(path, id);
        saveBookStructure(info);
    } catch (const std::exception &) {
        return 0; // refused at import: nothing to read
    }
    const QString id = *info.id;
    const QList<ContentSection> sections = readSectionsFile(SectionsFile{BookFolder(id)});
    const ChapterContentCache cache = newChapterContentCache(id, info.type, sections);
    for (int i = 0; i < sections.size(); ++i) {
        // Twice: generated and cached, then read from the cache file.
        for (int pass = 0; pass < 2; ++pass) {
            try {
                (void)cache.loadChapterContent(i).result();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "imported book %s: section %d of %d does not load: %s\n", qPrintable(id), i,
                             int(sections.size()), qPrintable(errorText(e)));
                std::abort();
            }
        }
    }
    QDir(BookFolder(id).folderPath()).removeRecursively();
    QDir(cache.cacheFolder().folderPath()).removeRecursively();
    return 0;
}
