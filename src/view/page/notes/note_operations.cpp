/*
 * Stores highlights and bookmarks through NotesDao and mirrors the stored rows onto the content
 * elements they belong to. The database call comes first and the marks second, so a write that
 * throws leaves the elements as they were. Marks are shared, immutable rows: a change builds a new
 * object and sets it on the elements that carried the old id. toggleBookmark joins the bookmark
 * functions to the open page, its image cache and the repaint. The listening functions pass the
 * reading position to the one ListenController, and the style functions map enum values to
 * colours, labels and icons.
 */
#include "view/page/notes/note_operations.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "app/core/logger.h"
#include "i18n/locale_settings.h"
#include "layout/page/layout_page.h"
#include "layout/page/layout_manager.h"
#include "layout/page/page_navigation.h"
#include "tts/listen_controller.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_controller.h"

#include <algorithm>
#include <map>

namespace {

Logger &notesLog() { return Logger::get(QStringLiteral("NotesOperations")); }
Logger &controllerLog() { return Logger::get(QStringLiteral("ReaderController")); }

// Joins the text in element order with nothing in between. Null elements and those that are not
// text, which a selection may span, add nothing.
QString textOf(const ElementList &elements)
{
    QString text;
    for (const ElementPtr &e : elements) {
        if (e && e->isText())
            text += e->text();
    }
    return text;
}

QString nullableText(const std::optional<QString> &text) { return text.value_or(QString()); }

} // namespace

QColor noteStyleColorValue(NoteStyleColor color)
{
    switch (color) {
    case NoteStyleColor::red: return QColor(0xF4, 0x43, 0x36);
    case NoteStyleColor::green: return QColor(0x4C, 0xAF, 0x50);
    case NoteStyleColor::blue: return QColor(0x21, 0x96, 0xF3);
    case NoteStyleColor::purple: return QColor(0x9C, 0x27, 0xB0);
    case NoteStyleColor::orange: return QColor(0xFF, 0x98, 0x00);
    case NoteStyleColor::pink: return QColor(0xE9, 0x1E, 0x63);
    case NoteStyleColor::teal: return QColor(0x00, 0x96, 0x88);
    case NoteStyleColor::brown: return QColor(0x79, 0x55, 0x48);
    }
    // Reached only by a value outside the cases above; it gets the same colour as blue.
    return QColor(0x21, 0x96, 0xF3);
}

QColor noteDisplayColor(const std::optional<NoteStyleColor> &color, const QColor &primary)
{
    return color ? noteStyleColorValue(*color) : primary;
}

QString noteStyleLabel(NoteStyleType style)
{
    // The preset key covers a style value that matches no case, so keyText is not called with a
    // null pointer.
    const char *key = "notes_style_solid";
    switch (style) {
    case NoteStyleType::solid: key = "notes_style_solid"; break;
    case NoteStyleType::doubleLine: key = "notes_style_double_line"; break;
    case NoteStyleType::wavy: key = "notes_style_wavy"; break;
    case NoteStyleType::dashed: key = "notes_style_dashed"; break;
    case NoteStyleType::dotted: key = "notes_style_dotted"; break;
    case NoteStyleType::background: key = "notes_style_background"; break;
    case NoteStyleType::textColor: key = "notes_style_text_color"; break;
    }
    return currentTranslations()->keyText(key);
}

QString noteStyleIconName(NoteStyleType style)
{
    switch (style) {
    case NoteStyleType::solid: return QStringLiteral("format_underlined");
    case NoteStyleType::doubleLine: return QStringLiteral("format_strikethrough");
    case NoteStyleType::wavy: return QStringLiteral("waves");
    case NoteStyleType::dashed: return QStringLiteral("horizontal_rule");
    case NoteStyleType::dotted: return QStringLiteral("more_horiz");
    case NoteStyleType::background: return QStringLiteral("format_color_fill");
    case NoteStyleType::textColor: return QStringLiteral("format_color_text");
    }
    return QStringLiteral("format_underlined");
}

QString noteTextForLog(const QString &text, bool privateBook) { return privateBook ? QString() : text; }

QString upsertNote(NotesDao &dao, const BookNotesTableCompanion &companion) { return dao.upsertNote(companion); }

