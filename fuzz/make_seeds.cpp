// Writes seed inputs for the fuzz targets into OUTDIR/<target>/: MOBI books made with the test
// tree's MOBI writer, and the pieces of the test fixtures for the other targets.
#include "fuzz_files.h"
#include "fuzz_input.h"
#include "mobi/support/mobi_writer.h"

#include "book/epub/epub_archive.h"
#include "book/epub/epub_book.h"
#include "book/epub/epub_parser.h"
#include "layout/cache/chapter_cache_codec.h"
#include "layout/html/epub_section.h"
#include "layout/parser/book_parser.h"
#include "layout/source/stored_files.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cstdio>
#include <exception>
#include <random>

using namespace mobitest;

namespace {
// Turns a tree of fixtures and a few generated books into files that the fuzz targets start from.
// Each seed writer lists fixtures in sorted order, makes a flat name from the relative path and
// saves into the folder of its target. Inputs made of several parts are joined in the order in
// which the target splits them. The scratch data root has to be set before a fixture is parsed,
// because loading sections can store images. Saving replaces a file of the same name and passes
// silently over one that cannot be opened.
void save(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Only the compression differs between the books made here, so the seeds of one format hold the
// same content in different encodings. The repeated words give a compressor matches to work with.
TestBook seedBook(Compression compression)
{
    TestBook b;
    b.compression = compression;
    b.extraFlags = 3;
    b.chapters = {{QStringLiteral("One"), QStringLiteral("<p>the first words of the first chapter, <a href=\"#ch1\">next</a></p>"), -1},
                  {QStringLiteral("Two"), QStringLiteral("<p>the second chapter with the same words</p><img src=\"res:1\"/>"), 0}};
    b.resources = {QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")};
    b.coverOffset = 0;
    return b;
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every fixture file with one of the suffixes, sorted by path.
QStringList fixtureFiles(const QString &fixtures, const QStringList &suffixes)
{
    QStringList out;
    QDirIterator it(fixtures, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        for (const QString &suffix : suffixes) {
            if (path.endsWith(suffix))
                out << path;
        }
    }
    // The directory iterator promises no order, so sorting is what keeps the sequence the same
    // from one machine to the next.
    out.sort();
    return out;
}

// A fixture at books/a.epub gets the name books_a.epub, so seeds need no subfolders.
QString seedName(const QString &fixtures, const QString &path)
{
    return QDir(fixtures).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('_'));
}

// The pieces of each fixture EPUB: package, navigation, pages with their first sheet, sheets,
// and the cache records of its sections.
void epubSeeds(const QString &out, const QString &fixtures)
{
    // The package target stores its second piece as OEBPS/content.opf whatever the fixture called
    // it, so this container has to name exactly that path.
    const QByteArray container = "<?xml version=\"1.0\"?><container version=\"1.0\" "
                                 "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                                 "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                                 "</rootfiles></container>";
    for (const QString &path : fixtureFiles(fixtures, {QStringLiteral(".epub")})) {
        const QString tag = seedName(fixtures, path);
        // The whole file is saved before it is opened, so a broken book still becomes a seed for
        // the archive target.
        save(out + QStringLiteral("/epub_archive"), tag, fileBytes(path));
        std::shared_ptr<EpubArchive> archive;
        try {
            archive = EpubArchive::open(path);
        } catch (const std::exception &) {
            continue;
        }
        QByteArray ncx, nav, sheet;
        QList<QPair<QString, QByteArray>> pages;
        for (const EpubArchiveEntry &entry : archive->entries()) {
            if (entry.isDirectory)
                continue;
            const QByteArray bytes = archive->read(entry);
            // Lower case lets names such as CH1.XHTML match the suffixes below; the seed names of
            // sheets and pages come out in lower case too.
            const QString name = entry.name.toLower();
            // The order of these tests matters: nav.xhtml also ends in .xhtml and would be taken
            // for an ordinary page if the general test came first.
            if (name.endsWith(QLatin1String(".opf")))
                save(out + QStringLiteral("/epub_package"), tag, joinFuzzInput({container, bytes}));
            else if (name.endsWith(QLatin1String(".ncx")))
                ncx = bytes;
            else if (name.endsWith(QLatin1String("nav.xhtml")))
                nav = bytes;
            else if (name.endsWith(QLatin1String(".css"))) {
                save(out + QStringLiteral("/css"), tag + QLatin1Char('_') + QFileInfo(name).fileName(), bytes);
                // The first sheet in archive order is kept and later paired with every page of the
                // book.
                if (sheet.isEmpty())
                    sheet = bytes;
            } else if (name.endsWith(QLatin1String(".xhtml")) || name.endsWith(QLatin1String(".html")))
                pages.append({QFileInfo(name).fileName(), bytes});
        }
        // If one of the two is missing, its piece is empty and the other keeps its place.
        if (!ncx.isEmpty() || !nav.isEmpty())
            save(out + QStringLiteral("/epub_navigation"), tag, joinFuzzInput({ncx, nav}));
        // Pages wait until the loop is over because the sheet may come after them in the archive.
        for (const auto &[name, bytes] : pages)
            save(out + QStringLiteral("/html"), tag + QLatin1Char('_') + name, joinFuzzInput({sheet, bytes}));
        try {
            // An archive that opens need not hold a valid book, so parsing has its own handler and
            // the pieces saved above remain.
            const EpubBookParser parser(openEpub(path));
            int index = 0;
            for (const ContentSection &section : readSpineSections(parser.book())) {
                const ChapterContent content = loadEpubSectionContent(parser, section.uri.value_or(QString()), index,
                                                                      BookImagesFolder(QStringLiteral("00112233445566778899AABBCCDDEEFF")));
                // The index goes up only here, after the section was loaded with it. A section
                // that throws ends the records of this book, but those already written stay.
                save(out + QStringLiteral("/chapter_cache"), tag + QString::number(index++), toCacheBytes(content));
            }
        } catch (const std::exception &e) {
            // Fixtures of broken books give no cache records.
            std::fprintf(stderr, "no cache records from %s: %s\n", qPrintable(tag), e.what());
        }
    }
}

// Damaged copies of a book, made the way real damage and careless tools make them: a page, sheet
// or image left out or renamed, links that miss, bytes flipped, files cut short, absurd numbers.
// The same generator and seed give the same books on every run.
class BookMutator {
public:
    explicit BookMutator(quint32 seed) : m_random(seed) {}

    // The list is taken by value, so the caller's entries stay intact and each copy starts from
    // the undamaged book. The generator moves on between calls, which makes the copies differ.
    QList<QPair<QString, QByteArray>> mutate(QList<QPair<QString, QByteArray>> entries)
    {
        // One to three changes are made, and two of them may hit the same entry.
        const int changes = 1 + below(3);
        for (int n = 0; n < changes && !entries.isEmpty(); ++n) {
            const qsizetype at = below(int(entries.size()));
            // These names refer into the list. Once an entry is removed they are dangling, so the
            // removing case must not touch them again.
            auto &[name, bytes] = entries[at];
            // Out of ten values, 0 drops the entry, 1 renames it and the other eight damage its
            // content.
            switch (below(10)) {
            case 0:
                entries.removeAt(at);
                break;
            case 1:
                // The empty suffix leaves the name as it was, so a change may do nothing.
                name += pick({".bak", "x", ""});
                break;
            default:
                bytes = mutateBytes(bytes);
                break;
            }
        }
        return entries;
    }

private:
    // Gives 0 to n - 1, or 0 without drawing when n is not positive. The plain remainder is used
    // on the engine's output, which the standard fixes, whereas its distributions may give
    // different numbers in each library.
    int below(int n) { return n <= 0 ? 0 : int(m_random() % quint32(n)); }
    // The returned pointer outlives the list because the options are string literals. The list
    // must not be empty.
    const char *pick(std::initializer_list<const char *> options) { return options.begin()[below(int(options.size()))]; }

    QByteArray mutateBytes(QByteArray bytes)
    {
        switch (below(6)) {
        case 0:
            // The count of 1 to 8 is drawn once, at the start of the loop. The emptiness test is
            // needed because position 0 does not exist in an empty array.
            for (int i = 0, n = 1 + below(8); i < n && !bytes.isEmpty(); ++i)
                bytes[below(int(bytes.size()))] = char(below(256));
            break;
        case 1:
            // The new length is below the old one, so anything but an empty entry loses at least
            // one byte.
            bytes.truncate(below(int(bytes.size())));
            break;
        case 2: {
            // Repeats up to 200 bytes in place: with "abcdef", position 2 and length 3, the result
            // is "abcdecdef". A stretch running past the end is shortened.
            const int from = below(int(bytes.size()));
            bytes.insert(from, bytes.mid(from, 1 + below(200)));
            break;
        }
        case 3: {
            // Numbers replaced by ones no book means: past every integer type, or negative.
            static const QRegularExpression number(QStringLiteral("\\d+(\\.\\d+)?"));
            // Bytes that are not valid UTF-8 become replacement characters here, so an image entry
            // is damaged even where no number is found.
            QString text = QString::fromUtf8(bytes);
            QString out;
            qsizetype last = 0;
            int replaced = 0;
            const int limit = 1 + below(20);
            // Replaces the first 1 to 20 numbers, digits inside names included. With a limit of 2
            // and the picks 0 and 1e300, "h1 2.5em" becomes "h0 1e300em". The result is built in a
            // second string because the matches point into the first.
            for (auto it = number.globalMatch(text); it.hasNext() && replaced < limit; ++replaced) {
                const QRegularExpressionMatch m = it.next();
                out += QStringView(text).mid(last, m.capturedStart() - last);
                out += QLatin1String(pick({"4294967295", "1e300", "-99999999999", "0"}));
                last = m.capturedEnd();
            }
            // Copies what follows the last replaced number, or the whole text if there was none.
            out += QStringView(text).mid(last);
            bytes = out.toUtf8();
            break;
        }
        case 4:
            bytes.remove(below(int(bytes.size())), 1 + below(100));
            break;
        default: {
            QString text = QString::fromUtf8(bytes);
            // Only the first link of each kind is changed, which leaves one miss among links that
            // still work.
            if (const qsizetype at = text.indexOf(QLatin1String(".xhtml")); at >= 0)
                text.replace(at, 6, QLatin1String(pick({".html", "x.xhtml", "%20.xhtml", ".XHTML"})));
            if (const qsizetype at = text.indexOf(QLatin1String(".css")); at >= 0)
                text.replace(at, 4, QLatin1String(pick({".cs", "X.css"})));
            // Position 12 is just after the colon. "text-indent:2em" can become "text-indent:
            // 1e300em;x:2em", where the old value moves to a property named x and the declarations
            // stay well formed.
            if (const qsizetype at = text.indexOf(QLatin1String("text-indent:")); at >= 0)
                text.insert(at + 12, QLatin1String(pick({" 4294967295em;", " 1e300em;", " -1e300em;"})) + QStringLiteral("x:"));
            bytes = text.toUtf8();
            break;
        }
        }
        return bytes;
    }

    // The mutations all draw from this one sequence, so adding or removing a draw changes every
    // book made after it.
    std::mt19937 m_random;
};

// Mutated copies of every fixture EPUB, for the target that imports and reads whole books.
void importSeeds(const QString &out, const QString &fixtures)
{
    constexpr int kCopiesPerBook = 120;
    for (const QString &path : fixtureFiles(fixtures, {QStringLiteral(".epub")})) {
        const QString tag = seedName(fixtures, path);
        save(out + QStringLiteral("/epub_import"), tag, fileBytes(path));
        std::shared_ptr<EpubArchive> archive;
        try {
            archive = EpubArchive::open(path);
        } catch (const std::exception &) {
            continue;
        }
        QList<QPair<QString, QByteArray>> entries;
        for (const EpubArchiveEntry &entry : archive->entries()) {
            if (!entry.isDirectory)
                entries.append({entry.name, archive->read(entry)});
        }
        // The explicit hash seed keeps Qt's random seed per process out of the result. Each book
        // has a generator of its own, so a new fixture does not change the copies of the others.
        BookMutator mutator(quint32(qHash(tag, 40)));
        for (int copy = 0; copy < kCopiesPerBook; ++copy) {
            const QString name = tag + QStringLiteral("_m") + QString::number(copy);
            // The archive is built in the scratch folder, copied to the output and then deleted,
            // so the copies do not pile up there. One that libzip refuses is left out.
            const QString zip = writeFuzzZip(name, mutator.mutate(entries));
            if (!zip.isEmpty())
                save(out + QStringLiteral("/epub_import"), name, fileBytes(zip));
            QFile::remove(zip);
        }
    }
}

// The text fixtures as they are and in the other encodings the detector knows.
void txtSeeds(const QString &out, const QString &fixtures)
{
    for (const QString &path : fixtureFiles(fixtures, {QStringLiteral(".txt")})) {
        if (path.contains(QLatin1String("/expected/")))
            continue;
        const QString tag = seedName(fixtures, path);
        // The cut may fall inside a character, which then decodes to a replacement character in
        // the copies below.
        const QByteArray bytes = fileBytes(path).left(4096);
        save(out + QStringLiteral("/txt"), tag, bytes);
        const QString text = QString::fromUtf8(bytes);
        for (const char *codec : {"UTF-16LE", "UTF-16BE", "GB18030"}) {
            QStringEncoder encoder(codec, QStringConverter::Flag::WriteBom);
            // Which codecs exist beyond the Unicode ones depends on how Qt was built, so the
            // GB18030 copy may be absent.
            if (encoder.isValid())
                save(out + QStringLiteral("/txt"), tag + QLatin1Char('_') + QLatin1String(codec), encoder(text));
        }
    }
    for (const QString &path : fixtureFiles(fixtures, {QStringLiteral(".mobi"), QStringLiteral(".azw3")})) {
        // The same file goes to both folders because two targets read it.
        save(out + QStringLiteral("/mobi_header"), seedName(fixtures, path), fileBytes(path));
        save(out + QStringLiteral("/mobi_book"), seedName(fixtures, path), fileBytes(path));
    }
    for (const QString &path : fixtureFiles(fixtures, {QStringLiteral(".css")}))
        save(out + QStringLiteral("/css"), seedName(fixtures, path), fileBytes(path));
}
// The fixture PDFs as they are and damaged the ways real damaged files are: a page tree with
// integers where pages belong, counts that lie, page boxes that are empty, huge or no boxes,
// pages that are integers, broken content, cut files, a lost cross-reference table, and bytes
// overwritten at fixed places.
void pdfSeeds(const QString &out, const QString &fixtures)
{
    const QString dir = out + QStringLiteral("/pdf_book");
    for (const QString &path : fixtureFiles(fixtures, {QStringLiteral(".pdf")})) {
        const QString tag = seedName(fixtures, path);
        const QByteArray book = fileBytes(path);
        save(dir, tag, book);
        // The long book's pages are all alike: the file as it is covers it.
        if (book.size() > 64 * 1024)
            continue;
        // In a PDF, a percent sign starts a comment to the end of the line, which hides the old
        // value: "/Count 3" becomes "/Count 999999999 %3". The startxref edit puts a digit in
        // front instead, so 1234 turns into 71234.
        const QList<QPair<QByteArray, QByteArray>> edits {
            { "/Kids [", "/Kids [5 " },
            { "/Kids [", "/Kids 5 %[" },
            { "/Count ", "/Count 999999999 %" },
            { "/Count ", "/Count 0 %" },
            { "/Type /Pages", "/Type /Page" },
            { "/Pages 2 0 R", "/Pages 99 0 R" },
            { "/MediaBox [0 0 ", "/MediaBox [0 0 0 0 %" },
            { "/MediaBox [0 0 ", "/MediaBox [0 0 9e9 9e9 %" },
            { "/MediaBox [", "/MediaBox 7 %[" },
            { "/Type /Page /Parent", "/Type /Font /Parent" },
            { "BT ", "q q q BT /F9 -1 Tf 1e308 0 Td (x) Tj ET Q BT " },
            { "/Length ", "/Length 999999 %" },
            { "startxref\n", "startxref\n7" },
            { "0 R", "1 R" },
        };
        // Counts the edits that applied, so the number in a seed's name is not its row in the
        // table when a pattern was missing.
        int n = 0;
        for (const auto &[from, to] : edits) {
            // Starts again from the intact file, so each seed carries one kind of damage.
            QByteArray mutated = book;
            const qsizetype at = mutated.indexOf(from);
            if (at < 0)
                continue;
            // Only the first match is replaced. If the length changes, the offsets in the
            // cross-reference table no longer fit what follows.
            mutated.replace(at, from.size(), to);
            save(dir, tag + QStringLiteral("_edit%1").arg(n++), mutated);
        }
        // The first page object replaced by an integer, and every page object after the first.
        QByteArray pageless = book;
        const qsizetype firstPage = pageless.indexOf("<< /Type /Page /Parent");
        if (firstPage >= 0) {
            const qsizetype end = pageless.indexOf("endobj", firstPage);
            // The dictionary goes but the object's header and endobj stay, leaving a valid object
            // that holds 17. The comparison also covers a missing endobj, where the search gives
            // -1.
            if (end > firstPage)
                save(dir, tag + QStringLiteral("_pageint"), pageless.left(firstPage) + "17\n" + pageless.mid(end));
        }
        // A file of 1000 bytes is cut to 300, 600 and 900.
        for (int tenth : { 3, 6, 9 })
            save(dir, tag + QStringLiteral("_cut%1").arg(tenth), book.left(book.size() * tenth / 10));
        // The start depends on the file size alone, so a rerun writes the same bytes. The value
        // carries over between rounds, which gives the four copies different damage.
        quint32 seed = 0x9e3779b9u ^ quint32(book.size());
        for (int round = 0; round < 4; ++round) {
            QByteArray flipped = book;
            for (int k = 0; k < 24; ++k) {
                // Unsigned arithmetic wraps at 32 bits by definition, and the sequence relies on
                // it.
                seed = seed * 1664525u + 1013904223u;
                flipped[qsizetype(seed % quint32(flipped.size()))] = char(seed >> 24);
            }
            save(dir, tag + QStringLiteral("_bytes%1").arg(round), flipped);
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTDIR FIXTURES\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // An absolute root keeps the listing and the relative seed names independent of how the
    // argument was written.
    const QString fixtures = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    (void)fuzzScratch(); // images of the fixtures go to a scratch data root
    epubSeeds(out, fixtures);
    importSeeds(out, fixtures);
    txtSeeds(out, fixtures);
    pdfSeeds(out, fixtures);
    for (Compression c : {Compression::none, Compression::palmDoc, Compression::huffCdic}) {
        const TestBook b = seedBook(c);
        const QString tag = QString::number(int(c));
        save(out + QStringLiteral("/mobi_header"), QStringLiteral("mobi6_") + tag, writeMobi6(b));
        save(out + QStringLiteral("/mobi_header"), QStringLiteral("kf8_") + tag, writeKf8(b));
        // The joint file is saved for the header target only.
        save(out + QStringLiteral("/mobi_header"), QStringLiteral("joint_") + tag, writeJoint(b));
        save(out + QStringLiteral("/mobi_book"), QStringLiteral("mobi6_") + tag, writeMobi6(b));
        save(out + QStringLiteral("/mobi_book"), QStringLiteral("kf8_") + tag, writeKf8(b));
    }
    const QByteArray text = "<p>the first words of the first chapter, the second chapter with the same words</p>";
    // The second half repeats the first, so the compressed text contains references back as well
    // as literal bytes.
    save(out + QStringLiteral("/mobi_palmdoc"), QStringLiteral("text"), compressPalmDoc(text + text));
    QByteArray many;
    for (int i = 0; i < 40; ++i)
        many += text;
    // The first text is 40 times 83 bytes, or 3320, and the second is 166, which gives one long
    // and one short text.
    const HuffBook h = compressHuffCdic({many, text + text});
    // The order is fixed: the huff part, two dictionaries, two text records. Reading by position
    // puts an empty piece where a part does not exist, so the later ones do not move up.
    save(out + QStringLiteral("/mobi_huffcdic"), QStringLiteral("book"),
         joinFuzzInput({h.huff, h.cdic.value(0), h.cdic.value(1), h.records.value(0), h.records.value(1)}));
    IndexSpec ncx;
    ncx.tagx = {{1, 1, 0x01, 0}, {2, 1, 0x02, 0}, {3, 1, 0x04, 0}, {21, 1, 0x08, 0}, {6, 2, 0x30, 0}, {0, 0, 0, 1}};
    ncx.cncxStrings = {"One", "Two"};
    ncx.entries = {{"000", QByteArray::fromHex("0781") + QByteArray::fromHex("8a80")},
                   {"001", QByteArray::fromHex("3f8a8a84808a8b8c")}};
    const QList<QByteArray> records = buildIndexRecords(ncx);
    // Every record but the last gets a length in front; the last runs to the end of the input.
    save(out + QStringLiteral("/mobi_index"), QStringLiteral("ncx"), joinFuzzInput(records));
    return 0;
}
