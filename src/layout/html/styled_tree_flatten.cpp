/*
 * Turns a styled element tree into the flat, numbered element list of one chapter. flattenElement
 * walks the tree depth first: on the way down a child takes unset fields from its parent, and on
 * the way up the collected leaves get paragraph borders, margins, list and note marks.
 * styledTreeToChapterContent makes text and image elements from the leaves, sets note bodies aside
 * and hands their text to the references, and normaliseParagraphs trims and numbers the result.
 * The walk changes the tree in place and the leaves point into it, so the tree must live until the
 * content is made.
 */
#include "layout/html/styled_tree_flatten.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "book/epub/epub_paths.h"
#include "book/store/book_store.h"
#include "layout/html/html_document.h"
#include "layout/html/styled_tree_builder.h"
#include "layout/html/styled_tree_styling.h"
#include "layout/parser/book_parser.h"
#include "layout/parser/image_guard.h"
#include "layout/source/stored_files.h"

#include <QRegularExpression>

#include <cmath>
#include <typeinfo>
#include <unordered_map>

namespace {

using Leaves = std::vector<StyledElement *>;

QStringList spaceClasses(const StyledElement &e)
{
    // Reads the attribute from the node, because image, link and details elements are built
    // without elementClasses. Two spaces in a row give an empty entry, which matches none of the
    // names looked for.
    if (!e.node || !e.node->isElement())
        return {};
    const QString *cls = e.node->attribute(u"class");
    return cls ? cls->split(QLatin1Char(' ')) : QStringList();
}

std::optional<QString> attributeOf(const StyledElement &e, QStringView name)
{
    if (!e.node || !e.node->isElement())
        return std::nullopt;
    const QString *v = e.node->attribute(name);
    return v ? std::optional<QString>(*v) : std::nullopt;
}

bool isHeading(const QString &name)
{
    return name.size() == 2 && name.at(0) == QLatin1Char('h') && name.at(1) >= QLatin1Char('1')
        && name.at(1) <= QLatin1Char('6');
}

template <class T>
void inheritUnset(std::optional<T> &field, const StyledElement *parent, std::optional<T> StyledProcessingFields::*member)
{
    // A parent is settled before its children, so copying from one level up is enough to carry a
    // value down from a far ancestor.
    if (!field && parent)
        field = parent->fields.*member;
}

// Leaves cut into line groups: a group ends after every line-break leaf.
std::vector<std::pair<size_t, size_t>> lineGroups(const Leaves &leaves)
{
    // The pairs are half-open index ranges and none is empty. Text, break, text gives (0, 2) and
    // (2, 3); text, break gives just (0, 2).
    std::vector<std::pair<size_t, size_t>> groups;
    size_t start = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
        if (isLineBreakLeaf(*leaves[i])) {
            groups.emplace_back(start, i + 1);
            start = i + 1;
        }
    }
    if (start < leaves.size())
        groups.emplace_back(start, leaves.size());
    return groups;
}

std::optional<double> sideValue(const std::optional<CssBoxMargins> &box, std::optional<CssLength> CssBoxSides::*side)
{
    if (!box || !((*box).*side))
        return std::nullopt;
    return ((*box).*side)->value;
}

std::optional<CssUnit> sideUnit(const std::optional<CssBoxMargins> &box, std::optional<CssLength> CssBoxSides::*side)
{
    if (!box || !((*box).*side))
        return std::nullopt;
    return ((*box).*side)->unit;
}

std::optional<UnitNumber> marginSide(const ElementStyle &s, std::optional<CssLength> CssBoxSides::*side)
{
    // The number comes from margin and the unit from declaredMargin, as unitNumberFromCss needs
    // both to turn the value back into em or a fraction.
    return unitNumberFromCss(sideValue(s.margin, side), sideUnit(s.declaredMargin, side));
}