void removeNotes(NotesDao &dao, const QStringList &ids) { dao.deleteNotes(ids); }

// Runs in a fixed order: collect what the old highlights hold, swap the rows, read the new row
// back, then mark the elements. The first and last elements must not be null, since the stored
// range comes from them; null ones in between are skipped.
BookNotePtr addUnderline(NotesDao &dao, const QString &bookId, const ElementList &elements, int sectionIndex,
                         const QString &chapterTitle, NoteStyleColor color, NoteStyleType style, bool privateBook)
{
    if (elements.empty())
        throw AppError(QStringLiteral("a highlight needs at least one element"));
    // The highlights the elements carry, each once, in reading order.
    QStringList oldIds;
    QStringList comments;
    // Many elements share one note, so the id check takes each note and its comment once. Elements
    // carrying A, A, B with the comments "x" and "y" give the ids A, B and the merged comment "x",
    // line feed, "y".
    for (const ElementPtr &e : elements) {
        if (!e || !e->note() || oldIds.contains(e->note()->id))
            continue;
        oldIds.append(e->note()->id);
        if (e->note()->comment && !e->note()->comment->isEmpty())
            comments.append(*e->note()->comment);
    }
    const ContentElement &first = *elements.front();
    const ContentElement &last = *elements.back();
    BookNotesTableCompanion c = BookNotesTableCompanion::insert(bookId, sectionIndex, first.paragraphIndex,
                                                                first.indexInParagraph, NoteType::underline, style);
    // The merged highlight gets an id of its own, even when it replaces a single old one, so ids
    // held from before no longer find a row.
    c.id = newRowId();
    c.description = std::optional<QString>(textOf(elements));
    c.sectionName = std::optional<QString>(chapterTitle);
    c.endParagraphIndex = std::optional<qint64>(last.paragraphIndex);
    c.endIndex = std::optional<qint64>(last.indexInParagraph);
    c.styleColorType = std::optional<NoteStyleColor>(color);
    // A merge keeps what the user wrote on the merged highlights.
    c.comment = std::optional<QString>(comments.join(QLatin1Char('\n')));
    const QString id = dao.replaceNotesWith(oldIds, c);
    if (!oldIds.isEmpty())
        notesLog().debug(QStringLiteral("merge underlines. delete old underline ids: [%1]").arg(oldIds.join(QStringLiteral(", "))));
    // Reading the row back gives the elements what the table really holds, including columns the
    // companion leaves unset here.
    const std::optional<BookNotes> stored = dao.getNoteById(id);
    if (!stored)
        throw AppError(QStringLiteral("the new highlight was not stored"));
    auto note = std::make_shared<const BookNotes>(*stored);
    // Marks change only now, so either exception above leaves the elements with their former
    // notes. They all share one object.
    for (const ElementPtr &e : elements) {
        if (e)
            e->setNote(note);
    }
    notesLog().debug(QStringLiteral("添加划线 ID: %1 章节: %2 从 (%3,%4) => (%5,%6)")
                         .arg(id, noteTextForLog(chapterTitle, privateBook))
                         .arg(first.paragraphIndex)
                         .arg(first.indexInParagraph)
                         .arg(last.paragraphIndex)
                         .arg(last.indexInParagraph));
    return note;
}

// Each group goes to addUnderline as a separate write. If a later section throws, the highlights
// of the earlier sections stay stored and marked.
std::vector<BookNotePtr> addUnderlinesBySection(NotesDao &dao, const QString &bookId, const ElementList &elements,
                                                const QString &chapterTitle, bool privateBook)
{
    const ReaderConfig &config = currentReaderConfig();
    // The map sorts by section index, so this vector keeps the order of first occurrence: elements
    // of sections 5, 3, 5 are handled as 5, then 3.
    std::vector<int> order;
    std::map<int, ElementList> bySection;
    for (const ElementPtr &e : elements) {
        // Skipping nulls here also means that each group has the non-null first and last element
        // addUnderline relies on.
        if (!e)
            continue;
        auto [it, added] = bySection.try_emplace(e->sectionIndex);
        if (added)
            order.push_back(e->sectionIndex);
        it->second.push_back(e);
    }
    std::vector<BookNotePtr> notes;
    for (int section : order)
        notes.push_back(addUnderline(dao, bookId, bySection[section], section, chapterTitle, config.noteDefaultColor,
                                     config.noteDefaultStyle, privateBook));
    return notes;
}

