/*
 * Turns the references found in a book's sections into bytes and style sheets, for EPUB books out
 * of the archive and for MOBI books out of the book's folder on disk. Both loadResource overrides
 * first pass the reference to loadWebOrData and turn to the book's own files only if it leaves
 * `handled` false. EPUB sheets are read when a section links them, then kept in prepared form
 * under a lock that sections share. MOBI sheets are all read and prepared in the constructor.
 */
#include "layout/parser/book_parser.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "book/epub/epub_paths.h"
#include "book/mobi/mobi_html.h"
#include "app/core/logger.h"
#include "book/store/book_store.h"
#include "layout/parser/remote_image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

std::optional<QByteArray> BookParser::loadResource(const QString &reference) const
{
    bool handled = false;
    return loadWebOrData(reference, handled);
}

// `handled` tells apart two empty results: true means the reference was a web address whose image
// could not be fetched, false means it is of another kind and the caller may look in the book.
std::optional<QByteArray> BookParser::loadWebOrData(const QString &reference, bool &handled)
{
    handled = false;
    if (reference.startsWith(QLatin1String("http"))) {
        handled = true;
        const SharedImagesFolder folder;
        // The whole reference is hashed, so addresses that differ only in their query are stored
        // apart.
        const QString name = md5Hex(reference);
        if (std::optional<QByteArray> stored = readStoredBytes(folder, name))
            return stored;
        std::optional<QByteArray> bytes = fetchRemoteImage(QUrl(reference));
        // A failed fetch stores nothing, so the next request for the same address tries again.
        if (!bytes)
            return std::nullopt;
        writeStoredBytes(folder, name, *bytes); // only bytes that decoded get here
        return bytes;
    }
    if (reference.startsWith(QLatin1String("data:"))) {
        handled = true;
        // Base64 has no comma, so the last one ends the header: "data:image/png;base64,AAAA"
        // leaves "AAAA". Without a comma lastIndexOf gives -1, the whole reference is kept, and
        // its colon makes the decoding fail and throw.
        const QString payload = reference.mid(reference.lastIndexOf(QLatin1Char(',')) + 1);
        auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw AppError(QStringLiteral("malformed data reference"));
        return *decoded;
    }
    return std::nullopt;
}

std::optional<QByteArray> EpubBookParser::loadResource(const QString &reference) const
{
    bool handled = false;
    std::optional<QByteArray> bytes = loadWebOrData(reference, handled);
    if (handled || !m_book.archive)
        return bytes;
    // By file name alone, like the links inside the book: the first entry of that name wins.
    const QString wanted = safeDecodeUri(fileNameFromHref(reference));
    for (const EpubArchiveEntry &entry : m_book.archive->entries()) {
        if (fileNameFromHref(entry.name) == wanted)
            return m_book.archive->read(entry);
    }
    return std::nullopt;
}

namespace {

// The document without its "<body>...</body>" parts (shortest matches), so only the head is
// parsed. A body tag with attributes does not match and the whole document stays.
QString withoutBodies(const QString &html)
{
    static const QString open = QStringLiteral("<body>");
    static const QString close = QStringLiteral("</body>");
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = html.indexOf(open, from);
        const qsizetype end = start < 0 ? -1 : html.indexOf(close, start + open.size());
        // An opening tag that is never closed ends the loop too, and the text from it on is kept.
        // "a<body>b</body>c" gives "ac".
        if (end < 0)
            break;
        out += QStringView(html).mid(from, start - from);
        from = end + close.size();
    }
    out += QStringView(html).mid(from);
    return out;
}

} // namespace

QStringList collectLinkedStyleSheets(const EpubFileMap &css, const QString &html)
{
    if (css.isEmpty())
        return {};
    const std::unique_ptr<HtmlDocument> document = parseLenientHtml(withoutBodies(html));
    QStringList hrefs;
    for (DomNode *link : document->elementsByName(u"link")) {
        if (const QString *href = link->attribute(u"href"))
            hrefs << *href;
    }
    return linkedStyleSheets(css, hrefs);
}

