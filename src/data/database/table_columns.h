/*
 * Lists the columns and tables as X macros, which yield nothing until an includer passes its own
 * X. A column macro calls X once per column, so the includer picks which of the eight arguments to
 * use, and the types and default names need to exist only where the macro is expanded.
 * FOLIMO_TABLES works one level up: its X receives the name of a column macro and can expand that
 * in turn. Ten tables start with the shared id and time columns, while sync_history spells out its
 * own. The insert forms in FOLIMO_TABLES are written by hand, so a new non-null column without a
 * default must be added there too.
 */
#pragma once

// The columns of the eleven tables, in declaration order: the one list from which the table
// descriptions (schema.cpp) and the row records (rows.h) are both made.
//
// X(field, "jsonKey", "sql_name", kind, C++ value type, nullable, "SQL default", program default)
//   kind: Text, Integer, Boolean, Time, Enum
//   program default: None, RowId (newRowId), Zero, False, NowLocal

#define FOLIMO_ID_COLUMNS(X)                                                                  \
    X(id, "id", "id", Text, QString, false, "", RowId)                                      \
    X(updateAt, "updateAt", "update_at", Time, Timestamp, false, "CURRENT_TIMESTAMP", None) \
    X(createAt, "createAt", "create_at", Time, Timestamp, false, "CURRENT_TIMESTAMP", None)

// The insert form asks for title, url, isLocal, isPrivate, sortIndex and wordCount, as these are
// non-null and have neither default. sectionNum is also non-null but starts at Zero, so it is not
// asked for. readProgress and isDeleted have a program default and are nullable: buildInsert fills
// them when they are left out, but an explicit NULL stays NULL. A filter such as is_deleted = 0
// would miss rows that hold NULL, so queries have to allow for both.
#define FOLIMO_BOOK_COLUMNS(X)                                                                         \
    FOLIMO_ID_COLUMNS(X)                                                                               \
    X(title, "title", "title", Text, QString, false, "", None)                                       \
    X(author, "author", "author", Text, QString, true, "", None)                                     \
    X(url, "url", "url", Text, QString, false, "", None)                                             \
    X(description, "description", "description", Text, QString, true, "", None)                      \
    X(coverUrl, "coverUrl", "cover_url", Text, QString, true, "", None)                              \
    X(coverThumb, "coverThumb", "cover_thumb", Text, QString, true, "", None)                        \
    X(sectionNum, "sectionNum", "section_num", Integer, qint64, false, "", Zero)                     \
    X(isLocal, "isLocal", "is_local", Boolean, bool, false, "", None)                                \
    X(isPrivate, "isPrivate", "is_private", Boolean, bool, false, "", None)                          \
    X(charset, "charset", "charset", Text, QString, true, "", None)                                  \
    X(type, "type", "type", Text, QString, true, "", None)                                           \
    X(outlineRule, "outlineRule", "outline_rule", Text, QString, true, "", None)                     \
    X(readProgress, "readProgress", "read_progress", Integer, qint64, true, "", Zero)                \
    X(lastReadTime, "lastReadTime", "last_read_time", Time, Timestamp, true, "", None)               \
    X(lastReadSectionIndex, "lastReadSectionIndex", "last_read_section_index", Integer, qint64, true, "", None) \
    X(lastReadParaIndex, "lastReadParaIndex", "last_read_para_index", Integer, qint64, true, "", None) \
    X(lastReadElementIndex, "lastReadElementIndex", "last_read_element_index", Integer, qint64, true, "", None) \
    X(sortIndex, "sortIndex", "sort_index", Integer, qint64, false, "", None)                        \
    X(wordCount, "wordCount", "word_count", Integer, qint64, false, "", None)                        \
    X(pin, "pin", "pin", Boolean, bool, true, "", None)                                              \
    X(size, "size", "size", Integer, qint64, true, "", None)                                         \
    X(readStartTime, "readStartTime", "read_start_time", Time, Timestamp, true, "", None)            \
    X(readFinishTime, "readFinishTime", "read_finish_time", Time, Timestamp, true, "", None)         \
    X(isDeleted, "isDeleted", "is_deleted", Boolean, bool, true, "", False)                          \
    X(rating, "rating", "rating", Integer, qint64, true, "", None)

