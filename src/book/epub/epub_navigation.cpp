/*
 * Reads a book's table of contents from the EPUB 3 navigation document or from the NCX and brings
 * both into the same EpubNavigation form. readNavigation tries the navigation document first for
 * EPUB 3 packages and turns to the NCX when that attempt yields nothing. NavReader does the work:
 * it finds the manifest item, locates and parses its archive entry, and walks the elements
 * recursively. Flaws met on the way are collected in its problem list instead of being thrown, and
 * they are logged together once reading has ended. Links from the navigation document are resolved
 * against its folder, while NCX sources stay as written beside the folder they came from.
 */
#include "book/epub/epub_navigation.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "book/epub/epub_archive.h"
#include "book/epub/epub_paths.h"
#include "book/epub/epub_xml.h"

#include <QDir>
#include <QMap>

#include <algorithm>

using namespace epubxml;

namespace {

// Compared character by character, so the trailing slash is part of the match.
const QString kNcxNamespace = QStringLiteral("http://www.daisy.org/z3986/2005/ncx/");
const QString kOpsNamespace = QStringLiteral("http://www.idpf.org/2007/ops");

QString nullText(const std::optional<QString> &value) { return value ? *value : QStringLiteral("null"); }

// Callers give the name in lower case, "playorder" for playOrder, so that attributes match however
// the book capitalises them.
std::optional<QString> attr(Node element, const char *lowerName)
{
    return attributeByLowerLocalName(element, QString::fromLatin1(lowerName));
}

// Only the element's side is lowered, so a lowerName holding a capital would match nothing.
bool isLower(Node element, const char *lowerName) { return localName(element).toLower() == QLatin1String(lowerName); }

// The first manifest item whose file name ends in "ncx": the fallback when no id names the NCX.
const EpubManifestItem *ncxByHref(const EpubPackage &package)
{
    // No dot is required before the ending; "toc.ncx" and "TOC.NCX" both match.
    for (const auto &candidate : package.manifest.items)
        if (candidate.href.toLower().endsWith(QLatin1String("ncx")))
            return &candidate;
    return nullptr;
}

// One read of a table of contents. What is broken is noted here and left out.
struct NavReader {
    // Held by reference, so the archive must outlive the reader.
    const EpubArchive &archive;
    // Grows through both attempts, so flaws of a failed EPUB 3 read are still logged when the NCX
    // is used in the end.
    QStringList problems;

    void problem(const QString &text) { problems.append(text); }

    // The entry of a navigation document: by path without regard to case, then percent-decoded,
    // then without a trailing ".".
    const EpubArchiveEntry *findDocument(const QString &path) const
    {
        const EpubArchiveEntry *entry = archive.findEntry(path);
        if (!entry && path.contains(QLatin1Char('%')))
            entry = archive.findEntry(safeDecodeUri(path));
        // A path "OEBPS/toc.ncx." is looked up as "OEBPS/toc.ncx" when the earlier lookups found
        // nothing.
        if (!entry && path.endsWith(QLatin1Char('.')))
            entry = archive.findEntry(path.chopped(1));
        return entry;
    }

    std::unique_ptr<Document> parseEntry(const EpubArchiveEntry &entry)
    {
        try {
            // Qualified because this method hides the namespace function of the same name; without
            // the prefix the call would not reach it.
            return epubxml::parseEntry(archive, entry);
        } catch (const std::exception &e) {
            problem(QStringLiteral("EPUB parsing error: TOC file ") + entry.name + QStringLiteral(" cannot be read: ")
                    + errorText(e));
            // Null lets the caller choose what follows: readEpub3 gives way to the NCX, while
            // readNcx returns an empty navigation.
            return nullptr;
        }
    }

    // --- NCX ---

