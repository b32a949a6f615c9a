#pragma once

#include "app/core/app_folders.h"
#include "data/database/dao/book_dao.h"

#include <QString>

#include <optional>

// Staged cover images of the edit form, in the cache root: they can always be picked again.
class CoverStagingFolder : public CacheFolder {
public:
    CoverStagingFolder() : CacheFolder(QStringLiteral("book_cover")) {}
};
// "<book id>_<microseconds since the epoch>.jpg", never the same twice in one run.
QString newStagingFileName(const QString &bookId);

// What the edit form holds when Save is pressed.
struct BookInfoEdits {
    QString title;
    QString author;
    QString description;
    bool isPrivate = false;
    bool finished = false;
    // Stars, 0 for no rating.
    double rating = 0;
    // The absolute path of the chosen cover file, none for the default cover.
    std::optional<QString> cover;
    QList<BookTag> tags;
};

// The form's starting values for the book.
BookInfoEdits bookInfoEditsOf(const BookDetail &detail);
// The path of the book's current cover file, none without a valid stored name.
std::optional<QString> currentCoverPath(const BookEntry &book);
// The rating choices of the form: 0, then 1.0 to 5.0 in halves.
QList<double> ratingChoices();

// Writes the form: only the columns it edits (title, author, description, is_private,
// read_finish_time, rating; cover_url and cover_thumb only when the cover choice changed), then
// the tag links that changed. A chosen cover file is stored under the MD5 of its bytes in
// books/<id>/images. Throws AppError when the cover cannot be read or decoded, or on a write
// error; nothing is written to the row then.
void saveBookInfo(const BookDetail &opened, const BookInfoEdits &edits);
