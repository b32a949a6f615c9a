#pragma once

#include <QString>

// A new row id: a version-7 UUID (time-ordered) in its 36-character text form.
QString newRowId();

// A book id: the MD5 of the book file as 32 hexadecimal digits.
bool isBookId(const QString &id);
// A row id: a UUID in its 36-character text form (8-4-4-4-12 hexadecimal digits).
bool isRowId(const QString &id);

// Lower-case hex MD5 of the UTF-8 bytes of a text.
QString md5Hex(const QString &text);
