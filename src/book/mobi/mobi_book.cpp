/*
 * Turns a MOBI file into the app's book description. parseMobiBook calls openMobiBook, which reads
 * the container and converts the text into HTML files in the output folder while the file is open.
 * It then works from the resulting section list: sections with a file become content sections, and
 * sections with a name become table of contents entries. Entries without their own file borrow one
 * from a descendant through firstFileDescendant. The cover is read last, by opening the file again
 * through its path.
 */
#include "book/mobi/mobi_book.h"

#include "book/mobi/mobi_decompress.h"
#include "book/mobi/mobi_sections.h"
#include "book/store/book_store.h"

#include <QMap>

#include <set>

namespace {

std::optional<QString> exthText(const MobiHeader &h, ExthHeaderType type)
{
    const ExthRecord *r = findExthRecord(h, type);
    if (!r)
        return std::nullopt;
    return decodeBookText(r->data, h.textEncoding);
}

// Depth-first search in list order. If section 3 has no file and its children are 5 (no file, no
// children) and 6 (with a file), 5 yields null and 6 is returned.
const MobiSection *searchFile(const MobiSection &section, const QList<MobiSection> &byNum, std::set<qint64> &path)
{
    if (section.file)
        return &section;
    // Nums stay in the set after the call returns, so each is expanded at most once. Without this,
    // two sections naming each other as parent would recurse forever.
    if (!path.insert(section.num).second)
        return nullptr;
    for (const MobiSection &child : byNum) {
        if (child.parentNum != section.num)
            continue;
        if (const MobiSection *found = searchFile(child, byNum, path))
            return found;
    }
    return nullptr;
}

// The section pointer refers into MobiBook::sections, so that list must not change while
// candidates are in use.
struct Candidate {
    const MobiSection *section;
    int number;
    int sectionIndex;
};

} // namespace

std::optional<QString> MobiBook::exthAuthor() const { return exthText(container.mobiHeader, ExthHeaderType::author); }

std::optional<QString> MobiBook::exthDescription() const
{
    return exthText(container.mobiHeader, ExthHeaderType::description);
}

QList<MobiRecord> MobiBook::imageRecords() const
{
    QList<MobiRecord> out;
    for (const MobiRecord &r : container.records) {
        if (r.type == RecordType::image)
            out.append(r);
    }
    return out;
}

std::optional<QByteArray> MobiBook::coverImage() const
{
    const ExthRecord *r = findExthRecord(container.mobiHeader, ExthHeaderType::coverOffset);
    if (!r)
        return std::nullopt;
    // All 32 bits set is treated as no cover. Otherwise the value is relative: first resource 120
    // and offset 3 give record 123.
    const qint64 offset = bytesToUint(r->data);
    if (offset == 0xFFFFFFFFll)
        return std::nullopt;
    // Counted from the first resource, so fonts or other resources before it do not shift it.
    const qint64 index = firstResourceRecord(container) + offset;
    // firstResourceRecord returns the record count when it finds no resource, so this bound covers
    // that case as well.
    if (index >= container.records.size() || container.records[index].type != RecordType::image)
        return std::nullopt;
    const MobiRecord &cover = container.records[index];
    return withRandomFileReader(path, [&](RandomFileReader &reader) { return reader.readAt(cover.offset, cover.size); });
}

MobiBook openMobiBook(const QString &path, const QString &outDir)
{
    MobiBook book;
    book.path = path;
    book.outDir = outDir;
    withBookFile(path, [&](const BookFileHandle &handle) {
        book.container = readMobiContainer(handle);
        // The decompressor must be in place before the conversion, which receives only the folder
        // and the container.
        book.container.decompressor = chooseDecompressor(book.container);
        book.sections = convertMobiToHtml(outDir, book.container);
        // The handle lives only as long as this callback. Once it is null, recordReader throws
        // instead of following a dangling pointer.
        book.container.handle = nullptr; // the file closes here
        return 0;
    });
    return book;
}

bool isMobiFileName(const QString &path)
{
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".mobi")) || lower.endsWith(QLatin1String(".azw3"))
        || lower.endsWith(QLatin1String(".azw"));
}

const MobiSection *firstFileDescendant(const MobiSection &section, const QList<MobiSection> &byNum)
{
    std::set<qint64> path;
    return searchFile(section, byNum, path);
}

BookInfo parseMobiBook(const QString &path, const QString &outDir)
{
    const MobiBook book = openMobiBook(path, outDir);
    BookInfo info;
    info.title = book.title();
    info.url = path;
    info.author = book.exthAuthor();
    info.description = book.exthDescription();
    info.type = book.isKf8() ? QStringLiteral("azw3") : QStringLiteral("mobi");
    info.charset = QStringLiteral("utf-8");
    info.isLocal = true;

    QHash<QString, int> sectionByUri;
    for (const MobiSection &s : book.sections) {
        if (!s.file)
            continue;
        ContentSection cs;
        cs.uri = *s.file;
        cs.title = s.name;
        // Taken before the append, so the size is the index the new section will get.
        sectionByUri.insert(*s.file, int(info.sections.size()));
        info.sections.append(cs);
    }
    // By num, a later duplicate winning, in the order of first appearance.
    QMap<qint64, int> numSlot;
    QList<MobiSection> byNum;
    for (const MobiSection &s : book.sections) {
        auto it = numSlot.find(s.num);
        if (it == numSlot.end()) {
            numSlot.insert(s.num, int(byNum.size()));
            byNum.append(s);
        } else {
            byNum[*it] = s;
        }
    }
    // Sections with no file anywhere below them get no entry, and value() then returns an empty
    // optional.
    QHash<qint64, std::optional<QString>> fileOfNum;
    for (const MobiSection &s : std::as_const(byNum)) {
        if (const MobiSection *found = firstFileDescendant(s, byNum))
            fileOfNum.insert(s.num, found->file);
    }
    QList<Candidate> candidates;
    QHash<qint64, int> candidateOfNum;
    // Goes through the full list, not byNum, so named sections sharing a num each get an entry.
    // Blank names are skipped before numbering, which keeps number equal to the position in the
    // toc.
    for (const MobiSection &s : book.sections) {
        if (s.name.trimmed().isEmpty())
            continue;
        const std::optional<QString> file = s.file ? s.file : fileOfNum.value(s.num);
        // An entry for which no file is found points at section 0.
        const int sectionIndex = file ? sectionByUri.value(*file, 0) : 0;
        const int number = int(candidates.size());
        candidates.append({&s, number, sectionIndex});
        candidateOfNum.insert(s.num, number);
    }
    const QString bookId = md5HexOfFile(path);
    for (const Candidate &c : std::as_const(candidates)) {
        Chapter ch;
        ch.bookId = bookId;
        ch.title = c.section->name;
        ch.index = c.number;
        ch.sectionIndex = c.sectionIndex;
        ch.url = c.section->file;
        ch.isValid = true;
        // A parent skipped for its blank name is not in the map, so its children keep the default
        // parentIndex.
        if (c.section->parentNum >= 0 && candidateOfNum.contains(c.section->parentNum))
            ch.parentIndex = candidateOfNum.value(c.section->parentNum);
        info.toc.append(ch);
    }
    if (const std::optional<QByteArray> cover = book.coverImage()) {
        // Named by the hash of its bytes, so identical covers get the same name.
        const QString name = md5HexOfBytes(*cover);
        writeStoredText(SharedImagesFolder(), name, *cover);
        info.coverUrl = name;
    }
    return info;
}