// The comment is replaced even when it is empty, while style and colour change only when given.
// The first element alone decides which highlight is meant; elements carrying another one are left
// as they are.
BookNotePtr updateHighlight(NotesDao &dao, const QString &comment, const ElementList &elements,
                            std::optional<NoteStyleType> style, std::optional<NoteStyleColor> color)
{
    if (elements.empty() || !elements.front() || !elements.front()->note())
        throw AppError(QStringLiteral("no highlight to update"));
    // This pointer keeps the old row alive while the loop below replaces the elements' own
    // references to it.
    const BookNotePtr old = elements.front()->note();
    // Rows are shared as const, so the edit is made on a copy. Id, range and description stay as
    // they were.
    BookNotes copy = *old;
    copy.comment = comment;
    copy.styleType = style.value_or(old->styleType);
    // Without a given colour the copy keeps the old value, and a highlight that had none still has
    // none.
    if (color)
        copy.styleColorType = *color;
    dao.replaceNote(copy);
    auto note = std::make_shared<const BookNotes>(copy);
    for (const ElementPtr &e : elements) {
        if (e && e->note() && e->note()->id == old->id)
            e->setNote(note);
    }
    return note;
}

BookNotePtr deleteHighlight(NotesDao &dao, const ElementList &elements, bool privateBook)
{
    if (elements.empty() || !elements.front() || !elements.front()->note())
        return nullptr;
    // Holding the row here keeps it valid for the log and the caller after the elements have
    // dropped it.
    const BookNotePtr note = elements.front()->note();
    removeNotes(dao, { note->id });
    for (const ElementPtr &e : elements) {
        // Compared by id and not by pointer, so an element holding another copy of the same row is
        // cleared too.
        if (e && e->note() && e->note()->id == note->id)
            e->setNote(nullptr);
    }
    // A row without an end position logs -1 for it. The last number counts the elements passed in,
    // not characters.
    notesLog().debug(QStringLiteral("删除划线 ID: %1 小节: %2 从 (%3,%4) => (%5,%6). 内容长度: %7")
                         .arg(note->id, noteTextForLog(nullableText(note->sectionName), privateBook))
                         .arg(note->paragraphIndex)
                         .arg(note->startIndex)
                         .arg(note->endParagraphIndex.value_or(-1))
                         .arg(note->endIndex.value_or(-1))
                         .arg(elements.size()));
    return note;
}

// Stops after the first line whose last run closes a paragraph. A page that starts in the middle
// of a paragraph gives only the rest of it, and a page on which no paragraph ends gives its text
// from the top. The cut counts UTF-16 units, so a character outside the basic plane takes two of
// the 100.
QString bookmarkDescriptionOf(const LayoutPage &page)
{
    QString text;
    for (const LinePtr &line : page.lines) {
        for (const RunBox &run : line->runs) {
            if (run.isText())
                text += run.text();
        }
        if (!line->runs.empty() && line->runs.back().element && line->runs.back().element->isParagraphEnd)
            break;
    }
    return text.left(100);
}

// Only this one element is marked, and no end position is set, unlike for a highlight.
QString insertBookmark(NotesDao &dao, const QString &bookId, ContentElement &element, const QString &description,
                       const QString &chapterTitle, bool privateBook)
{
    BookNotesTableCompanion c = BookNotesTableCompanion::insert(bookId, element.sectionIndex, element.paragraphIndex,
                                                                element.indexInParagraph, NoteType::bookmark,
                                                                NoteStyleType::background);
    c.id = newRowId();
    c.description = std::optional<QString>(description);
    c.sectionName = std::optional<QString>(chapterTitle);
    c.comment = std::optional<QString>(QString());
    const QString id = upsertNote(dao, c);
    // When the row cannot be read back the element stays unmarked, but the id is returned all the
    // same.
    if (const std::optional<BookNotes> stored = dao.getNoteById(id))
        element.setBookmark(std::make_shared<const BookNotes>(*stored));
    controllerLog().debug(QStringLiteral("add bookmark %1 %2 %3")
                              .arg(element.paragraphIndex)
                              .arg(element.indexInParagraph)
                              .arg(noteTextForLog(chapterTitle, privateBook)));
    return id;
}

