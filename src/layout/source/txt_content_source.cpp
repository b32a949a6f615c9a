/*
 * Makes the chapter content of one section of a plain text book. A section is a byte range of the
 * stored file: the range is read, decoded with the encoding detected for the whole file, and split
 * into elements. The section title is then matched with the first paragraph or put in front of it,
 * and the elements are renumbered last. Detected encodings are shared by all sources through a
 * cache guarded by a mutex.
 */
#include "app/core/app_error.h"
#include "app/core/text_codec.h"
#include "book/txt/txt_encoding.h"
#include "layout/source/book_content_source.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace {

// The stored book file never changes once imported, but a clean ASCII sample makes the
// detection read the whole file; remember the answer per file version.
TxtCodec cachedFileEncoding(const QString &path)
{
    static std::mutex mutex;
    static QHash<QString, std::pair<QString, TxtCodec>> cache;
    const QFileInfo info(path);
    // Size and modification time stand for the file's version: 2048 bytes changed at 5000 ms gives
    // "2048@5000". A different version makes the cached answer count as a miss.
    const QString version = QString::number(info.size()) + QLatin1Char('@')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
    {
        std::lock_guard lock(mutex);
        auto it = cache.constFind(path);
        if (it != cache.constEnd() && it->first == version)
            return it->second;
    }
    // Detection runs outside the lock so that a long read does not hold up other books. Two
    // threads may detect the same file at once; the later insert just replaces the entry, which is
    // keyed by path.
    const TxtCodec codec = detectFileEncoding(path);
    std::lock_guard lock(mutex);
    cache.insert(path, { version, codec });
    return codec;
}

QByteArray readByteRange(const QString &path, qint64 start, qint64 end)
{
    // The end is exclusive: 100..250 reads 150 bytes, and equal offsets give an empty section.
    if (start < 0 || end < start)
        throw AppError(QStringLiteral("bad section range %1..%2").arg(start).arg(end));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    if (!file.seek(start))
        throw AppError(QStringLiteral("cannot seek in ") + path + QStringLiteral(": ") + file.errorString());
    QByteArray bytes = file.read(end - start);
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return bytes;
}

QString decode(const QByteArray &bytes, const TxtCodec &codec)
{
    // The codec decides how bad bytes are treated: a lenient one decodes regardless, a strict one
    // fails the section.
    if (!codec.strict)
        return textcodec::decodeLenient(bytes, codec.charset);
    std::optional<QString> text = textcodec::decodeStrict(bytes, codec.charset);
    if (!text)
        throw AppError(QStringLiteral("section is not valid ") + codec.name);
    return *text;
}

} // namespace

ChapterContent TxtContentSource::loadSection(int index) const
{
    const ContentSection section = sections().at(index);
    if (!section.startOffset || !section.endOffset)
        throw AppError(QStringLiteral("section %1 has no byte range").arg(index));
    const QString path = bookFilePath();
    const TxtCodec codec = cachedFileEncoding(path);
    const QByteArray bytes = readByteRange(path, *section.startOffset, *section.endOffset);

    ChapterContent content = textToChapterContent(decode(bytes, codec), index, { .trimLines = true });
    if (section.title && !section.title->isEmpty()) {
        // A text that already opens with its title, spacing aside, gets that paragraph marked, so
        // the title is not shown twice. Otherwise the title is made as content of its own and
        // placed before the body.
        if (sameIgnoringWhitespace(firstParagraphText(content), section.title)) {
            markFirstParagraphAsTitle(content);
        } else {
            const ChapterContent title = textToChapterContent(*section.title, index, { .asTitle = true });
            ElementList elements = title.elements();
            elements.insert(elements.end(), content.elements().begin(), content.elements().end());
            content.replaceElements(std::move(elements));
        }
    }
    // Must follow the join, since title and body were made by separate calls and need one
    // numbering.
    renumberElements(content, index);
    return content;
}
