// The fast reader of well-formed XHTML must make the very tree of the HTML5 parser wherever it
// takes a text: checked over hand-made odd and hostile texts, random documents and every
// XHTML file of the EPUB fixtures (and of the bench books when FOLIMO_BENCH_BOOKS names their
// folder).
#include "book/epub/epub_book.h"
#include "layout/html/html_document.h"
#include "support/test_env.h"

#include <QDir>
#include <QDirIterator>

#include <random>

#include <gtest/gtest.h>

namespace {

// Everything the styled tree reads of a node, with the links between nodes checked on the way.
void dump(const DomNode &n, QString &out, int depth)
{
    // The indent shows the depth, so a node hung at another level changes the text even if its
    // content is the same.
    out += QString(depth, QLatin1Char(' '));
    switch (n.kind) {
    case DomNode::Kind::Document: out += QLatin1String("#document"); break;
    case DomNode::Kind::Element: out += QLatin1Char('<') + n.name; break;
    case DomNode::Kind::Text: out += QLatin1String("#text \"") + n.text + QLatin1Char('"'); break;
    case DomNode::Kind::Comment: out += QLatin1String("#comment \"") + n.text + QLatin1Char('"'); break;
    case DomNode::Kind::Other: out += QLatin1String("#other"); break;
    }
    // Attributes are written in stored order, so a different order or a lost duplicate counts as a
    // difference.
    for (const DomAttribute &a : n.attributes)
        out += QLatin1Char(' ') + a.name + QLatin1String("=\"") + a.value + QLatin1Char('"');
    // The id and the class list are fields apart from the attributes, so they are written
    // separately; a reader that keeps the attribute but fails to fill the field would show here.
    if (!n.id.isEmpty())
        out += QLatin1String(" #id=") + n.id;
    if (!n.classes.isEmpty())
        out += QLatin1String(" #classes=") + n.classes.join(QLatin1Char('|'));
    // A name on a text, comment or document node is written too, so that a leftover one does not
    // pass unnoticed.
    if (n.kind != DomNode::Kind::Element && !n.name.isEmpty())
        out += QLatin1String(" #name=") + n.name;
    out += QLatin1Char('\n');
    for (size_t k = 0; k < n.children.size(); ++k) {
        const DomNode *c = n.children[k];
        // Children know their parent and their position. A wrong link is put into the output
        // rather than reported at once, and so shows up as a difference between the two dumps.
        if (c->parent != &n || c->indexInParent != int(k))
            out += QLatin1String("!! broken link\n");
        dump(*c, out, depth + 1);
    }
}

// Dumps the whole document and adds which node htmlElement points to, since that pointer is not
// visible in the tree itself.
QString dump(HtmlDocument &doc)
{
    QString out;
    dump(*doc.document(), out, 0);
    out += QLatin1String("html element: ") + (doc.htmlElement() ? doc.htmlElement()->name : QStringLiteral("none"));
    return out;
}

// Whether the fast reader took the text; when it did, its tree must be the parser's.
bool sameTreeWhenTaken(const QString &text, const QString &where)
{
    // A null result means the fast reader refused the text, which is allowed; the caller decides
    // whether that text had to be taken.
    std::unique_ptr<HtmlDocument> fast = HtmlDocument::parseWellFormed(text);
    if (!fast)
        return false;
    // Calls the HTML5 parser directly, so that the fast reader cannot end up being compared with
    // itself.
    std::unique_ptr<HtmlDocument> slow = HtmlDocument::parseAsHtml(text);
    // EXPECT is used because ASSERT does not compile in a function that returns a value. A
    // difference is therefore recorded as a failure and the function still returns true. The text
    // in the message is cut to 2000 characters.
    EXPECT_EQ(dump(*fast).toStdString(), dump(*slow).toStdString()) << where.toStdString() << "\n"
                                                                      << text.left(2000).toStdString();
    return true;
}

// Wraps the parts in a typical XHTML page. The line ends around head and body content are part of
// the test, as both readers must place that whitespace in the same nodes.
QString page(const char *head, const char *body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n<head>\n")
        + QString::fromUtf8(head) + QStringLiteral("\n</head>\n<body>\n") + QString::fromUtf8(body)
        + QStringLiteral("\n</body>\n</html>\n");
}

// The two strings are put into the head and the body of page(), so they hold inner markup and not
// whole documents.
struct Case {
    const char *head;
    const char *body;
    bool taken; // the reader must take it (a typical section), else either way
};

TEST(WellFormedReader, OddTextsGiveTheParsersTree)
{
    // Many of the cases marked false are shapes that an HTML parser rearranges: text directly in a
    // table moves out in front of it, a div ends an open p, and an a inside an a closes the first.
    // The fast reader may refuse them or build the same rearranged tree, but it may not take them
    // and keep the nesting as written.
    const Case cases[] = {
        {"<title>T</title>", "<p>Plain</p>", true},
        {"<title>A &amp; B</title><meta charset=\"utf-8\"/><link rel=\"stylesheet\" href=\"s.css\" type=\"text/css\"/>",
         "<p class=\" a  b\tc \" id=\"x\">x &lt;y&gt; &quot;z&quot; &apos;w&apos; &#20320;&#x597D; &#x1F600; a&nbsp;b</p>",
         true},
        {"<style>p > a { color: red } /* <b> &amp; */</style>", "<div><p>a<br/>b<img src=\"i.png\" alt=\"\"/></p></div>",
         true},
        {"<style type=\"text/css\">/*<![CDATA[*/ p {} /*]]>*/</style>", "<p>x</p>", true},
        {"<title/>", "<p/><div/><span/><a href=\"#n\"/>", true},
        {"", "<pre>\nfirst line\n  second</pre><pre>\n\nblank</pre><pre>no newline</pre>", true},
        {"", "<pre><code>\nx</code></pre><listing>\ny</listing><pre>&#10;x</pre>", false},
        {"<!-- head comment -->", "<!-- body comment --><p>a<!--in-->b</p><!---->", true},
        {"", "<table><tr><td>a</td><td>b</td></tr>\n<tr><th>c</th></tr></table>", true},
        {"", "<table>\n<thead><tr><th>h</th></tr></thead>\n<tbody>\n<tr><td><p>x</p><table><tr><td>n</td></tr></table></td></tr></tbody></table>",
         true},
        {"", "<table><tr><td>a</td></tr><tbody><tr><td>b</td></tr></tbody></table>", false},
        {"", "<table>text<tr><td>a</td></tr></table>", false},
        {"", "<table><td>a</td></table>", false},
        {"", "<table><caption>c</caption><colgroup><col/></colgroup><tr><td>a</td></tr></table>", false},
        {"", "<table/><table><tr/></table>", false},
        {"", "<p>a<div>b</div></p>", false},
        {"", "<p>a<table><tr><td>b</td></tr></table></p>", false},
        {"", "<p><span><p>x</p></span></p>", false},
        {"", "<ul><li>a<ul><li>b</li></ul></li><li>c<div><li>d</li></div></li></ul>", false},
        {"", "<dl><dt>a</dt><dd>b<dl><dt>c</dt></dl></dd></dl><dl><dd><div><dt>x</dt></div></dd></dl>", false},
        {"", "<h1>a<h2>b</h2></h1><h3><span>c</span></h3>", false},
        {"", "<a href=\"1\">x<a href=\"2\">y</a></a><a href=\"3\"><b>z</b></a>", false},
        {"", "<ruby>漢<rt>kan</rt>字<rp>(</rp><rt>ji</rt><rp>)</rp></ruby><ruby><rb>a</rb><rtc><rt>b</rt></rtc></ruby>", true},
        {"", "<ruby><span>x<rt>y</rt></span></ruby>", false},
        {"", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"><image xlink:href=\"c.jpg\"/></svg>", false},
        {"", "<p>a <b>b <i>c</i></b> <u>u</u><s>s</s><sup>1</sup><sub>2</sub></p>", true},
        {"", "<p>a</p>\n<script type=\"text/javascript\">if (a < b && c) {}</script>\n<p>b</p>", true},
        {"", "<p>&unknown; &AMP; &amp &#0; &#x80; &#xD800; &#1114112; &#65535;</p>", false},
        {"", "<p>&#128; &#13;</p>", false},
        {"", "<p>a < b</p>", false},
        {"", "<p>a & b</p>", false},
        {"", "<p><![CDATA[x < y]]></p>", false},
        {"", "<P CLASS=\"Up\" ID=\"I\"><SPAN Lang=\"en\">Upper</SPAN></P><epub:switch>e</epub:switch>", true},
        {"", "<p title='single \"quoted\"' data-x=\"a\nb\tc\">x</p>", true},
        {"", "<p a=\"1\" a=\"2\">dup</p><p b=1>unquoted</p><p c>bare</p><p d=\"1\"e=\"2\">glued</p>", false},
        {"", "<br></br><img src=\"x\"></img>", false},
        {"", "<p>x</p></body>\n<!-- after body -->\n</html>\n<!-- after html -->\n", false},
        {"", "<form><input type=\"text\"/></form><select><option>o</option></select><textarea>t</textarea>", false},
        {"", "<object data=\"x\"><param name=\"a\" value=\"b\"/></object><noscript>n</noscript><iframe src=\"x\"/>", false},
        {"", "<hr/><wbr/><p>x<hr/>y</p>", false},
        {"", "<div><div><div><p>deep <em>nesting <strong>ok</strong></em></p></div></div></div>", true},
        {"", "<p>\f form feed \t tab</p>", true},
        {"", "<p>\x01 control</p>", false},
        {"", "<section epub:type=\"chapter\"><h1 epub:type=\"title\">T</h1><aside epub:type=\"footnote\" id=\"n1\"><p>n</p></aside></section>", true},
        {"", "<math><mi>x</mi></math><template><p>t</p></template><button>b</button>", false},
        {"", "<body class=\"x\">again</body>", false},
        {"", "<title>in body</title><style>p{}</style><link rel=\"x\" href=\"y\"/><meta name=\"a\" content=\"b\"/>", true},
        {"", "<p>unclosed", false},
        {"", "</p>stray end", false},
        {"<p>in head</p>", "<p>x</p>", false},
        {"text in head", "<p>x</p>", false},
    };
    int taken = 0;
    for (const Case &c : cases) {
        const QString text = page(c.head, c.body);
        const bool took = sameTreeWhenTaken(text, QString::fromUtf8(c.body));
        // Refusing a typical section is a failure even though the tree would still be right,
        // because it would mean the fast path is not used where it should be.
        if (c.taken) {
            EXPECT_TRUE(took) << "not taken: " << c.head << " / " << c.body;
        }
        // The bool adds 0 or 1, so this counts the texts taken.
        taken += took;
    }
    EXPECT_GT(taken, 0);

    // Whole-document shapes: declarations, byte order mark, line ends, missing parts, text after
    // the end, hostile nesting.
    const QString shapes[] = {
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body><p>x</p></body></html>"),
        QStringLiteral("\uFEFF<?xml version=\"1.0\"?><html xmlns=\"x\"><head/><body><p>x</p></body></html>"),
        QStringLiteral("<?xml version=\"1.0\" standalone=\"no\"?>\r\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                       "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\r\n<html xmlns=\"x\">\r\n<head>\r\n<title>t</title>\r\n"
                       "</head>\r\n<body>\r\n<p>a\r\nb\rc</p>\r\n<pre>\r\nx</pre></body>\r\n</html>\r\n"),
        QStringLiteral("<!DOCTYPE html [ <!ENTITY e \"x\"> ]><html xmlns=\"x\"><head></head><body>&e;</body></html>"),
        QStringLiteral("<html xmlns=\"x\"><body><p>no head</p></body></html>"),
        QStringLiteral("<html xmlns=\"x\"><head></head><p>no body</p></html>"),
        QStringLiteral("<html xmlns=\"x\"><head></head><body><p>x</p></body></html>trailing text"),
        QStringLiteral("<html xmlns=\"x\"><head></head><body><p>x</p></body></html>\n\n"),
        QStringLiteral("<html xmlns=\"x\"><head></head>\n<!-- between -->\n<body><p>x</p>\n</body>\n<!--after body-->\n</html>"),
        QStringLiteral("<html xmlns=\"x\"><head></head><body><p>x</p>"),
        QStringLiteral("<html xmlns=\"x\"><head></head><body></body>"),
        QStringLiteral("<!-- first --><?xml-stylesheet href=\"a\"?><html xmlns=\"x\"><head></head><body>b</body></html><!-- last -->"),
        QStringLiteral("<html xmlns=\"x\"><head></head><body>") + QStringLiteral("<div>").repeated(300)
            + QStringLiteral("deep") + QStringLiteral("</div>").repeated(300) + QStringLiteral("</body></html>"),
        QStringLiteral("<html xmlns=\"x\"><head></head><body>") + QStringLiteral("<span>").repeated(150)
            + QStringLiteral("deep") + QStringLiteral("</span>").repeated(150) + QStringLiteral("</body></html>"),
        QStringLiteral("<html xmlns=\"x\"><head></head><body><p>\u00e9\u4e2d\U0001F600 ") + QChar(0xD800)
            + QStringLiteral(" lone</p></body></html>"),
        QString(),
        QStringLiteral("<html"),
        QStringLiteral("<html xmlns=\"x\"><head><title>unterminated"),
        QStringLiteral("<html xmlns=\"x\"><head></head><body><p title=\"unterminated>x</p></body></html>"),
    };
    // The result is left out on purpose: a shape may be refused, and if it is taken, the
    // comparison inside still applies.
    for (const QString &text : shapes)
        sameTreeWhenTaken(text, text.left(80));
    // These three must be taken. They are picked by position in the array, so a shape added before
    // the last of them shifts the numbers here.
    EXPECT_TRUE(sameTreeWhenTaken(shapes[0], QStringLiteral("plain")));
    EXPECT_TRUE(sameTreeWhenTaken(shapes[2], QStringLiteral("CRLF and doctype")));
    EXPECT_TRUE(sameTreeWhenTaken(shapes[13], QStringLiteral("150 spans")));
}

// Random documents over the constructs the reader takes and some it must refuse.
TEST(WellFormedReader, RandomDocumentsGiveTheParsersTree)
{
    // The seed is fixed, so a failure comes back on the next run. The distributions are not
    // specified bit for bit by the standard, so another standard library may make other documents.
    std::mt19937 rng(41);
    // The list mixes tags that nest freely, such as div and span, with p, a, li and the table
    // tags, whose careless nesting makes an HTML parser restructure the tree. That gives both
    // documents to take and documents to refuse.
    const char *containers[] = {"p", "div", "span", "b", "i", "em", "a", "li", "ul", "ol", "h1", "h2", "pre", "blockquote",
                                "section", "ruby", "rt", "table", "tr", "td", "sup", "small", "dl", "dd", "dt", "code"};
    const char *texts[] = {"word", " ", "\n", "  \n\t", "中文", "&amp;", "&#x4E2D;", "a&nbsp;b", "\n\nx", "&lt;tag&gt;"};
    const char *voids[] = {"<br/>", "<img src=\"a.png\" alt=\"\"/>", "<hr/>", "<!--c-->", "<wbr/>"};
    // The array is taken by reference, since std::size needs the real array and not a pointer to
    // its first entry.
    auto pick = [&rng](auto &array) { return array[std::uniform_int_distribution<size_t>(0, std::size(array) - 1)(rng)]; };
    // A std::function, because the lambda has to call itself by name for the nested content.
    std::function<QString(int)> make = [&](int depth) {
        QString out;
        // Up to four pieces per level. Zero is possible and gives an element with nothing in it.
        const int n = std::uniform_int_distribution<int>(0, 4)(rng);
        for (int k = 0; k < n; ++k) {
            // Of ten values, 0 to 3 give a text, 4 a void tag or comment, and 5 to 9 a container.
            // Beyond depth 6 only texts are made, which ends the recursion.
            const int what = std::uniform_int_distribution<int>(0, 9)(rng);
            if (what < 4 || depth > 6) {
                out += QString::fromUtf8(pick(texts));
            } else if (what < 5) {
                out += QString::fromUtf8(pick(voids));
            } else {
                const QString name = QString::fromLatin1(pick(containers));
                // One container value in five also gets a class and an id, numbered by position:
                // the third piece gets c2 and i2. Pieces at the same position under other parents
                // repeat the id, so duplicate ids are covered as well.
                const QString attrs = what == 9 ? QStringLiteral(" class=\"c%1\" id=\"i%1\"").arg(k) : QString();
                out += QLatin1Char('<') + name + attrs + QLatin1Char('>') + make(depth + 1) + QLatin1String("</") + name
                    + QLatin1Char('>');
            }
        }
        return out;
    };
    int taken = 0;
    for (int round = 0; round < 3000; ++round) {
        const QString body = make(0);
        // The temporary UTF-8 bytes live until the end of this statement, and page copies them
        // into its result before that.
        taken += sameTreeWhenTaken(page("<title>r</title>", body.toUtf8().constData()), body);
        // Stops at the first round with a failure, so that one faulty construct does not print
        // thousands of dumps.
        if (::testing::Test::HasFailure())
            break;
    }
    // At least a tenth of the 3000 rounds has to be taken. Without this a reader that refused
    // everything would pass, as no tree would ever be compared.
    EXPECT_GT(taken, 300) << taken; // many simple documents are taken
}

// Every XHTML file of every fixture book (and of the bench books when their folder is given).
TEST(WellFormedReader, EveryBookSectionGivesTheParsersTree)
{
    QStringList books;
    // The fixtures are searched with their subfolders, while the bench folder below is read at its
    // top level only.
    QDirIterator fixtures(testenv::fixture(QString()), {QStringLiteral("*.epub")}, QDir::Files,
                          QDirIterator::Subdirectories);
    while (fixtures.hasNext())
        books << fixtures.next();
    const QString benchBooks = qEnvironmentVariable("FOLIMO_BENCH_BOOKS");
    // An unset or empty variable leaves just the fixtures, so the test runs without the bench
    // books.
    if (!benchBooks.isEmpty()) {
        for (const QString &name : QDir(benchBooks).entryList({QStringLiteral("*.epub")}, QDir::Files))
            books << QDir(benchBooks).filePath(name);
    }
    // With no books the loops would do nothing, so an empty list ends the test here as a failure.
    ASSERT_FALSE(books.isEmpty());
    int files = 0, taken = 0;
    for (const QString &path : books) {
        EpubBook book;
        try {
            book = openEpub(path);
        } catch (const std::exception &) {
            continue; // the broken-book fixtures
        }
        for (const auto &[key, file] : book.content.allFiles.items()) {
            // The comparison is made on a lower-case copy, so names such as CHAPTER.XHTML count
            // too.
            const QString lower = key.toLower();
            if (!lower.endsWith(QLatin1String(".xhtml")) && !lower.endsWith(QLatin1String(".html"))
                && !lower.endsWith(QLatin1String(".htm")))
                continue;
            QString text;
            try {
                // A file that cannot be read is skipped before the counter, so it does not weigh
                // on the share checked at the end.
                text = readEpubTextFile(file);
            } catch (const std::exception &) {
                continue;
            }
            ++files;
            // Files that do not look like XHTML are counted but not tried, and so they lower the
            // share taken.
            if (looksLikeXhtml(text))
                taken += sameTreeWhenTaken(text, path + QLatin1Char(':') + key);
        }
    }
    EXPECT_GT(files, 0);
    // More than half of the counted files must go through the fast reader. The division is in
    // whole numbers: with 7 files the limit is 3, so 4 must be taken.
    EXPECT_GT(taken, files / 2) << taken << " of " << files << " files taken";
}

} // namespace
