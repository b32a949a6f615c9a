/*
 * Converts between byte charsets and UTF-16 through ICU converters, either a whole buffer at once
 * or piece by piece. The whole-buffer functions open a converter for each call and let its
 * callback decide whether bad input stops the conversion, is replaced, or is replaced and counted.
 * StreamDecoder keeps one converter across calls, opened late when a byte-order mark may pick the
 * charset. It holds back the bytes of an unfinished character, so every piece starts on a
 * character boundary and offsets count from the start of the stream.
 */
#include "app/core/text_codec.h"

#include "app/core/app_error.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

namespace textcodec {

namespace {
struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(const QByteArray &charset)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(charset.constData(), &status));
    if (U_FAILURE(status))
        return nullptr;
    return converter;
}

// Valid UTF-8 without a byte-order mark (which ICU keeps and Qt drops) decodes to the same text
// through Qt's converter, several times faster.
bool plainUtf8(const QByteArray &bytes, const QByteArray &charset)
{
    // Invalid UTF-8 fails this test and goes on to ICU, so its strict or lenient callback decides
    // what happens. An alias such as "utf8" takes the ICU path as well.
    return charset.compare("UTF-8", Qt::CaseInsensitive) == 0 && !bytes.startsWith("\xEF\xBB\xBF")
        && QByteArrayView(bytes).isValidUtf8();
}

// An unknown charset throws, while a failed conversion gives no result, so callers can tell the
// two apart.
std::optional<QString> decode(const QByteArray &bytes, const QByteArray &charset, bool strict)
{
    if (plainUtf8(bytes, charset))
        return QString::fromUtf8(bytes);
    Converter converter = openConverter(charset);
    if (!converter)
        throw AppError(QStringLiteral("unknown charset: ") + QString::fromLatin1(charset));
    UErrorCode status = U_ZERO_ERROR;
    if (strict) {
        // With this callback the first bad sequence ends the conversion with a failure status,
        // which becomes the empty result below.
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    } else {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    }
    if (U_FAILURE(status))
        throw AppError(QStringLiteral("cannot configure converter"));
    QString out;
    // The length is unknown beforehand, so room is made first and cut to n afterwards: 10 bytes
    // get 36 units.
    out.resize(bytes.size() * 2 + 16);
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(out.data()), int32_t(out.size()),
                                    bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(n);
    return out;
}
} // namespace

bool isSupported(const QByteArray &charset) { return openConverter(charset) != nullptr; }

std::optional<QString> decodeStrict(const QByteArray &bytes, const QByteArray &charset)
{
    return decode(bytes, charset, true);
}

QString decodeLenient(const QByteArray &bytes, const QByteArray &charset)
{
    return *decode(bytes, charset, false);
}

namespace {
struct ReplacementCount {
    qsizetype count = 0;
};

// Called by ICU for each bad sequence. It adds to the count behind the context, then leaves the
// replacement to ICU's own callback, whose null context means substitute in every case.
void countAndSubstitute(const void *context, UConverterToUnicodeArgs *args, const char *codeUnits, int32_t length,
                        UConverterCallbackReason reason, UErrorCode *status)
{
    // ICU also calls back on reset and close. The converter is closed after the count has gone out
    // of scope, so the context must stay untouched for those reasons.
    if (reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR || reason == UCNV_UNASSIGNED)
        ++static_cast<ReplacementCount *>(const_cast<void *>(context))->count;
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, reason, status);
}
} // namespace

// Qt's fast path is not used here, since the counting happens in the ICU callback. The count is
// written to the caller only on success.
QString decodeCountingReplacements(const QByteArray &bytes, const QByteArray &charset, qsizetype &replaced)
{
    Converter converter = openConverter(charset);
    if (!converter)
        throw AppError(QStringLiteral("unknown charset: ") + QString::fromLatin1(charset));
    ReplacementCount count;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), countAndSubstitute, &count, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        throw AppError(QStringLiteral("cannot configure converter"));
    QString out;
    out.resize(bytes.size() + 16);
    const int32_t n = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(out.data()), int32_t(out.size()),
                                    bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        throw AppError(QStringLiteral("cannot decode text as ") + QString::fromLatin1(charset));
    out.resize(n);
    replaced = count.count;
    return out;
}

// No callback is set, so ICU's default applies: a character the charset lacks becomes the
// charset's substitution character instead of an error.
QByteArray encode(const QString &text, const QByteArray &charset)
{
    Converter converter = openConverter(charset);
    if (!converter)
        throw AppError(QStringLiteral("unknown charset: ") + QString::fromLatin1(charset));
    UErrorCode status = U_ZERO_ERROR;
    QByteArray out;
    // Four bytes per UTF-16 unit plus 16: a text of 3 units gets 28 bytes before the cut to n.
    out.resize(text.size() * 4 + 16);
    const int32_t n = ucnv_fromUChars(converter.get(), out.data(), int32_t(out.size()),
                                      reinterpret_cast<const UChar *>(text.constData()), int32_t(text.size()), &status);
    if (U_FAILURE(status))
        throw AppError(QStringLiteral("cannot encode text as ") + QString::fromLatin1(charset));
    out.resize(n);
    return out;
}

StreamDecoder::StreamDecoder(const QByteArray &charset, bool strict) : m_charset(charset), m_strict(strict)
{
    const QByteArray upper = charset.toUpper();
    // These names leave the byte order or a mark to be settled by the first bytes, so opening
    // waits for decode. A name such as "UTF-16LE" already fixes the order and is opened at once.
    m_bomAware = upper == "UTF-8" || upper == "UTF-16" || upper == "UTF-32";
    if (!m_bomAware)
        open(charset);
}

StreamDecoder::~StreamDecoder()
{
    if (m_converter)
        ucnv_close(m_converter);
}