// Returns the leaves of e in document order; p is null for the root. The parent must have finished
// steps 1 to 7 before its children are flattened, because they read its fields. The pointers
// belong to the tree, and the ancestors in turn write more marks on the same leaves, the innermost
// first.
Leaves flattenElement(StyledElement &e, StyledElement *p)
{
    ElementStyle &s = *e.style;
    StyledProcessingFields &f = e.fields;
    // 1. Page-level colours and margins belong to the reader, not to the runs.
    if (e.name == QLatin1String("body") || e.name == QLatin1String("html") || e.name == QLatin1String("pre")) {
        // Must come before the inherited background is worked out below, or the page colour would
        // reach the runs.
        s.backgroundColor.reset();
        s.color.reset();
        s.margin.reset();
    }
    // 2. Titles.
    if (isHeading(e.name))
        f.isTitle = true;
    inheritUnset(f.isTitle, p, &StyledProcessingFields::isTitle);
    // 3.
    if (!s.duokanBleed && p)
        s.duokanBleed = p->style->duokanBleed;
    // 4. Anchors: an id, else an empty anchor element just before, else the parent's.
    if (e.elementId != noElementId && !e.elementId.isEmpty()) {
        f.anchor = e.elementId;
    } else {
        // When an empty a with the id x is followed by a p with text and no id, the a leaves x
        // with their parent and the p picks it up here. The waiting anchor is then cleared, so it
        // marks a single element; an element with its own id does not touch it.
        if (!e.children.empty() && p) {
            if (!f.anchor)
                f.anchor = p->fields.pendingAnchor;
            p->fields.pendingAnchor.reset();
        }
        inheritUnset(f.anchor, p, &StyledProcessingFields::anchor);
    }
    // 5. Note references marked by class.
    const QStringList classes = spaceClasses(e);
    // The text of the note sits in an attribute of the reference itself here, not in a separate
    // body.
    if (classes.contains(QLatin1String("qqreader-footnote"))) {
        f.footnotes = attributeOf(e, u"alt");
        f.isNoteRef = true;
    }
    if (classes.contains(QLatin1String("reader_footer_note"))) {
        f.footnotes = attributeOf(e, u"data-wr-footernote");
        f.isNoteRef = true;
    }
    // 6, 7.
    inheritUnset(f.linkTo, p, &StyledProcessingFields::linkTo);
    inheritUnset(f.linkToAnchor, p, &StyledProcessingFields::linkToAnchor);
    // CSS does not inherit a background, but the leaves alone reach the output, so they must carry
    // the colour of the box around them.
    f.inheritedBackgroundColor = s.backgroundColor ? s.backgroundColor
                                                   : (p ? p->fields.inheritedBackgroundColor : std::nullopt);
    inheritUnset(f.isNoteRef, p, &StyledProcessingFields::isNoteRef);
    f.inheritedBorderRadius = s.borderRadius ? s.borderRadius : (p ? p->fields.inheritedBorderRadius : std::nullopt);

    // 8. Leaves.
    if (e.isText()) {
        auto &t = static_cast<StyledTextElement &>(e);
        if (s.whiteSpace != WhiteSpace::pre || !t.text.contains(QLatin1Char('\n')))
            return {&e};
        // "a\n\nb" splits into a, an empty part and b; with a break after each part and the last
        // break removed that gives a, break, break, b.
        const QStringList parts = t.text.split(QLatin1Char('\n'));
        std::vector<std::unique_ptr<StyledElement>> pieces;
        for (const QString &part : parts) {
            if (!part.isEmpty()) {
                // The piece shares the style object, so a later change to the style of one piece
                // shows in all of them.
                auto piece = std::make_unique<StyledTextElement>(part, e.node, e.style);
                piece->fields.inheritedBackgroundColor = f.inheritedBackgroundColor;
                pieces.push_back(std::move(piece));
            }
            pieces.push_back(std::make_unique<StyledLineBreakElement>(e.node, e.style));
        }
        // One break too many was added after the last part. The list cannot be empty, as the text
        // holds a newline.
        pieces.pop_back();
        Leaves out;
        for (auto &piece : pieces) {
            piece->parent = &e;
            out.push_back(piece.get());
        }
        // The tree takes the pieces over. Moving the vector does not move the elements, so the
        // pointers in out stay valid.
        e.children = std::move(pieces);
        return out;
    }
    if (e.isLineBreak() || e.isImage())
        return {&e};

    // 9. Links.
    if (e.kind() == StyledElement::Kind::Link) {
        const auto &link = static_cast<StyledLinkElement &>(e);
        // "ch2.xhtml#n5" gives linkTo ch2.xhtml and anchor n5; "#n5" gives an empty linkTo, which
        // resolveSectionHref later reads as the current section.
        if (link.href) {
            const qsizetype hash = link.href->indexOf(QLatin1Char('#'));
            if (hash < 0) {
                f.linkTo = *link.href;
            } else {
                f.linkTo = link.href->left(hash);
                f.linkToAnchor = link.href->mid(hash + 1);
            }
            // Assigns true or false outright, so the link's own answer replaces one taken from an
            // outer element.
            f.isNoteRef = attributeOf(e, u"epub:type") == QLatin1String("noteref")
                || classes.contains(QLatin1String("duokan-footnote"));
        }
    }
    // 10. An empty element's anchor waits for the next element with content.
    if (p && !p->fields.pendingAnchor && e.children.empty())
        p->fields.pendingAnchor = f.anchor;

    // 11. Children; a block sibling ends the paragraph of the leaves before it. Looking ahead
    // from a child, a block sibling answers yes, one with children or with visible text no (text
    // after a link is part of the link's line), and other childless ones are passed over; the
    // answers are worked out from the back before any child is flattened, so a long run of texts
    // and line breaks is not walked again for every child.
    const size_t n = e.children.size();
    // With the children text, empty span and div the answers are yes, yes and no: the div is ahead
    // of the span, and the span is passed over for the text. The last child has nothing ahead of
    // it.
    std::vector<char> blockAhead(n, false);
    for (size_t i = n; i-- > 1;) {
        const StyledElement &sibling = *e.children[i];
        const bool visibleText =
            sibling.isText() && !static_cast<const StyledTextElement &>(sibling).text.trimmed().isEmpty();
        blockAhead[i - 1] = sibling.style->display == Display::block
            || (sibling.children.empty() && !visibleText && i + 1 < n && blockAhead[i]);
    }
    Leaves leaves;
    for (size_t i = 0; i < n; ++i) {
        StyledElement &child = *e.children[i];
        child.parent = &e;
        Leaves c = flattenElement(child, &e);
        if (blockAhead[i] && !c.empty())
            c.back()->fields.isParagraphEnd = true;
        leaves.insert(leaves.end(), c.begin(), c.end());
    }
    // 12.
    if (s.pageBreakAfter == QLatin1String("always") && !leaves.empty())
        leaves.back()->fields.pageBreakAfter = true;
    // 13. Side margins go to the first and last leaf of each line.
    const bool hasLeft = s.margin && s.margin->left;
    const bool hasRight = s.margin && s.margin->right;
    if (hasLeft || hasRight) {
        for (const auto &[from, to] : lineGroups(leaves)) {
            StyledElement &firstLeaf = *leaves[from];
            StyledElement &lastLeaf = *leaves[to - 1];
            // A line of a single leaf is its own first and last, so it is offered both sides;
            // marginSide gives nullopt for a side without a margin.
            if (to - from == 1 || hasLeft) {
                // Inner elements came first, so a margin already there is closer to the text and
                // stays.
                if (!firstLeaf.fields.marginLeft)
                    firstLeaf.fields.marginLeft = marginSide(s, &CssBoxSides::left);
            }
            if (to - from == 1 || hasRight) {
                if (!lastLeaf.fields.marginRight)
                    lastLeaf.fields.marginRight = marginSide(s, &CssBoxSides::right);
            }
        }
    }
    // 14. A block is a paragraph; its inner line breaks keep the spacing off between lines.
    if (!leaves.empty() && s.display == Display::block) {
        // Must be worked out before the last leaf is marked below, or it would be false for every
        // block. Once an inner block or list item has marked an end, the outer block leaves the
        // line flags alone.
        const bool oneParagraph = std::none_of(leaves.begin(), leaves.end(),
                                               [](const StyledElement *l) { return l->fields.isParagraphEnd; });
        leaves.front()->fields.isParagraphStart = true;
        leaves.back()->fields.isParagraphEnd = true;
        if (oneParagraph) {
            const auto groups = lineGroups(leaves);
            for (size_t g = 0; g < groups.size(); ++g) {
                for (size_t k = groups[g].first; k < groups[g].second; ++k) {
                    StyledProcessingFields &lf = leaves[k]->fields;
                    // With three lines the first drops its bottom margin, the middle one both and
                    // the last its top margin, so the paragraph keeps its outer spacing. A single
                    // line keeps both.
                    if (groups.size() == 1) {
                        lf.ignoreMarginTop.reset();
                        lf.ignoreMarginBottom.reset();
                    } else if (g == 0) {
                        lf.ignoreMarginBottom = true;
                        lf.ignoreMarginTop.reset();
                    } else if (g + 1 == groups.size()) {
                        lf.ignoreMarginTop = true;
                        lf.ignoreMarginBottom.reset();
                    } else {
                        lf.ignoreMarginBottom = true;
                        lf.ignoreMarginTop = true;
                    }
                }
            }
        }
    }
    // 15. List items: only the first two leaves of the item's own level keep the marker. An
    // element that is a list item by its style alone (a class with display:list-item, as Kindle
    // books write their lists) marks its leaves as the list below does.
    if (!leaves.empty() && s.display == Display::listItem) {
        leaves.front()->fields.isParagraphStart = true;
        leaves.back()->fields.isParagraphEnd = true;
        // Leaves with another level, as from a list nested in the item, are not counted.
        const std::optional<int> level = leaves.front()->style->listLevel;
        int seen = 0;
        for (StyledElement *l : leaves) {
            if (l->style->listLevel == level && ++seen >= 3)
                l->fields.ignoreListDecorate = true;
            // runStyle reads the display of the leaf, not of the list item, so the mark has to be
            // on the leaf's style.
            if (l->style->listStyleType != ListStyleType::none)
                l->style->display = Display::listItem;
        }
    }
    // 16. Lists.
    if (!leaves.empty() && (e.name == QLatin1String("ol") || e.name == QLatin1String("ul"))) {
        for (StyledElement *l : leaves) {
            if (l->style->listStyleType != ListStyleType::none)
                l->style->display = Display::listItem;
        }
        // With three leaves the first ignores its bottom margin, the middle one both and the last
        // its top margin, so the items close up. Shorter lists are left as they are.
        if (leaves.size() >= 3) {
            for (size_t k = 0; k < leaves.size(); ++k) {
                if (k > 0)
                    leaves[k]->fields.ignoreMarginTop = true;
                if (k + 1 < leaves.size())
                    leaves[k]->fields.ignoreMarginBottom = true;
            }
        }
    }
    // 17. Footnote bodies.
    if (attributeOf(e, u"epub:type") == QLatin1String("footnote") || classes.contains(QLatin1String("duokan-footnote-item"))) {
        f.isFootnote = true;
        for (StyledElement *l : leaves) {
            // The mark and the anchor must both be on the leaf, because the body is collected
            // later under this anchor. Other leaves inherited one on the way down, but pieces cut
            // from pre text did not.
            l->fields.isFootnote = true;
            if (!l->fields.anchor)
                l->fields.anchor = f.anchor;
        }
    }
    // 18. An empty inline block with a background image shows that image.
    if (leaves.empty() && s.display == Display::inlineBlock && s.backgroundImage) {
        // Takes over style and fields of the element, so size, anchor and link apply to the
        // picture. The new element becomes a child, which keeps the pointer in leaves valid.
        auto image = std::make_unique<StyledImageElement>(QString(), e.node, e.style,
                                                          std::vector<std::unique_ptr<StyledElement>>(), QString(),
                                                          s.backgroundImage);
        image->fields = f;
        image->parent = &e;
        leaves.push_back(image.get());
        e.children.push_back(std::move(image));
    }
    return leaves;
}

