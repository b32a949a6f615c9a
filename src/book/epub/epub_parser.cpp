/*
 * Turns an EPUB file into a BookInfo with cover, sections and table of contents. Sections come
 * from the spine in reading order; chapters come from the navigation tree, flattened into rows
 * that refer to a section by its position. Building the table of contents may replace the section
 * list it is given, so the positions fit only the list it leaves behind, and the files are checked
 * after that step. A missing cover is tolerated, while a section whose file is missing, too large
 * or damaged refuses the book. The last functions are small helpers for matching names and reading
 * a file below a folder.
 */
#include "book/epub/epub_parser.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/logger.h"
#include "book/epub/epub_paths.h"
#include "book/store/book_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

Logger &logger() { return Logger::get(QStringLiteral("EpubBookParser")); }

// Must stay in lower case: the text compared with these names is lower-cased first.
const QStringList kCoverNames = {QStringLiteral("cover"), QStringLiteral("cover-image"), QStringLiteral("coverimage")};

// The image a cover page shows: the first img src, else the first SVG image xlink:href.
QString coverPageImage(const QString &html)
{
    // Works in two steps: one pattern finds the tag up to the end of its link, the second takes
    // the value out of that piece. From <img class="c" src="a.png"> the result is a.png. Values in
    // single quotes are not matched.
    static const QRegularExpression img(QStringLiteral("<img[^>]+src=\"[^\">]+\""), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression imgSrc(QStringLiteral("src=\"([^\"]+)\""));
    static const QRegularExpression svg(QStringLiteral("<image[^>]+xlink:href=\"[^\">]+\""),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression svgHref(QStringLiteral("xlink:href=\"([^\"]+)\""));
    if (const auto m = img.match(html); m.hasMatch()) {
        if (const auto src = imgSrc.match(m.captured(0)); src.hasMatch() && !src.captured(1).isEmpty())
            return src.captured(1);
    }
    if (const auto m = svg.match(html); m.hasMatch()) {
        if (const auto href = svgHref.match(m.captured(0)); href.hasMatch())
            return href.captured(1);
    }
    return QString();
}

// Tries the surest sign first and returns null if none fits. The result points into the package's
// manifest and must not outlive it. It may be an HTML page instead of an image; readEpubCover
// deals with both.
const EpubManifestItem *findCoverItem(const EpubPackage &package)
{
    const auto &items = package.manifest.items;
    // EPUB 3 names its cover in the manifest.
    for (const auto &item : items) {
        if (hasProperty(item.properties, QStringLiteral("cover-image")))
            return &item;
    }
    const auto &metas = package.metadata.metaItems;
    // The searches below run only if the package has at least one meta element.
    if (metas.isEmpty())
        return nullptr;
    std::optional<QString> coverId;
    for (const auto &meta : metas) {
        const bool named = meta.name && kCoverNames.contains(meta.name->toLower());
        const bool byId = meta.id && kCoverNames.contains(meta.id->toLower());
        if (named || byId) {
            // For name="cover" content="img1" the cover id is img1; a meta without content offers
            // its own id. The first matching meta ends the search.
            coverId = meta.content ? meta.content : meta.id;
            break;
        }
    }
    for (const auto &item : items) {
        // Both tests are applied to each item in manifest order, so the earlier item wins,
        // whichever test it passes.
        if ((coverId && item.id.compare(*coverId, Qt::CaseInsensitive) == 0) || kCoverNames.contains(item.id.toLower()))
            return &item;
    }
    for (const auto &item : items) {
        // The loosest test, a case-sensitive "cover" anywhere in the href or id, so the media type
        // must also say it is an image.
        if ((item.href.contains(QLatin1String("cover")) || item.id.contains(QLatin1String("cover")))
            && item.mediaType.contains(QLatin1String("image")))
            return &item;
    }
    return nullptr;
}

// Writes the tree parent first into one shared list, so a row's index is its position there.
// Chapters A (with A1 and A2) and B get indexes 0, 1, 2, 3, with A as parent 0 of A1 and A2 and no
// parent for A and B.
void flatten(const QList<EpubChapter> &chapters, const std::optional<int> &parent, const QString &bookId, QList<Chapter> &rows)
{
    for (const EpubChapter &chapter : chapters) {
        Chapter row;
        row.bookId = bookId;
        row.title = chapter.title;
        row.index = int(rows.size());
        // A placeholder: buildEpubToc gives each row its real section later.
        row.sectionIndex = row.index;
        row.url = chapter.contentFileName;
        row.isValid = true;
        row.parentIndex = parent;
        row.anchor = chapter.anchor;
        rows.append(row);
        flatten(chapter.subChapters, row.index, bookId, rows);
    }
}

// Lower-cased so that links and entries differing only in case still meet. A path that cannot be
// normalised is compared as it stands.
QString lowerArchivePath(const QString &path) { return normalizeArchiveName(path).value_or(path).toLower(); }

// Sections are told apart by their full archive path; the file name alone is the fallback.
struct SectionKeys {
    // Parallel to names: the same position in both lists means the same section, so each insertion
    // must be made in both.
    QStringList paths;
    QStringList names;
    // The last position of each path and name, once the lists stop changing: a book with a
    // hundred thousand chapters must not compare every chapter with every section.
    QHash<QString, qsizetype> lastPath;
    QHash<QString, qsizetype> lastName;
    // While this is false, locate scans the lists. Changing the lists after buildIndex requires
    // building the index again, or locate answers from old positions.
    bool indexed = false;

    void buildIndex()
    {
        lastPath.clear();
        lastName.clear();
        // Going upwards lets a later duplicate overwrite an earlier one, the same answer
        // lastIndexOf gives: for paths a, b, a the index holds a at 2.
        for (qsizetype i = 0; i < paths.size(); ++i) {
            lastPath.insert(paths[i], i);
            lastName.insert(names[i], i);
        }
        indexed = true;
    }

    // Returns the section's position or -1. A path match always goes before a name match, since
    // files in different folders can share a name.
    qsizetype locate(const QString &path, const QString &name) const
    {
        if (indexed) {
            if (const auto it = lastPath.constFind(path); it != lastPath.constEnd())
                return *it;
            const auto it = lastName.constFind(name);
            return it == lastName.constEnd() ? -1 : *it;
        }
        const qsizetype byPath = paths.lastIndexOf(path);
        return byPath >= 0 ? byPath : names.lastIndexOf(name);
    }
};

// Every section's file is in the archive and within the entry cap, as the directory says; a
// broken book is refused at import instead of failing chapter by chapter later.
void checkSpineFiles(const EpubBook &book, const QList<ContentSection> &sections)
{
    // This pass needs no inflating and covers all sections first, so a missing or oversized file
    // is reported before the costly pass begins. The uri is tried as written, then decoded.
    for (const ContentSection &section : sections) {
        const QString uri = section.uri.value_or(QString());
        const EpubContentFile *file = book.content.allFiles.find(uri);
        if (!file)
            file = book.content.allFiles.find(safeDecodeUri(uri));
        const EpubArchiveEntry *entry = file ? findArchiveEntry(*file) : nullptr;
        if (!entry)
            throw AppError(QStringLiteral("EPUB parsing error: file ") + uri + QStringLiteral(" not found in archive."));
        if (file->archive && entry->size > file->archive->maxEntrySize())
            throw AppError(QStringLiteral("EPUB parsing error: file %1 is larger than %2 bytes.")
                               .arg(uri)
                               .arg(file->archive->maxEntrySize()));
    }
    // Then their data: a checksum is only known by inflating, which streams each file once
    // through a small buffer and keeps nothing.
    QSet<qint64> checked;
    for (const ContentSection &section : sections) {
        const QString uri = section.uri.value_or(QString());
        const EpubContentFile *file = book.content.allFiles.find(uri);
        if (!file)
            file = book.content.allFiles.find(safeDecodeUri(uri));
        // The first pass has thrown for any section without a file or entry, so neither pointer is
        // null here.
        const EpubArchiveEntry *entry = findArchiveEntry(*file);
        if (!file->archive || checked.contains(entry->index))
            continue;
        // Remembered by entry index, so a file that several sections name is inflated once.
        checked.insert(entry->index);
        try {
            file->archive->verify(*entry);
        } catch (const AppError &e) {
            throw AppError(QStringLiteral("EPUB parsing error: file %1 is damaged (%2).").arg(uri, e.message()));
        }
    }
}

} // namespace

bool EpubChapter::operator==(const EpubChapter &other) const
{
    // Compares the whole subtree, since std::equal calls this operator again for the sub-chapters.
    // Given both end iterators, it also returns false for lists of different length.
    return title == other.title && contentFileName == other.contentFileName && anchor == other.anchor
           && htmlFile == other.htmlFile
           && std::equal(subChapters.begin(), subChapters.end(), other.subChapters.begin(), other.subChapters.end());
}

QString toString(const EpubChapter &chapter)
{
    return QStringLiteral("Title: ") + chapter.title + QStringLiteral(", Subchapter count: ")
           + QString::number(chapter.subChapters.size());
}

bool isEpubPath(const QString &path) { return path.toLower().endsWith(QLatin1String(".epub")); }

// Returns nothing if there is no cover item, its page shows no known image, or the image cannot be
// read, so the import can go on without a cover.
std::optional<QByteArray> readEpubCover(const EpubBook &book)
{
    const EpubManifestItem *item = findCoverItem(book.structure.package);
    if (!item)
        return std::nullopt;
    const EpubFileMap &images = book.content.images;
    QString key = item->href;
    // The map may hold the decoded form of the name: "my%20cover.jpg" is looked up as written
    // first, then as "my cover.jpg".
    if (!images.contains(key) && images.contains(safeDecodeUri(key)))
        key = safeDecodeUri(key);
    // The cover item is not an image, so it is tried as an HTML page that shows one.
    if (!images.contains(key)) {
        const EpubContentFile *page = book.content.html.find(key);
        if (!page)
            return std::nullopt;
        const QString src = coverPageImage(readEpubTextFile(*page));
        if (src.isEmpty())
            return std::nullopt;
        // The src is relative to the cover page's own folder.
        const QString resolved = combineEpubPath(archiveDirectoryOf(key), src);
        // Tries the resolved path, then its decoded form, then the src exactly as written. Past
        // this point key is known to be in images, which the unchecked find below relies on.
        if (images.contains(resolved))
            key = resolved;
        else if (images.contains(safeDecodeUri(resolved)))
            key = safeDecodeUri(resolved);
        else if (images.contains(src))
            key = src;
        else
            return std::nullopt;
    }
    try {
        return readContentBytesOrNull(*images.find(key));
    } catch (const std::exception &e) {
        logger().warning(QStringLiteral("cover image ") + key + QStringLiteral(" unreadable"), e);
        return std::nullopt;
    }
}

QList<ContentSection> readSpineSections(const EpubBook &book)
{
    QList<ContentSection> sections;
    const EpubPackage &package = book.structure.package;
    // If two manifest items share an id, the later one replaces the earlier.
    QHash<QString, QString> hrefById;
    for (const auto &item : package.manifest.items)
        hrefById.insert(item.id, item.href);
    // Keeps the spine order, including non-linear items and repeated files. References to unknown
    // ids are dropped, so a section's position can differ from its position in the spine.
    for (const auto &ref : package.spine.itemRefs) {
        const auto it = hrefById.constFind(ref.idref);
        if (it == hrefById.constEnd())
            continue;
        ContentSection section;
        section.uri = safeDecodeUri(*it);
        sections.append(section);
    }
    return sections;
}

namespace {

QList<EpubChapter> chaptersOf(const QList<EpubNavPoint> &points, const EpubBook &book)
{
    QList<EpubChapter> out;
    for (const EpubNavPoint &point : points) {
        EpubChapter chapter;
        if (const auto &source = point.content.source) {
            // Split at the first "#": "ch1.xhtml#s2" gives the file ch1.xhtml and the anchor s2.
            // The file name is decoded, the anchor is left as written. A point without a source
            // gets no file name and is treated later as a heading.
            const qsizetype hash = source->indexOf(QLatin1Char('#'));
            chapter.contentFileName = safeDecodeUri(hash < 0 ? *source : source->left(hash));
            if (hash >= 0)
                chapter.anchor = source->mid(hash + 1);
            if (const EpubContentFile *file = book.content.html.find(*chapter.contentFileName))
                chapter.htmlFile = *file;
        }
        chapter.title = point.labels.isEmpty() ? QString() : point.labels.first().text;
        chapter.subChapters = chaptersOf(point.children, book);
        out.append(chapter);
    }
    return out;
}

} // namespace

QList<EpubChapter> readEpubChapters(const EpubBook &book) { return chaptersOf(book.structure.navigation.navMap.points, book); }

// Flattens the chapters, completes the section list if some chapter has no section, then gives
// each row a position in the final list. The sections parameter is both input and output: with
// sections a, c and chapters a, b, c, where b is in the archive, it becomes a, b, c and the rows
// get 0, 1, 2.
QList<Chapter> buildEpubToc(const EpubBook &book, const QString &bookId, QList<ContentSection> &sections)
{
    QList<Chapter> rows;
    flatten(readEpubChapters(book), std::nullopt, bookId, rows);

    const QString contentDirectory = book.structure.contentDirectoryPath;
    const QString sourceDirectory = book.structure.navigation.sourceDirectory;
    // Section uris are relative to the package's folder and chapter links may be relative to
    // another one, so both are turned into full archive paths before they are compared.
    const auto sectionPath = [&](const ContentSection &s) {
        return lowerArchivePath(combineEpubPath(contentDirectory, s.uri.value_or(QString())));
    };
    // NCX links are relative to the NCX; navigation-document links were resolved when read.
    const auto chapterPath = [&](const QString &url) {
        return lowerArchivePath(sourceDirectory.isEmpty() ? url : sourceDirectory + QLatin1Char('/') + url);
    };
    const auto keysOf = [&](const QList<ContentSection> &list) {
        SectionKeys keys;
        for (const auto &s : list) {
            keys.paths.append(sectionPath(s));
            keys.names.append(fileNameFromHref(s.uri));
        }
        return keys;
    };

    SectionKeys keys = keysOf(sections);
    keys.buildIndex();
    // Rows without a link count as matched. If all rows match, the section list stays exactly as
    // given, repeated files included.
    const bool allMatched = std::all_of(rows.begin(), rows.end(), [&](const Chapter &row) {
        return !row.url || keys.locate(chapterPath(*row.url), fileNameFromHref(row.url)) >= 0;
    });
    if (!allMatched) {
        // The manifest key of a chapter's file, so an added section can be loaded like the others.
        // Only files the archive holds: a link to a missing page adds no section that cannot load.
        QHash<QString, QString> htmlKeyByPath;
        for (const auto &[key, file] : book.content.html.items()) {
            if (findArchiveEntry(file))
                htmlKeyByPath.insert(lowerArchivePath(combineEpubPath(contentDirectory, key)), key);
        }

        QList<ContentSection> completed;
        SectionKeys completedKeys;
        QSet<QString> seen;
        // Keeps the first section of each path. Positions in the old list no longer apply after
        // this.
        for (qsizetype i = 0; i < sections.size(); ++i) {
            if (seen.contains(keys.paths[i]))
                continue; // the same file twice
            seen.insert(keys.paths[i]);
            completed.append(sections[i]);
            completedKeys.paths.append(keys.paths[i]);
            completedKeys.names.append(keys.names[i]);
        }
        qsizetype last = 0;
        for (const Chapter &row : rows) {
            if (!row.url)
                continue;
            const QString path = chapterPath(*row.url);
            const QString name = fileNameFromHref(row.url);
            // No index here, because the list is still growing; locate scans it instead.
            const qsizetype found = completedKeys.locate(path, name);
            if (found >= 0) {
                last = found;
                continue;
            }
            const auto key = htmlKeyByPath.constFind(path);
            if (key == htmlKeyByPath.constEnd())
                continue; // opens where the chapter before does (below)
            // Right after the section of the chapter before; never past the end of the list.
            const qsizetype at = std::min(last + 1, completed.size());
            ContentSection section;
            section.uri = *key;
            section.title = row.title;
            // The section, its path and its name go in at the same position to keep the three
            // lists parallel. Moving last along makes a run of added chapters keep its order:
            // after section 0 they land at 1, 2, 3.
            completed.insert(at, section);
            completedKeys.paths.insert(at, path);
            completedKeys.names.insert(at, name);
            last = at;
        }
        sections = completed;
        keys = completedKeys;
        keys.buildIndex();
    }

    // Positions are looked up afresh, since an insertion shifts the sections behind it and makes
    // positions found during the loop above outdated.
    int previous = 0;
    for (Chapter &row : rows) {
        if (!row.url)
            continue;
        const qsizetype found = keys.locate(chapterPath(*row.url), fileNameFromHref(row.url));
        if (found >= 0)
            row.sectionIndex = int(found);
        else if (!allMatched)
            row.sectionIndex = previous; // its page is missing from the archive
        previous = row.sectionIndex;
    }
    // A chapter without a link (a heading over its sub-chapters) opens where the next linked
    // chapter does, or at the last section.
    int next = std::max(0, int(sections.size()) - 1);
    // Walking backwards carries the position of the next linked chapter to the headings before it.
    // With 5 sections and the rows heading, chapter at 3, heading, the result is 3, 3, 4. An empty
    // section list gives 0.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (rows[i].url)
            next = rows[i].sectionIndex;
        else
            rows[i].sectionIndex = next;
    }
    return rows;
}