void StreamDecoder::open(const QByteArray &charset)
{
    UErrorCode status = U_ZERO_ERROR;
    m_converter = ucnv_open(charset.constData(), &status);
    if (U_FAILURE(status) || !m_converter) {
        // Cleared before the throw, so that no failed handle is kept as an open converter.
        m_converter = nullptr;
        throw AppError(QStringLiteral("unknown charset: ") + QString::fromLatin1(charset));
    }
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(m_converter, m_strict ? UCNV_TO_U_CALLBACK_STOP : UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr,
                        nullptr, nullptr, &status);
    if (U_FAILURE(status))
        throw AppError(QStringLiteral("cannot configure converter"));
}

// Reads the byte-order mark itself and picks the converter of that byte order, so the
// converter keeps no state but partial characters.
qsizetype StreamDecoder::chooseByteOrder(QByteArrayView head)
{
    const QByteArray upper = m_charset.toUpper();
    // The length is passed explicitly because the UTF-32 marks contain zero bytes, which would end
    // a C string early.
    auto startsWith = [&](const char *mark, qsizetype n) { return head.size() >= n && head.first(n) == QByteArrayView(mark, n); };
    qsizetype skip = 0;
    QByteArray concrete;
    if (upper == "UTF-8") {
        concrete = "UTF-8";
        skip = startsWith("\xEF\xBB\xBF", 3) ? 3 : 0;
    } else if (upper == "UTF-16") {
        // FF FE 41 00 picks little-endian and skips 2, leaving 41 00, the letter A. Without a mark
        // nothing is skipped and big-endian is used.
        concrete = startsWith("\xFF\xFE", 2) ? "UTF-16LE" : "UTF-16BE";
        skip = startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2) ? 2 : 0;
    } else {
        concrete = startsWith("\xFF\xFE\0\0", 4) ? "UTF-32LE" : "UTF-32BE";
        skip = startsWith("\xFF\xFE\0\0", 4) || startsWith("\0\0\xFE\xFF", 4) ? 4 : 0;
    }
    open(concrete);
    return skip;
}

void StreamDecoder::decode(QByteArrayView bytes, bool last, QString &text, QList<qint64> *starts)
{
    QByteArray joined;
    QByteArrayView input = bytes;
    if (!m_carry.isEmpty()) {
        joined = m_carry + bytes.toByteArray();
        input = joined;
    }
    // With 100 bytes handed in before and 1 of them carried, input[0] sits at offset 99. This must
    // be computed before the count and the carry change.
    qint64 base = m_bytesIn - m_carry.size(); // offset of input[0] in the whole stream
    m_bytesIn += bytes.size();
    m_carry.clear();
    if (!m_converter) {
        // The longest mark has 4 bytes, so a shorter start is held back until more arrives. At the
        // end of the stream the choice is made with what there is.
        if (input.size() < 4 && !last) {
            m_carry = input.toByteArray();
            return;
        }
        const qsizetype skip = chooseByteOrder(input);
        input = input.sliced(skip);
        // The mark yields no text but still counts in the offsets: after a UTF-8 mark the first
        // character starts at 3.
        base += skip;
    }

    const char *source = input.data();
    const char *const sourceEnd = source + input.size();
    QList<int32_t> offsets;
    while (true) {
        // One unit per remaining byte plus 16. When that is too small, the loop goes round again.
        const qsizetype room = (sourceEnd - source) + 16;
        const qsizetype oldSize = text.size();
        text.resize(oldSize + room);
        offsets.resize(room);
        UChar *target = reinterpret_cast<UChar *>(text.data()) + oldSize;
        UChar *const targetBegin = target;
        // ICU counts its offsets from where source stands at this call, so a repeated round needs
        // its own base.
        const qint64 callBase = base + (source - input.data());
        UErrorCode status = U_ZERO_ERROR;
        // Moves source and target forward. With last set, an unfinished character at the end is
        // treated as bad input instead of being kept pending.
        ucnv_toUnicode(m_converter, &target, targetBegin + room, &source, sourceEnd, offsets.data(), last, &status);
        const qsizetype made = target - targetBegin;
        text.resize(oldSize + made);
        if (starts) {
            // ICU gives a negative offset to a unit it cannot place in this call's input; such a
            // unit is put at the start of the call.
            for (qsizetype i = 0; i < made; ++i)
                starts->append(callBase + std::max<int32_t>(offsets[i], 0));
        }
        // Only the room ran out. The next round continues from the advanced source with a fresh
        // stretch of text.
        if (status == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(status)) {
            char bad[32];
            int8_t badLength = sizeof bad;
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_getInvalidChars(m_converter, bad, &badLength, &ignored);
            // Source already stands past the bad bytes, so their length is taken off: base 10, 5
            // bytes read and 2 bad ones give offset 13. Text decoded ahead of them has already
            // been appended.
            const qint64 at = base + (source - input.data()) - badLength;
            throw AppError(QStringLiteral("invalid %1 input at byte %2").arg(QString::fromLatin1(m_charset)).arg(at));
        }
        break;
    }
    if (!last) {
        // A character cut by the end of the piece: keep its bytes for the next piece ourselves,
        // so every call starts on a character boundary and its offsets are exact.
        UErrorCode status = U_ZERO_ERROR;
        const int32_t pending = ucnv_toUCountPending(m_converter, &status);
        if (U_SUCCESS(status) && pending > 0) {
            // The converter must forget the pending bytes, since the next call feeds them again
            // from the carry and they would otherwise count twice. A two-byte character cut after
            // its first byte leaves 1 byte here.
            ucnv_resetToUnicode(m_converter);
            m_carry = input.last(pending).toByteArray();
        }
    }
}

} // namespace textcodec
