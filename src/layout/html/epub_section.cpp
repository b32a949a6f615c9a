#include "layout/html/epub_section.h"

#include "app/core/app_error.h"
#include "book/epub/epub_paths.h"
#include "layout/html/styled_tree_flatten.h"
#include "layout/parser/book_parser.h"

ChapterContent loadEpubSectionContent(const EpubBookParser &parser, const QString &uri, int sectionIndex,
                                      const BookImagesFolder &imagesFolder)
{
    const EpubBook &book = parser.book();
    const EpubFileMap &files = book.content.allFiles;
    QString key = uri;
    if (!files.contains(key))
        key = safeDecodeUri(uri);
    const EpubContentFile *file = files.find(key);
    if (!file)
        throw AppError(QStringLiteral("EPUB section not found: ") + uri);
    const QString html = readEpubTextFile(*file);
    if (html.isEmpty())
        return ChapterContent();

    const QStringList sheets = collectLinkedStyleSheets(book.content.css, html);
    ChapterContent content = htmlSectionToChapterContent(parser, html, sheets, sectionIndex, key, imagesFolder);

    const QString name = fileNameFromHref(key);
    for (const EpubSpineItemRef &ref : book.structure.package.spine.itemRefs) {
        if (!ref.idref.endsWith(name))
            continue;
        if (ref.properties && ref.properties->contains(QStringView(kFullPageProperty))) {
            ElementList &elements = content.elements();
            for (auto it = elements.begin(); it != elements.end(); ++it) {
                if ((*it)->isImage()) {
                    content.backgroundImage = std::static_pointer_cast<ImageElement>(*it);
                    elements.erase(it);
                    break;
                }
            }
        }
        break;
    }
    return content;
}
