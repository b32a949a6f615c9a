/*
 * Turns the package document of an EPUB into an EpubPackage. The path comes first:
 * readRootFilePath takes it from the container file, and readPackage then parses that entry and
 * hands each child element of the root to the reader for that part. Metadata, manifest and spine
 * are required and their absence throws AppError, while a missing guide leaves the field unset.
 * The readers share no state, but the version must be known before the metadata is read, because
 * it decides how much of each meta element is kept.
 */
#include "book/epub/epub_package.h"

#include "app/core/app_error.h"
#include "book/epub/epub_archive.h"
#include "book/epub/epub_paths.h"
#include "book/epub/epub_xml.h"

#include <QRegularExpression>

namespace {

const QString kContainerNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:container");
const QString kOpfNamespace = QStringLiteral("http://www.idpf.org/2007/opf");

// Prints an absent value as "null", which keeps it distinct from an empty one in the toString
// texts.
QString nullText(const std::optional<QString> &value) { return value ? *value : QStringLiteral("null"); }

// Callers pass the name in lower case, such as "media-type". The spine and the container use
// attributeByQualifiedName instead.
std::optional<QString> attr(epubxml::Node element, const char *lowerName)
{
    return epubxml::attributeByLowerLocalName(element, QString::fromLatin1(lowerName));
}

// An empty attribute counts as missing, so id="" is refused just like an item with no id at all.
bool isMissing(const std::optional<QString> &value) { return !value || value->isEmpty(); }

// Elements are told apart by lower-cased local name in whatever namespace, so "dc:title" and
// "Title" both land in titles. Unknown elements are skipped, and repeated ones keep their document
// order. Nothing is required here: empty metadata gives an empty result.
EpubMetadata readMetadata(epubxml::Node metadata, EpubVersion version)
{
    using namespace epubxml;
    EpubMetadata out;
    for (Node child : childElements(metadata)) {
        const QString name = localName(child).toLower();
        if (name == QLatin1String("title")) {
            out.titles.append(text(child));
        } else if (name == QLatin1String("creator") || name == QLatin1String("contributor")) {
            EpubCreator creator{text(child), attr(child, "file-as"), attr(child, "role")};
            (name == QLatin1String("creator") ? out.creators : out.contributors).append(creator);
        } else if (name == QLatin1String("subject")) {
            out.subjects.append(text(child));
        } else if (name == QLatin1String("description")) {
            // A single value, unlike the lists around it: with several descriptions the last one
            // wins.
            out.description = text(child);
        } else if (name == QLatin1String("publisher")) {
            out.publishers.append(text(child));
        } else if (name == QLatin1String("date")) {
            EpubMetadataDate date{text(child), std::nullopt};
            const QString ns = namespaceUri(child);
            for (const Attribute &a : attributes(child)) {
                if (a.localName.toLower() == QLatin1String("event") && a.namespaceUri == ns)
                    date.event = a.value;
            }
            // An empty event is stored as no event.
            if (date.event && date.event->isEmpty())
                date.event.reset();
            out.dates.append(date);
        } else if (name == QLatin1String("type")) {
            out.types.append(text(child));
        } else if (name == QLatin1String("format")) {
            out.formats.append(text(child));
        } else if (name == QLatin1String("identifier")) {
            out.identifiers.append({attr(child, "id"), attr(child, "scheme"), text(child)});
        } else if (name == QLatin1String("source")) {
            out.sources.append(text(child));
        } else if (name == QLatin1String("language")) {
            out.languages.append(text(child));
        } else if (name == QLatin1String("relation")) {
            out.relations.append(text(child));
        } else if (name == QLatin1String("coverage")) {
            out.coverages.append(text(child));
        } else if (name == QLatin1String("rights")) {
            out.rights.append(text(child));
        } else if (name == QLatin1String("meta")) {
            EpubMetaItem meta;
            meta.name = attr(child, "name");
            meta.content = attr(child, "content");
            // In an EPUB 2 package these fields stay unset even if the attributes are there. The
            // cover search in the parser, which also looks at a meta's id, therefore sees ids in
            // EPUB 3 packages only.
            if (version == EpubVersion::Epub3) {
                meta.id = attr(child, "id");
                meta.refines = attr(child, "refines");
                meta.property = attr(child, "property");
                meta.scheme = attr(child, "scheme");
                // Keyed by local name without prefix: two attributes that differ only in prefix or
                // case share one key, and the later one replaces the earlier.
                for (const Attribute &a : attributes(child))
                    meta.attributes.insert(a.localName.toLower(), a.value);
            }
            out.metaItems.append(meta);
        }
    }
    return out;
}

// One incomplete item makes the whole manifest fail; elements other than "item" are skipped.
// Repeated ids are not refused, so code that looks items up by id has to settle which one wins.
EpubManifest readManifest(epubxml::Node manifest)
{
    using namespace epubxml;
    EpubManifest out;
    for (Node child : childElements(manifest)) {
        if (localName(child).toLower() != QLatin1String("item"))
            continue;
        const auto id = attr(child, "id");
        const auto href = attr(child, "href");
        const auto mediaType = attr(child, "media-type");
        if (isMissing(id))
            throw AppError("Incorrect EPUB manifest: item ID is missing");
        if (isMissing(href))
            throw AppError("Incorrect EPUB manifest: item href is missing");
        if (isMissing(mediaType))
            throw AppError("Incorrect EPUB manifest: item media type is missing");
        EpubManifestItem item;
        item.id = *id;
        item.href = *href;
        item.mediaType = *mediaType;
        // The attributes from here on are optional and are kept as found: an empty one stays an
        // empty text and does not become unset.
        item.mediaOverlay = attr(child, "media-overlay");
        item.requiredNamespace = attr(child, "required-namespace");
        item.requiredModules = attr(child, "required-modules");
        item.fallback = attr(child, "fallback");
        item.fallbackStyle = attr(child, "fallback-style");
        item.properties = attr(child, "properties");
        out.items.append(item);
    }
    return out;
}

EpubSpine readSpine(epubxml::Node spine)
{
    using namespace epubxml;
    EpubSpine out;
    out.tableOfContents = attributeByQualifiedName(spine, QStringLiteral("toc"));
    const auto direction = attributeByQualifiedName(spine, QStringLiteral("page-progression-direction"));
    // Without the attribute the book reads left to right. With it, "ltr" in any letter case gives
    // true and another value, such as "rtl", gives false.
    out.ltr = !direction || direction->compare(QLatin1String("ltr"), Qt::CaseInsensitive) == 0;
    for (Node child : childElements(spine)) {
        if (localName(child).toLower() != QLatin1String("itemref"))
            continue;
        const auto idref = attributeByQualifiedName(child, QStringLiteral("idref"));
        // Only the presence of the idref is checked. Whether the manifest has an item with that id
        // is left to readSpineSections, which skips unknown ones.
        if (isMissing(idref))
            throw AppError("Incorrect EPUB spine: item ID ref is missing");
        const auto linear = attributeByQualifiedName(child, QStringLiteral("linear"));
        // An item is linear unless it says "no" in any letter case, so a missing attribute or an
        // unexpected value still counts as linear.
        out.itemRefs.append({*idref, attributeByQualifiedName(child, QStringLiteral("properties")),
                             !(linear && linear->compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)});
    }
    return out;
}

// Type and href are required for each reference and the title is optional. One incomplete
// reference fails the whole package, although the guide itself may be absent.
EpubGuide readGuide(epubxml::Node guide)
{
    using namespace epubxml;
    EpubGuide out;
    for (Node child : childElements(guide)) {
        if (localName(child).toLower() != QLatin1String("reference"))
            continue;
        const auto type = attr(child, "type");
        const auto href = attr(child, "href");
        if (isMissing(type))
            throw AppError("Incorrect EPUB guide: item type is missing");
        if (isMissing(href))
            throw AppError("Incorrect EPUB guide: item href is missing");
        out.references.append({*type, attr(child, "title"), *href});
    }
    return out;
}

} // namespace