// Equal run styles share one object, and equal shadow lists one list, so that runs stay
// together and a section holds few style objects.
class RunStyleCache {
public:
    CssStylePtr intern(CssStyle style)
    {
        // The hash just picks the bucket; equality decides, so two styles with the same hash stay
        // apart.
        auto &bucket = m_styles[style.hash()];
        for (const CssStylePtr &s : bucket) {
            if (*s == style)
                return s;
        }
        bucket.push_back(std::make_shared<const CssStyle>(std::move(style)));
        return bucket.back();
    }

    ShadowList shadows(const std::optional<std::vector<CssShadow>> &css)
    {
        if (!css)
            return nullptr;
        std::vector<Shadow> list;
        for (const CssShadow &s : *css)
            list.push_back(Shadow{s.color, s.offsetX, s.offsetY, s.blurRadius});
        for (const ShadowList &known : m_shadowLists) {
            if (*known == list)
                return known;
        }
        m_shadowLists.push_back(std::make_shared<const std::vector<Shadow>>(std::move(list)));
        return m_shadowLists.back();
    }

private:
    std::unordered_map<quint64, std::vector<CssStylePtr>> m_styles;
    std::vector<ShadowList> m_shadowLists;
};

// first and last tell whether the piece begins or ends its leaf; the side margins depend on them.
// Without a cache the shadow list is a new object on each call.
CssStyle runStyle(const StyledElement &leaf, bool first, bool last, RunStyleCache *cache)
{
    const ElementStyle &s = *leaf.style;
    const StyledProcessingFields &f = leaf.fields;
    CssStyle r;
    r.fontSize = unitNumberFromCss(s.fontSize ? std::optional<double>(s.fontSize->value) : std::nullopt,
                                   s.declaredFontSize ? std::optional<CssUnit>(s.declaredFontSize->unit) : std::nullopt);
    r.fontWeight = s.fontWeight;
    r.color = s.color;
    r.textAlign = s.textAlign;
    if (s.textIndent && std::isfinite(*s.textIndent)) {
        // Clamped before the conversion: a book may write any number, and no column is this wide.
        const double indent = std::trunc(*s.textIndent);
        // A fraction is cut off, 31.9 becoming 31, and an indent of -2 leaves the field unset.
        if (indent >= 0)
            r.lineIndent = qint64(std::min(indent, double(kMaxLineIndent)));
    }
    // Text leaves get no side margins in their run style; other leaves take their own margin first
    // and then the one step 13 left on them. On the left, an indent above zero rules the margin
    // out.
    if (first && (!r.lineIndent || *r.lineIndent == 0) && !leaf.isText()) {
        r.marginLeft = marginSide(s, &CssBoxSides::left);
        if (!r.marginLeft)
            r.marginLeft = f.marginLeft;
    }
    if (last && !leaf.isText()) {
        r.marginRight = marginSide(s, &CssBoxSides::right);
        if (!r.marginRight)
            r.marginRight = f.marginRight;
    }
    r.marginTop = marginSide(s, &CssBoxSides::top);
    r.marginBottom = marginSide(s, &CssBoxSides::bottom);
    r.italic = s.fontStyle == FontStyle::italic;
    if (s.display == Display::listItem)
        r.listItem = true;
    r.ignoreListDecorate = f.ignoreListDecorate;
    r.ignoreMarginBottom = f.ignoreMarginBottom;
    r.ignoreMarginTop = f.ignoreMarginTop;
    if (s.listLevel)
        r.listLevel = *s.listLevel;
    r.isPre = s.whiteSpace == WhiteSpace::pre;
    if (cache) {
        r.textShadow = cache->shadows(s.textShadow);
    } else if (s.textShadow) {
        RunStyleCache local;
        r.textShadow = local.shadows(s.textShadow);
    }
    r.backgroundColor = f.inheritedBackgroundColor;
    if (f.inheritedBorderRadius) {
        const CssBorderRadius &b = *f.inheritedBorderRadius;
        r.borderRadius = BorderRadius{CornerRadius::circular(b.topLeft), CornerRadius::circular(b.topRight),
                                      CornerRadius::circular(b.bottomLeft), CornerRadius::circular(b.bottomRight)};
    }
    r.duokanBleed = s.duokanBleed;
    // Only a break is written: layout breaks the page after any paragraph whose style has the
    // field at all.
    if (f.pageBreakAfter)
        r.pageBreakAfter = true;
    return r;
}

