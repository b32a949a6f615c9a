#include "fake_reader_host.h"
#include "layout_test_support.h"

#include "layout/page/reading_position.h"
#include "support/log_capture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

QString paragraphs(int count, const QString &body = QStringLiteral("这是一段用来排版的中文文字，写得足够长以便占满几行。"))
{
    QString t;
    for (int i = 0; i < count; ++i)
        t += QStringLiteral("第%1段，").arg(i) + body + QLatin1Char('\n');
    return t;
}

ReaderConfig positionConfig()
{
    ReaderConfig c;
    c.fontSize = 20;
    return c;
}

TEST(TextPieceIndex, OffsetsMapToPiecesWhateverTheirLength)
{
    // 😀 (two units), a, 𠀀 (U+20000, two units), e + combining acute (two units), b
    const QStringList pieces{ QString::fromUtf8("😀"), QStringLiteral("a"), QString::fromUtf8("𠀀"),
                              QString::fromUtf8("e\u0301"), QStringLiteral("b") };
    TextPieceIndex index;
    for (const QString &p : pieces)
        index.append(p.size());
    const QString joined = pieces.join(QString());
    ASSERT_EQ(index.textLength(), joined.size());
    struct Case {
        qsizetype offset;
        std::optional<std::size_t> piece;
    };
    const Case cases[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 2 }, { 4, 2 }, { 5, 3 }, { 6, 3 }, { 7, 4 },
                           { 8, std::nullopt }, { -1, std::nullopt } };
    for (const Case &c : cases)
        EXPECT_EQ(index.pieceAt(c.offset), c.piece) << c.offset;
    EXPECT_EQ(index.startOf(4), joined.indexOf(QLatin1Char('b')));
    EXPECT_EQ(index.pieceAt(joined.indexOf(QLatin1Char('b'))), 4u);
}

class ReadingPositionTest : public ::testing::Test {
protected:
    FixedWidths widths{ positionConfig(), 400, 300 };
    FakeReaderHost host{ { paragraphs(30), paragraphs(2), paragraphs(3), paragraphs(40) } };
    LayoutManager manager{ &host };
    PageImageCache cache;

    void SetUp() override { host.manager = &manager; }
    void layOut(int i) { waitDone(QFuture<void>(layoutReaderSection(manager, i, QStringLiteral("test")))); }
    // The y of the first run of a paragraph's element on a page.
    static double runTop(const LayoutPage &page, int paragraph, int index)
    {
        for (const RunBox *r : page.runs()) {
            if (r->element->paragraphIndex == paragraph && r->element->indexInParagraph == index)
                return r->offset.y();
        }
        ADD_FAILURE() << "no such run";
        return 0;
    }
};

TEST_F(ReadingPositionTest, LocatesElementsThenText)
{
    layOut(0);
    const PageList pages = *manager.sectionPagesOf(0);
    ASSERT_GT(pages.size(), 4u);
    // The start of a section is always found.
    const LocatedPosition start = locatePosition(manager, 0, 0, 0);
    EXPECT_TRUE(start.found);
    EXPECT_EQ(start.pageIndex, 0);
    EXPECT_EQ(start.scrollOffset, 0);
    // An element on page 2 (the first run of that page): its page, 5 px above its top.
    const RunBox *first = pages[2]->runs().front();
    const int p = first->element->paragraphIndex;
    const int i = first->element->indexInParagraph;
    const LocatedPosition element = locatePosition(manager, 0, p, i);
    EXPECT_TRUE(element.found);
    EXPECT_EQ(element.pageIndex, 2);
    EXPECT_DOUBLE_EQ(element.scrollOffset, 5 - first->offset.y());
    // Not there: the last page whose text has the text.
    const LocatedPosition text = locatePosition(manager, 0, 999, 0, QStringLiteral("段，这是"));
    EXPECT_FALSE(text.found);
    EXPECT_TRUE(text.textFound);
    EXPECT_EQ(text.pageIndex, int(pages.size()) - 1);
    // Neither: page 0, nothing found; a section not laid out finds nothing either.
    const LocatedPosition none = locatePosition(manager, 0, 999, 0, QStringLiteral("没有的字"));
    EXPECT_FALSE(none.found || none.textFound);
    EXPECT_EQ(none.pageIndex, 0);
    EXPECT_FALSE(locatePosition(manager, 2, 1, 1).found);
}