// The field is isPrivate because private is a C++ keyword and cannot name a member, while the JSON
// key and the SQL column are both "private". Code that looks a column up by name must use that
// form, not is_private as in the book table. sortIndex is nullable here, though in book it is
// required, so sorting has to cope with NULL.
#define FOLIMO_BOOK_TAG_COLUMNS(X)                                             \
    FOLIMO_ID_COLUMNS(X)                                                       \
    X(name, "name", "name", Text, QString, false, "", None)                  \
    X(icon, "icon", "icon", Text, QString, true, "", None)                   \
    X(sortType, "sortType", "sort_type", Integer, qint64, true, "", None)    \
    X(sortIndex, "sortIndex", "sort_index", Integer, qint64, true, "", None) \
    X(isPrivate, "private", "private", Boolean, bool, false, "", None)

// Each link is a row with an id of its own, beside the two ids it joins. Both are required and
// have no default. The list has no slot for foreign keys or for uniqueness of the pair, so it says
// nothing about either. When a link is inserted without an id, newRowId supplies one, so the id
// does not show whether the same pair is already linked.
#define FOLIMO_BOOK_TAG_RELATION_COLUMNS(X)                        \
    FOLIMO_ID_COLUMNS(X)                                           \
    X(bookId, "bookId", "book_id", Text, QString, false, "", None) \
    X(tagId, "tagId", "tag_id", Text, QString, false, "", None)

// The start of a note is required (section, paragraph and index), but both end columns are
// nullable, so a reader must handle a note that has a start and no end. The three Enum columns
// carry their own C++ enum types. type and styleType must be given on insert, while styleColorType
// may be NULL. The column name book_id matters beyond this list: deleteRowsOfBooks looks for
// exactly that name in the table it is given.
#define FOLIMO_BOOK_NOTES_COLUMNS(X)                                                                  \
    FOLIMO_ID_COLUMNS(X)                                                                              \
    X(bookId, "bookId", "book_id", Text, QString, false, "", None)                                  \
    X(sectionIndex, "sectionIndex", "section_index", Integer, qint64, false, "", None)              \
    X(sectionName, "sectionName", "section_name", Text, QString, true, "", None)                    \
    X(paragraphIndex, "paragraphIndex", "paragraph_index", Integer, qint64, false, "", None)        \
    X(startIndex, "startIndex", "start_index", Integer, qint64, false, "", None)                    \
    X(endParagraphIndex, "endParagraphIndex", "end_paragraph_index", Integer, qint64, true, "", None) \
    X(endIndex, "endIndex", "end_index", Integer, qint64, true, "", None)                           \
    X(description, "description", "description", Text, QString, true, "", None)                     \
    X(comment, "comment", "comment", Text, QString, true, "", None)                                 \
    X(type, "type", "type", Enum, NoteType, false, "", None)                                        \
    X(styleType, "styleType", "style_type", Enum, NoteStyleType, false, "", None)                   \
    X(styleColorType, "styleColorType", "style_color_type", Enum, NoteStyleColor, true, "", None)

// hidden and builtin take their default from SQL, not from the program. buildInsert therefore
// leaves them out when they are not given and the engine stores 0, which is why the insert form
// asks only for the name and three colours. The colours are plain Text, so nothing in this list
// restricts their format. backgroundImageUrl is the one column of this table's own that may be
// NULL.
#define FOLIMO_READER_COLOR_SCHEMA_COLUMNS(X)                                                      \
    FOLIMO_ID_COLUMNS(X)                                                                           \
    X(name, "name", "name", Text, QString, false, "", None)                                      \
    X(hidden, "hidden", "hidden", Boolean, bool, false, "0", None)                               \
    X(builtin, "builtin", "builtin", Boolean, bool, false, "0", None)                            \
    X(backgroundColor, "backgroundColor", "background_color", Text, QString, false, "", None)    \
    X(backgroundImageUrl, "backgroundImageUrl", "background_image_url", Text, QString, true, "", None) \
    X(textColor, "textColor", "text_color", Text, QString, false, "", None)                      \
    X(primaryColor, "primaryColor", "primary_color", Text, QString, false, "", None)

