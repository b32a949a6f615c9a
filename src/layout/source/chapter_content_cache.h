#pragma once

#include "layout/cache/chapter_cache_codec.h"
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

// Where the first part of a section has to reach: past this paragraph, with this many elements
// from its start on.
struct SectionPartNeed {
    int paragraphIndex = 0;
    std::size_t elements = 0;
    // Cache files smaller than this are decoded whole (it takes a few milliseconds).
    qint64 partedFileBytes = kWorkerDecodeThreshold;
};

// A section loaded in two parts: the first whole paragraphs (enough for the first screens), then
// the whole section. `whole` is finished before `first` when the section came in one piece.
struct ChapterContentParts {
    QFuture<ChapterContent> first;
    QFuture<ChapterContent> whole;
};

// Work done on each part before it is handed over (images, note marks); the rest of a parted
// section comes as a content of those elements alone, without the background.
using ContentPartPrepare = std::function<void(ChapterContent &part)>;

// The one path by which book text is loaded: a section comes from its chapter cache file when
// that holds the current version, else it is generated from the book's content source on a
// worker and written back. Keeps no content in memory.
//
// Called on the UI thread, generation, large decodes and any rewrite run on the worker pool and
// the future finishes there; called on a worker, everything runs in place and the future is
// finished.
class ChapterContentCache {
public:
    // `generation` is the book's chapterCacheGeneration when its sections were taken (now when
    // none): once the cache has been cleared since, generated content is no longer written.
    explicit ChapterContentCache(std::shared_ptr<BookContentSource> source,
                                 std::optional<quint64> generation = std::nullopt);

    // The section ready for layout: cached or generated content, then `rewrite`, then word marks.
    QFuture<ChapterContent> loadChapterContent(int index, ContentRewrite rewrite = {}) const;
    // The cached or generated content, before any rewrite.
    QFuture<ChapterContent> getChapterContent(int index) const;
    // loadChapterContent without a rewrite, for the reader's pages: a long section's first
    // paragraphs as far as `need` asks are decoded from its cache file (or made from the start of
    // its source when it has none) and handed over first, then the whole section follows, its
    // first elements those of the first part (decoded) or equal to them (made). On a worker.
    ChapterContentParts loadChapterParts(int index, SectionPartNeed need, ContentPartPrepare prepare) const;
    // The decoded cache file (an empty content when there is none), or nothing when it cannot
    // be read or decoded.
    QFuture<std::optional<ChapterContent>> readChapterCache(int index) const;

    // The section's text as its cache file holds it beside the elements, read without decoding
    // them, in place on the calling thread; none when there is no such file of the current
    // version and split, or it holds no text (written before it did): then the content gives it.
    std::optional<SectionText> readSectionText(int index) const;

    const BookContentSource &source() const { return *m_source; }
    const BookCacheFolder &cacheFolder() const { return m_cacheFolder; }

private:
    // The cached or generated content, then `rewrite`, then (when `marksWords`) word marks.
    QFuture<ChapterContent> fetch(int index, ContentRewrite rewrite, bool marksWords) const;
    // The decoded file, none when it cannot be decoded or was generated for another section
    // than the one now at the index (an earlier split of the book).
    std::optional<ChapterContent> decodeLogged(int index, const QByteArray &bytes) const;
    // Whether a file's section key names another section than the one now at the index.
    bool ofAnotherSplit(int index, const QString &fileKey) const;
    std::optional<ChapterContent> fromCacheBytes(int index, const std::optional<QByteArray> &bytes, qint64 started) const;
    // `load` makes the section instead of the source's loadSection (from a text read already).
    ChapterContent generate(int index, const std::function<ChapterContent()> &load = {}) const;
    // The body of loadChapterParts on the worker: gives the first part to `give` (unless the
    // section comes whole) and returns the whole.
    ChapterContent loadParts(int index, SectionPartNeed need, const ContentPartPrepare &prepare,
                             const std::function<void(const ChapterContent &)> &give) const;
    void saveWordCount(int index, const ContentSection &section, qint64 count) const;

    std::shared_ptr<BookContentSource> m_source;
    BookCacheFolder m_cacheFolder;
    quint64 m_generation = 0;
};

struct BookEntry;

// The loader of a book from its id, its stored type name and its sections.
ChapterContentCache newChapterContentCache(const QString &bookId, const std::optional<QString> &type,
                                           QList<ContentSection> sections,
                                           std::optional<quint64> generation = std::nullopt);
// The same from the book's row.
ChapterContentCache newChapterContentCache(const BookEntry &book, QList<ContentSection> sections);

// Deletes the book's chapter cache folder. A section still being generated by a loader made
// before (from sections the book had then, say before a new split) is not written after it, so
// no file of an old structure outlives the clear.
void clearChapterCache(const QString &bookId);
// Generated sections are handed over before their cache file is written; this returns once
// every file handed over so far is written (or its write failed), after the sections that
// parted loads are still making (loadChapterParts) are made.
void finishChapterCacheWrites();
// How many times the book's chapter cache has been cleared in this process.
quint64 chapterCacheGeneration(const QString &bookId);

// What a cache file records of the section it was generated from: its uri and byte range. A
// file whose key differs from the section now at its index belongs to an earlier split.
QString sectionCacheKey(const ContentSection &section);

// Joins the whole section (see loadChapterParts) to its first part, in the first part's list:
// its elements after the first part are appended; elements made apart from the first part's
// must equal them in all the pages depend on, and give them their link and footnote data
// (a note body later in the section). False, with nothing changed, when they differ.
bool joinSectionParts(ChapterContent &first, const ChapterContent &whole);

// Makes a generated content storable without drift: drops elements the cache cannot hold (text
// elements without text, images without a file name), sets the paragraph start and end flags
// the way a cache read rebuilds them, so that first and later loads agree, and numbers the
// elements for the section (renumberElements).
void normaliseForCache(ChapterContent &content, int sectionIndex);