namespace {

// The linked entries of the CSS map, in its order.
template <class Visit>
void eachLinkedSheet(const EpubFileMap &css, const QStringList &hrefs, Visit &&visit)
{
    // Both sides are compared by decoded file name without folders, so a sheet linked twice is
    // visited once, while sheets of the same name in different folders are all visited.
    QSet<QString> linked;
    for (const QString &href : hrefs)
        linked.insert(fileNameFromHref(safeDecodeUri(href)));
    for (const auto &[key, file] : css.items()) {
        if (!file.fileName.isEmpty() && linked.contains(fileNameFromHref(safeDecodeUri(file.fileName))))
            visit(key, file);
    }
}

// The sheet's text, or nothing when the archive declares it larger than any real sheet (skipped
// before a byte is inflated), lacks it or cannot inflate it: the section is shown without it.
std::optional<QString> readStyleSheetFile(const EpubContentFile &file)
{
    const EpubArchiveEntry *entry = findArchiveEntry(file);
    if (entry && entry->size > kMaxStyleSheetSize) {
        classLogger<EpubBookParser>().warning(
            QStringLiteral("style sheet %1 of %2 bytes skipped").arg(entry->name).arg(entry->size));
        return std::nullopt;
    }
    try {
        // Only AppError is turned into a skipped sheet; other exceptions reach the caller.
        return readEpubTextFile(file);
    } catch (const AppError &e) {
        classLogger<EpubBookParser>().warning(QStringLiteral("style sheet %1 skipped").arg(file.fileName), e);
        return std::nullopt;
    }
}

} // namespace

QStringList linkedStyleSheets(const EpubFileMap &css, const QStringList &hrefs)
{
    QStringList sheets;
    // A sheet that cannot be read leaves no gap, so the list may be shorter than the number of
    // linked sheets.
    eachLinkedSheet(css, hrefs, [&sheets](const QString &, const EpubContentFile &file) {
        if (std::optional<QString> text = readStyleSheetFile(file))
            sheets << *text;
    });
    return sheets;
}

std::vector<PreparedStyleSheet> EpubBookParser::linkedStyleSheetRules(const QStringList &hrefs) const
{
    std::vector<PreparedStyleSheet> sheets;
    eachLinkedSheet(m_book.content.css, hrefs, [this, &sheets](const QString &key, const EpubContentFile &file) {
        {
            // The lock covers the lookup and the copy only, so a slow read does not hold up
            // sections whose sheets are already known.
            std::lock_guard lock(m_sheetLock);
            if (const auto it = m_sheets.find(key); it != m_sheets.end()) {
                sheets.push_back(it->second);
                return;
            }
        }
        // Read outside the lock; two sections racing on one sheet both read it, one result stays.
        const std::optional<QString> text = readStyleSheetFile(file);
        // An unreadable sheet is prepared from empty text and stored like the others, so it is
        // neither read nor warned about again.
        PreparedStyleSheet prepared = prepareStyleSheet(text.value_or(QString()));
        std::lock_guard lock(m_sheetLock);
        // emplace leaves an entry that another section stored meanwhile and returns it, so both
        // sections get the same rules.
        sheets.push_back(m_sheets.emplace(key, std::move(prepared)).first->second);
    });
    return sheets;
}

// Members are initialised in the order of their declaration, so m_bookFolderPath must stay
// declared before m_styleSheets, which reads from it. A sheet that cannot be opened makes the
// constructor throw.
MobiContentParser::MobiContentParser(const QString &bookId)
    : m_bookFolderPath(BookFolder(bookId).folderPath()), m_images(bookId),
      m_styleSheets(readMobiStyleSheets(m_bookFolderPath))
{
    // Rules are added in the order of m_styleSheets, so the same index means the same sheet in
    // both.
    for (const auto &sheet : m_styleSheets)
        m_styleSheetRules.push_back(prepareStyleSheet(sheet.second));
}

std::optional<QByteArray> MobiContentParser::loadResource(const QString &reference) const
{
    bool handled = false;
    std::optional<QByteArray> bytes = loadWebOrData(reference, handled);
    if (handled)
        return bytes;
    QString relative = reference;
    // Repeated prefixes go too: "././a.jpg" becomes "a.jpg".
    while (relative.startsWith(QLatin1String("./")))
        relative.remove(0, 2);
    const QString path = safeJoin(m_bookFolderPath, relative);
    QFile file(path);
    // A missing file or a folder gives nothing, whereas a file that exists but cannot be opened
    // throws below.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

StyleSheetList readMobiStyleSheets(const QString &bookFolderPath)
{
    StyleSheetList sheets;
    const QDir dir(bookFolderPath + QStringLiteral("/style"));
    if (!dir.exists())
        return sheets;
    // Sorting by name keeps the order of the sheets independent of the order in which the file
    // system lists them.
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        if (info.size() > kMaxStyleSheetSize) {
            classLogger<MobiContentParser>().warning(
                QStringLiteral("style sheet %1 of %2 bytes skipped").arg(info.fileName()).arg(info.size()));
            continue;
        }
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot read ") + info.filePath() + QStringLiteral(": ") + file.errorString());
        // Bytes that are not valid UTF-8 become replacement characters instead of failing the
        // load.
        sheets.append({ QStringLiteral("style/") + info.fileName(), QString::fromUtf8(file.readAll()) });
    }
    return sheets;
}