// date is Text and not Time, unlike createAt above it, so it is a string chosen by the caller and
// the engine compares it as text. Ranges and sorting by date work only if every writer uses one
// format whose text order is also its time order. All four columns are required, and a count of
// nothing has to be passed as 0 because there is no default to fall back on.
#define FOLIMO_READ_RECORD_COLUMNS(X)                                                  \
    FOLIMO_ID_COLUMNS(X)                                                               \
    X(bookId, "bookId", "book_id", Text, QString, false, "", None)                   \
    X(readSeconds, "readSeconds", "read_seconds", Integer, qint64, false, "", None)  \
    X(wordCount, "wordCount", "word_count", Integer, qint64, false, "", None)        \
    X(date, "date", "date", Text, QString, false, "", None)

// Only rule is required, so the insert form has a single parameter. name and example may be NULL,
// and code that shows them needs a fallback for a rule that has just its text.
#define FOLIMO_TXT_CHAPTER_RULE_COLUMNS(X)                      \
    FOLIMO_ID_COLUMNS(X)                                        \
    X(name, "name", "name", Text, QString, true, "", None)    \
    X(rule, "rule", "rule", Text, QString, false, "", None)   \
    X(example, "example", "example", Text, QString, true, "", None)

// bookId is nullable here, unlike in the notes, relation and read record tables. SQL's IN does not
// match NULL, so deleteRowsOfBooks would leave rules without a book in place and remove just those
// tied to the given books. isRegex is stored as 0 by the engine when an insert leaves it out, so a
// rule meant as a regular expression has to set it.
#define FOLIMO_PURIFY_RULE_COLUMNS(X)                                     \
    FOLIMO_ID_COLUMNS(X)                                                  \
    X(name, "name", "name", Text, QString, true, "", None)              \
    X(rule, "rule", "rule", Text, QString, false, "", None)             \
    X(isRegex, "isRegex", "is_regex", Boolean, bool, false, "0", None)  \
    X(target, "target", "target", Text, QString, true, "", None)        \
    X(bookId, "bookId", "book_id", Text, QString, true, "", None)

// group and order are SQL keywords, so a query written by hand must quote these two columns or it
// will not parse. The builders in table_ops.cpp pass column names through quoteName. name is the
// only required column: isLocal is non-null as well but has the SQL default 0, whereas the book
// column of the same name has no default and must be given.
#define FOLIMO_TTS_VOICE_COLUMNS(X)                                        \
    FOLIMO_ID_COLUMNS(X)                                                   \
    X(url, "url", "url", Text, QString, true, "", None)                  \
    X(name, "name", "name", Text, QString, false, "", None)              \
    X(voice, "voice", "voice", Text, QString, true, "", None)            \
    X(locale, "locale", "locale", Text, QString, true, "", None)         \
    X(params, "params", "params", Text, QString, true, "", None)         \
    X(sex, "sex", "sex", Integer, qint64, true, "", None)                \
    X(tags, "tags", "tags", Text, QString, true, "", None)               \
    X(styles, "styles", "styles", Text, QString, true, "", None)         \
    X(group, "group", "group", Text, QString, true, "", None)            \
    X(order, "order", "order", Integer, qint64, true, "", None)          \
    X(isLocal, "isLocal", "is_local", Boolean, bool, false, "0", None)