    std::optional<EpubNavLabel> readNavLabel(Node label)
    {
        const QString ns = namespaceUri(label);
        for (Node child : childElements(label)) {
            // In a label with a namespace the text element must share it, whatever its prefix, so
            // a "text" element from another vocabulary is passed over. In a label without one the
            // plain qualified name has to match.
            const bool isText = ns.isEmpty() ? qualifiedName(child) == QLatin1String("text")
                                             : localName(child) == QLatin1String("text") && namespaceUri(child) == ns;
            if (isText)
                return EpubNavLabel{text(child)};
        }
        // The caller skips just this label; other labels of the same element still count.
        problem(QStringLiteral("Incorrect EPUB navigation label: label text element is missing."));
        return std::nullopt;
    }

    EpubNavContent readNavContent(Node content)
    {
        EpubNavContent out{attr(content, "id"), attr(content, "src")};
        if (!out.source || out.source->isEmpty()) {
            problem(QStringLiteral("Incorrect EPUB navigation content: content source is missing."));
            // An empty src becomes an absent one, so NCX content either has a source with text in
            // it or has none.
            out.source.reset();
        }
        return out;
    }

    // A point without a label gives no entry of its own: its children take its place.
    QList<EpubNavPoint> readNavPoint(Node element)
    {
        EpubNavPoint point;
        point.id = attr(element, "id");
        point.klass = attr(element, "class");
        point.playOrder = attr(element, "playorder");
        // A missing id is noted but costs nothing else; the point stays in the table.
        if (!point.id || point.id->isEmpty())
            problem(QStringLiteral("Incorrect EPUB navigation point: point ID is missing."));
        bool hasContent = false;
        for (Node child : childElements(element)) {
            if (isLower(child, "navlabel")) {
                if (auto label = readNavLabel(child))
                    point.labels.append(*label);
            } else if (isLower(child, "content")) {
                // A later content element replaces an earlier one, whereas labels and children
                // accumulate.
                point.content = readNavContent(child);
                hasContent = true;
            } else if (isLower(child, "navpoint")) {
                // A nested point may return several points or none, hence the list is added rather
                // than a single item.
                point.children += readNavPoint(child);
            }
        }
        // Checked after the loop because a label may follow the nested points, and because the
        // children must be complete before they can be handed up.
        if (point.labels.isEmpty()) {
            problem(QStringLiteral("EPUB parsing error: navigation point ") + nullText(point.id)
                    + QStringLiteral(" should contain at least one navigation label."));
            // For an unlabelled part holding two labelled chapters this returns the two chapters,
            // and the caller places them one level higher where the part would have stood.
            return point.children;
        }
        // Unlike a missing label, missing content does not drop the point, so a plain heading
        // keeps its place above its children.
        if (!hasContent)
            problem(QStringLiteral("EPUB parsing error: navigation point ") + nullText(point.id)
                    + QStringLiteral(" should contain content."));
        return {point};
    }

    EpubNavMap readNavMap(Node navMap)
    {
        EpubNavMap out;
        for (Node child : childElements(navMap)) {
            if (isLower(child, "navpoint"))
                out.points += readNavPoint(child);
        }
        return out;
    }

    EpubNavHead readNavHead(Node head)
    {
        EpubNavHead out;
        for (Node child : childElements(head)) {
            // Other elements in the head are ignored without a note.
            if (!isLower(child, "meta"))
                continue;
            const auto name = attr(child, "name");
            const auto content = attr(child, "content");
            // The name must hold text, but the content need only be present: content="" is
            // accepted and stored as an empty string.
            if (!name || name->isEmpty()) {
                problem(QStringLiteral("Incorrect EPUB navigation meta: meta name is missing."));
                continue;
            }
            if (!content) {
                problem(QStringLiteral("Incorrect EPUB navigation meta: meta content is missing."));
                continue;
            }
            out.metadata.append({*name, *content, attr(child, "scheme")});
        }
        return out;
    }

    QStringList childTexts(Node element)
    {
        QStringList out;
        for (Node child : childElements(element)) {
            // Matched by local name without regard to case or namespace, so a title split over
            // several text elements yields one string for each.
            if (isLower(child, "text"))
                out.append(text(child));
        }
        return out;
    }

