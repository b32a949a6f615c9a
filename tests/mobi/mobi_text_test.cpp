#include "book/mobi/mobi_decompress.h"
#include "book/mobi/mobi_text.h"
#include "mobi/support/book_fixtures.h"

#include <gtest/gtest.h>

using namespace mobitest;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

TEST(MobiText, TrailingEntriesAreCutFromTheEnd)
{
    const QByteArray body(300, 'x');
    struct Case {
        const char *name;
        QByteArray record;
        qint64 flags;
        qint64 kept;
    } cases[] = {
        {"entry of 5", body + hex("01020304") + hex("85"), 0x2, 300},
        {"entry of 257", body + hex("8201"), 0x2, 300 + 2 - 257},
        {"multibyte 0x02", body + hex("aabb02"), 0x1, 300},
        {"entry then multibyte", body + hex("00") + hex("aa82"), 0x3, 300},
        {"two entries", body + hex("aa82") + hex("aaaa83"), 0x6, 300},
        {"no flags", body, 0, 300},
    };
    for (const Case &c : cases) {
        const QByteArray out = stripTrailingEntries(c.record, c.flags);
        EXPECT_EQ(out.size(), c.kept) << c.name;
        EXPECT_EQ(out, c.record.left(c.kept)) << c.name;
    }
    EXPECT_THROW(stripTrailingEntries(hex("0102") + hex("8a"), 0x2), MobiRangeError);
}

TEST(MobiText, FragmentsAreInsertedIntoTheirSkeleton)
{
    const QByteArray skeleton = QByteArray("<html><head></head><body aid=\"0\">XYZ</bo") + QByteArray("dy></html>");
    ASSERT_EQ(skeleton.size(), 50);
    const QByteArray f1(20, 'a'), f2(30, 'b');
    const QByteArray text = skeleton + f1 + f2;
    Kf8Tables t;
    t.fdst = {0, text.size()};
    t.skeletons = {{0, QStringLiteral("SKEL0"), 2, 0, 50}};
    t.fragments = {{40, 20, 0}, {60, 30, 0}};
    reassembleKf8Parts(t, text, MobiEncoding::utf8);
    ASSERT_EQ(t.parts.size(), 1);
    EXPECT_EQ(t.parts[0].data, skeleton.left(40) + f1 + f2 + skeleton.mid(40));
    EXPECT_EQ(t.fragments[0].offsetInPart, 40);
    EXPECT_EQ(t.fragments[1].offsetInPart, 60);
    EXPECT_EQ(t.parts[0].head, QString::fromUtf8(skeleton.left(40)));
    EXPECT_EQ(t.parts[0].tail, QString::fromUtf8(skeleton.mid(40)));
    EXPECT_EQ(t.parts[0].fragments, (QList<int>{0, 1}));

    Kf8Tables bad = t;
    bad.fragments[0].insertPos = 70; // outside its skeleton
    EXPECT_THROW(reassembleKf8Parts(bad, text, MobiEncoding::utf8), MobiRangeError);
    Kf8Tables missing = t;
    missing.fragments.removeLast();
    EXPECT_THROW(reassembleKf8Parts(missing, text, MobiEncoding::utf8), MobiRangeError);
}

TEST(MobiText, FlowEntriesKeepTheirFlowNumbers)
{
    struct Case {
        const char *name;
        QList<QByteArray> flows;
        QList<MobiPartType> types; // of entries 1...
    } cases[] = {
        {"css, css", {"<p/>", "a{}", "b{}"}, {MobiPartType::css, MobiPartType::css}},
        {"inline css dropped", {"<p/>", "/*<![CDATA[*/x{}/*]]>*/", "b{}"}, {MobiPartType::text, MobiPartType::css}},
        {"svg", {"<p/>", "<svg viewBox=\"0 0 1 1\"><image/></svg>", "b{}"}, {MobiPartType::svg, MobiPartType::css}},
    };
    for (const Case &c : cases) {
        QByteArray text;
        Kf8Tables t;
        for (const QByteArray &f : c.flows) {
            t.fdst.append(text.size());
            text += f;
        }
        t.fdst.append(text.size());
        reassembleKf8Parts(t, text, MobiEncoding::utf8);
        ASSERT_EQ(t.flowEntries.size(), c.flows.size()) << c.name;
        EXPECT_TRUE(t.flowEntries[0].data.isEmpty()) << c.name;
        for (int k = 1; k < c.flows.size(); ++k) {
            EXPECT_EQ(t.flowEntries[k].index, k) << c.name;
            EXPECT_EQ(t.flowEntries[k].type, c.types[k - 1]) << c.name;
        }
        EXPECT_EQ(t.flowEntries.last().data, c.flows.last()) << c.name;
        EXPECT_EQ(t.parts.size(), 1) << "without skeletons the body flow is one part";
    }
}

TEST(MobiText, OldBookIsOnePartAndPositionsAreChecked)
{
    TestBook book = sampleBook();
    book.withNcx = false;
    auto reader = RandomFileReader::inMemory(writeMobi6(book));
    reader->open();
    BookFileHandle handle(*reader);
    MobiContainer c = readMobiContainer(handle);
    c.decompressor = chooseDecompressor(c);
    const MobiParts parts = buildMobiParts(c);
    ASSERT_EQ(parts.layout.parts.size(), 1);
    EXPECT_EQ(parts.layout.parts[0].data.size(), c.textLength);
    EXPECT_EQ(qint64(c.palmDocHeader.textLength), c.textLength);
    EXPECT_TRUE(parts.toc.isEmpty());
    EXPECT_EQ(partIndexAt(parts.layout.parts, 0), 0);
    EXPECT_THROW(partIndexAt(parts.layout.parts, c.textLength), AppError);
}

} // namespace
