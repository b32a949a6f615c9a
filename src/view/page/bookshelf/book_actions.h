#pragma once

#include "data/database/dao/book_dao.h"

#include <QByteArray>
#include <QString>

#include <variant>

// What the book menu and the removal dialog decide without a window.

// The built-in reading-list tag.
inline const QString kReadingListTagId = QStringLiteral("to_be_read");

bool isInReadingList(const BookDetail &detail);
// The book's folder holds its "<id>.synced" marker.
bool isDetailDownloaded(const BookDetail &detail);

// The suggested export name: title + "." + type, the type only when it is a known book type
// name ("txt" otherwise). / \ : * ? " < > | and control characters become "_"; at most 120
// characters, the extension kept.
QString exportFileName(const BookEntry &book);
// A suggested file name from outside text: the stem trimmed, with / \ : * ? " < > | and control
// characters as "_" ("_" for an empty stem, "." or ".."), cut so that stem and extension keep
// within 120 characters.
QString safeFileName(const QString &stem, const QString &extension);

// A file to copy (its path) or bytes to write.
struct FileSource {
    QString path;
};
using FileData = std::variant<FileSource, QByteArray>;
// Copies the file to the path or writes the bytes there, replacing what is there; throws
// AppError when either fails.
void writeFileData(const FileData &data, const QString &path);

// The removal dialog's subject: the one title (in 《》 in Chinese) or "<n> selected books".
QString removalSubject(const QList<BookDetail> &books);
// Its message; the "Remove from" line only when the tag is not "all", the "Remove Download"
// line only when the dialog offers that choice.
QString removalMessage(const QList<BookDetail> &books, const BookTag &currentTag, bool offersRemoveDownload);