TEST_F(ReadingPositionTest, TextMatchesAfterEmojiAndSupplementaryCharactersFindTheirOwnRun)
{
    // Every character before the quoted text takes two UTF-16 units: a match offset used as a run
    // index would land in the next paragraph, or past the end of the page.
    const QString wide = QString::fromUtf8("😀𠀀😀𠀀😀𠀀😀𠀀😀𠀀😀𠀀😀𠀀😀𠀀😀𠀀😀𠀀😀𠀀😀𠀀");
    host.texts[1] = wide + wide + wide + QStringLiteral("目标文字在此\n") + QString(100, QChar(u'字')) + QLatin1Char('\n');
    layOut(1);
    const LayoutPage &page = *manager.cachedPage(1, 0);
    ASSERT_GT(page.lines.size(), 2u);
    const LocatedPosition at = locatePosition(manager, 1, 5, 5, QStringLiteral("目标文字"));
    ASSERT_TRUE(at.textFound);
    EXPECT_EQ(at.pageIndex, 0);
    const int targetIndex = int(wide.size() / 2 * 3); // one element per emoji or character
    EXPECT_DOUBLE_EQ(at.scrollOffset, 5 - runTop(page, 0, targetIndex));
    // The match's last character, the last run of its paragraph.
    const LocatedPosition end = locatePosition(manager, 1, 5, 5, QStringLiteral("在此"));
    ASSERT_TRUE(end.textFound);
    EXPECT_DOUBLE_EQ(end.scrollOffset, 5 - runTop(page, 0, targetIndex + 4));
}

TEST_F(ReadingPositionTest, LastReadPositionStartsFromPageZeroOfItsSection)
{
    struct Case {
        const char *name;
        SavedReadPosition saved;
        int section;
        std::tuple<int, int, int> moved;
        const char *log;
    };
    const Case cases[] = {
        { "nothing stored", {}, 0, { 0, 0, 0 }, "moveToLastReadPos: null null null" },
        { "a stored position", { 3, 4, 2 }, 3, { 3, 4, 2 }, "moveToLastReadPos: 3 4 2" },
        { "past the last section", { 9, 1, 1 }, -1, { 9, 1, 1 }, "moveToLastReadPos: 9 1 1" },
    };
    for (const Case &c : cases) {
        host.manager = nullptr; // only record the move
        host.lastRead = c.saved;
        host.current = host.sectionList[1];
        host.page = 5;
        host.positionMoves.clear();
        host.repaints = 0;
        testenv::LogCapture logs;
        ASSERT_TRUE(waitDone(moveToLastReadPosition(manager, cache))) << c.name;
        EXPECT_EQ(host.current, c.section < 0 ? nullptr : host.sectionList[std::size_t(c.section)]) << c.name;
        EXPECT_EQ(host.page, 0) << c.name;
        ASSERT_EQ(host.positionMoves.size(), 1u) << c.name;
        const auto &[s, p, e, text] = host.positionMoves.front();
        EXPECT_EQ(std::make_tuple(s, p, e), c.moved) << c.name;
        EXPECT_EQ(text, std::nullopt) << c.name;
        EXPECT_EQ(host.repaints, 1) << c.name;
        EXPECT_TRUE(logs.contains(QString::fromLatin1(c.log), LogLevel::Debug)) << c.name;
    }
}