Logger &parserLogger(const BookParser &parser) { return Logger::get(demangledClassName(typeid(parser).name())); }

bool isUriScheme(const QString &href)
{
    // A letter, then letters, digits, plus, dot or minus up to a colon: mailto:x matches, while
    // notes/a:b does not because of the slash.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(href).hasMatch();
}

std::optional<QString> bodyBackgroundImage(const StyledElement &root)
{
    for (const auto &child : root.children) {
        if (child->node && child->node->isElement() && child->node->name == QLatin1String("body")) {
            if (child->style->backgroundImage)
                return child->style->backgroundImage;
            return child->style->background;
        }
    }
    return std::nullopt;
}

} // namespace

bool isLineBreakLeaf(const StyledElement &leaf)
{
    return leaf.isLineBreak()
        || (leaf.isText() && static_cast<const StyledTextElement &>(leaf).text == QLatin1String("\n")
            && leaf.style->whiteSpace == WhiteSpace::pre);
}

std::vector<StyledElement *> flattenStyledTree(StyledElement &root) { return flattenElement(root, nullptr); }

std::optional<UnitNumber> unitNumberFromCss(std::optional<double> value, std::optional<CssUnit> unit)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    // A value equal to mediumFontSize becomes 1 em, and 50 percent becomes 0.5. With another unit,
    // or none, the number passes through with the default unit of UnitNumber.
    if (unit == CssUnit::em)
        return UnitNumber(*value / mediumFontSize, Unit::em);
    if (unit == CssUnit::percent)
        return UnitNumber(*value / 100, Unit::percent);
    return UnitNumber(*value);
}

