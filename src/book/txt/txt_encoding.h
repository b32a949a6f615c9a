#pragma once

#include "app/core/app_error.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A codec a plain-text book can be read with: the name stored as the book's charset, the ICU
// converter and whether a malformed sequence is an error (strict) or U+FFFD (lenient).
struct TxtCodec {
    QString name;
    QByteArray charset;
    bool strict = false;

    bool operator==(const TxtCodec &) const = default;
};

namespace txtcodecs {
TxtCodec utf8();  // "utf-8", strict; a leading mark is consumed
TxtCodec ascii(); // "us-ascii", lenient
TxtCodec gbk();   // "gbk", lenient; read with the GB18030 tables, a superset that every GBK file decodes the same with
TxtCodec utf16(); // "utf-16": the mark picks the byte order, big-endian without one
TxtCodec utf32(); // "utf-32": likewise
} // namespace txtcodecs

// Codecs tried on a sample that has no byte-order mark, in order: ASCII, strict UTF-8, GBK.
// Strict UTF-8 comes before GBK: valid UTF-8 text often decodes "cleanly" as GBK too, and the
// converted copy is the only one the library keeps.
QList<TxtCodec> txtEncodingCandidates();

// The first 20 lines of the file (LF or CR LF breaks), each followed by LF except the
// twentieth; the first 10000 bytes when reading by lines fails; empty as a last resort.
QByteArray readNLine(const QString &path);
// Byte-order marks first, then the first candidate that decodes the sample cleanly, else UTF-8.
TxtCodec chooseEncoding(const QByteArray &sample, const QList<TxtCodec> &candidates);
bool decodesCleanly(const TxtCodec &codec, const QByteArray &sample);
// chooseEncoding on the sample; a clean ASCII sample only says the file is ASCII-compatible,
// so the whole file then decides: ASCII throughout, else valid UTF-8, else GBK.
TxtCodec detectFileEncoding(const QString &path);
// 3 for EF BB BF, 4 for 00 00 FE FF or FF FE 00 00, 2 for FE FF or FF FE, else 0.
int detectBomLength(const QString &path);
// At most this many invalid sequences in a UTF-8 file are replaced with U+FFFD; more and the
// file's encoding counts as not recognised.
inline constexpr qsizetype kMaxReplacedSequences = 16;

// A text file that no codec decodes: not valid UTF-8 beyond a few stray sequences, and not
// taken by any other candidate (Big5, Shift-JIS and the like).
class UnrecognisedEncodingError : public AppError {
public:
    using AppError::AppError;
};

// Writes a UTF-8 copy (without mark) of a file in another encoding, of a UTF-8 file that starts
// with a mark, or of a UTF-8 file with a few invalid sequences (each replaced with U+FFFD, their
// number put in `replaced`), to target; true when it did. Throws UnrecognisedEncodingError for a
// file with more invalid sequences, and otherwise only when detection fails or the source cannot
// be opened; other failures log and answer false.
bool convertFileToUtf8(const QString &source, const QString &target, qsizetype *replaced = nullptr);
