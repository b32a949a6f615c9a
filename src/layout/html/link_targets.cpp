/*
 * Decides where a link leads and builds what its popup shows. linkContent settles web addresses
 * and note references by themselves; other links go through resolveLinkTarget, which compares
 * decoded paths by hrefsMatch, and only a match calls the section loader. The resulting elements
 * are then measured by footnotePopupHeight.
 */
#include "layout/html/link_targets.h"

#include "app/core/logger.h"
#include "book/epub/epub_paths.h"

#include <QDebug>
#include <QTextLayout>

#include <algorithm>

namespace {

// Backslashes go first so that the doubled slashes they form are merged too, and "./" goes last so
// that ".//a" also becomes "a".
QString normalisedHref(QString href)
{
    href.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // One pass may leave a pair behind: "a///b" becomes "a//b" and only then "a/b".
    while (href.contains(QLatin1String("//")))
        href.replace(QLatin1String("//"), QLatin1String("/"));
    if (href.startsWith(QLatin1String("./")))
        href.remove(0, 2);
    return href;
}

QString withoutQueryAndFragment(QString href)
{
    const qsizetype q = href.indexOf(QLatin1Char('?'));
    if (q >= 0)
        href.truncate(q);
    const qsizetype h = href.indexOf(QLatin1Char('#'));
    if (h >= 0)
        href.truncate(h);
    return href;
}

QString lastSegment(const QString &href) { return href.mid(href.lastIndexOf(QLatin1Char('/')) + 1); }

ChapterContent contentOf(ElementList elements) { return ChapterContent(std::move(elements)); }

} // namespace

bool isWebLink(const QString &link)
{
    return link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// The tests run from strict to loose. The last one ignores folders, so "a/ch1.xhtml" matches
// "b/ch1.xhtml"; the ending test therefore decides alone only for paths that end in "/".
bool hrefsMatch(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    const QString na = normalisedHref(a);
    const QString nb = normalisedHref(b);
    if (na == nb)
        return true;
    const QString pa = withoutQueryAndFragment(na);
    const QString pb = withoutQueryAndFragment(nb);
    if (pa.contains(QLatin1Char('/')) && pb.contains(QLatin1Char('/')) && (pa.endsWith(pb) || pb.endsWith(pa)))
        return true;
    const QString sa = lastSegment(pa);
    // A bare "#note" has an empty path, and without the emptiness test it would match any path
    // that ends in "/".
    return !sa.isEmpty() && sa == lastSegment(pb);
}

LinkTarget resolveLinkTarget(const std::optional<QString> &linkTo, const std::optional<QString> &linkToAnchor,
                             const QStringList &sectionUris)
{
    LinkTarget target;
    target.anchor = linkToAnchor;
    if (!linkTo)
        return target;
    // Tested before decoding, so the address is kept exactly as the book writes it.
    if (isWebLink(*linkTo)) {
        target.kind = LinkTarget::Kind::web;
        target.url = *linkTo;
        return target;
    }
    target.decodedTarget = safeDecodeUri(*linkTo);
    // Exact and loose matches rank alike: the first section in order that fits is taken.
    for (int i = 0; i < sectionUris.size(); ++i) {
        const QString &uri = sectionUris[i];
        if (uri == target.decodedTarget || hrefsMatch(safeDecodeUri(uri), target.decodedTarget)) {
            target.kind = LinkTarget::Kind::section;
            target.sectionIndex = i;
            return target;
        }
    }
    return target;
}

bool isLinkElement(const ContentElement &element)
{
    return (element.linkTo() && !element.linkTo()->isEmpty())
        || (element.isNoteRef() == true && element.footnotes() && !element.footnotes()->isEmpty());
}

// The order of the tests matters: a note reference that carries a web link shows the address, not
// its note.
ChapterContent linkContent(const ContentElement &element, const QStringList &sectionUris, const SectionLoader &load)
{
    if (element.linkTo() && isWebLink(*element.linkTo()))
        return textToChapterContent(*element.linkTo());
    if (element.isNoteRef() == true) {
        qDebug().noquote() << QStringLiteral("linkContent.footnotes: ") + element.footnotes().value_or(QString());
        return textToChapterContent(element.footnotes().value_or(QString()));
    }
    const LinkTarget target = resolveLinkTarget(element.linkTo(), element.linkToAnchor(), sectionUris);
    if (target.kind != LinkTarget::Kind::section) {
        Logger::get(QStringLiteral("ReaderController")).debug(QStringLiteral("无法找到链接 ") + target.decodedTarget);
        return ChapterContent();
    }
    const ChapterContent section = load(target.sectionIndex);
    const ElementList &elements = section.elements();
    if (target.anchor) {
        // Several elements may carry the anchor; the first one fixes the paragraph and the
        // starting point. An unknown anchor falls through to the first paragraph.
        const auto first = std::find_if(elements.begin(), elements.end(),
                                        [&](const ElementPtr &e) { return e->anchor() == target.anchor; });
        if (first != elements.end()) {
            const ContentElement &a = **first;
            ElementList run;
            for (const ElementPtr &e : elements) {
                if (e->paragraphIndex == a.paragraphIndex && e->indexInParagraph >= a.indexInParagraph)
                    run.push_back(e);
            }
            // In a paragraph of elements 0 to 3, an anchor on 1 alone gives 1 to 3. An anchor on 3
            // would give just that last piece, so the whole paragraph is taken instead.
            if (!run.empty() && run.back()->anchor() == target.anchor) {
                run.clear();
                for (const ElementPtr &e : elements) {
                    if (e->paragraphIndex == a.paragraphIndex)
                        run.push_back(e);
                }
            }
            return contentOf(std::move(run));
        }
    }
    ElementList firstParagraph;
    for (const ElementPtr &e : elements) {
        if (e->isText())
            firstParagraph.push_back(e);
        // Tested for elements without text too, so a first paragraph that has none gives an empty
        // content instead of text from the next.
        if (e->isParagraphEnd)
            break;
    }
    return contentOf(std::move(firstParagraph));
}

// The texts are joined without separators and measured as one. Five lines of 20 give 100 + 80 =
// 180; twelve give 320, which is cut to 300.
double footnotePopupHeight(const ChapterContent &content, const QFont &font)
{
    QString text;
    for (const ElementPtr &e : content.elements())
        text += e->text();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    double height = 0;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width must be set first, since it decides where the line breaks and only then is its
        // height known.
        line.setLineWidth(215);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return std::min(height + 80, 300.0);
}
