#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

struct UConverter;

// Character-set conversion through ICU converters (GBK, UTF-16/32, windows-1252, ...).
namespace textcodec {

bool isSupported(const QByteArray &charset);

// Strict: any byte sequence that is invalid in the charset gives no result.
std::optional<QString> decodeStrict(const QByteArray &bytes, const QByteArray &charset);
// Lenient: invalid sequences become U+FFFD. Throws AppError for an unknown charset.
QString decodeLenient(const QByteArray &bytes, const QByteArray &charset);

// Lenient, and counts the invalid sequences it replaced with U+FFFD.
QString decodeCountingReplacements(const QByteArray &bytes, const QByteArray &charset, qsizetype &replaced);

QByteArray encode(const QString &text, const QByteArray &charset);

// Decodes input that arrives in pieces, keeping characters that straddle two pieces intact,
// and tells for every UTF-16 unit the byte offset in the whole input where its character
// starts, so callers can map text back to raw byte positions. For "UTF-8", "UTF-16" and
// "UTF-32" a leading byte-order mark is consumed (it picks the byte order; big-endian without).
class StreamDecoder {
public:
    // Throws AppError for an unknown charset.
    StreamDecoder(const QByteArray &charset, bool strict);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    // Appends the decoded text of the next bytes (and, when given, the start offsets of its
    // units). `last` flushes what is held back at the end. Strict: throws AppError at an
    // invalid sequence, naming its byte offset.
    void decode(QByteArrayView bytes, bool last, QString &text, QList<qint64> *starts = nullptr);
    // Bytes handed in so far.
    qint64 bytesIn() const { return m_bytesIn; }

private:
    void open(const QByteArray &charset);
    qsizetype chooseByteOrder(QByteArrayView head);

    UConverter *m_converter = nullptr; // opened at once, or after the mark for UTF-8/16/32
    QByteArray m_charset;
    bool m_strict;
    bool m_bomAware = false;
    qint64 m_bytesIn = 0;
    QByteArray m_carry; // bytes of a character cut by the end of the last piece
};

} // namespace textcodec
