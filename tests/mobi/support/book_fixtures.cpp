#include "mobi/support/book_fixtures.h"

#include "book/mobi/mobi_html.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

namespace mobitest {

namespace {
QByteArray encodeImage(int width, int height, quint32 rgb, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
} // namespace

QByteArray pngImage(int width, int height, quint32 rgb) { return encodeImage(width, height, rgb, "PNG"); }
QByteArray jpegImage(int width, int height, quint32 rgb) { return encodeImage(width, height, rgb, "JPEG"); }

QByteArray gifBytes()
{
    // A 1x1 GIF written by hand.
    return QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
}

TestBook sampleBook()
{
    TestBook b;
    b.title = QStringLiteral("The Sample Book");
    b.author = QStringLiteral("Ann Author");
    b.description = QStringLiteral("A book made for the tests.");
    const QString filler = QStringLiteral(
        "the quick brown fox jumps over the lazy dog and the quick brown fox runs away from the lazy dog again ");
    QString longText;
    for (int i = 0; i < 60; ++i)
        longText += filler;
    b.chapters = {
        {QStringLiteral("Chapter One"),
         QStringLiteral("<p class=\"first\">It begins here. See <a href=\"#mid\">the middle</a> or "
                        "<a href=\"#ch2\">chapter two</a>.</p><p><img src=\"res:2\"/></p><p>")
             + longText + QStringLiteral("</p>"),
         -1},
        {QStringLiteral("Part Two"), QStringLiteral("<p>A part with sections.</p>"), -1},
        {QStringLiteral("Section 2.1"),
         QStringLiteral("<p>First section text.</p><!--target:mid--><p class=\"m\">The middle of the book &amp; more.</p>"
                        "<p>Back to <a href=\"#ch0\">the start</a>.</p>"),
         1},
        {QStringLiteral("Section 2.2"), QStringLiteral("<p>Second section, with a word: caf\u00e9.</p>") + QStringLiteral("<p>")
                                            + longText + QStringLiteral("</p>"),
         1},
        {QStringLiteral("Epilogue"), QStringLiteral("<p>The end.</p><p><img src=\"res:3\"/></p>"), -1},
    };
    // A font first, then two images: the font must not shift the image numbers.
    b.resources = {QByteArray("FONT") + QByteArray(40, 'x'), pngImage(40, 60, 0x3366CC), gifBytes()};
    b.coverOffset = 1;
    return b;
}

MobiPart partOf(const QByteArray &data)
{
    MobiPart p;
    p.data = data;
    return p;
}

QString normalizedText(const QString &text)
{
    QString out = text;
    out.remove(QRegularExpression(QStringLiteral("\\s+")));
    return out;
}

QString pageText(const QString &html)
{
    auto document = parseHtml(html);
    DomNode *body = documentBody(*document);
    return normalizedText(body ? body->textContent() : QString());
}

QString writeTempFile(const QString &name, const QByteArray &bytes)
{
    const QString path = testenv::makeTempDir(QStringLiteral("mobi")) + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace mobitest
