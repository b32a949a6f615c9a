/*
 * Turns one section of an EPUB or MOBI book into chapter content, either whole or as a quick start
 * with a function that makes the whole later. Both formats follow the same path: the section's uri
 * is looked up, its HTML is read as text, and the text is converted with the parser's help. The
 * EPUB parser is opened on first use under a lock, while the MOBI parser is made in the
 * constructor. Parsers are held by shared pointer because the function handed out with a start can
 * run after the load call has returned.
 */
#include "app/core/app_error.h"
#include "app/core/text_codec.h"
#include "layout/html/epub_section.h"
#include "layout/html/styled_tree_flatten.h"
#include "layout/parser/book_parser.h"
#include "layout/source/book_content_source.h"
#include "layout/source/section_start.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The index serves only the error message. The uri is returned as a copy, so it does not depend on
// the section's lifetime.
QString requiredUri(const ContentSection &section, int index)
{
    if (!section.uri)
        throw AppError(QStringLiteral("section %1 has no uri").arg(index));
    return *section.uri;
}

// The start cut from a section's HTML, and the whole made by `make` from the same text.
template <class Make>
std::optional<SectionStart> startAndWhole(const QString &html, int index, qsizetype firstCut, Make make,
                                          const std::function<bool(const ChapterContent &)> &enough)
{
    // `make` is passed on uncut here and moved only after this call, since each longer cut calls
    // it again. With 90000 characters and a firstCut of 10000, one cut is tried: the next, 40000,
    // would pass the limit of 30000.
    std::optional<ChapterContent> start = sectionStartFromHtml(html, index, firstCut, make, enough);
    if (!start)
        return std::nullopt;
    // The closure owns both the text and `make`, so the whole is made from the very text the start
    // was cut from, without reading the book again.
    return SectionStart{ std::move(*start), [make = std::move(make), html] { return make(html); } };
}

} // namespace

std::shared_ptr<const EpubBookParser> EpubContentSource::parser() const
{
    // The lock is held while the book opens, so threads arriving together wait and share one
    // parser. If opening throws, m_parser stays empty and the next call tries again.
    QMutexLocker locker(&m_parserLock);
    if (!m_parser)
        m_parser = std::make_shared<const EpubBookParser>(openEpub(bookFilePath()));
    return m_parser;
}

ChapterContent EpubContentSource::loadSection(int index) const
{
    const std::shared_ptr<const EpubBookParser> epub = parser();
    const QString uri = requiredUri(sections().at(index), index);
    return loadEpubSectionContent(*epub, uri, index, BookImagesFolder(bookId()));
}

std::optional<SectionStart> EpubContentSource::loadSectionStart(int index, qsizetype firstCut,
                                                                const std::function<bool(const ChapterContent &)> &enough) const
{
    const std::shared_ptr<const EpubBookParser> epub = parser();
    const QString uri = requiredUri(sections().at(index), index);
    QString key;
    // The read comes before the lambda below is built, because it fills `key` and the lambda
    // captures `key` by value.
    const QString html = readEpubSectionHtml(*epub, uri, &key);
    return startAndWhole(
        html, index, firstCut,
        [epub, key, index, images = BookImagesFolder(bookId())](const QString &text) {
            return epubSectionContentFromHtml(*epub, key, text, index, images);
        },
        enough);
}

MobiContentSource::MobiContentSource(QString bookId, QList<ContentSection> sections)
    : BookContentSource(std::move(bookId), std::move(sections)),
      m_parser(std::make_shared<const MobiContentParser>(this->bookId()))
{
}

namespace {

QString mobiSectionHtml(const MobiContentParser &parser, const QString &uri)
{
    const QString path = safeJoin(parser.bookFolderPath(), uri);
    QFile file(path);
    // isFile() is also false for a folder, so a uri that leads to one ends here as well.
    if (!QFileInfo(path).isFile())
        throw AppError(QStringLiteral("section file missing: ") + uri);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    // Strict decoding makes bad bytes an error instead of letting replacement characters into the
    // chapter.
    const std::optional<QString> html = textcodec::decodeStrict(file.readAll(), "UTF-8");
    if (!html)
        throw AppError(QStringLiteral("section file is not valid UTF-8: ") + uri);
    return *html;
}

} // namespace

ChapterContent MobiContentSource::loadSection(int index) const
{
    const QString uri = requiredUri(sections().at(index), index);
    return htmlSectionToChapterContent(*m_parser, mobiSectionHtml(*m_parser, uri), m_parser->styleSheetRules(), index,
                                       uri, m_parser->imagesFolder());
}

std::optional<SectionStart> MobiContentSource::loadSectionStart(int index, qsizetype firstCut,
                                                                const std::function<bool(const ChapterContent &)> &enough) const
{
    const QString uri = requiredUri(sections().at(index), index);
    return startAndWhole(
        mobiSectionHtml(*m_parser, uri), index, firstCut,
        [parser = m_parser, uri, index](const QString &text) {
            return htmlSectionToChapterContent(*parser, text, parser->styleSheetRules(), index, uri,
                                               parser->imagesFolder());
        },
        enough);
}
