#pragma once

#include "data/database/rows.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AppDatabase;
class BookDao;

// The writes on books and tags that the shelf, the book menu, the selection bar and the tag
// screens share. Each takes the database objects from the ServiceLocator unless given; failures
// pass on to the caller.

// ---- tags ----

// Gives the companion a new row id when it has none, inserts it and records its creation.
QString insertTag(BookTagTableCompanion companion);
// deleteTags of the one tag.
void deleteTag(const QString &tagId);
// One batch of insert-or-replace of the whole rows, then every id is logged as created.
void saveTags(const QList<BookTag> &tags);
// Deletes the tag rows and their relation rows in one transaction, then logs both groups with
// recordDeletions. Books stay.
void deleteTags(const QStringList &tagIds);

// ---- books ----

// Only the pin column is written.
void setBookPinned(const QString &bookId, bool pinned);
// read_finish_time = now when finished, else none.
void setBookFinished(const QString &bookId, bool finished);
// Deletes books/<id> under the data root and under the cache root of each book; the rows stay
// and nothing goes to sync; the shelf is told that table book changed. Ids that are no book id
// are skipped, so no row value can name a folder outside the books folder.
void removeDownloads(BookDao &dao, const QStringList &bookIds);

// ---- tag icons ----

// The glyph of a tag that has no icon, or whose icon the table lacks: "sell", a tag, in the
// system's icon font (whose code points are not those of other builds of the font).
inline constexpr char32_t kDefaultTagGlyph = 0xF05B;
// The code point of a Material Icons name, none for an absent or unknown name.
std::optional<char32_t> iconByName(const std::optional<QString> &name);
// The glyph a tag shows: its icon or the default.
char32_t tagGlyph(const std::optional<QString> &iconName);
struct MaterialIconName {
    QString name;
    char32_t code = 0;
};
// The icon font's name table, in its own order.
const QList<MaterialIconName> &materialIconNames();
// The font family of the glyphs.
QString materialIconsFamily();
// The glyph as a one-character text.
QString glyphText(char32_t glyph);
