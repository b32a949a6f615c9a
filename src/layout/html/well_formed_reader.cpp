// A fast reader for well-formed XHTML sections. It makes the same tree the HTML5 parser makes,
// and only for texts where that tree is plain nesting: it gives up (null) on anything where the
// HTML5 rules would move, imply or drop nodes (a block inside a paragraph, a list item inside a
// list item, text directly in a table, foreign content, form controls, unknown entities...), and
// the caller then runs the HTML5 parser. Giving up is always safe; accepting must be exact.
#include "layout/html/html_document.h"

#include <QHash>

#include <array>

namespace {

// Carriage return is not in the set because run() turns it into a line feed before any token is
// read.
bool isSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }
bool isAsciiAlpha(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// False for 0, the value at() gives past the end, so the loops that scan a name stop at the end of
// the text by themselves.
bool isNameChar(char16_t c)
{
    return isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}

// True for empty text as well.
bool isAllSpace(QStringView text)
{
    for (QChar c : text) {
        if (!isSpace(c.unicode()))
            return false;
    }
    return true;
}

// Code points the HTML5 input rules pass on unchanged without a parse error that could matter:
// controls, unpaired surrogates and non-characters make the reader give up.
bool plainText(const char16_t *s, qsizetype n)
{
    // Runs over the raw input, before line ends are normalised, which is why a carriage return
    // passes here. Refusing 0 matters beyond the HTML rules: at() returns 0 for "past the end",
    // and no real character can then be mistaken for it.
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\f' && c != '\r')
                return false;
        } else if (c >= 0x7F && c <= 0x9F) {
            return false;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate must be followed by a low one. A low surrogate met first, or a high
            // one as the last unit, gives up.
            if (c >= 0xDC00 || i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            const char32_t cp = QChar::surrogateToUcs4(c, s[i + 1]);
            // Finds the last two code points of each plane with one mask: 0x1FFFE and 0x1FFFF both
            // give 0xFFFE after the and.
            if ((cp & 0xFFFE) == 0xFFFE)
                return false;
            // Steps over the low surrogate, which would otherwise be seen as unpaired on the next
            // round.
            ++i;
        } else if ((c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

// The check for numeric references. It is stricter than plainText(): a form feed or carriage
// return written as a reference is refused, though both may stand in the text as characters.
bool acceptedCodePoint(char32_t cp)
{
    if (cp == '\t' || cp == '\n')
        return true;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    return !(cp >= 0xFDD0 && cp <= 0xFDEF) && (cp & 0xFFFE) != 0xFFFE;
}

// Tags by what the HTML5 tree rules do with them in a body.
enum TagClass : unsigned char {
    // The values are bits, and a tag can carry several: li has closesParagraph and listItem (2 +
    // 16 = 18), hr has voidTag and closesParagraph (1 + 2 = 3). Test them with &, not with ==.
    plainTag = 0,
    voidTag = 1,        // no content, no end tag
    closesParagraph = 2, // an open paragraph in scope would be closed by this start tag
    refused = 4,        // rules the reader does not follow: give up
    heading = 8,
    listItem = 16,      // li
    definitionItem = 32, // dd, dt
    rawText = 64,       // style, script: text up to the end tag, no references
    ruby = 128,         // rb, rp, rt, rtc
};

const QHash<QString, unsigned> &tagClasses()
{
    // Built on the first call and shared by later readers. The names are lower case, so a look-up
    // needs a lower-case name, which intern() supplies.
    static const QHash<QString, unsigned> table = [] {
        QHash<QString, unsigned> t;
        auto add = [&t](std::initializer_list<const char *> names, unsigned c) {
            // A name may stand in several lists. A new entry starts at 0 and each list adds its
            // bit, so the order of the add calls does not matter.
            for (const char *n : names)
                t[QString::fromLatin1(n)] |= c;
        };
        add({"area", "base", "basefont", "bgsound", "br", "embed", "hr", "img", "link", "meta", "param", "source",
             "track", "wbr"},
            voidTag);
        add({"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
             "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
             "search", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "li",
             "dd", "dt", "plaintext", "table", "hr", "xmp"},
            closesParagraph);
        add({"h1", "h2", "h3", "h4", "h5", "h6"}, heading);
        add({"li"}, listItem);
        add({"dd", "dt"}, definitionItem);
        add({"style", "script"}, rawText);
        add({"rb", "rp", "rt", "rtc"}, ruby);
        // Foreign content, forms, frames, plug-ins, templates, elements whose content the
        // parser reads in a mode of its own, elements the body rules ignore or merge, and the
        // table parts (handled apart, only in their own places).
        add({"svg", "math", "template", "textarea", "select", "option", "optgroup", "frameset", "frame", "iframe",
             "noembed", "noframes", "noscript", "xmp", "plaintext", "object", "applet", "marquee", "form", "button",
             "nobr", "image", "isindex", "keygen", "input", "html", "head", "body", "caption", "col", "colgroup",
             "thead", "tbody", "tfoot", "tr", "td", "th", "menuitem"},
            refused);
        return t;
    }();
    return table;
}

// A name outside the table gives 0 (plainTag), so an unknown element is read as one that simply
// nests.
unsigned tagClass(const QString &name)
{
    const auto &t = tagClasses();
    const auto it = t.constFind(name);
    return it == t.constEnd() ? 0u : it.value();
}

} // namespace

// Reads the text in one forward pass. run() calls step() for each token, m_mode says which part of
// the document the token falls in, and m_stack holds the open elements. A false from any method
// makes run() drop the whole document, so no method undoes what it changed before failing. An
// object is meant for one run() call, since the position and mode are not reset.
class WellFormedReader {
public:
    // Keeps a reference, so the string must outlive the reader.
    explicit WellFormedReader(const QString &html) : m_in(html) {}

    std::unique_ptr<HtmlDocument> run()
    {
        if (!plainText(reinterpret_cast<const char16_t *>(m_in.constData()), m_in.size()))
            return nullptr;
        // The usual text without carriage returns is read in place. Only a text that has them is
        // copied.
        if (m_in.contains(QLatin1Char('\r'))) {
            m_normalised = m_in;
            // Pairs go first: replacing single carriage returns first would turn one CR LF line
            // end into two line feeds.
            m_normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            m_normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            // Taken after the replacements, which may move the string's buffer. m_normalised must
            // not change from here on.
            m_s = reinterpret_cast<const char16_t *>(m_normalised.constData());
            m_n = m_normalised.size();
        } else {
            m_s = reinterpret_cast<const char16_t *>(m_in.constData());
            m_n = m_in.size();
        }
        m_doc.reset(new HtmlDocument);
        m_root = m_doc->newNode();
        m_root->kind = DomNode::Kind::Document;
        if (m_n > 0 && m_s[0] == 0xFEFF)
            return nullptr;
        // Each successful step() moves m_i forward, so the loop ends.
        while (m_i < m_n) {
            if (!step())
                return nullptr;
        }
        // Text still waiting, such as a line feed after the html end tag, goes into the body,
        // which is still on the stack.
        flushText();
        // The end of the text may come after the body's end tag or inside the body only.
        if (m_mode != Mode::afterBody && m_mode != Mode::afterAfterBody
            && !(m_mode == Mode::inBody && m_stack.size() == 2))
            return nullptr;
        if (!m_doc->m_html)
            return nullptr;
        return std::move(m_doc);
    }

private:
    // The mode only moves forward, in this order. A self-closed body goes from afterHead straight
    // to afterBody.
    enum class Mode { beforeHtml, beforeHead, inHead, afterHead, inBody, afterBody, afterAfterBody };

    // Returns 0 past the end, so callers may look ahead without a length check. Only the upper
    // bound is tested.
    char16_t at(qsizetype i) const { return i < m_n ? m_s[i] : 0; }
    QStringView view(qsizetype from, qsizetype to) const { return QStringView(m_s + from, to - from); }
    bool startsWith(qsizetype i, QLatin1String what, bool anyCase = false) const
    {
        if (i + what.size() > m_n)
            return false;
        return view(i, i + what.size()).compare(what, anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
    }
    qsizetype find(qsizetype from, QLatin1String what) const
    {
        return QStringView(m_s, m_n).indexOf(what, from);
    }

    // Needs a stack that is not empty. Before the html element is read there is no current
    // element, so text there is dropped and comments go to m_root.
    DomNode *current() const { return m_stack.back(); }

    // Adds the node without touching the waiting text. Where text may be waiting, use
    // appendNode(), or the new node would end up before text that precedes it in the source.
    DomNode *append(DomNode *parent, DomNode::Kind kind)
    {
        DomNode *n = m_doc->newNode();
        n->kind = kind;
        n->parent = parent;
        // Read before the push, so the first child gets 0.
        n->indexInParent = int(parent->children.size());
        parent->children.push_back(n);
        return n;
    }

    // Text is gathered like the HTML5 parser's text buffer: it becomes a node when the tree
    // next changes (a node is added or an element closed), not at tokens that change nothing
    // (the body's and the html element's end tags).
    bool addText(QStringView raw)
    {
        QString decoded;
        if (!appendDecoded(decoded, raw))
            return false;
        if (decoded.isEmpty())
            return true;
        // Tested after decoding, so a space written as a numeric reference counts as a space,
        // while a no-break space (0xA0) does not and makes the reader give up outside the body.
        const bool space = isAllSpace(decoded);
        switch (m_mode) {
        case Mode::beforeHtml:
        case Mode::beforeHead:
            return space; // dropped
        case Mode::inHead:
        case Mode::afterHead:
        case Mode::afterBody:
        case Mode::afterAfterBody:
            if (!space)
                return false;
            break;
        case Mode::inBody:
            if (m_tableDepth > 0 && isTableContext(current()) && !space)
                return false; // the parser would move it before the table
            break;
        }
        // Only collected here. In a body holding "a", followed by the body end tag and a line
        // feed, both pieces meet in m_text and become one text node "a\n".
        m_text += decoded;
        return true;
    }

    void flushText()
    {
        if (m_text.isEmpty())
            return;
        // Uses append(), not appendNode(): the latter calls flushText() again while m_text is
        // still full and would not return.
        DomNode *n = append(current(), DomNode::Kind::Text);
        n->text = m_text;
        m_text.clear();
    }

    DomNode *appendNode(DomNode *parent, DomNode::Kind kind)
    {
        // The waiting text goes to current(), which need not be the given parent: for a comment
        // after the body, the text goes into the body and the comment into the html element.
        flushText();
        return append(parent, kind);
    }

    void pop()
    {
        // Must come before the pop, because the text belongs to the element being closed.
        flushText();
        m_stack.pop_back();
    }

    static bool isTableContext(const DomNode *n)
    {
        return n->name == QLatin1String("table") || n->name == QLatin1String("tbody")
            || n->name == QLatin1String("thead") || n->name == QLatin1String("tfoot") || n->name == QLatin1String("tr");
    }

    // Appends decoded text (character references resolved) to m_text; false on a reference
    // the reader does not take.
    bool appendDecoded(QString &out, QStringView text)
    {
        qsizetype from = 0;
        while (true) {
            const qsizetype amp = text.indexOf(QLatin1Char('&'), from);
            if (amp < 0) {
                out += text.mid(from);
                return true;
            }
            out += text.mid(from, amp - from);
            const qsizetype semi = text.indexOf(QLatin1Char(';'), amp + 1);
            // A bare ampersand, as in "AT&T", finds no semicolon close by and gives up. At most 11
            // characters may stand between the two signs, enough for "#" and ten digits.
            if (semi < 0 || semi - amp > 12)
                return false;
            const QStringView ref = text.mid(amp + 1, semi - amp - 1);
            if (ref.startsWith(QLatin1Char('#'))) {
                bool ok = false;
                const bool hex = ref.size() > 1 && (ref.at(1) == QLatin1Char('x') || ref.at(1) == QLatin1Char('X'));
                // For "#x41" this is "41", read in base 16 as 65, the letter A. "#" and "#x" leave
                // nothing and are refused.
                const QStringView digits = ref.mid(hex ? 2 : 1);
                if (digits.isEmpty())
                    return false;
                for (QChar d : digits) {
                    // Keeps out signs, spaces and digits of other scripts. Letters beyond f pass
                    // here in a hexadecimal reference and are refused by toUInt() through ok.
                    if (!(d.isDigit() && d.unicode() < 128) && !(hex && isAsciiAlpha(d.unicode())))
                        return false;
                }
                const uint cp = digits.toUInt(&ok, hex ? 16 : 10);
                // ok is also false on overflow: 4294967296 fits the length limit but not a 32-bit
                // number.
                if (!ok || !acceptedCodePoint(cp))
                    return false;
                const char32_t c32 = cp;
                // fromUcs4() writes two units for a code point above 0xFFFF, so 0x1F600 becomes
                // D83D DE00.
                out += QStringView(QString::fromUcs4(&c32, 1));
            } else if (ref == QLatin1String("amp")) {
                out += QLatin1Char('&');
            } else if (ref == QLatin1String("lt")) {
                out += QLatin1Char('<');
            } else if (ref == QLatin1String("gt")) {
                out += QLatin1Char('>');
            } else if (ref == QLatin1String("quot")) {
                out += QLatin1Char('"');
            } else if (ref == QLatin1String("apos")) {
                out += QLatin1Char('\'');
            } else if (ref == QLatin1String("nbsp")) {
                out += QChar(0xA0);
            } else {
                return false;
            }
            // Goes on behind the semicolon, so decoded text is not decoded again: "&amp;lt;" gives
            // "&lt;", not "<".
            from = semi + 1;
        }
    }

    // One shared string per distinct tag and attribute name (a copy: the table may grow).
    QString intern(QStringView raw)
    {
        // A key over the text itself: no copy for the look-up.
        const QString key = QString::fromRawData(reinterpret_cast<const QChar *>(raw.data()), raw.size());
        // The key is the spelling as written and the value its lower-case form. "DIV" and "div"
        // are two entries that both give "div".
        const auto it = m_names.constFind(key);
        if (it != m_names.constEnd())
            return it.value();
        // toString() makes a real copy. Storing key itself would leave the table pointing into the
        // input buffer.
        return m_names.insert(raw.toString(), raw.toString().toLower()).value();
    }

    // Reads one token at m_i, either a run of text up to the next "<" or one piece of markup, and
    // leaves m_i behind it. Needs m_i < m_n.
    bool step()
    {
        if (m_s[m_i] != '<') {
            qsizetype lt = QStringView(m_s, m_n).indexOf(QLatin1Char('<'), m_i);
            if (lt < 0)
                lt = m_n;
            QStringView raw = view(m_i, lt);
            m_i = lt;
            // One line feed right after a pre or listing start tag is not content: "\n\nx" becomes
            // "\nx". A text that starts with a reference gives up, since the reference might
            // itself stand for a line feed.
            if (m_dropNewline) {
                m_dropNewline = false;
                if (raw.startsWith(QLatin1Char('\n')))
                    raw = raw.mid(1);
                else if (raw.startsWith(QLatin1Char('&')))
                    return false;
            }
            return addText(raw);
        }
        // Any markup directly after the start tag ends the chance to drop a line feed.
        m_dropNewline = false;
        const char16_t c = at(m_i + 1);
        if (c == '!') {
            if (startsWith(m_i, QLatin1String("<!--")))
                return comment();
            if (startsWith(m_i, QLatin1String("<!doctype"), true))
                return doctype();
            return false; // CDATA and bogus comments
        }
        if (c == '?')
            return processingInstruction();
        if (c == '/')
            return endTag();
        if (isAsciiAlpha(c))
            return startTag();
        return false;
    }

    bool insertComment(QStringView data)
    {
        DomNode *parent = nullptr;
        switch (m_mode) {
        case Mode::beforeHtml:
        case Mode::afterAfterBody:
            parent = m_root;
            break;
        // The body is still on the stack here, so the html element is taken from the bottom of it.
        case Mode::afterBody:
            parent = m_stack.front();
            break;
        default:
            parent = current();
            break;
        }
        DomNode *n = appendNode(parent, DomNode::Kind::Comment);
        n->text = data.toString();
        return true;
    }

    bool comment()
    {
        const qsizetype from = m_i + 4;
        const qsizetype end = find(from, QLatin1String("-->"));
        if (end < 0)
            return false;
        const QStringView data = view(from, end);
        // In each of these cases HTML5 ends the comment earlier than the "-->" found above, so the
        // data would be too long.
        if (data.startsWith(QLatin1Char('>')) || data.startsWith(QLatin1String("->")) || data.contains(QLatin1String("--!>")))
            return false;
        m_i = end + 3;
        return insertComment(data);
    }

    bool processingInstruction()
    {
        const qsizetype gt = find(m_i + 2, QLatin1String(">"));
        if (gt < 0)
            return false;
        // Starts at the question mark, which stays part of the comment's text. The first ">" ends
        // it, even one inside quotes.
        const QStringView data = view(m_i + 1, gt);
        m_i = gt + 1;
        return insertComment(data); // the HTML5 parser keeps it as a comment
    }

    bool doctype()
    {
        if (m_mode != Mode::beforeHtml || !isAllSpace(m_text))
            return false;
        const qsizetype gt = find(m_i, QLatin1String(">"));
        if (gt < 0)
            return false;
        const QStringView body = view(m_i + 2, gt);
        // An internal subset in brackets can contain ">" itself, so the first one found would not
        // be the end of the doctype.
        if (body.contains(QLatin1Char('[')) || body.contains(QLatin1Char('<')))
            return false;
        // No node is made for the doctype.
        m_i = gt + 1;
        m_text.clear();
        return true;
    }

    // Reads the attributes up to the tag's end; false on anything not plainly well-formed.
    bool readAttributes(std::vector<DomAttribute> &attributes, bool &selfClosing)
    {
        selfClosing = false;
        while (true) {
            // Remembers the position to tell whether white space was skipped. An attribute that
            // follows the last one directly, as in a="1"b="2", leaves m_i unchanged and is refused
            // below.
            const qsizetype before = m_i;
            while (isSpace(at(m_i)))
                ++m_i;
            const char16_t c = at(m_i);
            if (c == '>') {
                ++m_i;
                return true;
            }
            if (c == '/') {
                if (at(m_i + 1) != '>')
                    return false;
                m_i += 2;
                selfClosing = true;
                return true;
            }
            if (m_i == before || !isNameChar(c))
                return false; // attributes must be apart
            const qsizetype nameFrom = m_i;
            while (isNameChar(at(m_i)))
                ++m_i;
            const QString name = intern(view(nameFrom, m_i));
            while (isSpace(at(m_i)))
                ++m_i;
            // An attribute without a value is refused.
            if (at(m_i) != '=')
                return false;
            ++m_i;
            while (isSpace(at(m_i)))
                ++m_i;
            const char16_t quote = at(m_i);
            if (quote != '"' && quote != '\'')
                return false;
            // The value ends at the next quote of the same kind; the other kind may occur inside.
            const qsizetype close = QStringView(m_s, m_n).indexOf(QChar(quote), m_i + 1);
            if (close < 0)
                return false;
            for (const DomAttribute &a : attributes) {
                // Both names come from intern(), so "ID" and "id" count as the same attribute.
                if (a.name == name)
                    return false; // the parser keeps the first, XML refuses the text
            }
            QString value;
            if (!appendDecoded(value, view(m_i + 1, close)))
                return false;
            attributes.push_back(DomAttribute{name, std::move(value)});
            m_i = close + 1;
        }
    }

    // Searches from the innermost open element outwards until it meets the name or one of the
    // stops. The name is compared first at each level. With no stops the whole stack is searched.
    bool stackHas(QLatin1String name, std::initializer_list<const char *> stopAt) const
    {
        for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
            const QString &n = (*it)->name;
            if (n == name)
                return true;
            for (const char *stop : stopAt) {
                if (n == QLatin1String(stop))
                    return false;
            }
        }
        return false;
    }

    // The paragraph need not be the parent: with p and span open, a div still finds the p, and the
    // reader gives up.
    bool paragraphInButtonScope() const
    {
        return stackHas(QLatin1String("p"), {"html", "table", "td", "th", "caption", "button", "applet", "marquee",
                                            "object", "template"});
    }

    DomNode *pushElement(const QString &name, std::vector<DomAttribute> attributes)
    {
        // Puts waiting text into the parent first, so that it stays in front of the new element.
        DomNode *n = appendNode(current(), DomNode::Kind::Element);
        n->name = name;
        n->attributes = std::move(attributes);
        // Read from the node, because the parameter has been moved from by now.
        if (const QString *id = n->attribute(u"id"))
            n->id = *id;
        if (const QString *cls = n->attribute(u"class"))
            n->classes = splitClassAttribute(*cls);
        m_stack.push_back(n);
        return n;
    }

    // Text of a raw-text (style, script) or replaceable-text (title) element, up to its end tag.
    bool readTextContent(DomNode *element, bool decode)
    {
        qsizetype k = m_i;
        qsizetype end = -1;
        while (true) {
            k = find(k, QLatin1String("</"));
            if (k < 0)
                return false;
            if (view(k + 2, std::min(m_n, k + 2 + element->name.size())).compare(element->name, Qt::CaseInsensitive) == 0) {
                qsizetype p = k + 2 + element->name.size();
                // The name must end here: inside style, "</styles" is ordinary text and the search
                // goes on. An end tag with anything but white space before its ">" gives up.
                if (isSpace(at(p)) || at(p) == '>' || at(p) == '/') {
                    while (isSpace(at(p)))
                        ++p;
                    if (at(p) != '>')
                        return false;
                    end = p + 1;
                    break;
                }
            }
            k += 2;
        }
        // k is now at the "</" of the end tag and end behind its ">", so the content runs from m_i
        // to k.
        QString text;
        if (decode) {
            if (!appendDecoded(text, view(m_i, k)))
                return false;
        } else {
            text = view(m_i, k).toString();
        }
        if (!text.isEmpty())
            append(element, DomNode::Kind::Text)->text = std::move(text);
        m_i = end;
        pop();
        return true;
    }

    bool startTag()
    {
        const qsizetype nameFrom = m_i + 1;
        qsizetype p = nameFrom;
        while (isNameChar(at(p)))
            ++p;
        const char16_t after = at(p);
        // Only characters that can properly follow a name are taken.
        if (!isSpace(after) && after != '>' && after != '/')
            return false;
        const QString name = intern(view(nameFrom, p));
        m_i = p;
        std::vector<DomAttribute> attributes;
        bool selfClosing = false;
        if (!readAttributes(attributes, selfClosing))
            return false;

        switch (m_mode) {
        case Mode::beforeHtml:
            if (name != QLatin1String("html") || selfClosing)
                return false;
            // The document node is on the stack just long enough for pushElement() to use it as
            // parent. Removing it leaves html at index 0 and later body at index 1, which the
            // checks for a stack size of 2 rely on.
            m_stack.push_back(m_root);
            m_doc->m_html = pushElement(name, std::move(attributes));
            m_stack.erase(m_stack.begin());
            m_mode = Mode::beforeHead;
            return true;
        case Mode::beforeHead:
            // A document that goes from html straight to body gives up, because HTML5 would add a
            // head of its own.
            if (name != QLatin1String("head"))
                return false;
            pushElement(name, std::move(attributes));
            m_mode = Mode::inHead;
            if (selfClosing) {
                pop();
                m_mode = Mode::afterHead;
            }
            return true;
        case Mode::inHead:
            return headElement(name, std::move(attributes), selfClosing);
        case Mode::afterHead:
            if (name != QLatin1String("body"))
                return false;
            pushElement(name, std::move(attributes));
            m_mode = Mode::inBody;
            if (selfClosing) {
                m_mode = Mode::afterBody; // the end tag leaves the body open
            }
            return true;
        case Mode::inBody:
            return bodyElement(name, std::move(attributes), selfClosing);
        case Mode::afterBody:
        case Mode::afterAfterBody:
            return false;
        }
        return false;
    }

    bool headElement(const QString &name, std::vector<DomAttribute> attributes, bool selfClosing)
    {
        // Elements read here are closed again before the method returns successfully, so head is
        // the current element at every token in this mode.
        const unsigned cls = tagClass(name);
        if (cls & voidTag) {
            if (name != QLatin1String("meta") && name != QLatin1String("link") && name != QLatin1String("base")
                && name != QLatin1String("basefont") && name != QLatin1String("bgsound"))
                return false; // would end the head
            pushElement(name, std::move(attributes));
            pop();
            return true;
        }
        if (name == QLatin1String("title") || (cls & rawText)) {
            DomNode *e = pushElement(name, std::move(attributes));
            if (selfClosing) {
                pop();
                return true;
            }
            return readTextContent(e, name == QLatin1String("title"));
        }
        return false;
    }

    bool bodyElement(const QString &name, std::vector<DomAttribute> attributes, bool selfClosing)
    {
        if (m_stack.size() >= 200)
            return false; // deep nesting: the parser's path unwraps it
        DomNode *parent = current();
        // Table parts, only where they belong.
        if (m_tableDepth > 0 && isTableContext(parent))
            return tablePart(name, std::move(attributes), selfClosing);
        if (name == QLatin1String("table")) {
            // table does not reach the general check further down, so the open paragraph is tested
            // here.
            if (paragraphInButtonScope())
                return false;
            pushElement(name, std::move(attributes));
            ++m_tableDepth;
            if (selfClosing)
                return closeTable();
            return true;
        }
        if (name == QLatin1String("title")) {
            DomNode *e = pushElement(name, std::move(attributes));
            if (selfClosing) {
                pop();
                return true;
            }
            return readTextContent(e, true);
        }
        if (name == QLatin1String("a")) {
            // HTML5 closes an open link when another starts. With no stops, a link anywhere on the
            // stack counts.
            if (stackHas(QLatin1String("a"), {}))
                return false;
        } else {
            const unsigned cls = tagClass(name);
            if (cls & refused)
                return false;
            if ((cls & closesParagraph) && paragraphInButtonScope())
                return false;
            // Only the direct parent matters: a heading inside a span inside a heading is
            // accepted.
            if ((cls & heading) && (tagClass(parent->name) & heading))
                return false;
            // The nearest list shields the outer item. With ul, li, ul open, a new li meets the
            // inner ul first and is accepted; with ul, li, div open it finds the li and gives up.
            if ((cls & listItem) && stackHas(QLatin1String("li"), {"ul", "ol", "menu", "dir"}))
                return false;
            if ((cls & definitionItem)
                && (stackHas(QLatin1String("dd"), {"dl"}) || stackHas(QLatin1String("dt"), {"dl"})))
                return false;
            // Inside a ruby element a ruby part is accepted directly under ruby, and rp and rt
            // also directly under rtc. An rt while rb is open gives up, because HTML5 would close
            // the rb first. Outside a ruby element these tags simply nest.
            if ((cls & ruby) && (stackHas(QLatin1String("ruby"), {"html", "table", "td", "th", "caption"})
                                 && parent->name != QLatin1String("ruby")
                                 && !(name != QLatin1String("rb") && name != QLatin1String("rtc")
                                      && parent->name == QLatin1String("rtc"))))
                return false;
            // Closed at once, with or without the closing slash.
            if (cls & voidTag) {
                pushElement(name, std::move(attributes));
                pop();
                return true;
            }
            if (cls & rawText) {
                DomNode *e = pushElement(name, std::move(attributes));
                if (selfClosing) {
                    pop();
                    return true;
                }
                return readTextContent(e, false);
            }
        }
        pushElement(name, std::move(attributes));
        if (selfClosing) {
            pop();
            return true;
        }
        // Picked up by step() at the next token. A self-closed element has returned above and does
        // not set it.
        if (name == QLatin1String("pre") || name == QLatin1String("listing"))
            m_dropNewline = true;
        return true;
    }

    // Needs table, tbody, thead, tfoot or tr as the current element. A cell directly in a table or
    // section gives up, since HTML5 would add a row around it.
    bool tablePart(const QString &name, std::vector<DomAttribute> attributes, bool selfClosing)
    {
        const QString &parent = current()->name;
        const bool inTable = parent == QLatin1String("table");
        const bool inSection = parent == QLatin1String("tbody") || parent == QLatin1String("thead")
            || parent == QLatin1String("tfoot");
        if (name == QLatin1String("tr") && (inTable || inSection)) {
            // Only the first loose row makes a tbody. When that row closes, the tbody is current,
            // so the next tr takes the inSection way and joins it: two loose rows give one tbody
            // with two children.
            if (inTable) {
                // The parser puts rows into a body section of its own making.
                pushElement(QStringLiteral("tbody"), {});
                m_implied.push_back(current());
            }
            pushElement(name, std::move(attributes));
        } else if ((name == QLatin1String("td") || name == QLatin1String("th")) && parent == QLatin1String("tr")) {
            pushElement(name, std::move(attributes));
        } else if ((name == QLatin1String("tbody") || name == QLatin1String("thead") || name == QLatin1String("tfoot"))
                   && inTable) {
            pushElement(name, std::move(attributes));
        } else {
            return false;
        }
        // Closes the part just pushed. For a self-closed loose row the tbody made for it stays
        // open for further rows.
        if (selfClosing)
            return endOf(name);
        return true;
    }

    // Counterpart of the increment in bodyElement(). The current element must be the table.
    bool closeTable()
    {
        pop();
        --m_tableDepth;
        return true;
    }

    // Closes the current element by name; only the current element may be closed.
    bool endOf(QStringView name)
    {
        DomNode *cur = current();
        // The table's end tag also closes the tbody the reader added, which has no end tag in the
        // source. An open section written in the source does not match and gives up below.
        if (name == QLatin1String("table") && !m_implied.empty() && cur == m_implied.back()) {
            m_implied.pop_back();
            pop();
            cur = current();
        }
        if (cur->name != name)
            return false;
        if (name == QLatin1String("table"))
            return closeTable();
        // An added tbody can also be closed by a tbody end tag in the source. Its entry must go
        // too, so that m_implied lists open elements only.
        if (!m_implied.empty() && cur == m_implied.back())
            m_implied.pop_back();
        pop();
        return true;
    }

    bool endTag()
    {
        qsizetype p = m_i + 2;
        const qsizetype nameFrom = p;
        if (!isAsciiAlpha(at(p)))
            return false;
        while (isNameChar(at(p)))
            ++p;
        const QString name = intern(view(nameFrom, p));
        while (isSpace(at(p)))
            ++p;
        if (at(p) != '>')
            return false;
        m_i = p + 1;
        switch (m_mode) {
        case Mode::inHead:
            if (name != QLatin1String("head"))
                return false;
            pop();
            m_mode = Mode::afterHead;
            return true;
        case Mode::inBody:
            if (name == QLatin1String("body")) {
                // Only html and body may be open; any other open element gives up.
                if (m_stack.size() != 2)
                    return false;
                // The body stays on the stack, so white space that follows still goes into it.
                m_mode = Mode::afterBody;
                return true;
            }
            // Keeps end tags from closing html or body through endOf(). End tags of void elements
            // give up, since those elements are already closed.
            if (m_stack.size() <= 2 || (tagClass(name) & voidTag))
                return false;
            return endOf(name);
        case Mode::afterBody:
            if (name != QLatin1String("html"))
                return false;
            m_mode = Mode::afterAfterBody;
            return true;
        // No end tag is accepted before the head, between head and body, or after the html end
        // tag.
        default:
            return false;
        }
    }

    const QString &m_in;
    // Filled only when the input has carriage returns; m_s then points into it.
    QString m_normalised;
    const char16_t *m_s = nullptr;
    qsizetype m_n = 0;
    // Position of the next unread character.
    qsizetype m_i = 0;
    std::unique_ptr<HtmlDocument> m_doc;
    DomNode *m_root = nullptr;
    // Open elements, outermost first: html, then head or body, then the content.
    std::vector<DomNode *> m_stack;
    // Innermost last, so nested tables each find their own at the back.
    std::vector<DomNode *> m_implied; // tbody elements the parser would have made
    // Number of open table elements.
    int m_tableDepth = 0;
    Mode m_mode = Mode::beforeHtml;
    // Decoded text waiting for the next change of the tree; it belongs to current().
    QString m_text;
    bool m_dropNewline = false;
    QHash<QString, QString> m_names;
};

std::unique_ptr<HtmlDocument> HtmlDocument::parseWellFormed(const QString &html)
{
    // Length in UTF-16 units. Null means either too long or not accepted by the reader, and the
    // caller cannot tell which.
    if (html.size() > maxHtmlLength)
        return nullptr;
    return WellFormedReader(html).run();
}