CssStyle leafRunStyle(const StyledElement &leaf, bool first, bool last)
{
    return runStyle(leaf, first, last, nullptr);
}

QString resolveSectionHref(const QString &sectionUri, const QString &href)
{
    // An address like "#n5" has an empty path and means the section it stands in.
    if (href.isEmpty())
        return sectionUri;
    if (isUriScheme(href) || href.startsWith(QLatin1Char('/')))
        return href;
    return combineEpubPath(archiveDirectoryOf(sectionUri), href);
}

ImageElementPtr loadContentImage(const BookParser &parser, const BookImagesFolder &imagesFolder,
                                 const std::optional<QString> &reference, const std::optional<UnitNumber> &width,
                                 const std::optional<UnitNumber> &height)
{
    // Without a reference there is nothing to report. The failures below are logged and also end
    // in null, so one bad picture does not stop the chapter.
    if (!reference)
        return nullptr;
    Logger &log = parserLogger(parser);
    try {
        // Base64 takes four characters for three bytes; a longer data address is refused
        // before it is decoded.
        if (reference->startsWith(QLatin1String("data:")) && reference->size() > kMaxSectionImageBytes / 3 * 4 + 4096)
            throw AppError(QStringLiteral("Image data address too long: %1 characters").arg(reference->size()));
        const std::optional<QByteArray> bytes = parser.loadResource(*reference);
        if (!bytes) {
            log.error(QStringLiteral("Failed to load image: ") + *reference);
            return nullptr;
        }
        if (bytes->size() > kMaxSectionImageBytes)
            throw AppError(QStringLiteral("Image too large: %1 bytes").arg(bytes->size()));
        // Decoding proves that the bytes are a picture and gives its size in pixels; what gets
        // stored is the original bytes.
        const std::optional<QImage> decoded = decodeImageCapped(*bytes);
        if (!decoded)
            throw AppError("Failed to decode image");
        const double w = decoded->width();
        const double h = decoded->height();
        // The ratio w / h is a divisor and a factor below, so neither side may be zero.
        if (w <= 0 || h <= 0)
            throw AppError("Image has no pixels");
        // The key comes from the content, so a picture used twice in a book gets the same key.
        const QString key = md5HexOfBytes(*bytes).toLower();
        writeStoredBytes(imagesFolder, key, *bytes, false);

        auto image = std::make_shared<ImageElement>();
        image->src = key;
        const bool givenW = width && width->value != 0;
        const bool givenH = height && height->value != 0;
        if (givenW && givenH) {
            image->width = *width;
            image->height = *height;
            return image;
        }
        image->width = UnitNumber(w, Unit::px);
        image->height = UnitNumber(h, Unit::px);
        // A picture of 400 by 200 with a width of 100 gets the height 100 / 2 = 50; with a height
        // of 100 alone it gets the width 200. The derived side takes over the unit of the given
        // one.
        if (givenW) {
            image->height = UnitNumber(width->value / (w / h), width->unit);
            image->width = *width;
        }
        if (givenH) {
            image->width = UnitNumber(height->value * (w / h), height->unit);
            image->height = *height;
        }
        return image;
    } catch (const std::exception &e) {
        log.error(QStringLiteral("Failed to load image: ") + *reference, e);
        return nullptr;
    }
}

