#pragma once

#include "book/mobi/mobi_text.h"
#include "mobi/support/mobi_writer.h"

#include <QByteArray>
#include <QString>

namespace mobitest {

// Small real images, so covers can be decoded and thumbnailed.
QByteArray pngImage(int width, int height, quint32 rgb);
QByteArray jpegImage(int width, int height, quint32 rgb);
QByteArray gifBytes();

// A book of a few chapters with nested entries, links inside the book, images and a cover.
TestBook sampleBook();

// The text of a converted page: the body's text, compared up to white space (all removed).
QString pageText(const QString &html);
QString normalizedText(const QString &text);

// A text part holding the bytes.
MobiPart partOf(const QByteArray &data);

// Writes bytes to a new file under the test's temporary folder and returns its path.
QString writeTempFile(const QString &name, const QByteArray &bytes);

} // namespace mobitest