QString toString(EpubVersion version)
{
    return version == EpubVersion::Epub3 ? QStringLiteral("EpubVersion.Epub3") : QStringLiteral("EpubVersion.Epub2");
}

QString toString(const EpubManifestItem &item)
{
    return QStringLiteral("Id: ") + item.id + QStringLiteral(", Href = ") + item.href + QStringLiteral(", MediaType = ")
           + item.mediaType + QStringLiteral(", Properties = ") + nullText(item.properties)
           + QStringLiteral(", MediaOverlay = ") + nullText(item.mediaOverlay);
}

QString toString(const EpubSpineItemRef &ref) { return QStringLiteral("IdRef: ") + ref.idref; }

QString toString(const EpubGuideReference &ref)
{
    return QStringLiteral("Type: ") + ref.type + QStringLiteral(", Href: ") + ref.href;
}

bool hasProperty(const std::optional<QString> &properties, const QString &property)
{
    if (!properties)
        return false;
    // Split into whole words, so "cover" is not found in "cover-image nav" while "nav" is. The
    // comparison is case-sensitive. The pattern is static to be built once.
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return properties->split(space, Qt::SkipEmptyParts).contains(property);
}

QString readRootFilePath(const EpubArchive &archive)
{
    using namespace epubxml;
    const EpubArchiveEntry *entry = archive.entryNamed(QStringLiteral("META-INF/container.xml"));
    if (!entry)
        throw AppError("EPUB parsing error: META-INF/container.xml file not found in archive.");
    const auto doc = parseEntry(archive, *entry);
    // The container must have the right name and namespace, whereas the rootfile below it is
    // matched by local name alone.
    Node container = firstElement(doc->root(), [](Node n) {
        return localName(n) == QLatin1String("container") && namespaceUri(n) == kContainerNamespace;
    });
    if (!container)
        throw AppError("EPUB parsing error: Invalid epub container");
    Node rootFile = firstDescendant(container, [](Node n) { return localName(n) == QLatin1String("rootfile"); });
    // A container without a rootfile takes the same path as one whose full-path is missing or
    // empty: both end in the error below.
    const auto fullPath = rootFile ? attributeByQualifiedName(rootFile, QStringLiteral("full-path")) : std::nullopt;
    if (!fullPath || fullPath->isEmpty())
        throw AppError("EPUB parsing error: the container names no root file.");
    // Normalised like the entry names; a path leaving the archive matches no entry.
    return normalizeArchiveName(*fullPath).value_or(*fullPath);
}