BookInfo parseEpubBook(const QString &path)
{
    const EpubBook book = openEpub(path);

    std::optional<QString> coverUrl;
    if (const auto cover = readEpubCover(book)) {
        // Named after the hash of its bytes, so identical covers get the same name.
        const QString name = md5HexOfBytes(*cover);
        writeStoredText(SharedImagesFolder(), name, *cover);
        coverUrl = name;
    }
    const QString id = md5HexOfFile(path);

    BookInfo info;
    info.id = id;
    info.title = book.title;
    info.url = path;
    info.author = book.author;
    info.description = book.description;
    info.coverUrl = coverUrl;
    info.type = QStringLiteral("epub");
    info.isLocal = true;
    info.sections = readSpineSections(book);
    // The sections must already be in info, because this call may extend or shorten them.
    info.toc = buildEpubToc(book, id, info.sections);
    checkSpineFiles(book, info.sections); // with the sections the table of contents added
    return info;
}

bool archiveEntryByFileName(const EpubArchiveEntry &entry, const QString &wantedName)
{
    // Compares the file name part exactly, including case, and ignores the folder.
    return fileNameFromHref(entry.name) == wantedName;
}

// A plain text comparison that does not stop at folder borders: the suffix "1.xhtml" fits both
// "ch1.xhtml" and "ch11.xhtml".
bool archiveEntryByNameSuffix(const EpubArchiveEntry &entry, const QString &suffix) { return entry.name.endsWith(suffix); }

// The text tested is the idref of the spine item, not the href of its manifest entry.
bool hrefEndsWithFilter(const EpubSpineItemRef &ref, const QString &text) { return ref.idref.endsWith(text); }

std::optional<QByteArray> readFileIfExists(const QString &folderPath, const QString &relativePath)
{
    // Cleaned before it is checked, so the check sees the path with its inner ".." parts resolved:
    // "a/../b" is judged as "b", and "a/../../b" as "../b".
    const QString relative = QDir::cleanPath(relativePath);
    if (!isSafeRelativePath(relative))
        return std::nullopt;
    QString path;
    try {
        path = safeJoin(folderPath, relative);
    } catch (const AppError &) {
        return std::nullopt;
    }
    QFile file(path);
    // A folder, a missing file and one that cannot be opened all give nothing, whereas an existing
    // empty file gives an empty array.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}