// The ids are gathered before anything is deleted, so one database call covers them all. Elements
// without a bookmark are left alone, and with none at all the database is not touched.
void deleteBookmarksLogged(NotesDao &dao, const std::vector<ContentElement *> &elements, bool privateBook)
{
    std::vector<ContentElement *> marked;
    QStringList ids;
    for (ContentElement *e : elements) {
        if (e && e->bookmark()) {
            marked.push_back(e);
            ids.append(e->bookmark()->id);
        }
    }
    if (ids.isEmpty())
        return;
    removeNotes(dao, ids);
    for (ContentElement *e : marked) {
        // The log reads the id and description from the mark, so it has to come before the mark is
        // cleared.
        controllerLog().debug(QStringLiteral("delete bookmark %1 %2")
                                  .arg(e->bookmark()->id, noteTextForLog(nullableText(e->bookmark()->description), privateBook)));
        e->setBookmark(nullptr);
    }
}

// The return value is the page's new state: true when it now has a bookmark. False also covers the
// cases where nothing could be done, without page data or without elements.
bool toggleBookmark(ReaderController &controller)
{
    NotesDao &dao = ServiceLocator::instance().get<NotesDao>();
    const PageDataPtr data = controller.currentPageData();
    if (!data || !data->page)
        return false;
    const bool privateBook = controller.bookDetail().book.isPrivate;
    std::vector<ContentElement *> elements;
    for (const RunBox *run : data->page->runs()) {
        if (run->element)
            elements.push_back(run->element.get());
    }
    // One bookmark anywhere on the page is enough to make this a removal, even if it is not on the
    // first element.
    const bool hasBookmark = std::any_of(elements.begin(), elements.end(), [](const ContentElement *e) { return e->bookmark() != nullptr; });
    if (hasBookmark) {
        deleteBookmarksLogged(dao, elements, privateBook);
        // The cached image was made before the change. It is dropped before the repaint is
        // requested, so that the repaint does not reuse it.
        if (PageImageCache *cache = controller.pageCache())
            cache->evictPageImages(data->pageIndex, data->sectionIndex);
        controller.requestRepaint();
        return false;
    }
    if (elements.empty())
        return false;
    insertBookmark(dao, controller.bookId(), *elements.front(), bookmarkDescriptionOf(*data->page), data->chapterTitle,
                   privateBook);
    if (PageImageCache *cache = controller.pageCache())
        cache->evictPageImages(data->pageIndex, data->sectionIndex);
    controller.requestRepaint();
    return true;
}

// Falls back step by step: without a layout, a visible run or its element the paragraph is 0, and
// without a section the section index is 0, so listening starts at the beginning of what is known.
void prepareListening(ReaderController &controller)
{
    const BookSectionPtr section = controller.currentSection();
    int paragraph = 0;
    if (LayoutManager *layout = controller.layout()) {
        SelectionPages pages;
        if (const RunBox *run = firstVisibleRun(*layout, pages); run && run->element)
            paragraph = run->element->paragraphIndex;
    }
    initListening(controller.bookDetail().book, section ? section->sectionIndex : 0, paragraph);
}

void initListening(const BookEntry &book, int chapterIndex, int paragraphIndex)
{
    ListenController &listen = ListenController::instance();
    listen.initTtsEngines();
    Logger::get(QStringLiteral("ListenController"))
        .debug(QStringLiteral("开始初始化书籍. bookId: %1, chapterIndex: %2, paraIndex: %3.")
                   .arg(book.id)
                   .arg(chapterIndex)
                   .arg(paragraphIndex));
    // A book that is already loaded is not loaded again, only moved to the new position.
    if (listen.bookId() != book.id)
        listen.loadBook(book);
    // Running playback is stopped, waited for and stripped of its timer and queued synthesis
    // before the new position is set, so that nothing of the old position runs on into it.
    if (listen.isStarted() && !listen.isShutDown()) {
        listen.stopPlayback();
        listen.awaitPendingPlayback();
        listen.cancelSleepTimer();
        listen.cancelPendingSynthesis();
    }
    listen.playChapter(chapterIndex, paragraphIndex, true, false);
}
