#pragma once

#include "layout/content/chapter_content.h"
#include "layout/source/book_content_source.h"
#include "layout/source/stored_files.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>

// Changes applied to a loaded section after the cache (content-replacement rules, script
// conversion). It may run on a worker thread.
using ContentRewrite = std::function<void(ChapterContent &)>;

// Cache files of this size or more are decoded on a worker.
inline constexpr qint64 kWorkerDecodeThreshold = 524288;

// The one path by which book text is loaded: a section comes from its chapter cache file when
// that holds the current version, else it is generated from the book's content source on a
// worker and written back. Keeps no content in memory.
//
// Called on the UI thread, generation and large decodes run on the worker pool and the future
// finishes there; called on a worker, everything runs in place and the future is finished.
class ChapterContentCache {
public:
    explicit ChapterContentCache(std::shared_ptr<BookContentSource> source);

    // The section ready for layout: cached or generated content, then `rewrite`, then word marks.
    QFuture<ChapterContent> loadChapterContent(int index, ContentRewrite rewrite = {}) const;
    // The cached or generated content, before any rewrite.
    QFuture<ChapterContent> getChapterContent(int index) const;
    // The decoded cache file (an empty content when there is none), or nothing when it cannot
    // be read or decoded.
    QFuture<std::optional<ChapterContent>> readChapterCache(int index) const;

    const BookContentSource &source() const { return *m_source; }
    const BookCacheFolder &cacheFolder() const { return m_cacheFolder; }

private:
    // The cached or generated content, then `rewrite`, then (when `marksWords`) word marks.
    QFuture<ChapterContent> fetch(int index, ContentRewrite rewrite, bool marksWords) const;
    std::optional<ChapterContent> decodeLogged(int index, const QByteArray &bytes) const;
    std::optional<ChapterContent> fromCacheBytes(int index, const std::optional<QByteArray> &bytes, qint64 started) const;
    ChapterContent generate(int index) const;
    void saveWordCount(int index, const ContentSection &section, qint64 count) const;

    std::shared_ptr<BookContentSource> m_source;
    BookCacheFolder m_cacheFolder;
};

struct BookEntry;

// The loader of a book from its id, its stored type name and its sections.
ChapterContentCache newChapterContentCache(const QString &bookId, const std::optional<QString> &type,
                                           QList<ContentSection> sections);
// The same from the book's row.
ChapterContentCache newChapterContentCache(const BookEntry &book, QList<ContentSection> sections);

// Makes a generated content storable without drift: drops elements the cache cannot hold (text
// elements without text, images without a file name), sets the paragraph start and end flags
// the way a cache read rebuilds them, so that first and later loads agree, and numbers the
// elements for the section (renumberElements).
void normaliseForCache(ChapterContent &content, int sectionIndex);
