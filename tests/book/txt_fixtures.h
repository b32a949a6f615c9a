#pragma once

#include <QByteArray>
#include <QString>

namespace txtfixtures {

// A made-up Chinese novel: a preface, volumes with chapters "第N章 ..." and paragraphs of
// common characters and full-width punctuation, about `targetChars` characters long. Every
// character is also in GBK. Same text for the same arguments.
QString chineseNovel(int targetChars, bool withVolumes = true);
// Chapter numbers as Chinese numerals (1 -> 一, 23 -> 二十三, 105 -> 一百零五).
QString chineseNumber(int n);
// Writes bytes to a new file under a temporary folder and returns its path.
QString writeTemp(const QString &name, const QByteArray &bytes);
// The whole file, or nothing when it cannot be read.
QByteArray readAll(const QString &path);

} // namespace txtfixtures
