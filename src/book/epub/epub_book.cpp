/*
 * Opens an EPUB and sorts its manifest items into maps of content files whose bytes are read
 * later. openEpub goes from the container to the package and then to the navigation, because each
 * step needs what the one before it found, and finally hands the package to readContentMaps. The
 * content files built there share ownership of the archive, so the reading functions need nothing
 * but the file itself: findArchiveEntry locates its entry and the archive supplies the bytes.
 * Errors while opening end in one general AppError, while errors of later reads reach the caller
 * as they were thrown.
 */
#include "book/epub/epub_book.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "app/core/text_codec.h"
#include "book/epub/epub_paths.h"

namespace {

struct MimeKind {
    const char *mediaType;
    EpubContentType type;
};

// Written in lower case because contentTypeOfMime lowers only the manifest's side before
// comparing.
const MimeKind kMimeKinds[] = {
    {"application/xhtml+xml", EpubContentType::XHTML_1_1},
    {"text/html", EpubContentType::XHTML_1_1},
    {"application/x-dtbook+xml", EpubContentType::DTBOOK},
    {"application/x-dtbncx+xml", EpubContentType::DTBOOK_NCX},
    {"text/x-oeb1-document", EpubContentType::OEB1_DOCUMENT},
    {"application/xml", EpubContentType::XML},
    {"text/css", EpubContentType::CSS},
    {"text/x-oeb1-css", EpubContentType::OEB1_CSS},
    {"image/gif", EpubContentType::IMAGE_GIF},
    {"image/jpeg", EpubContentType::IMAGE_JPEG},
    {"image/png", EpubContentType::IMAGE_PNG},
    {"image/svg+xml", EpubContentType::IMAGE_SVG},
    {"image/bmp", EpubContentType::IMAGE_BMP},
    {"image/webp", EpubContentType::IMAGE_WEBP},
    {"font/truetype", EpubContentType::FONT_TRUETYPE},
    {"font/opentype", EpubContentType::FONT_OPENTYPE},
    {"application/vnd.ms-opentype", EpubContentType::FONT_OPENTYPE},
};

// Relies on the image kinds standing side by side in the enum; a kind added between IMAGE_GIF and
// IMAGE_WEBP would count as an image.
bool isImage(EpubContentType type) { return type >= EpubContentType::IMAGE_GIF && type <= EpubContentType::IMAGE_WEBP; }
bool isFont(EpubContentType type)
{
    return type == EpubContentType::FONT_TRUETYPE || type == EpubContentType::FONT_OPENTYPE;
}

} // namespace

QString toString(EpubContentType type)
{
    // Indexed by the enum's numeric value, so the names must keep the enum's order and grow with
    // it: value 7 gives "EpubContentType.IMAGE_GIF".
    static const char *names[] = {"XHTML_1_1", "DTBOOK",    "DTBOOK_NCX", "OEB1_DOCUMENT", "XML",       "CSS",
                                  "OEB1_CSS",  "IMAGE_GIF", "IMAGE_JPEG", "IMAGE_PNG",     "IMAGE_SVG", "IMAGE_BMP",
                                  "IMAGE_WEBP", "FONT_TRUETYPE", "FONT_OPENTYPE", "OTHER"};
    return QStringLiteral("EpubContentType.") + QLatin1String(names[int(type)]);
}

EpubContentType contentTypeOfMime(const QString &mediaType)
{
    const QString lower = mediaType.toLower();
    for (const MimeKind &kind : kMimeKinds) {
        if (lower == QLatin1String(kind.mediaType))
            return kind.type;
    }
    return EpubContentType::OTHER;
}

bool isTextContentType(EpubContentType type) { return type <= EpubContentType::OEB1_CSS; }

void EpubFileMap::insert(const QString &key, const EpubContentFile &file)
{
    const auto it = m_index.constFind(key);
    // A known key keeps its slot, so the positions stored in m_index stay valid and the manifest
    // order does not shift.
    if (it != m_index.constEnd()) {
        m_items[*it].second = file;
        return;
    }
    // The size before the append is the position the new item is about to take.
    m_index.insert(key, m_items.size());
    m_items.append({key, file});
}

const EpubContentFile *EpubFileMap::find(const QString &key) const
{
    const auto it = m_index.constFind(key);
    // The pointer reaches into m_items, so a later insert may leave it dangling.
    return it == m_index.constEnd() ? nullptr : &m_items[*it].second;
}