void normaliseParagraphs(ChapterContent &content, int sectionIndex)
{
    ElementList &elements = content.elements();
    auto blank = [](const ElementPtr &e) { return e->isText() && trimWhitespace(e->text()).isEmpty(); };
    // Kept elements move down in place; each paragraph is trimmed of blank text at its ends and
    // numbered as renumberElements would.
    size_t write = 0;
    int paragraph = 0;
    size_t start = 0;
    while (start < elements.size()) {
        size_t end = start; // one past the paragraph's last element
        // The increment happens inside the test, so the loop passes the marked element before it
        // stops. A last paragraph without an end mark stops at the list's size.
        while (end < elements.size() && !elements[end++]->isParagraphEnd) {
        }
        size_t from = start;
        size_t to = end;
        const bool pre = elements[start]->style && elements[start]->style->isPre == true;
        if (!pre) {
            while (from < to && blank(elements[from]))
                ++from;
            while (to > from && blank(elements[to - 1]))
                --to;
        }
        for (size_t k = from; k < to; ++k) {
            ElementPtr &e = elements[k];
            // Set anew, because the element that carried the mark may have been trimmed off.
            e->isParagraphStart = k == from;
            e->isParagraphEnd = k + 1 == to;
            e->sectionIndex = sectionIndex;
            e->paragraphIndex = paragraph;
            e->indexInParagraph = int(k - from);
            e->globalIndex = int(write);
            // write never runs ahead of k, so elements not yet read are not overwritten. The test
            // avoids moving an element onto itself.
            if (write != k)
                elements[write] = std::move(e);
            ++write;
        }
        // A paragraph of nothing but blanks leaves no elements and uses up no number.
        if (to > from)
            ++paragraph;
        start = end;
    }
    elements.resize(write);
}

