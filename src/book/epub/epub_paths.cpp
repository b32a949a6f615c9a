/*
 * Decodes and normalises the names and links that tie the files of an EPUB together.
 * Percent-decoding tries a strict UTF-8 pass first and falls back to a character-by-character
 * pass, so a malformed link still yields text. The path functions work on strings alone and do not
 * touch the disk. A path that climbs above the top makes normalizeArchiveName return nothing,
 * while combineEpubPath leaves the leading ".." in its result.
 */
#include "book/epub/epub_paths.h"

#include "app/core/text_codec.h"

#include <QDir>
#include <QStringList>

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Standard URI decoding: every escape is one byte and the bytes must form valid UTF-8.
std::optional<QString> strictPercentDecode(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%')) {
            // Copy the character (a surrogate pair as a whole) as UTF-8.
            if (c.isHighSurrogate() && i + 1 < text.size()) {
                // Converting the halves separately would lose the character, because UTF-8 cannot
                // encode a lone surrogate.
                bytes += QStringView(text).mid(i, 2).toUtf8();
                ++i;
            } else {
                bytes += QString(c).toUtf8();
            }
            continue;
        }
        // Both digits must lie inside the text: with i = 0, "%41" has size 3 and passes, while
        // "%4" has size 2 and fails.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text.at(i + 1));
        const int lo = hexValue(text.at(i + 2));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    return textcodec::decodeStrict(bytes, "UTF-8");
}

} // namespace

QString lenientPercentDecode(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 2 < text.size()) {
            const int hi = hexValue(text.at(i + 1));
            const int lo = hexValue(text.at(i + 2));
            if (hi >= 0 && lo >= 0) {
                // The code becomes a character directly, with no UTF-8 step: "%C3%A9%" fails the
                // strict pass at its last "%" and comes out here as U+00C3, U+00A9 and "%".
                out += QChar(char16_t(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString safeDecodeUri(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    if (auto decoded = strictPercentDecode(text))
        return *decoded;
    return lenientPercentDecode(text);
}

QString combineEpubPath(const QString &directory, const QString &fileName)
{
    const QString joined = directory.isEmpty() ? fileName : directory + QLatin1Char('/') + fileName;
    // "OEBPS" with "../cover.jpg" gives "cover.jpg".
    return QDir::cleanPath(joined);
}

QString fileNameFromHref(const std::optional<QString> &href)
{
    if (!href || href->isEmpty())
        return QString();
    QString name = href->trimmed();
    // This must precede the search for the last slash, or a name with backslashes would count as
    // one segment.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype query = name.indexOf(QLatin1Char('?'));
    if (query >= 0)
        name.truncate(query);
    return name;
}

std::optional<QString> normalizeArchiveName(const QString &name)
{
    QString slashed = name;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    for (const QString &segment : slashed.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            // "a/../../b" stops here: the first ".." removes "a" and the second finds nothing left
            // to remove.
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts.append(segment);
    }
    // A name without real segments, such as "./", gives an empty string, which callers can tell
    // apart from the nothing returned for a climb.
    return parts.join(QLatin1Char('/'));
}

QString archiveDirectoryOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}
