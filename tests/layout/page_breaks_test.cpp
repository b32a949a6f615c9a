// Whole books laid out page by page must break exactly as they did when the expectations were
// written (tests/fixtures/layout/pagebreaks.txt): the speed work on loading, caching and
// composing may not move a single line. Glyph widths are fixed so that the fonts of the machine
// play no part.
#include "layout_test_support.h"

#include "book/epub/epub_parser.h"
#include "book/store/book_store.h"
#include "layout/page/batch_layout_engine.h"
#include "layout/source/chapter_content_cache.h"
#include "support/test_env.h"

#include "app/core/background.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Every measuring style the content uses gets the fixed widths, Latin-1 and Latin Extended too.
void fixWidths(const ChapterContent &content)
{
    const LayoutEnvironment env = LayoutEnvironment::current();
    std::set<const CssStyle *> seen;
    for (const ElementPtr &e : content.elements()) {
        for (bool title : { false, true }) {
            if (!seen.insert(e->style.get()).second && !title)
                continue;
            const TextMeasureStyle style = measureStyleOf(title ? env.title : env.body, e->style.get());
            FixedWidths::fill(style);
            StyleWidths &w = GlyphWidthCache::current().entry(style);
            for (char16_t c = 0xA0; c < 0x250; ++c)
                w.charWidths.insert(c, style.fontSize / 2);
        }
    }
}

quint64 fnv(quint64 h, quint64 v)
{
    for (int k = 0; k < 8; ++k) {
        h ^= (v >> (8 * k)) & 0xFF;
        h *= 1099511628211ull;
    }
    return h;
}

// "pages=a,b,c lines=HASH": the first element of every page, and a hash of every line's first
// element, run count and page.
std::string signature(const PageList &pages)
{
    std::string starts;
    quint64 h = 1469598103934665603ull;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::vector<const RunBox *> runs = pages[p]->runs();
        starts += (p ? "," : "") + std::to_string(runs.empty() ? -1 : runs.front()->element->globalIndex);
        for (const LinePtr &line : pages[p]->lines) {
            h = fnv(h, p);
            h = fnv(h, line->runs.empty() ? quint64(-1) : quint64(line->runs.front().element->globalIndex));
            h = fnv(h, line->runs.size());
        }
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return "pages=" + starts + " lines=" + hex;
}

std::map<std::string, std::string> expectedBreaks()
{
    std::map<std::string, std::string> out;
    QFile f(testenv::fixture(QStringLiteral("layout/pagebreaks.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(": ");
        if (colon > 0)
            out[line.left(colon).toStdString()] = line.mid(colon + 2).toStdString();
    }
    return out;
}

} // namespace

TEST(WholeBookPageBreaks, ThreeBooksBreakAsBeforeGeneratedAndFromTheCache)
{
    testenv::useFreshDataRoot();
    const std::map<std::string, std::string> expected = expectedBreaks();
    // Set to write the expectations anew (only after a deliberate change of line breaking).
    const bool rewrite = qEnvironmentVariableIsSet("FOLIMO_WRITE_PAGEBREAKS");
    ASSERT_TRUE(rewrite || !expected.empty()) << "tests/fixtures/layout/pagebreaks.txt is missing";
    std::vector<std::string> written;
    const char *books[] = { "novel", "manual", "onefile" };
    const std::pair<int, int> sizes[] = { { 600, 800 }, { 1000, 700 } };
    int checked = 0;
    for (const char *name : books) {
        const QString id = QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Md5).toHex());
        const QString file = testenv::fixture(QStringLiteral("layout/pagebreak-%1.epub").arg(QLatin1String(name)));
        QDir().mkpath(QFileInfo(BookFolder(id).filePath(id)).path());
        ASSERT_TRUE(QFile::copy(file, BookFolder(id).filePath(id))) << name;
        const QList<ContentSection> sections = readSpineSections(openEpub(file));
        ASSERT_FALSE(sections.isEmpty()) << name;
        for (const auto &[w, h] : sizes) {
            FixedWidths window(ReaderConfig(), w, h);
            // First from the source (the cache is written on the way), then from the cache.
            finishChapterCacheWrites();
            deleteStorageFolder(BookCacheFolder(id));
            for (const char *pass : { "generated", "cached" }) {
                finishChapterCacheWrites();
                const SectionContentLoader load = chapterCacheLoaderFactory(id, QStringLiteral("epub"), sections)();
                for (int s = 0; s < sections.size(); ++s) {
                    const ChapterContent content = load(s);
                    fixWidths(content);
                    const std::string key = std::string(name) + " " + std::to_string(w) + "x" + std::to_string(h) + " "
                                            + std::to_string(s);
                    const std::string got = signature(SectionPaginator(false).paginateContent(content));
                    // Whole-book runs count pages in worker mode: the same breaks.
                    const std::string counted = signature(SectionPaginator(true).paginateContent(content));
                    EXPECT_EQ(counted.substr(0, counted.find(' ')), got.substr(0, got.find(' '))) << key << " " << pass;
                    // And counted one page at a time, each dropped after it is counted.
                    PageList handed;
                    SectionPagination streamed(content, SectionPaginator(true));
                    streamed.setPageSink([&](PagePtr page) { handed.push_back(std::move(page)); });
                    streamed.run();
                    EXPECT_EQ(signature(handed), counted) << key << " " << pass;
                    if (rewrite && std::string(pass) == "generated")
                        written.push_back(key + ": " + got);
                    const auto it = expected.find(key);
                    if (!rewrite) {
                        ASSERT_NE(it, expected.end()) << key;
                        EXPECT_EQ(got, it->second) << key << " " << pass;
                    }
                    ++checked;
                }
            }
        }
    }
    if (rewrite) {
        QFile out(QStringLiteral(FOLIMO_FIXTURES_DIR "/layout/pagebreaks.txt"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const std::string &l : written)
            out.write((l + "\n").c_str());
    }
    EXPECT_GT(checked, 40);
}