ChapterContent styledTreeToChapterContent(const BookParser &parser, StyledElement &root, int sectionIndex,
                                          const QString &sectionUri, const BookImagesFolder &imagesFolder)
{
    RunStyleCache cache;
    const Leaves leaves = flattenStyledTree(root);
    // At most one element per UTF-16 unit: reserving that once spares the list's regrowth (a
    // one-file book's list of half a million pointers otherwise moves twenty times).
    size_t units = 0;
    for (const StyledElement *leaf : leaves)
        units += leaf->isText() ? size_t(static_cast<const StyledTextElement &>(*leaf).text.size()) : 1;
    TextElementMaker maker(units);
    ElementList elements;
    reserveElements(elements, units);
    std::unordered_map<QString, ElementList> footnoteBodies;
    for (StyledElement *leaf : leaves) {
        const ElementStyle &s = *leaf->style;
        if (s.display == Display::none)
            continue;
        const size_t first = elements.size(); // the leaf's elements are appended from here
        if (leaf->isImage()) {
            const auto &img = static_cast<const StyledImageElement &>(*leaf);
            const auto w = unitNumberFromCss(s.width ? std::optional<double>(s.width->value) : std::nullopt,
                                             s.declaredWidth ? std::optional<CssUnit>(s.declaredWidth->unit) : std::nullopt);
            const auto h = unitNumberFromCss(s.height ? std::optional<double>(s.height->value) : std::nullopt,
                                             s.declaredHeight ? std::optional<CssUnit>(s.declaredHeight->unit) : std::nullopt);
            if (ImageElementPtr image = loadContentImage(parser, imagesFolder, img.src, w, h))
                elements.push_back(std::move(image));
        } else if (isLineBreakLeaf(*leaf)) {
            // A break adds no element of its own; it ends the paragraph of the element before it,
            // so breaks at the start of the chapter have no effect.
            if (!elements.empty()) {
                ContentElement &last = *elements.back();
                if (last.isParagraphEnd) {
                    // A second break in a row: the paragraph keeps its bottom spacing.
                    for (size_t k = elements.size(); k-- > 0;) {
                        ContentElement &e = *elements[k];
                        if (e.style && e.style->ignoreMarginBottom != false) {
                            // Styles are shared and constant, so a changed copy is interned
                            // instead of editing the one in place.
                            CssStyle changed = *e.style;
                            changed.ignoreMarginBottom = false;
                            e.style = cache.intern(std::move(changed));
                        }
                        if (&e != &last && e.isParagraphEnd)
                            break;
                    }
                }
                last.isParagraphEnd = true;
            }
            continue;
        } else if (leaf->isText()) {
            const QString &text = static_cast<const StyledTextElement &>(*leaf).text;
            if (text.isEmpty())
                continue;
            appendTextElements(elements, text, sectionIndex, {}, maker);
            if (leaf->fields.isTitle == true) {
                for (size_t k = first; k < elements.size(); ++k)
                    elements[k]->isTitle = true;
            }
        }
        if (elements.size() == first)
            continue;
        // The span looks into elements, so nothing may be appended while it is in use.
        const std::span<const ElementPtr> pieces(elements.data() + first, elements.size() - first);
        pieces.back()->isParagraphEnd = leaf->fields.isParagraphEnd;
        pieces.front()->isParagraphStart = leaf->fields.isParagraphStart;
        const StyledProcessingFields &f = leaf->fields;
        if (f.isFootnote == true && f.anchor) {
            // Note pieces leave the main text. Those with the same anchor join in document order,
            // and their pointers are copied before the list is cut back.
            ElementList &body = footnoteBodies[*f.anchor];
            body.insert(body.end(), pieces.begin(), pieces.end());
            elements.resize(first);
            continue;
        }
        // One side record for all pieces of the leaf.
        ElementExtrasPtr extras;
        if (f.isNoteRef || f.footnotes || f.anchor || f.linkTo || f.linkToAnchor) {
            extras = new ElementExtras;
            extras->isNoteRef = f.isNoteRef;
            extras->footnotes = f.footnotes;
            extras->anchor = f.anchor;
            if (f.linkTo)
                extras->linkTo = resolveSectionHref(sectionUri, *f.linkTo);
            extras->linkToAnchor = f.linkToAnchor;
        }
        // At most three distinct styles per leaf: first, middle and last piece.
        CssStylePtr styles[3];
        for (size_t k = 0; k < pieces.size(); ++k) {
            ContentElement &piece = *pieces[k];
            piece.setExtras(extras);
            const bool first = k == 0;
            const bool last = k + 1 == pieces.size();
            // Four pieces use the slots 0, 1, 1 and 2. A single piece is first and last at once,
            // so it is made with both flags in slot 0.
            const int slot = first ? 0 : last ? 2 : 1;
            if (first && last)
                styles[0] = cache.intern(runStyle(*leaf, true, true, &cache));
            else if (!styles[slot])
                styles[slot] = cache.intern(runStyle(*leaf, first, last, &cache));
            piece.style = styles[slot];
        }
    }
    ChapterContent content(std::move(elements));
    // Waits until all leaves are done, because the body of a note may come after its reference.
    for (const ElementPtr &e : content.elements()) {
        if (e->isNoteRef() == true && e->linkToAnchor()) {
            const auto body = footnoteBodies.find(*e->linkToAnchor());
            if (body != footnoteBodies.end())
                e->setFootnotes(contentPlainText(ChapterContent(body->second)));
            else
                e->setFootnotes(std::nullopt);
        }
    }
    if (const std::optional<QString> background = bodyBackgroundImage(root))
        content.backgroundImage = loadContentImage(parser, imagesFolder, background);
    // Comes last, since the numbers must match the list after the note bodies have gone.
    normaliseParagraphs(content, sectionIndex);
    return content;
}

ChapterContent htmlSectionToChapterContent(const BookParser &parser, const QString &html, const QStringList &styleSheets,
                                           int sectionIndex, const QString &sectionUri,
                                           const BookImagesFolder &imagesFolder)
{
    // The leaves point into tree, so it has to live until the conversion returns. This overload
    // reads the sheets again on each call.
    StyledTree tree = buildStyledTree(html, styleSheets);
    return styledTreeToChapterContent(parser, *tree.root, sectionIndex, sectionUri, imagesFolder);
}

ChapterContent htmlSectionToChapterContent(const BookParser &parser, const QString &html,
                                           const std::vector<PreparedStyleSheet> &styleSheets, int sectionIndex,
                                           const QString &sectionUri, const BookImagesFolder &imagesFolder)
{
    StyledTree tree = buildStyledTree(htmlElementOf(html), styleSheets);
    return styledTreeToChapterContent(parser, *tree.root, sectionIndex, sectionUri, imagesFolder);
}
