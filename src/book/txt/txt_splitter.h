#pragma once

#include "book/store/book_info.h"
#include "book/txt/txt_encoding.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Limit of characters a section may hold before a line that is no title forces a cut.
inline constexpr int kDefaultHardSplitChapterCharCount = 50000;

// Cuts the file into sections at chapter and volume title lines (byte ranges of the file,
// end exclusive), forcing a cut when a section grows past `hardSplit` characters. The file is
// decoded as a stream; offsets are the raw bytes the decoder consumed. Throws EcmaRegexError
// for a rule that does not compile and AppError when reading or strict decoding fails.
QList<ContentSection> splitTxtSections(const QString &rule, const QString &path, int hardSplit,
                                       const std::optional<TxtCodec> &encoding = std::nullopt);

// The table of contents of split sections; volumes become parents of the chapters after them
// and are merged with the section that follows. Changes isVolume on the given sections.
std::pair<QList<ContentSection>, QList<Chapter>> buildTxtToc(QList<ContentSection> &sections, const QString &bookId);

// Title, encoding, id, sections and table of contents of a plain-text book.
BookInfo parseTxtBook(const QString &path, int hardSplit, const std::optional<QString> &rule = std::nullopt);

// Text with leading and trailing white space and U+FEFF removed.
QString trimTxtLine(QStringView line);