// The reader shows a long section from its first part while the rest is still being made: the
// pages laid out from the first part, then from the joined whole, break exactly as the whole
// run, whether the first part was made from the start of the XHTML or decoded from the cache.
TEST(WholeBookPageBreaks, PartedSectionsBreakAsTheWholeRun)
{
    testenv::useFreshDataRoot();
    const std::map<std::string, std::string> expected = expectedBreaks();
    ASSERT_FALSE(expected.empty());
    std::map<std::string, int> parted;
    for (const char *name : { "novel", "manual", "onefile" }) {
        const QString id = QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Md5).toHex());
        const QString file = testenv::fixture(QStringLiteral("layout/pagebreak-%1.epub").arg(QLatin1String(name)));
        QDir().mkpath(QFileInfo(BookFolder(id).filePath(id)).path());
        ASSERT_TRUE(QFile::copy(file, BookFolder(id).filePath(id))) << name;
        const QList<ContentSection> sections = readSpineSections(openEpub(file));
        FixedWidths window(ReaderConfig(), 600, 800);
        finishChapterCacheWrites();
        deleteStorageFolder(BookCacheFolder(id));
        for (const char *pass : { "generated", "cached" }) {
            finishChapterCacheWrites();
            const ChapterContentCache cache = newChapterContentCache(id, QStringLiteral("epub"), sections);
            for (int s = 0; s < sections.size(); ++s) {
                const std::string key = std::string(name) + " 600x800 " + std::to_string(s);
                // Every third section is opened deeper in: the part reaches that paragraph.
                const int place = s % 3 == 2 ? 3 : 0;
                const ChapterContentParts parts =
                    cache.loadChapterParts(s, SectionPartNeed{ place, 20, 0 }, [](ChapterContent &) {});
                ChapterContent first = waitFor(parts.first);
                fixWidths(first);
                const bool isParted = !parts.whole.isFinished() || waitFor(parts.whole).elements() != first.elements();
                SectionPagination pagination(first, SectionPaginator(false), isParted);
                pagination.run();
                const ChapterContent whole = waitFor(parts.whole);
                fixWidths(whole);
                if (isParted) {
                    ++parted[pass];
                    EXPECT_LT(first.size(), whole.size()) << key << " " << pass;
                    EXPECT_TRUE(first.isEmpty() || first.elements().back()->isParagraphEnd) << key;
                    const ElementList &e = first.elements();
                    const auto at = std::find_if(e.begin(), e.end(), [&](const ElementPtr &x) { return x->paragraphIndex == place; });
                    ASSERT_NE(at, e.end()) << key << " " << pass;
                    EXPECT_GE(e.end() - at, 20) << key << " " << pass;
                    EXPECT_FALSE(pagination.isDone()) << key << " " << pass;
                    ASSERT_TRUE(joinSectionParts(first, whole)) << key << " " << pass;
                    EXPECT_EQ(first.size(), whole.size());
                    pagination.markComplete();
                    pagination.run();
                }
                ASSERT_TRUE(pagination.isDone()) << key << " " << pass;
                const auto it = expected.find(key);
                ASSERT_NE(it, expected.end()) << key;
                EXPECT_EQ(signature(pagination.pages()), it->second) << key << " " << pass;
            }
        }
    }
    // Both the made and the decoded first parts were laid out.
    EXPECT_GT(parted["generated"], 3);
    EXPECT_GT(parted["cached"], 3);
}
