#pragma once

#include <QString>

#include <optional>

// Names inside an EPUB archive and the links between its documents.

// The percent-decoded text. Text without "%" comes back unchanged; escapes that are not valid
// UTF-8 (or a "%" without two hex digits) fall back to lenientPercentDecode. Never throws.
QString safeDecodeUri(const QString &text);
// Each "%XX" becomes the one character with code XX; everything else is copied as it is.
QString lenientPercentDecode(const QString &text);

// The archive path of a file named relative to the package document's directory: the name
// alone when the directory is empty, else both joined; dot segments resolved.
QString combineEpubPath(const QString &directory, const QString &fileName);

// The last path segment of an href: trimmed, backslashes as slashes, cut before the first "?".
// Empty for none or an empty text.
QString fileNameFromHref(const std::optional<QString> &href);

// The canonical form of a name inside the archive: slashes only (backslashes converted), no
// empty or "." segments, ".." resolved. Nothing when the name climbs above the archive's top,
// so such a name can never match or reach a file outside the archive's own name space.
std::optional<QString> normalizeArchiveName(const QString &name);

// The folder part of an archive path without its trailing slash; empty at the top.
QString archiveDirectoryOf(const QString &path);