// The smallest table that shows all the ways a column is filled. Inserting with just a name,
// buildInsert appends id from its program default and sends two columns, name and id. The engine
// then sets update_at and create_at from CURRENT_TIMESTAMP, which is in UTC, and size stays NULL.
// A reader must therefore accept a font of unknown size.
#define FOLIMO_FONTS_COLUMNS(X)                                \
    FOLIMO_ID_COLUMNS(X)                                       \
    X(name, "name", "name", Text, QString, false, "", None)  \
    X(size, "size", "size", Integer, qint64, true, "", None)

// sync_history: integer key numbered by the engine, create_at last, nullable, no SQL default.
#define FOLIMO_SYNC_HISTORY_COLUMNS(X)                                                 \
    X(id, "id", "id", Integer, qint64, false, "", AutoIncrement)                     \
    X(resourceId, "resourceId", "resource_id", Text, QString, false, "", None)       \
    X(resourceType, "resourceType", "resource_type", Text, QString, false, "", None) \
    X(syncType, "syncType", "sync_type", Text, QString, false, "", None)             \
    X(resourceName, "resourceName", "resource_name", Text, QString, false, "", None) \
    X(error, "error", "error", Text, QString, true, "", None)                        \
    X(createAt, "createAt", "create_at", Time, Timestamp, true, "", NowLocal)

// Every table: X(Record, Companion, "sql_name", COLUMNS macro, rowid slot, (insert-form parameters)),
// in declaration order. The insert form takes the non-null columns that have no default.
#define FOLIMO_TABLES(X)                                                                                   \
    X(BookEntry, BookTableCompanion, "book", FOLIMO_BOOK_COLUMNS, RowidSlot,                               \
      (QString title, QString url, bool isLocal, bool isPrivate, qint64 sortIndex, qint64 wordCount))      \
    X(BookTag, BookTagTableCompanion, "book_tag", FOLIMO_BOOK_TAG_COLUMNS, RowidSlot,                      \
      (QString name, bool isPrivate))                                                                      \
    X(BookTagRelation, BookTagRelationTableCompanion, "book_tag_relation", FOLIMO_BOOK_TAG_RELATION_COLUMNS, \
      RowidSlot, (QString bookId, QString tagId))                                                          \
    X(BookNotes, BookNotesTableCompanion, "book_notes", FOLIMO_BOOK_NOTES_COLUMNS, RowidSlot,              \
      (QString bookId, qint64 sectionIndex, qint64 paragraphIndex, qint64 startIndex, NoteType type,       \
       NoteStyleType styleType))                                                                           \
    X(ReaderColorSchemaEntry, ReaderColorSchemaTableCompanion, "reader_color_schema",                      \
      FOLIMO_READER_COLOR_SCHEMA_COLUMNS, RowidSlot,                                                       \
      (QString name, QString backgroundColor, QString textColor, QString primaryColor))                    \
    X(ReadRecord, ReadRecordTableCompanion, "read_record", FOLIMO_READ_RECORD_COLUMNS, RowidSlot,          \
      (QString bookId, qint64 readSeconds, qint64 wordCount, QString date))                                \
    X(TxtChapterRule, TxtChapterRuleTableCompanion, "rule_txt_chapter", FOLIMO_TXT_CHAPTER_RULE_COLUMNS,   \
      RowidSlot, (QString rule))                                                                           \
    X(PurifyRule, PurifyRuleTableCompanion, "purify_rule", FOLIMO_PURIFY_RULE_COLUMNS, RowidSlot,          \
      (QString rule))                                                                                      \
    X(TTSVoice, TTSVoiceTableCompanion, "tts_voice", FOLIMO_TTS_VOICE_COLUMNS, RowidSlot, (QString name))  \
    X(CustomFonts, FontsTableCompanion, "fonts", FOLIMO_FONTS_COLUMNS, RowidSlot, (QString name))          \
    X(SyncHistory, SyncHistoryTableCompanion, "sync_history", FOLIMO_SYNC_HISTORY_COLUMNS, NoRowidSlot,    \
      (QString resourceId, QString resourceType, QString syncType, QString resourceName))
