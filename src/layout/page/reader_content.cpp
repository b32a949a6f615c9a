/*
 * Loads a section's content and makes it ready for layout by decoding its pictures and attaching
 * the reader's notes. Content arrives either whole or in parts, and both ways pass through
 * prepareReaderContent before the result is handed over. A picture that cannot be read or decoded
 * is logged and left null, so it does not fail the section.
 */
#include "layout/page/reader_content.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "layout/parser/image_guard.h"
#include "layout/source/stored_files.h"

#include <QHash>

#include <array>
#include <map>

namespace {

Logger &log() { return Logger::get(QStringLiteral("ReaderContent")); }

// A bookmark's place: section, paragraph and index in the paragraph.
using BookmarkKey = std::array<qint64, 3>;

// Both ends are inclusive: a note from paragraph 2, index 5 to paragraph 4, index 3 covers all of
// paragraph 3, paragraph 2 from index 5 and paragraph 4 up to index 3. Both end fields must be
// set, which attachNoteMarks checks before it keeps an underline.
bool covers(const BookNotes &n, const ContentElement &e)
{
    const qint64 p = e.paragraphIndex;
    const qint64 i = e.indexInParagraph;
    if (p < n.paragraphIndex || p > *n.endParagraphIndex)
        return false;
    if (p == n.paragraphIndex && i < n.startIndex)
        return false;
    return !(p == *n.endParagraphIndex && i > *n.endIndex);
}

} // namespace

void attachNoteMarks(const std::vector<BookNotePtr> &notes, ElementList &elements)
{
    std::map<BookmarkKey, BookNotePtr> bookmarks;
    std::vector<BookNotePtr> underlines;
    for (const BookNotePtr &n : notes) {
        if (!n)
            continue;
        // Of several bookmarks at one place, the last in the list wins.
        if (n->type == NoteType::bookmark)
            bookmarks[BookmarkKey{ n->sectionIndex, n->paragraphIndex, n->startIndex }] = n;
        else if (n->type == NoteType::underline && n->endParagraphIndex && n->endIndex)
            underlines.push_back(n);
    }
    for (const ElementPtr &e : elements) {
        if (!e)
            continue;
        BookNotePtr bookmark;
        if (!bookmarks.empty()) {
            const auto it = bookmarks.find(BookmarkKey{ e->sectionIndex, e->paragraphIndex, e->indexInParagraph });
            if (it != bookmarks.end())
                bookmark = it->second;
        }
        // Called with null when the place has no bookmark, so elements marked by an earlier run
        // are reached too. Notes are set only on a match.
        e->setBookmark(std::move(bookmark));
        for (const BookNotePtr &n : underlines) {
            if (n->sectionIndex == e->sectionIndex && covers(*n, *e))
                e->setNote(n);
        }
    }
}

std::optional<QImage> decodeSectionImage(const QString &bookId, const QString &src)
{
    try {
        const std::optional<QByteArray> bytes = readStoredBytes(BookImagesFolder(bookId), src);
        if (!bytes)
            return std::nullopt;
        std::optional<QImage> image = decodeImageCapped(*bytes);
        if (!image)
            log().warning(QStringLiteral("section image cannot be decoded: ") + src.left(80));
        return image;
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("section image cannot be read: ") + src.left(80), e);
        return std::nullopt;
    }
}

namespace {

// Decodes the images and the background of a content just loaded and marks the notes on it.
void prepareReaderContent(ChapterContent &content, const QString &bookId, const std::vector<BookNotePtr> &notes)
{
    // A picture used several times in a section is read once.
    QHash<QString, QImage> decoded;
    auto decode = [&](ImageElement &image) {
        if (!image.image.isNull())
            return;
        auto it = decoded.find(image.src);
        // A failed decode is stored as a null image, so a broken source used five times is read
        // and logged once. The table lasts for one call, so parts prepared separately do not share
        // it.
        if (it == decoded.end())
            it = decoded.insert(image.src, decodeSectionImage(bookId, image.src).value_or(QImage()));
        image.image = *it;
    };
    for (const ElementPtr &e : content.elements()) {
        if (e && e->isImage())
            decode(static_cast<ImageElement &>(*e));
    }
    if (content.backgroundImage)
        decode(*content.backgroundImage);
    // The content was just loaded and carries no marks: without notes there is nothing to do.
    if (!notes.empty())
        attachNoteMarks(notes, content.elements());
}

} // namespace

QFuture<ChapterContent> loadReaderSectionContent(const ChapterContentCache &cache, int sectionIndex,
                                                 ContentRewrite rewrite, std::vector<BookNotePtr> notes)
{
    return runInBackground([cache, sectionIndex, rewrite = std::move(rewrite), notes = std::move(notes)] {
        // The wait blocks the background task, not the caller.
        ChapterContent content = waitFor(cache.loadChapterContent(sectionIndex, rewrite));
        prepareReaderContent(content, cache.source().bookId(), notes);
        return content;
    });
}

SectionLoad loadReaderSectionParts(const ChapterContentCache &cache, int sectionIndex, ContentRewrite rewrite,
                                   std::vector<BookNotePtr> notes, const std::optional<SectionPlace> &place,
                                   std::size_t elements)
{
    // A rewrite takes the whole-section route, because the call for parts below is given none.
    if (rewrite)
        return loadReaderSectionContent(cache, sectionIndex, std::move(rewrite), std::move(notes));
    const QString bookId = cache.source().bookId();
    // Without a place the need starts at paragraph 0. The callback owns its copies of the book id
    // and notes, so it does not depend on this call's variables.
    const ChapterContentParts parts = cache.loadChapterParts(
        sectionIndex, SectionPartNeed{ place ? place->paragraphIndex : 0, elements },
        [bookId, notes = std::move(notes)](ChapterContent &part) { prepareReaderContent(part, bookId, notes); });
    SectionLoad load(parts.first);
    load.whole = parts.whole;
    return load;
}
