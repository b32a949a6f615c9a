/*
 * Turns one section of an EPUB book into chapter content in two steps: finding and reading its
 * XHTML text, then parsing, styling and converting it. The key found by the first step must go on
 * to the second, which uses it for the conversion and to pick the section's spine entry. A missing
 * file throws in the first step, while an empty text ends the second before any parsing.
 */
#include "layout/html/epub_section.h"

#include "app/core/app_error.h"
#include "book/epub/epub_parser.h"
#include "book/epub/epub_paths.h"
#include "layout/html/html_document.h"
#include "layout/html/styled_tree_builder.h"
#include "layout/html/styled_tree_flatten.h"
#include "layout/parser/book_parser.h"

namespace {

// The href values of the document's link elements; with headOnly, those inside the body (an
// attribute-less body tag) do not count.
QStringList linkHrefs(const HtmlDocument &document, bool headOnly)
{
    QStringList hrefs;
    for (const DomNode *link : document.elementsByName(u"link")) {
        const QString *href = link->attribute(u"href");
        if (!href)
            continue;
        // With headOnly false the climb never starts, so a link with an href counts wherever it
        // stands.
        bool inBody = false;
        for (const DomNode *p = link->parent; headOnly && p && !inBody; p = p->parent)
            inBody = p->isElement() && p->name == QLatin1String("body");
        if (!inBody)
            hrefs << *href;
    }
    return hrefs;
}

} // namespace

ChapterContent loadEpubSectionContent(const EpubBookParser &parser, const QString &uri, int sectionIndex,
                                      const BookImagesFolder &imagesFolder)
{
    QString key;
    const QString html = readEpubSectionHtml(parser, uri, &key);
    return epubSectionContentFromHtml(parser, key, html, sectionIndex, imagesFolder);
}

QString readEpubSectionHtml(const EpubBookParser &parser, const QString &uri, QString *key)
{
    const EpubFileMap &files = parser.book().content.allFiles;
    *key = uri;
    // The uri is tried as written first, so a file name that itself holds a percent sequence is
    // still found; "a%20b.xhtml" is looked up as "a b.xhtml" only after a miss.
    if (!files.contains(*key))
        *key = safeDecodeUri(uri);
    const EpubContentFile *file = files.find(*key);
    if (!file)
        throw AppError(QStringLiteral("EPUB section not found: ") + uri);
    return readEpubTextFile(*file);
}

ChapterContent epubSectionContentFromHtml(const EpubBookParser &parser, const QString &key, const QString &html,
                                          int sectionIndex, const BookImagesFolder &imagesFolder)
{
    const EpubBook &book = parser.book();
    if (html.isEmpty())
        return ChapterContent();

    // One parse serves both the linked sheets and the tree.
    std::unique_ptr<HtmlDocument> document = HtmlDocument::parse(html);
    // The links must be read before the document is moved into the tree builder, which leaves this
    // pointer null. A book without style sheets skips the search.
    const std::vector<PreparedStyleSheet> sheets = book.content.css.isEmpty()
        ? std::vector<PreparedStyleSheet>()
        : parser.linkedStyleSheetRules(linkHrefs(*document, html.contains(QLatin1String("<body>"))));
    StyledTree tree = buildStyledTree(std::move(document), sheets);
    ChapterContent content = styledTreeToChapterContent(parser, *tree.root, sectionIndex, key, imagesFolder);

    const QString name = fileNameFromHref(key);
    // Only the first spine entry that fits the file name is consulted, whether or not it has the
    // property.
    for (const EpubSpineItemRef &ref : book.structure.package.spine.itemRefs) {
        if (!hrefEndsWithFilter(ref, name))
            continue;
        if (ref.properties && ref.properties->contains(QStringView(kFullPageProperty))) {
            ElementList &elements = content.elements();
            for (auto it = elements.begin(); it != elements.end(); ++it) {
                if ((*it)->isImage()) {
                    // The content takes its share of the image before the list gives up its own;
                    // the loop must then end, since erase invalidates the iterator.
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