QStringList EpubFileMap::keys() const
{
    QStringList out;
    out.reserve(m_items.size());
    for (const auto &item : m_items)
        out.append(item.first);
    return out;
}

EpubContentMaps readContentMaps(const EpubPackage &package, const std::shared_ptr<const EpubArchive> &archive,
                                const QString &contentDirectoryPath)
{
    EpubContentMaps maps;
    for (const EpubManifestItem &item : package.manifest.items) {
        const QString key = safeDecodeUri(item.href);
        EpubContentFile file;
        // Decoded once: a second decoding would turn a literal "%20" in a name into a space.
        // findArchiveEntry still tries the twice-decoded name when this one is not in the archive.
        file.fileName = key;
        file.contentType = contentTypeOfMime(item.mediaType);
        file.contentMimeType = item.mediaType;
        file.archive = archive;
        file.contentDirectoryPath = contentDirectoryPath;
        // Kinds without a map of their own, such as DTBOOK, OEB1_CSS or OTHER, are found through
        // allFiles alone.
        if (file.contentType == EpubContentType::XHTML_1_1)
            maps.html.insert(key, file);
        else if (file.contentType == EpubContentType::CSS)
            maps.css.insert(key, file);
        else if (isImage(file.contentType))
            maps.images.insert(key, file);
        else if (isFont(file.contentType))
            maps.fonts.insert(key, file);
        maps.allFiles.insert(key, file);
    }
    return maps;
}

EpubBook openEpub(const QString &path)
{
    try {
        EpubBook book;
        const std::shared_ptr<const EpubArchive> archive = EpubArchive::open(path);
        book.archive = archive;
        const QString rootFilePath = readRootFilePath(*archive);
        book.structure.contentDirectoryPath = contentDirectoryOf(rootFilePath);
        book.structure.package = readPackage(*archive, rootFilePath);
        // Broken navigation does not stop the book from opening: readNavigation logs what it finds
        // and returns what it could read, possibly nothing.
        book.structure.navigation = readNavigation(book.structure.package, book.structure.contentDirectoryPath, *archive);

        const EpubMetadata &metadata = book.structure.package.metadata;
        book.title = metadata.titles.isEmpty() ? QString() : metadata.titles.first();
        for (const EpubCreator &creator : metadata.creators)
            book.authors.append(creator.name);
        book.author = book.authors.join(QStringLiteral(", "));
        // The fallback applies only when the metadata has no description; an empty one is kept.
        // For an EPUB 3 navigation document the document titles are the package's own titles, so
        // the description then repeats them line by line.
        book.description = metadata.description ? *metadata.description
                                                : book.structure.navigation.docTitle.titles.join(QLatin1Char('\n'));
        book.content = readContentMaps(book.structure.package, archive, book.structure.contentDirectoryPath);
        return book;
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("EpubBookParser"))
            .error(QStringLiteral("Failed to load epub : ") + errorText(e), QString(), errorTrace(e));
        // The cause goes to the log only, since the new error carries just the general message.
        throw AppError("Failed to load epub");
    }
}

const EpubArchiveEntry *findArchiveEntry(const EpubContentFile &file)
{
    if (!file.archive)
        return nullptr;
    const EpubArchiveEntry *entry = file.archive->findEntry(combineEpubPath(file.contentDirectoryPath, file.fileName));
    // An href "a%2520b.html" is stored as "a%20b.html"; if the archive has no such entry, "a
    // b.html" is tried next.
    if (!entry && file.fileName.contains(QLatin1Char('%')))
        entry = file.archive->findEntry(combineEpubPath(file.contentDirectoryPath, safeDecodeUri(file.fileName)));
    return entry;
}

QByteArray readContentAsBytes(const EpubContentFile &file)
{
    const EpubArchiveEntry *entry = findArchiveEntry(file);
    if (!entry)
        throw AppError(QStringLiteral("EPUB parsing error: file ") + combineEpubPath(file.contentDirectoryPath, file.fileName)
                       + QStringLiteral(" not found in archive."));
    return file.archive->read(*entry);
}

std::optional<QByteArray> readContentBytesOrNull(const EpubContentFile &file)
{
    const EpubArchiveEntry *entry = findArchiveEntry(file);
    // Only a missing entry gives nothing; one that is damaged or over the size cap still throws
    // from read.
    if (!entry)
        return std::nullopt;
    return file.archive->read(*entry);
}

QString readEpubTextFile(const EpubContentFile &file)
{
    return textcodec::decodeLenient(readContentAsBytes(file), "UTF-8");
}
