#pragma once

#include "data/database/dao/notes_dao.h"
#include "layout/page/reader_content.h"

#include <QColor>

#include <optional>

class ReaderController;
struct LayoutPage;

// The display colour of a note colour: swatches, decorations and note text tints.
QColor noteStyleColorValue(NoteStyleColor color);
// The note's colour, or the theme's primary colour when it has none.
QColor noteDisplayColor(const std::optional<NoteStyleColor> &color, const QColor &primary);
// "单实线" / "Solid" and so on.
QString noteStyleLabel(NoteStyleType style);
// The Material icon name that pictures the style ("format_underlined" for solid, ...).
QString noteStyleIconName(NoteStyleType style);

// Note text goes to the debug log only, and never for a private book.
QString noteTextForLog(const QString &text, bool privateBook);

// The notes operations of the open book. The database calls are synchronous on the UI thread,
// so one book's note writes run in the order they are made. Database errors are thrown to the
// caller; element marks change only after the write succeeded.

// Gives the companion a new id when it has none, inserts or replaces its row and records the
// creation for sync. Returns the id.
QString upsertNote(NotesDao &dao, const BookNotesTableCompanion &companion);
// Deletes the rows and records the deletions.
void removeNotes(NotesDao &dao, const QStringList &ids);

// One highlight over the elements of one section: the highlights they carry are deleted and the
// new row inserted in one transaction; the merged rows' non-empty comments are kept, joined by a
// line feed. Every element then carries the new row, which is returned.
BookNotePtr addUnderline(NotesDao &dao, const QString &bookId, const ElementList &elements, int sectionIndex,
                         const QString &chapterTitle, NoteStyleColor color, NoteStyleType style,
                         bool privateBook = false);
// The elements grouped by section (in the order sections first occur), one addUnderline each,
// with the reading settings' default style and colour and the same chapter title.
std::vector<BookNotePtr> addUnderlinesBySection(NotesDao &dao, const QString &bookId, const ElementList &elements,
                                                const QString &chapterTitle, bool privateBook = false);
// Saves the highlight of the first element with the comment and the given style and colour
// (its own when not given), and marks the elements carrying it with the saved copy. Throws when
// the first element carries no highlight.
BookNotePtr updateHighlight(NotesDao &dao, const QString &comment, const ElementList &elements,
                            std::optional<NoteStyleType> style = std::nullopt,
                            std::optional<NoteStyleColor> color = std::nullopt);
// Deletes the highlight of the first element and clears it from every element that carries it.
// Returns the deleted row (none when the first element had none).
BookNotePtr deleteHighlight(NotesDao &dao, const ElementList &elements, bool privateBook = false);

// The texts of a page's first paragraph group (lines up to one whose last run ends a
// paragraph), cut to 100 characters.
QString bookmarkDescriptionOf(const LayoutPage &page);
// Inserts a bookmark on the element, marks it and returns the new id.
QString insertBookmark(NotesDao &dao, const QString &bookId, ContentElement &element, const QString &description,
                       const QString &chapterTitle, bool privateBook = false);
// Deletes the bookmarks the elements carry in one call and detaches them.
void deleteBookmarksLogged(NotesDao &dao, const std::vector<ContentElement *> &elements, bool privateBook = false);
// Removes the bookmarks of the current page when it has any (false), else adds one on its first
// element (true). A page without any element gets none (false).
bool toggleBookmark(ReaderController &controller);

// Read-aloud of the open book at the current page: the first visible run's paragraph (0 without
// one) of the current section.
void prepareListening(ReaderController &controller);
// Loads the book into the read-aloud controller and stands at the chapter and paragraph without
// speaking.
void initListening(const BookEntry &book, int chapterIndex, int paragraphIndex);
