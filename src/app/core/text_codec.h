#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Character-set conversion through ICU converters (GBK, UTF-16/32, windows-1252, ...).
namespace textcodec {

bool isSupported(const QByteArray &charset);

// Strict: any byte sequence that is invalid in the charset gives no result.
std::optional<QString> decodeStrict(const QByteArray &bytes, const QByteArray &charset);
// Lenient: invalid sequences become U+FFFD. Throws AppError for an unknown charset.
QString decodeLenient(const QByteArray &bytes, const QByteArray &charset);

QByteArray encode(const QString &text, const QByteArray &charset);

} // namespace textcodec