    // The navLabel and content children of a page or navigation target.
    template <typename Target>
    void readLabelsAndContent(Node element, Target &target)
    {
        // Shared by page and navigation targets through the template, which needs only a labels
        // list and a content field. The last content element wins.
        for (Node child : childElements(element)) {
            if (isLower(child, "navlabel")) {
                if (auto label = readNavLabel(child))
                    target.labels.append(*label);
            } else if (isLower(child, "content")) {
                target.content = readNavContent(child);
            }
        }
    }

    std::optional<EpubPageTarget> readPageTarget(Node element)
    {
        EpubPageTarget target;
        target.id = attr(element, "id");
        target.value = attr(element, "value");
        target.type = pageTargetTypeOf(attr(element, "type"));
        target.klass = attr(element, "class");
        target.playOrder = attr(element, "playorder");
        if (target.type == EpubNavigationPageTargetType::UNDEFINED) {
            problem(QStringLiteral("Incorrect EPUB navigation page target: page target type is missing."));
            return std::nullopt;
        }
        readLabelsAndContent(element, target);
        // A page target without a readable label is left out whole, since unlike a navigation
        // point it has no children to save.
        if (target.labels.isEmpty()) {
            problem(QStringLiteral("Incorrect EPUB navigation page target: at least one navLabel element is required."));
            return std::nullopt;
        }
        return target;
    }

    std::optional<EpubNavTarget> readNavTarget(Node element)
    {
        EpubNavTarget target;
        const auto id = attr(element, "id");
        // The id is mandatory here and its lack drops the target, the reverse of readNavPoint,
        // where a missing id is tolerated. Missing labels, on the other hand, do not drop it.
        if (!id || id->isEmpty()) {
            problem(QStringLiteral("Incorrect EPUB navigation target: navigation target ID is missing."));
            return std::nullopt;
        }
        target.id = *id;
        target.klass = attr(element, "class");
        target.value = attr(element, "value");
        target.playOrder = attr(element, "playorder");
        readLabelsAndContent(element, target);
        return target;
    }

    EpubNavList readNavList(Node element)
    {
        EpubNavList out;
        out.id = attr(element, "id");
        out.klass = attr(element, "class");
        for (Node child : childElements(element)) {
            if (isLower(child, "navlabel")) {
                if (auto label = readNavLabel(child))
                    out.labels.append(*label);
            } else if (isLower(child, "navtarget")) {
                // Targets refused by readNavTarget are skipped; the list itself is returned even
                // when it ends up empty.
                if (auto target = readNavTarget(child))
                    out.targets.append(*target);
            }
        }
        return out;
    }