QString contentDirectoryOf(const QString &rootFilePath) { return archiveDirectoryOf(rootFilePath); }

EpubPackage readPackage(const EpubArchive &archive, const QString &rootFilePath)
{
    using namespace epubxml;
    const EpubArchiveEntry *entry = archive.entryNamed(rootFilePath);
    if (!entry)
        throw AppError("EPUB parsing error: root file not found in archive.");
    const auto doc = parseEntry(archive, *entry);
    Node root = doc->root();
    if (localName(root) != QLatin1String("package"))
        throw AppError("EPUB parsing error: package not found in the container.");
    // A package outside the OPF namespace is accepted; its parts are then found in any namespace.
    const bool strictNamespace = namespaceUri(root) == kOpfNamespace;
    // Finds the first direct child with this exact, case-sensitive name, or null. Inside an OPF
    // package, a child of the same name from another namespace is passed over.
    const auto child = [&](const char *name) -> Node {
        for (Node n : childElements(root)) {
            if (localName(n) == QLatin1String(name) && (!strictNamespace || namespaceUri(n) == kOpfNamespace))
                return n;
        }
        return nullptr;
    };

    // Only the exact text "3.0" selects Epub3; a missing version attribute gives Epub2.
    EpubPackage package;
    package.version = attributeByQualifiedName(root, QStringLiteral("version")) == QStringLiteral("3.0")
                          ? EpubVersion::Epub3
                          : EpubVersion::Epub2;
    Node metadata = child("metadata");
    if (!metadata)
        throw AppError("EPUB parsing error: metadata not found in the package.");
    package.metadata = readMetadata(metadata, package.version);
    Node manifest = child("manifest");
    if (!manifest)
        throw AppError("EPUB parsing error: manifest not found in the package.");
    package.manifest = readManifest(manifest);
    Node spine = child("spine");
    if (!spine)
        throw AppError("EPUB parsing error: spine not found in the package.");
    package.spine = readSpine(spine);
    // An empty guide element still sets the field, to a guide without references, which differs
    // from having no guide.
    if (Node guide = child("guide"))
        package.guide = readGuide(guide);
    return package;
}
