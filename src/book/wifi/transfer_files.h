#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The types the transfer takes, without dots: the book types, then fonts, then images.
QStringList transferAcceptedTypes();

// The name an upload is stored under: the text after its last "/" or "\"; none for an empty
// name, "." or "..", or one holding control characters or direction marks.
std::optional<QString> uploadFileName(const QString &sentName);

// Whether the name ends with one of the types (no dot needed), ignoring case; an empty list
// takes every name.
bool hasAcceptedType(const QString &name, const QStringList &acceptedTypes);

// Makes a new, empty folder of its own under the upload folder (never one that already
// exists). Throws AppError.
QString makeUploadFolder(const QString &uploadFolder);
// Removes an uploaded file and the folder made for it; a missing file is no error.
void discardUpload(const QString &filePath);

// Asset files of the upload page, only from the fixed list compiled into the program.
std::optional<QByteArray> transferAsset(const QString &name);
// The content type of a path by its lower-cased extension.
QByteArray mimeTypeForPath(const QString &path);
// The page with its placeholders and its file input's accept attribute filled. Throws AppError
// when the page is not valid UTF-8.
QByteArray fillTransferPageTemplate(const QByteArray &page, const QStringList &acceptedTypes);
