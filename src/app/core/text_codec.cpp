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

std::optional<QString> decode(const QByteArray &bytes, const QByteArray &charset, bool strict)
{
    Converter converter = openConverter(charset);
    if (!converter)
        throw AppError(QStringLiteral("unknown charset: ") + QString::fromLatin1(charset));
    UErrorCode status = U_ZERO_ERROR;
    if (strict) {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    } else {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    }
    if (U_FAILURE(status))
        throw AppError(QStringLiteral("cannot configure converter"));
    QString out;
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

QByteArray encode(const QString &text, const QByteArray &charset)
{
    Converter converter = openConverter(charset);
    if (!converter)
        throw AppError(QStringLiteral("unknown charset: ") + QString::fromLatin1(charset));
    UErrorCode status = U_ZERO_ERROR;
    QByteArray out;
    out.resize(text.size() * 4 + 16);
    const int32_t n = ucnv_fromUChars(converter.get(), out.data(), int32_t(out.size()),
                                      reinterpret_cast<const UChar *>(text.constData()), int32_t(text.size()), &status);
    if (U_FAILURE(status))
        throw AppError(QStringLiteral("cannot encode text as ") + QString::fromLatin1(charset));
    out.resize(n);
    return out;
}

} // namespace textcodec
