/*
 * Fills the book edit form from a stored book and writes the edited form back. The BookDetail that
 * bookInfoEditsOf reads must be handed to saveBookInfo again, because it is the baseline against
 * which the cover choice and the tag links are compared. Saving goes from the cover file to the
 * book row to the tag links, so a cover that fails to load throws before the database is touched.
 * The row update and the tag changes are separate calls, not one transaction made here.
 */
#include "view/page/bookshelf/book_info_edit.h"

#include "app/core/app_error.h"
#include "app/core/service_locator.h"
#include "book/import/cover_thumbnail.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/table_ops.h"
#include "layout/source/stored_files.h"
#include "view/page/bookshelf/cover_cache.h"

#include <QDateTime>
#include <QFile>
#include <QImage>

#include <cmath>

QString newStagingFileName(const QString &bookId)
{
    // Shared by the names of all books, so the number grows across books as well as within one.
    static qint64 last = 0;
    // Milliseconds times 1000 leave room for the step below: two calls in millisecond 5 give 5000
    // and 5001.
    qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // Two picks within the same clock tick still get two names.
    if (now <= last)
        now = last + 1;
    last = now;
    return QStringLiteral("%1_%2.jpg").arg(bookId).arg(now);
}

std::optional<QString> currentCoverPath(const BookEntry &book) { return coverFilePath(book.id, book.coverUrl); }

BookInfoEdits bookInfoEditsOf(const BookDetail &detail)
{
    const BookEntry &b = detail.book;
    BookInfoEdits e;
    e.title = b.title;
    e.author = b.author.value_or(QString());
    e.description = b.description.value_or(QString());
    e.isPrivate = b.isPrivate;
    e.finished = b.readFinishTime.has_value();
    // The row holds tenths of a star: 35 becomes 3.5, and a missing rating becomes 0, the form's
    // value for none.
    e.rating = double(b.rating.value_or(0)) / 10.0;
    e.cover = currentCoverPath(b);
    e.tags = detail.tags;
    return e;
}

QList<double> ratingChoices() { return { 0, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0 }; }

void saveBookInfo(const BookDetail &opened, const BookInfoEdits &edits)
{
    const BookEntry &book = opened.book;
    BookTableCompanion c;
    // Texts as typed: an emptied field stores an empty text.
    c.title = edits.title;
    c.author = std::optional<QString>(edits.author);
    c.description = std::optional<QString>(edits.description);
    c.isPrivate = edits.isPrivate;
    // A book that was already finished keeps its first finish time, so saving another edit does
    // not move the date.
    c.readFinishTime = edits.finished ? std::optional<Timestamp>(book.readFinishTime.value_or(Timestamp::nowLocal()))
                                      : std::optional<Timestamp>();
    // lround takes the nearest whole number, where a plain cast would cut a product that lands
    // just below it. 4.5 stars are stored as 45.
    c.rating = edits.rating != 0 ? std::optional<qint64>(qint64(std::lround(edits.rating * 10))) : std::optional<qint64>();
    // With an unchanged path both cover columns stay unset in the companion, so the update leaves
    // them alone.
    if (edits.cover != currentCoverPath(book)) {
        if (!edits.cover) {
            c.coverUrl = std::optional<QString>();
            c.coverThumb = std::optional<QString>();
        } else {
            QFile file(*edits.cover);
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(QStringLiteral("cannot read the cover %1: %2").arg(*edits.cover, file.errorString()));
            const QByteArray bytes = file.readAll();
            // Decoded only as a check: the original bytes are what gets stored, and a file that is
            // no image must not reach the book's folder.
            if (QImage::fromData(bytes).isNull())
                throw AppError(QStringLiteral("the cover %1 is no image").arg(*edits.cover));
            // The name has to be an MD5 in hexadecimal, since coverFilePath refuses any other name
            // when the cover is read back.
            const QString name = md5HexOfBytes(bytes);
            writeStoredBytes(BookFolder::images(book.id), name, bytes);
            c.coverUrl = std::optional<QString>(name);
            if (const std::optional<QByteArray> thumb = compressCoverThumbnail(bytes))
                c.coverThumb = std::optional<QString>(QString::fromLatin1(thumb->toBase64()));
        }
    }
    AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
    const BoundStatement st = buildUpdateById(BookEntry::table(), c.toColumns(), book.id);
    db.update(st.sqlText, st.args);

    BookDao &dao = ServiceLocator::instance().get<BookDao>();
    // Tags are compared by id, so only differences are written: from {a, b} to {b, c}, a is
    // removed, c is added and b is not touched.
    QStringList before, after;
    for (const BookTag &t : opened.tags)
        before << t.id;
    for (const BookTag &t : edits.tags)
        after << t.id;
    for (const QString &id : before)
        if (!after.contains(id))
            dao.removeBooksFromTag({ book.id }, id);
    for (const QString &id : after)
        if (!before.contains(id))
            dao.addBooksToTag({ book.id }, id);
}