TEST_F(ReadingPositionTest, SavedPositionsMoveToTheNoteAndFollowReadAloud)
{
    layOut(3);
    const PageList pages = *manager.sectionPagesOf(3);
    ASSERT_GT(pages.size(), 3u);
    const RunBox *target = pages[3]->runs()[4];
    BookNotes note;
    note.type = NoteType::underline;
    note.sectionIndex = 3;
    note.paragraphIndex = target->element->paragraphIndex;
    note.startIndex = target->element->indexInParagraph;
    note.description = QStringLiteral("quoted");
    EXPECT_TRUE(awaitResult(moveToSavedPosition(manager, cache, note)));
    EXPECT_EQ(host.current, host.sectionList[3]);
    EXPECT_EQ(host.page, 3);
    EXPECT_EQ(std::get<3>(host.positionMoves.back()), QStringLiteral("quoted"));
    EXPECT_EQ(host.dragResets, 1);
    EXPECT_EQ(host.tts, (PagePosition{ -1, -1 })) << "read-aloud is off";

    // With read-aloud on, the read-aloud position follows the note's paragraph.
    host.readAloud = { host.bookId(), false, 3, int(note.paragraphIndex) };
    EXPECT_TRUE(awaitResult(moveToSavedPosition(manager, cache, note)));
    EXPECT_EQ(host.tts, (PagePosition{ 3, findPageOfParagraph(manager, 3, int(note.paragraphIndex)) }));

    // A section the book does not have: false, no move.
    note.sectionIndex = 12;
    host.positionMoves.clear();
    EXPECT_FALSE(awaitResult(moveToSavedPosition(manager, cache, note)));
    EXPECT_TRUE(host.positionMoves.empty());

    // Opening with a mark goes to the mark.
    note.sectionIndex = 3;
    host.lastRead = { 0, 0, 0 };
    ASSERT_TRUE(waitDone(moveToLastReadPosition(manager, cache, note)));
    EXPECT_EQ(host.page, 3);
}

TEST_F(ReadingPositionTest, ReadAloudFollowsOnlyWhileTheReaderStaysOnItsPage)
{
    layOut(3);
    const PageList pages = *manager.sectionPagesOf(3);
    ASSERT_GT(pages.size(), 4u);
    const int onPage4 = pages[4]->runs().back()->element->paragraphIndex;
    ASSERT_EQ(findPageOfParagraph(manager, 3, onPage4), 4);
    auto fill = [&] {
        for (const char *key : { "3_3_1", "3_4_1", "3_40_1", "2_3_1" })
            cache.images.put(QString::fromLatin1(key), QImage(2, 2, QImage::Format_RGB32));
    };
    // On the read-aloud page: the reader turns with it.
    host.current = host.sectionList[3];
    host.page = 3;
    host.tts = { 3, 3 };
    fill();
    syncTtsPage(manager, cache, 3, onPage4);
    EXPECT_EQ(host.moves, (std::vector<std::pair<int, int>>{ { 3, 4 } }));
    EXPECT_EQ(host.tts, (PagePosition{ 3, 4 }));
    EXPECT_EQ(cache.images.keys(), (std::vector<QString>{ QStringLiteral("2_3_1"), QStringLiteral("3_40_1") }));
    // Turned away: only the mark moves.
    host.moves.clear();
    host.page = 1;
    host.tts = { 3, 3 };
    syncTtsPage(manager, cache, 3, onPage4);
    EXPECT_TRUE(host.moves.empty());
    EXPECT_EQ(host.tts, (PagePosition{ 3, 4 }));
    EXPECT_TRUE(isAtTtsPosition(host) == false);
    // A section that is not cached: nothing at all.
    host.repaints = 0;
    fill();
    syncTtsPage(manager, cache, 2, 0);
    EXPECT_EQ(host.tts, (PagePosition{ 3, 4 }));
    EXPECT_EQ(host.repaints, 0);
    EXPECT_EQ(cache.images.size(), 4u);
}

} // namespace
