#include "book/mobi/mobi_links.h"
#include "mobi/support/book_fixtures.h"

using mobitest::partOf;

#include <gtest/gtest.h>

namespace {


TEST(MobiLinks, Base32)
{
    struct Case {
        const char *text;
        qint64 value;
    } cases[] = {{"0001", 1}, {"000A", 10}, {"0010", 32}, {"V", 31}, {"000000000A", 10}, {"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(decodeBase32(QString::fromLatin1(c.text)), c.value) << c.text;
}

MobiSection section(int index, qint64 start, qint64 end, int part = 0)
{
    MobiSection s;
    s.index = index;
    s.start = start;
    s.end = end;
    s.part = part;
    return s;
}

std::unique_ptr<HtmlDocument> link(const QString &attributes)
{
    return parseHtml(QStringLiteral("<a ") + attributes + QStringLiteral(">x</a>"));
}

DomNode *firstA(HtmlDocument *doc) { return doc->elementsByName(u"a").at(0); }

std::optional<QString> hrefOf(HtmlDocument *doc)
{
    const QString *href = firstA(doc)->attribute(u"href");
    return href ? std::optional<QString>(*href) : std::nullopt;
}

TEST(MobiLinks, FileposTargets)
{
    MobiLayout layout;
    layout.parts.append(partOf(QByteArray(1000, ' ')));
    layout.sections = {section(0, 0, 100), section(1, 100, 200), section(2, 200, 400), section(3, 400, 500),
                       section(4, 500, 1000)};
    struct Case {
        const char *attributes;
        std::optional<QString> href; // after resolving, when there is a target
        bool needsAnchor;
    } cases[] = {
        {"filepos=250", QStringLiteral("2.html#2_250"), true},
        {"filepos=0000000200", QStringLiteral("2.html"), false},
        {"filepos=500", QStringLiteral("4.html"), false}, // the end of section 3 is the start of 4
        {"filepos=1000", std::nullopt, false},             // the end of the last section
        {"filepos=abc", std::nullopt, false},
        {"href=\"x.html\"", std::nullopt, false},
    };
    for (const Case &c : cases) {
        auto doc = link(QString::fromLatin1(c.attributes));
        auto t = resolveFileposLink(*firstA(doc.get()), layout.sections[0], layout);
        ASSERT_EQ(t.has_value(), c.href.has_value()) << c.attributes;
        if (!t)
            continue;
        EXPECT_EQ(t->needsAnchor, c.needsAnchor) << c.attributes;
        QList<QByteArray> bytes(5);
        bytes[0] = QByteArray("<a ") + c.attributes + ">x</a>";
        auto page = parseHtml(QString::fromLatin1(bytes[0]));
        resolveSectionLinks(layout.sections[0], bytes, layout, documentBody(*page));
        EXPECT_EQ(hrefOf(page.get()), c.href) << c.attributes;
    }
}

TEST(MobiLinks, KindlePosTargetsCountFromTheFragment)
{
    MobiLayout layout;
    MobiPart part = partOf(QByteArray(300, ' '));
    part.fragments = {0, 1};
    layout.parts.append(part);
    layout.fragments = {{0, 30, 0}, {30, 200, 30}};
    layout.sections = {section(0, 0, 100), section(1, 100, 300)};
    struct Case {
        const char *href;
        std::optional<int> chapter;
        qint64 offset;
        bool needsAnchor;
    } cases[] = {
        {"kindle:pos:fid:0001:off:000000000A", 0, 40, true},
        // Offset 0 of a fragment that starts inside the section still needs an anchor.
        {"kindle:pos:fid:0001:off:0000000000", 0, 30, true},
        {"kindle:pos:fid:0000:off:0000000000", 0, 0, false},
        {"kindle:pos:fid:0001:off:0000000026", 1, 0, false}, // 70 + 30 = the end of section 0
        {"kindle:pos:fid:0009:off:0000000000", std::nullopt, 0, false},
        {"kindle:pos:fid:zz", std::nullopt, 0, false},
    };
    for (const Case &c : cases) {
        auto doc = link(QStringLiteral("href=\"") + QString::fromLatin1(c.href) + QLatin1Char('"'));
        auto t = resolveKindlePosLink(*firstA(doc.get()), layout);
        ASSERT_EQ(t.has_value(), c.chapter.has_value()) << c.href;
        if (!t)
            continue;
        EXPECT_EQ(t->chapterIndex, *c.chapter) << c.href;
        EXPECT_EQ(t->offset, c.offset) << c.href;
        EXPECT_EQ(t->needsAnchor, c.needsAnchor) << c.href;
    }
}

// Section 0 holds links to offsets of section 1; returns section 1 after the anchors went in.
QByteArray withAnchors(const QByteArray &target, const QList<int> &offsets)
{
    QByteArray links;
    for (int o : offsets)
        links += "<a filepos=" + QByteArray::number(1000 + o) + ">x</a>";
    links = links.leftJustified(1000, ' ');
    MobiLayout layout;
    layout.parts.append(partOf(links + target));
    layout.sections = {section(0, 0, 1000), section(1, 1000, 1000 + target.size())};
    QList<QByteArray> bytes{links, target};
    insertAnchors(bytes, layout);
    return bytes[1];
}

TEST(MobiLinks, AnchorsGoWhereTheTargetsAre)
{
    struct Case {
        const char *name;
        QByteArray target;
        QList<int> offsets;
        QByteArray result;
    } cases[] = {
        {"start tag with a class", "ab<p class=\"x\">c</p>", {2}, "ab<p class=\"x\" id='1_1002'>c</p>"},
        {"start tag with an id", "ab<p id=\"old\">c</p>", {2}, "ab<p id=\"1_1002\">c</p>"},
        {"data-id is no id", "ab<p data-id=\"7\">c</p>", {2}, "ab<p data-id=\"7\" id='1_1002'>c</p>"},
        {"running text", "abcdef", {3}, "abc<anchor id='1_1003'></anchor>def"},
        {"end tag", "ab</p>cd", {2}, "ab<anchor id='1_1002'></anchor></p>cd"},
        {"empty element", "ab<img src=\"i\"/>", {2}, "ab<img src=\"i\" id='1_1002'/>"},
        {"two links to one place", "abcdef", {3, 3}, "abc<anchor id='1_1003'></anchor>def"},
        {"later insertion shifted", "abcdef", {1, 4},
         "a<anchor id='1_1001'></anchor>bcd<anchor id='1_1004'></anchor>ef"},
        {"target at the start needs none", "abc", {0}, "abc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withAnchors(c.target, c.offsets).toStdString(), c.result.toStdString()) << c.name;
}

} // namespace