    EpubNavigation readNcx(const EpubPackage &package, const QString &contentDirectoryPath)
    {
        EpubNavigation nav;
        // An absent spine attribute and an empty one are treated alike: both are noted, and the
        // search by file name still follows.
        const QString tocId = package.spine.tableOfContents.value_or(QString());
        if (tocId.isEmpty())
            problem(QStringLiteral("EPUB parsing error: TOC ID is empty."));
        const EpubManifestItem *item = nullptr;
        if (!tocId.isEmpty()) {
            for (const auto &candidate : package.manifest.items) {
                // Ids are compared without regard to case, so a spine that names "NCX" finds the
                // item "ncx"; the first match wins.
                if (candidate.id.compare(tocId, Qt::CaseInsensitive) == 0) {
                    item = &candidate;
                    break;
                }
            }
        }
        if (!item)
            item = ncxByHref(package);
        if (!item) {
            // With an empty id the problem has already been noted above, so only an id that led
            // nowhere is reported here.
            if (!tocId.isEmpty())
                problem(QStringLiteral("EPUB parsing error: TOC item ") + tocId + QStringLiteral(" not found in EPUB manifest."));
            return nav;
        }
        // The href is relative to the package document, so the content directory goes in front
        // before the archive is searched.
        const QString path = combineEpubPath(contentDirectoryPath, item->href);
        const EpubArchiveEntry *entry = findDocument(path);
        if (!entry) {
            problem(QStringLiteral("EPUB parsing error: TOC file ") + path + QStringLiteral(" not found in archive."));
            return nav;
        }
        const auto doc = parseEntry(*entry);
        if (!doc)
            return nav;
        // Name and namespace must match exactly here and for the sections below, unlike the
        // elements inside them, which isLower matches loosely.
        Node ncx = firstElement(doc->root(), [](Node n) {
            return localName(n) == QLatin1String("ncx") && namespaceUri(n) == kNcxNamespace;
        });
        if (!ncx) {
            problem(QStringLiteral("EPUB parsing error: TOC file does not contain ncx element."));
            return nav;
        }
        // Taken from the entry found, not from the path asked for, as the fallbacks in
        // findDocument may have changed the name. The sources are not resolved here, so whoever
        // follows them needs this folder.
        nav.sourceDirectory = archiveDirectoryOf(entry->name);
        const auto inNcx = [](Node n, const char *name) {
            return localName(n) == QLatin1String(name) && namespaceUri(n) == kNcxNamespace;
        };
        // The head is searched for among the descendants, while the other sections count only as
        // direct children of ncx.
        if (Node head = firstDescendant(ncx, [&](Node n) { return inNcx(n, "head"); }))
            nav.head = readNavHead(head);
        else
            problem(QStringLiteral("EPUB parsing error: TOC file does not contain head element."));
        bool hasDocTitle = false;
        bool hasNavMap = false;
        for (Node child : childElements(ncx)) {
            // The first docTitle, navMap and pageList are kept and repeats are ignored, while
            // docAuthor and navList elements add up in document order.
            if (inNcx(child, "docTitle") && !hasDocTitle) {
                nav.docTitle.titles = childTexts(child);
                hasDocTitle = true;
            } else if (inNcx(child, "docAuthor")) {
                nav.docAuthors.append({childTexts(child)});
            } else if (inNcx(child, "navMap") && !hasNavMap) {
                nav.navMap = readNavMap(child);
                hasNavMap = true;
            } else if (inNcx(child, "pageList") && !nav.pageList) {
                EpubPageList list;
                for (Node target : childElements(child)) {
                    if (localName(target) == QLatin1String("pageTarget")) {
                        if (auto pageTarget = readPageTarget(target))
                            list.targets.append(*pageTarget);
                    }
                }
                // Set even when no target survived, so an empty first page list still keeps a
                // second one from being read.
                nav.pageList = list;
            } else if (inNcx(child, "navList")) {
                nav.navLists.append(readNavList(child));
            }
        }
        if (!hasDocTitle)
            problem(QStringLiteral("EPUB parsing error: TOC file does not contain docTitle element."));
        if (!hasNavMap)
            problem(QStringLiteral("EPUB parsing error: TOC file does not contain navMap element."));
        return nav;
    }

    // --- EPUB 3 navigation document ---

    EpubNavContent readNavAnchor(Node element, const QString &baseDirectory)
    {
        EpubNavContent out;
        out.id = attr(element, "id");
        if (const auto href = attr(element, "href")) {
            // A base shorter than two characters is the "/" that stands for the archive's top,
            // where the href already is the full path. An href that begins with the base is taken
            // as resolved and not prefixed again.
            if (baseDirectory.size() < 2 || href->startsWith(baseDirectory))
                out.source = *href;
            else
                out.source = QDir::cleanPath(baseDirectory + *href);
        }
        return out;
    }

    // Calls readNavLi for the items, which calls back here for nested lists, so the depth of the
    // recursion follows the nesting of the document.
    QList<EpubNavPoint> readNavOl(Node ol, const QString &baseDirectory)
    {
        QList<EpubNavPoint> points;
        for (Node child : childElements(ol)) {
            // An item without a label may bring several points or none, so the lists are joined.
            if (isLower(child, "li"))
                points += readNavLi(child, baseDirectory);
        }
        return points;
    }

    // An li without a link or heading (only text) gives no entry: its nested list takes its place.
    QList<EpubNavPoint> readNavLi(Node li, const QString &baseDirectory)
    {
        EpubNavPoint point;
        for (Node child : childElements(li)) {
            if (isLower(child, "a") || isLower(child, "span")) {
                point.labels.append({text(child).trimmed()});
                // A span normally has no href and so leaves the source empty, giving a heading
                // that leads nowhere. If an item holds several links or spans, all their texts
                // become labels but the last one sets the content.
                point.content = readNavAnchor(child, baseDirectory);
            } else if (isLower(child, "ol")) {
                point.children += readNavOl(child, baseDirectory);
            }
        }
        if (point.labels.isEmpty()) {
            // List items have their id read only from the link or span, so the message prints
            // "null" where the NCX message shows the point's id.
            problem(QStringLiteral("EPUB parsing error: navigation point null should contain at least one navigation label."));
            return point.children;
        }
        return {point};
    }

    static bool isTocNav(Node nav)
    {
        for (const Attribute &a : attributes(nav)) {
            // The qualified name is accepted as well, so that "epub:type" still counts when its
            // prefix is not bound to the OPS namespace.
            const bool isType = (a.localName == QLatin1String("type") && a.namespaceUri == kOpsNamespace)
                                || a.qualifiedName == QLatin1String("epub:type");
            if (isType && hasProperty(a.value, QStringLiteral("toc")))
                return true;
        }
        return false;
    }

    // Nothing when the navigation document cannot serve and the NCX should be read instead.
    std::optional<EpubNavigation> readEpub3(const EpubPackage &package, const QString &contentDirectoryPath)
    {
        const EpubManifestItem *item = nullptr;
        for (const auto &candidate : package.manifest.items) {
            // The first item with the property wins.
            if (hasProperty(candidate.properties, QStringLiteral("nav"))) {
                item = &candidate;
                break;
            }
        }
        // The NCX found this way usually gets past the head check below but has no nav element, so
        // this method returns nothing and readNcx takes over.
        if (!item)
            item = ncxByHref(package);
        if (!item)
            return std::nullopt;
        const EpubArchiveEntry *entry = findDocument(combineEpubPath(contentDirectoryPath, item->href));
        // Last resort: an entry called "nav" at the top of the archive.
        if (!entry)
            entry = archive.findEntry(QStringLiteral("nav"));
        if (!entry) {
            problem(QStringLiteral("EPUB parsing error: TOC file nav not found in archive."));
            return std::nullopt;
        }
        const QString folder = archiveDirectoryOf(entry->name);
        // "OEBPS/nav.xhtml" gives "OEBPS/", and a document at the top gives "/", the one-character
        // base that readNavAnchor checks for.
        const QString baseDirectory = folder.isEmpty() ? QStringLiteral("/") : folder + QLatin1Char('/');
        const auto doc = parseEntry(*entry);
        if (!doc)
            return std::nullopt;
        // A document without a head is not used; no problem is noted, and the NCX is read instead.
        if (!firstElement(doc->root(), [](Node n) { return qualifiedName(n) == QLatin1String("head"); }))
            return std::nullopt;

        QList<Node> navs;
        // Used as a walk over the whole tree: the predicate never accepts an element, so the
        // search does not stop early and navs receives them in document order.
        firstElement(doc->root(), [&](Node n) {
            if (qualifiedName(n) == QLatin1String("nav"))
                navs.append(n);
            return false;
        });
        if (navs.isEmpty())
            return std::nullopt;
        // The table of contents, not the landmarks or page list that may come first.
        Node nav = navs.first();
        // The first nav remains the choice when none is marked as the table of contents.
        for (Node candidate : navs) {
            if (isTocNav(candidate)) {
                nav = candidate;
                break;
            }
        }
        Node ol = nullptr;
        // Only a list directly under the nav element counts; one wrapped in another element is not
        // found.
        for (Node child : childElements(nav)) {
            if (qualifiedName(child) == QLatin1String("ol")) {
                ol = child;
                break;
            }
        }
        if (!ol) {
            problem(QStringLiteral("EPUB parsing error: the navigation document ") + entry->name
                    + QStringLiteral(" has no list in its nav element."));
            return std::nullopt;
        }
        EpubNavigation out;
        // The titles come from the package metadata, not from the navigation document's own head.
        // sourceDirectory keeps its default, since readNavAnchor has already turned the links into
        // paths from the archive's top.
        out.docTitle.titles = package.metadata.titles;
        out.navMap.points = readNavOl(ol, baseDirectory);
        return out;
    }
};

// Logs each distinct text once, in order of first appearance; a text noted three times gives one
// warning ending in " (3 times)", so a badly made book does not flood the log.
void logProblems(const QStringList &problems)
{
    QMap<QString, int> counts;
    // Needed beside the map, which sorts by text and would lose the order of appearance.
    QStringList order;
    for (const QString &p : problems) {
        if (!counts.contains(p))
            order.append(p);
        // A new key starts at zero, so the first occurrence makes it 1; the check above must come
        // first, or the key would already be present.
        ++counts[p];
    }
    Logger &logger = Logger::get(QStringLiteral("EpubBookParser"));
    for (const QString &p : order) {
        const int n = counts.value(p);
        logger.warning(n > 1 ? p + QStringLiteral(" (") + QString::number(n) + QStringLiteral(" times)") : p);
    }
}

} // namespace

bool EpubNavPoint::operator==(const EpubNavPoint &other) const
{
    // The four-iterator std::equal also compares lengths, so a point with extra children differs.
    // Comparing children calls this operator again, down the whole subtree.
    return id == other.id && klass == other.klass && playOrder == other.playOrder && labels == other.labels
           && content == other.content
           && std::equal(children.begin(), children.end(), other.children.begin(), other.children.end());
}

QString toString(const EpubNavContent &content) { return QStringLiteral("Source: ") + nullText(content.source); }

QString toString(const EpubNavPoint &point)
{
    return QStringLiteral("Id: ") + nullText(point.id) + QStringLiteral(", Content.Source: ") + nullText(point.content.source);
}

QString toString(EpubNavigationPageTargetType type)
{
    // Indexed by the enum's numeric value, so the order must follow the enum: value 2 gives
    // "EpubNavigationPageTargetType.NORMAL".
    static const char *names[] = {"UNDEFINED", "FRONT", "NORMAL", "SPECIAL"};
    return QStringLiteral("EpubNavigationPageTargetType.") + QLatin1String(names[int(type)]);
}

// Absent and unrecognised text both give an empty result, which is distinct from the UNDEFINED
// value that the text "undefined" gives.
std::optional<EpubNavigationPageTargetType> pageTargetTypeOf(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    static const std::pair<const char *, EpubNavigationPageTargetType> types[] = {
        {"undefined", EpubNavigationPageTargetType::UNDEFINED},
        {"front", EpubNavigationPageTargetType::FRONT},
        {"normal", EpubNavigationPageTargetType::NORMAL},
        {"special", EpubNavigationPageTargetType::SPECIAL},
    };
    const QString lower = text->toLower();
    for (const auto &[name, type] : types) {
        if (lower == QLatin1String(name))
            return type;
    }
    return std::nullopt;
}

EpubNavigation readNavigation(const EpubPackage &package, const QString &contentDirectoryPath, const EpubArchive &archive)
{
    // Made anew for each call, so problems of one book cannot show up in the log of another.
    NavReader reader{archive, {}};
    EpubNavigation nav;
    try {
        std::optional<EpubNavigation> epub3;
        if (package.version == EpubVersion::Epub3)
            epub3 = reader.readEpub3(package, contentDirectoryPath);
        // An empty result, not an empty table, triggers the NCX: a navigation document whose list
        // has no items is still used as it is.
        nav = epub3 ? *epub3 : reader.readNcx(package, contentDirectoryPath);
    } catch (const std::exception &e) {
        // The exception ends here as one more problem, so openEpub still gets a navigation, though
        // an empty one, and the book opens.
        reader.problem(QStringLiteral("EPUB parsing error: table of contents unreadable: ") + errorText(e));
        nav = EpubNavigation();
    }
    // Placed after the catch so that the problems gathered before an exception are logged too.
    logProblems(reader.problems);
    return nav;
}
