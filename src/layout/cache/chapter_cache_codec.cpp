/*
 * Turns a chapter's elements into a protobuf cache message and back. Writing is one walk over the
 * elements that merges neighbouring text elements with equal attributes into items and gathers
 * styles, plain text and paragraph ends as it goes. Reading rebuilds elements through
 * ParagraphDecoder, fed either from a parsed message or by ChapterCacheReader, which scans the top
 * level of the raw bytes and parses a paragraph on request. A separate path takes just the
 * version, section key and plain text with its paragraph ends. Malformed bytes and out-of-range
 * values are reported as AppError.
 */
#include "layout/cache/chapter_cache_codec.h"

#include "app/core/app_error.h"
#include "layout/content/graphemes.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

std::string utf8(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    // The size is passed along so that a zero character inside the text does not cut it short.
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// QString::fromUtf8 drops a leading byte-order mark; here U+FEFF is a character of the book.
QString fromUtf8(const std::string &text)
{
    QString out = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (text.starts_with("\xEF\xBB\xBF"))
        out.prepend(QChar(0xFEFF));
    return out;
}

void writeUnitNumber(folimo::UnitNumber *out, const UnitNumber &n)
{
    out->set_value(n.value);
    // No unit is stored as a missing field, which readUnitNumber turns back into no unit.
    if (n.unit)
        out->set_unit(utf8(unitName(*n.unit)));
}

UnitNumber readUnitNumber(const folimo::UnitNumber &m)
{
    // A unit name that unitFromName does not know is read as no unit, not as an error.
    return UnitNumber(m.value(), m.has_unit() ? unitFromName(m.unit()) : std::nullopt);
}

// Narrows to the 32 bits the message holds: 2147483647 passes, 2147483648 throws. `field` is used
// just for the error text.
qint32 checkedInt32(qint64 value, const char *field)
{
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw AppError(QStringLiteral("%1 out of range for the chapter cache: %2").arg(QLatin1String(field)).arg(value));
    return qint32(value);
}

ArgbColor readColor(const std::string &text) { return parseHexColor(fromUtf8(text)); }

// Whether a text element joins the item of the text element before it: the same run attributes.
// Neighbours that would form one grapheme cluster once joined may share an item: the item's
// element lengths keep them apart.
bool sameRun(const ContentElement &a, const ContentElement &b)
{
    // An item carries one set of attributes, written from its first element. An attribute missing
    // from this test would come back with the first element's value for the whole run.
    return a.isTitle == b.isTitle && sameStyle(a.style, b.style) && a.sameLinks(b);
}

// Hands out style keys. A key is the decimal hash of the style; when a different style already
// holds that key the next free number is taken, so two distinct styles never share an entry.
class StyleKeys {
public:
    StyleKeys(folimo::CompressContents &message, quint64 (*hash)(const CssStyle &))
        : m_message(message), m_hash(hash)
    {
    }

    // The style must not be null, since it is dereferenced for hashing. The returned reference is
    // to m_lastKey, so its text changes with a later call for another style; copy it if it must
    // last.
    const std::string &keyFor(const CssStylePtr &style)
    {
        // Comparing the pointer first spares hashing when consecutive items share one style
        // object. m_last holds on to that style, so its address cannot be taken by a new one in
        // between.
        if (style == m_last)
            return m_lastKey;
        quint64 h = m_hash(*style);
        // Probes upwards from the hash. If 7 is held by a different style and 8 is free, the style
        // gets key "8"; asked for again later, it starts at 7, finds a mismatch, then finds itself
        // at 8. This works because entries are never removed, and the unsigned increment wraps to
        // 0 after the largest value.
        for (;;) {
            auto it = m_byKey.find(h);
            if (it == m_byKey.end()) {
                m_byKey.emplace(h, style);
                // The style's message is written on first use, so styles appear in the order in
                // which items first need them.
                folimo::CompressContents::StylesEntry *entry = m_message.add_styles();
                entry->set_key(std::to_string(h));
                *entry->mutable_value() = cssStyleToMessage(*style);
                break;
            }
            if (*it->second == *style)
                break;
            ++h;
        }
        m_last = style;
        m_lastKey = std::to_string(h);
        return m_lastKey;
    }

private:
    // Held by reference: the message must outlive this object, which adds entries to it.
    folimo::CompressContents &m_message;
    quint64 (*m_hash)(const CssStyle &);
    std::unordered_map<quint64, CssStylePtr> m_byKey;
    CssStylePtr m_last;
    std::string m_lastKey;
};

// Optional fields are set only when the element has the value, so that itemExtras can tell a
// missing anchor from an empty one. The caller has already closed the previous text item.
void writeItemAttributes(folimo::ParagraphItem *item, const ContentElement &e, StyleKeys &keys)
{
    item->set_istitle(e.isTitle);
    if (e.style)
        item->set_stylekey(keys.keyFor(e.style));
    if (e.anchor())
        item->set_anchor(utf8(*e.anchor()));
    if (e.linkTo())
        item->set_linkto(utf8(*e.linkTo()));
    if (e.linkToAnchor())
        item->set_linktoanchor(utf8(*e.linkToAnchor()));
    if (e.isNoteRef())
        item->set_isnoteref(*e.isNoteRef());
    if (e.footnotes())
        item->set_footnotes(utf8(*e.footnotes()));
}

// The anchor, link and footnote data of an item, one record for all its elements; none when the
// item has none of them.
ElementExtrasPtr itemExtras(const folimo::ParagraphItem &item)
{
    if (!item.has_anchor() && !item.has_linkto() && !item.has_linktoanchor() && !item.has_footnotes()
        && !item.has_isnoteref())
        return ElementExtrasPtr();
    ElementExtrasPtr extras(new ElementExtras);
    if (item.has_anchor())
        extras->anchor = fromUtf8(item.anchor());
    if (item.has_linkto())
        extras->linkTo = fromUtf8(item.linkto());
    if (item.has_linktoanchor())
        extras->linkToAnchor = fromUtf8(item.linktoanchor());
    if (item.has_footnotes())
        extras->footnotes = fromUtf8(item.footnotes());
    if (item.has_isnoteref())
        extras->isNoteRef = item.isnoteref();
    return extras;
}

// Sets what the elements of an item have in common; the style and extras pointers are shared among
// them. Indices and paragraph flags are left to ParagraphDecoder::append, which knows the
// position.
void readItemAttributes(ContentElement &e, const folimo::ParagraphItem &item, int sectionIndex,
                        const CssStylePtr &style, const ElementExtrasPtr &extras)
{
    e.sectionIndex = sectionIndex;
    e.isTitle = item.istitle();
    e.style = style;
    e.setExtras(extras);
}

// UTF-16 code units of a UTF-8 text: one per lead byte, two for a four-byte sequence. The
// number of graphemes is at most this.
std::size_t utf16Length(std::string_view text)
{
    std::size_t n = 0;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Continuation bytes have the form 10xxxxxx and are not counted. The two bytes C3 A9 give
        // 1; the four bytes F0 9F 98 80 give 1 for the lead byte and 1 more from the next line,
        // matching a surrogate pair.
        n += (b & 0xC0) != 0x80;
        n += b >= 0xF0;
    }
    return n;
}

} // namespace

// The match is exact and case-sensitive: "EM" gives none.
std::optional<Unit> unitFromName(const std::string &name)
{
    if (name == "em")
        return Unit::em;
    if (name == "percent")
        return Unit::percent;
    return std::nullopt;
}

// Writes only the properties that are set, so an unset one stays distinguishable from one set to
// zero or false. Throws AppError when lineIndent or listLevel does not fit 32 bits.
folimo::CssStyle cssStyleToMessage(const CssStyle &s)
{
    folimo::CssStyle m;
    if (s.fontSize)
        writeUnitNumber(m.mutable_fontsize(), *s.fontSize);
    // Weight, and alignment below, are stored as enumerator numbers, so the order of those
    // enumerators is part of the file format.
    if (s.fontWeight)
        m.set_fontweight(int(*s.fontWeight));
    if (s.color)
        m.set_color(utf8(colorToHex(*s.color)));
    if (s.textAlign)
        m.set_textalign(int(*s.textAlign));
    if (s.marginLeft)
        writeUnitNumber(m.mutable_marginleft(), *s.marginLeft);
    if (s.marginTop)
        writeUnitNumber(m.mutable_margintop(), *s.marginTop);
    if (s.marginRight)
        writeUnitNumber(m.mutable_marginright(), *s.marginRight);
    if (s.marginBottom)
        writeUnitNumber(m.mutable_marginbottom(), *s.marginBottom);
    if (s.lineIndent)
        m.set_lineindent(checkedInt32(*s.lineIndent, "lineIndent"));
    if (s.italic)
        m.set_italic(*s.italic);
    if (s.listItem)
        m.set_listitem(*s.listItem);
    if (s.ignoreListDecorate)
        m.set_ignorelistdecorate(*s.ignoreListDecorate);
    if (s.listLevel)
        m.set_listlevel(checkedInt32(*s.listLevel, "listLevel"));
    if (s.ignoreMarginBottom)
        m.set_ignoremarginbottom(*s.ignoreMarginBottom);
    if (s.ignoreMarginTop)
        m.set_ignoremargintop(*s.ignoreMarginTop);
    if (s.isPre)
        m.set_ispre(*s.isPre);
    if (s.textShadow) {
        for (const Shadow &shadow : *s.textShadow) {
            folimo::Shadow *out = m.add_textshadow();
            out->set_offsetx(shadow.offsetX);
            out->set_offsety(shadow.offsetY);
            out->set_blurradius(shadow.blurRadius);
            out->set_color(utf8(colorToHex(shadow.color)));
        }
    }
    if (s.backgroundColor)
        m.set_backgroundcolor(utf8(colorToHex(*s.backgroundColor)));
    // The message has one number per corner: x is written, and cssStyleFromMessage builds a
    // circular corner from it.
    if (s.borderRadius) {
        folimo::BorderRadius *r = m.mutable_borderradius();
        r->set_topleft(s.borderRadius->topLeft.x);
        r->set_topright(s.borderRadius->topRight.x);
        r->set_bottomleft(s.borderRadius->bottomLeft.x);
        r->set_bottomright(s.borderRadius->bottomRight.x);
    }
    if (s.duokanBleed)
        m.set_duokanbleed(utf8(*s.duokanBleed));
    if (s.pageBreakAfter)
        m.set_pagebreakafter(*s.pageBreakAfter);
    return m;
}

CssStylePtr cssStyleFromMessage(const folimo::CssStyle *message)
{
    if (!message)
        return nullptr;
    const folimo::CssStyle &m = *message;
    auto s = std::make_shared<CssStyle>();
    if (m.has_fontsize())
        s->fontSize = readUnitNumber(m.fontsize());
    if (m.has_fontweight()) {
        // The number is checked before the cast, because it comes from the file and might name no
        // enumerator. The count itself is already out of range: valid values run from 0 to count -
        // 1.
        if (m.fontweight() < 0 || m.fontweight() >= kFontWeightCount)
            throw AppError(QStringLiteral("fontWeight index out of range: %1").arg(m.fontweight()));
        s->fontWeight = FontWeight(m.fontweight());
    }
    if (m.has_color())
        s->color = readColor(m.color());
    if (m.has_textalign()) {
        if (m.textalign() < 0 || m.textalign() >= kTextAlignmentCount)
            throw AppError(QStringLiteral("textAlign index out of range: %1").arg(m.textalign()));
        s->textAlign = TextAlignment(m.textalign());
    }
    if (m.has_marginleft())
        s->marginLeft = readUnitNumber(m.marginleft());
    if (m.has_margintop())
        s->marginTop = readUnitNumber(m.margintop());
    if (m.has_marginright())
        s->marginRight = readUnitNumber(m.marginright());
    if (m.has_marginbottom())
        s->marginBottom = readUnitNumber(m.marginbottom());
    if (m.has_lineindent())
        s->lineIndent = m.lineindent();
    if (m.has_italic())
        s->italic = m.italic();
    if (m.has_listitem())
        s->listItem = m.listitem();
    if (m.has_ignorelistdecorate())
        s->ignoreListDecorate = m.ignorelistdecorate();
    if (m.has_listlevel())
        s->listLevel = m.listlevel();
    if (m.has_ignoremarginbottom())
        s->ignoreMarginBottom = m.ignoremarginbottom();
    if (m.has_ignoremargintop())
        s->ignoreMarginTop = m.ignoremargintop();
    if (m.has_ispre())
        s->isPre = m.ispre();
    // A repeated field has no presence flag, so its count stands in for one; with no shadows in
    // the message textShadow stays unset.
    if (m.textshadow_size() > 0) {
        std::vector<Shadow> shadows;
        shadows.reserve(size_t(m.textshadow_size()));
        for (const folimo::Shadow &sh : m.textshadow())
            shadows.push_back(Shadow{ readColor(sh.color()), sh.offsetx(), sh.offsety(), sh.blurradius() });
        s->textShadow = std::make_shared<const std::vector<Shadow>>(std::move(shadows));
    }
    if (m.has_backgroundcolor())
        s->backgroundColor = readColor(m.backgroundcolor());
    if (m.has_borderradius()) {
        const folimo::BorderRadius &r = m.borderradius();
        s->borderRadius = BorderRadius{ CornerRadius::circular(r.topleft()), CornerRadius::circular(r.topright()),
                                        CornerRadius::circular(r.bottomleft()),
                                        CornerRadius::circular(r.bottomright()) };
    }
    if (m.has_duokanbleed())
        s->duokanBleed = fromUtf8(m.duokanbleed());
    if (m.has_pagebreakafter())
        s->pageBreakAfter = m.pagebreakafter();
    return s;
}

folimo::CompressContents chapterContentToMessage(const ChapterContent &content)
{
    // The lambda captures nothing, which lets it convert to the plain function pointer the other
    // overload takes.
    return detail::chapterContentToMessage(content, [](const CssStyle &s) { return s.hash(); });
}

// Paragraphs, styles, plain text and paragraph ends are filled in the same walk. The three lambdas
// below share the state of the open run, and `item` is always the item opened last. Throws
// AppError when a style value or a paragraph end does not fit 32 bits.
folimo::CompressContents detail::chapterContentToMessage(const ChapterContent &content,
                                                         quint64 (*styleHash)(const CssStyle &))
{
    folimo::CompressContents message;
    message.set_version(kChapterCacheVersion);
    StyleKeys keys(message, styleHash);
    // One walk over the elements: a paragraph is opened by its first element and closed after
    // the element that ends it (a trailing run without an end is one more paragraph).
    folimo::Paragraph *para = nullptr;
    folimo::ParagraphItem *item = nullptr;
    const ContentElement *previous = nullptr; // the element before, in the same paragraph
    std::u16string runText;                   // text of the open text item, written when it closes
    std::u16string plainText;                 // every text element's text, for plainText
    bool textOpen = false;
    std::size_t runElements = 0;               // elements in the open text item
    bool runAllSingle = true;                  // each of them one UTF-16 unit long
    std::vector<quint32> runLengths;           // their lengths, once one is longer
    auto addText = [&](const QString &text) {
        if (text.size() == 1)
            runText.push_back(char16_t(text.front().unicode()));
        else
            runText.append(reinterpret_cast<const char16_t *>(text.constData()), size_t(text.size()));
        // Lengths are kept only once an element is not exactly one unit long; the earlier elements
        // are then filled in as ones. After "a" and "b", a two-unit element makes the list 1, 1,
        // 2. A run of single units stores no list, and the reader takes one element per unit.
        if (runAllSingle && text.size() != 1) {
            runAllSingle = false;
            runLengths.assign(runElements, 1);
        }
        if (!runAllSingle)
            runLengths.push_back(quint32(text.size()));
        ++runElements;
    };
    // May be called with no text open: nothing is then written to the item, and the empty runText
    // adds nothing to plainText. The run must be added to plainText before it is cleared.
    auto closeText = [&] {
        if (textOpen) {
            item->set_text(utf8(QStringView(runText)));
            if (!runAllSingle) {
                item->mutable_elementlengths()->Reserve(int(runLengths.size()));
                for (const quint32 n : runLengths)
                    item->add_elementlengths(n);
            }
        }
        textOpen = false;
        plainText += runText;
        runText.clear();
        runElements = 0;
        runAllSingle = true;
        runLengths.clear();
    };
    auto closeParagraph = [&] {
        // The last run has to reach plainText before its size is recorded as the paragraph's end.
        // A paragraph of images adds no text and repeats the end before it: "ab", an image, then
        // "c" give the ends 2, 2, 3.
        closeText();
        message.add_paragraphends(checkedInt32(qint64(plainText.size()), "paragraph end"));
        para = nullptr;
        // Without this, the first text of the next paragraph could join a run of the paragraph
        // just closed.
        previous = nullptr;
    };
    for (const ElementPtr &ptr : content.elements()) {
        const ContentElement &e = *ptr;
        // Opened on demand, so that content without elements, or content that finishes with a
        // paragraph end, gets no empty paragraph.
        if (!para)
            para = message.add_paras();
        // An image in between also ends a run, because `previous` is then not text.
        if (e.isText() && previous && previous->isText() && sameRun(*previous, e)) {
            addText(e.text());
        } else {
            // Must come before `item` is pointed at the new item, as closeText writes the finished
            // run into the old one.
            closeText();
            item = para->add_contents();
            writeItemAttributes(item, e, keys);
            if (e.isText()) {
                addText(e.text());
                textOpen = true;
            } else {
                // Whatever is not text is taken to be an image; another kind of element would need
                // its own branch here.
                const auto &image = static_cast<const ImageElement &>(e);
                item->set_src(utf8(image.src));
                writeUnitNumber(item->mutable_width(), image.width);
                writeUnitNumber(item->mutable_height(), image.height);
            }
        }
        // Set before the paragraph may be closed, because closeParagraph resets it to null.
        previous = &e;
        if (e.isParagraphEnd)
            closeParagraph();
    }
    if (para)
        closeParagraph();
    message.set_plaintext(utf8(QStringView(plainText)));
    if (content.backgroundImage)
        message.set_backgroundurl(utf8(content.backgroundImage->src));
    // Tells the decoder that a run without lengths consists of single units. Without the flag it
    // would split the text into grapheme clusters instead.
    message.set_elementlengths(true);
    return message;
}

namespace {

// Turns paragraph messages into elements: styles are made once per key, texts are split where
// the file says (or into grapheme clusters for files that do not say).
class ParagraphDecoder {
public:
    // `expected`: at most how many elements the paragraphs make (0 when unknown).
    ParagraphDecoder(std::unordered_map<std::string, const folimo::CssStyle *> styles, bool lengthsStored,
                     std::size_t expected)
        : m_styleMessages(std::move(styles)), m_lengthsStored(lengthsStored), m_maker(expected)
    {
    }

    // Appends the elements of paragraph `paragraphIndex` to `out`; the first gets global index
    // `globalOffset` + out.size().
    void append(const folimo::Paragraph &para, int paragraphIndex, int sectionIndex, int globalOffset, ElementList &out)
    {
        // `out` may already hold other paragraphs, so positions within this one are counted from
        // here.
        const size_t runStart = out.size();
        // The indices are taken from out.size() before the element is pushed. With 5 elements
        // already in `out` and a globalOffset of 100, the third element of this paragraph gets
        // indexInParagraph 2 and globalIndex 107.
        auto add = [&](ElementPtr e) {
            e->paragraphIndex = paragraphIndex;
            e->indexInParagraph = int(out.size() - runStart);
            e->globalIndex = globalOffset + int(out.size());
            e->isParagraphStart = out.size() == runStart;
            out.push_back(std::move(e));
        };
        for (const folimo::ParagraphItem &item : para.contents()) {
            const CssStylePtr style = item.has_stylekey() ? styleFor(item.stylekey()) : nullptr;
            // A source marks the item as an image, and its text, if there is one, is not looked
            // at. An item with neither source nor text makes no element.
            if (!item.src().empty()) {
                auto image = std::make_shared<ImageElement>();
                readItemAttributes(*image, item, sectionIndex, style, itemExtras(item));
                image->src = fromUtf8(item.src());
                image->width = item.has_width() ? readUnitNumber(item.width()) : UnitNumber(0);
                image->height = item.has_height() ? readUnitNumber(item.height()) : UnitNumber(0);
                add(std::move(image));
                continue;
            }
            if (item.text().empty())
                continue;
            const ElementExtrasPtr extras = itemExtras(item);
            auto addText = [&](const QString &grapheme) {
                TextElementPtr e = m_maker.make(grapheme);
                readItemAttributes(*e, item, sectionIndex, style, extras);
                add(std::move(e));
            };
            const QString text = fromUtf8(item.text());
            // Three ways to split the run: into grapheme clusters when the file does not record
            // lengths, into single UTF-16 units when it does but this run has none, and otherwise
            // by the stored lengths. Four units with the lengths 1, 1, 2 make three elements.
            if (!m_lengthsStored) {
                graphemes::forEachClusterString(text, addText);
            } else if (item.elementlengths_size() == 0) {
                graphemes::UnitStrings &units = graphemes::UnitStrings::current();
                for (const QChar c : text)
                    addText(units.get(c.unicode()));
            } else {
                qsizetype at = 0;
                for (const quint32 n : item.elementlengths()) {
                    // A zero would make an empty element. The length is compared with what is
                    // left, in 64 bits, so a huge value cannot overflow: at position 3 of 4 units,
                    // a length of 2 is refused.
                    if (n == 0 || qint64(n) > text.size() - at)
                        throw AppError(QStringLiteral("element lengths of a cached run do not fit its text"));
                    addText(graphemes::clusterString(QStringView(text).mid(at, qsizetype(n))));
                    at += qsizetype(n);
                }
                // Lengths that stop early are refused too, as the tail of the text would otherwise
                // be lost: 1 and 2 cover just three of four units.
                if (at != text.size())
                    throw AppError(QStringLiteral("element lengths of a cached run do not fit its text"));
            }
        }
        // When the paragraph made no elements, back() would be the end of an earlier paragraph or
        // nothing at all.
        if (out.size() > runStart)
            out.back()->isParagraphEnd = true;
    }

private:
    // Converts a style the first time an item uses it and hands out the same object afterwards. An
    // out-of-range style value therefore throws while a paragraph is decoded, not when the decoder
    // is made. A key without an entry gives a null style, which is remembered as well.
    const CssStylePtr &styleFor(const std::string &key)
    {
        auto known = m_styles.find(key);
        if (known != m_styles.end())
            return known->second;
        const auto it = m_styleMessages.find(key);
        return m_styles.emplace(key, it == m_styleMessages.end() ? nullptr : cssStyleFromMessage(it->second)).first->second;
    }

    // These pointers lead into the caller's style entries, which must stay alive and in place as
    // long as paragraphs are decoded.
    std::unordered_map<std::string, const folimo::CssStyle *> m_styleMessages; // a later entry of a key wins
    std::unordered_map<std::string, CssStylePtr> m_styles;
    bool m_lengthsStored = false;
    TextElementMaker m_maker;
};

// The message keeps only the URL of the background, so the size is set to 0; an empty URL means no
// background.
ImageElementPtr backgroundOf(const std::string &url)
{
    if (url.empty())
        return nullptr;
    auto background = std::make_shared<ImageElement>();
    background->src = fromUtf8(url);
    background->width = UnitNumber(0);
    background->height = UnitNumber(0);
    return background;
}

} // namespace

// The decoder points into `m` but does not outlive this call, so the result does not depend on the
// message.
ChapterContent messageToChapterContent(const folimo::CompressContents &m, int sectionIndex)
{
    std::unordered_map<std::string, const folimo::CssStyle *> styles;
    styles.reserve(size_t(m.styles_size()));
    for (const folimo::CompressContents::StylesEntry &entry : m.styles())
        styles[entry.key()] = &entry.value();

    // An upper bound used for reserving: one element per image, and for text at most one per
    // UTF-16 unit, as each element takes at least one.
    std::size_t expected = 0;
    for (const folimo::Paragraph &para : m.paras()) {
        for (const folimo::ParagraphItem &item : para.contents())
            expected += item.src().empty() ? utf16Length(item.text()) : 1;
    }
    ElementList elements;
    elements.reserve(expected);
    ParagraphDecoder decoder(std::move(styles), m.elementlengths(), expected);
    int paragraphIndex = 0;
    // The index counts paragraphs of the message, including any that make no elements.
    for (const folimo::Paragraph &para : m.paras())
        decoder.append(para, paragraphIndex++, sectionIndex, 0, elements);
    return ChapterContent(std::move(elements), backgroundOf(m.backgroundurl()), m.has_version() ? m.version() : -1);
}

// Lives on the heap behind one pointer, so moving the reader leaves it in place and the decoder's
// pointers into `styles` stay valid. `styles` must not change after the constructor, and `bytes`
// must be kept because the paragraphs are only offsets into it.
struct ChapterCacheReader::State {
    QByteArray bytes;
    std::vector<folimo::CompressContents::StylesEntry> styles;
    std::vector<std::pair<int, int>> paragraphs; // offset and length of each paragraph message
    std::optional<ParagraphDecoder> decoder;
    // Reused for one paragraph after another, which lets protobuf keep its allocated memory.
    folimo::Paragraph scratch;
};

// Walks the top-level fields by hand. Styles are parsed at once, while paragraphs are only
// located, so damage inside a paragraph shows up in appendParagraph and not here.
ChapterCacheReader::ChapterCacheReader(QByteArray bytes) : m_state(std::make_unique<State>())
{
    using google::protobuf::internal::WireFormatLite;
    m_state->bytes = std::move(bytes);
    const auto *data = reinterpret_cast<const quint8 *>(m_state->bytes.constData());
    const int size = int(m_state->bytes.size());
    auto invalid = [size] { return AppError(QStringLiteral("invalid chapter cache message (%1 bytes)").arg(size)); };
    google::protobuf::io::CodedInputStream in(data, size);
    bool lengthsStored = false;
    std::size_t plainUnits = 0;
    std::string background;
    auto readBytes = [&](std::string *into) {
        if (!WireFormatLite::ReadBytes(&in, into))
            throw invalid();
    };
    for (;;) {
        const std::uint32_t tag = in.ReadTag();
        if (tag == 0)
            break;
        const int field = int(WireFormatLite::GetTagFieldNumber(tag));
        const WireFormatLite::WireType wire = WireFormatLite::GetTagWireType(tag);
        const bool varint = wire == WireFormatLite::WIRETYPE_VARINT;
        const bool delimited = wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
        std::uint64_t number = 0;
        if (field == 1 && varint) {
            if (!in.ReadVarint64(&number))
                throw invalid();
            // Protobuf stores a negative int32 as a varint sign-extended to 64 bits, so the low 32
            // bits give the value back: with all 64 bits set the result is -1.
            m_version = int(qint32(quint32(number)));
        } else if (field == 2 && delimited) {
            std::string entry;
            readBytes(&entry);
            if (!m_state->styles.emplace_back().ParseFromString(entry))
                throw invalid();
        } else if (field == 3 && delimited) {
            std::uint32_t length = 0;
            // Compared with the bytes left before it is narrowed to int, so a length too large for
            // int never reaches the cast.
            if (!in.ReadVarint32(&length) || qint64(length) > size - in.CurrentPosition())
                throw invalid();
            // The position is taken after the length has been read, so it is that of the first
            // byte of the paragraph message itself.
            m_state->paragraphs.emplace_back(in.CurrentPosition(), int(length));
            if (!in.Skip(int(length)))
                throw invalid();
        } else if (field == 4 && delimited) {
            readBytes(&background);
        } else if (field == 5 && delimited) {
            std::string key;
            readBytes(&key);
            m_sectionKey = QString::fromStdString(key);
        } else if (field == 6 && delimited) {
            // Every text element's text: its length bounds the elements the paragraphs make.
            std::uint32_t length = 0;
            if (!in.ReadVarint32(&length) || qint64(length) > size - in.CurrentPosition())
                throw invalid();
            plainUnits = utf16Length(std::string_view(m_state->bytes.constData() + in.CurrentPosition(), length));
            if (!in.Skip(int(length)))
                throw invalid();
        } else if (field == 10 && varint) {
            if (!in.ReadVarint64(&number))
                throw invalid();
            lengthsStored = number != 0;
        } else if (field <= 5 || field == 10 || !WireFormatLite::SkipField(&in, tag)) {
            // A known field of the wrong kind, an end of group at the top, or a broken field.
            throw invalid();
        }
    }
    // A tag of 0 or a broken one ends the loop too: only the end of the bytes is a clean end.
    if (!in.ConsumedEntireMessage() || in.CurrentPosition() != size)
        throw invalid();
    // Pointers to the entries are taken only now: while the loop was adding to the vector, growth
    // could have moved them. For a repeated key the later entry replaces the earlier.
    std::unordered_map<std::string, const folimo::CssStyle *> styles;
    for (const folimo::CompressContents::StylesEntry &entry : m_state->styles)
        styles[entry.key()] = &entry.value();
    // Images are not in the plain text; a count that falls short leaves the rest to ordinary blocks.
    m_state->decoder.emplace(std::move(styles), lengthsStored, plainUnits);
    m_background = backgroundOf(background);
}

// Defined here, where State is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
ChapterCacheReader::~ChapterCacheReader() = default;
// A reader that has been moved from has no state left and may not be asked for paragraphs.
ChapterCacheReader::ChapterCacheReader(ChapterCacheReader &&) noexcept = default;

int ChapterCacheReader::paragraphCount() const { return int(m_state->paragraphs.size()); }

void ChapterCacheReader::appendParagraph(int index, int sectionIndex, ElementList &out, int globalOffset)
{
    // An index outside the paragraphs, negative ones included, throws std::out_of_range from at(),
    // not AppError.
    const auto [offset, length] = m_state->paragraphs.at(std::size_t(index));
    folimo::Paragraph &para = m_state->scratch;
    para.Clear();
    if (!para.ParseFromArray(m_state->bytes.constData() + offset, length))
        throw AppError(QStringLiteral("invalid chapter cache paragraph %1").arg(index));
    // Elements are appended one by one, so if a later item throws, `out` keeps those already made
    // from this paragraph.
    m_state->decoder->append(para, index, sectionIndex, globalOffset, out);
}

// Decodes the paragraphs anew on each call, while the converted styles and the background object
// are shared between the results.
ChapterContent ChapterCacheReader::content(int sectionIndex)
{
    std::size_t expected = 0;
    ElementList elements;
    // Most text takes one to three bytes a character: reserve for the denser end.
    for (const auto &[offset, length] : m_state->paragraphs)
        expected += std::size_t(length) / 3;
    elements.reserve(expected);
    for (int i = 0; i < paragraphCount(); ++i)
        appendParagraph(i, sectionIndex, elements);
    return ChapterContent(std::move(elements), m_background, m_version);
}

folimo::CompressContents toCacheMessage(const ChapterContent &content, const QString &sectionKey)
{
    folimo::CompressContents message = chapterContentToMessage(content);
    // An empty key leaves the field unset, and the readers then report an empty key.
    if (!sectionKey.isEmpty())
        message.set_section(sectionKey.toStdString());
    return message;
}

QByteArray toCacheBytes(const ChapterContent &content, const QString &sectionKey)
{
    return cacheMessageBytes(toCacheMessage(content, sectionKey));
}

QByteArray cacheMessageBytes(const folimo::CompressContents &message)
{
    // The buffer gets exactly the serialised size and stays uninitialised because SerializeToArray
    // fills it.
    QByteArray bytes(qsizetype(message.ByteSizeLong()), Qt::Uninitialized);
    if (!message.SerializeToArray(bytes.data(), int(bytes.size())))
        throw AppError(QStringLiteral("cannot serialise the chapter cache"));
    return bytes;
}

// Two kinds of failure are kept apart: bytes that are not a valid message throw, while a valid
// message with missing or unfitting text gives none, so the caller can fall back to the
// paragraphs. The whole top level is scanned before that is decided.
std::optional<CachedSectionText> decodeCachedSectionText(const QByteArray &bytes)
{
    using google::protobuf::internal::WireFormatLite;
    auto fail = [&bytes] {
        return AppError(QStringLiteral("invalid chapter cache message (%1 bytes)").arg(bytes.size()));
    };
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                               int(bytes.size()));
    CachedSectionText out;
    // Optional, to tell a file without the text field from one whose text is empty.
    std::optional<std::string> text;
    std::vector<qsizetype> ends;
    std::string key;
    // Only the top level is read; the styles and paragraphs are skipped whole.
    while (in.CurrentPosition() < bytes.size()) {
        const std::uint32_t tag = in.ReadTag();
        const int field = int(WireFormatLite::GetTagFieldNumber(tag));
        const auto type = WireFormatLite::GetTagWireType(tag);
        std::uint32_t length = 0;
        if (field == 1 && type == WireFormatLite::WIRETYPE_VARINT) {
            std::uint64_t v = 0;
            if (!in.ReadVarint64(&v))
                throw fail();
            out.version = int(std::int32_t(v));
        } else if ((field == 5 || field == 6) && type == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            std::string value;
            if (!in.ReadVarint32(&length) || !in.ReadString(&value, int(length)))
                throw fail();
            (field == 5 ? key : text.emplace()) = std::move(value);
        } else if (field == 7 && type == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            // A limit past the end would stop at the end without an error.
            if (!in.ReadVarint32(&length) || qint64(length) > bytes.size() - in.CurrentPosition())
                throw fail();
            // The limit confines the varints to the packed block, so a number running over its end
            // fails instead of eating into the next field. It must be popped afterwards, or the
            // outer loop could not read on.
            const auto limit = in.PushLimit(int(length));
            while (in.BytesUntilLimit() > 0) {
                std::uint64_t v = 0;
                if (!in.ReadVarint64(&v))
                    throw fail();
                // A negative number stays negative here and is refused by the order check below.
                ends.push_back(qsizetype(std::int32_t(v)));
            }
            in.PopLimit(limit);
        } else if (field == 7 && type == WireFormatLite::WIRETYPE_VARINT) {
            // The protobuf format allows repeated numbers to be stored packed or one at a time;
            // both forms add to the same list.
            std::uint64_t v = 0;
            if (!in.ReadVarint64(&v))
                throw fail();
            ends.push_back(qsizetype(std::int32_t(v)));
        } else if (tag == 0 || !WireFormatLite::SkipField(&in, tag)) {
            throw fail();
        }
    }
    if (!text)
        return std::nullopt;
    out.sectionKey = QString::fromStdString(key);
    // A leading U+FEFF counts as one unit in the stored ends. A conversion that dropped it would
    // leave the text one unit short of the last end.
    out.text.text = fromUtf8(*text);
    // Ends that do not fit the text are no text at all: the paragraphs are read instead.
    qsizetype before = 0;
    // Equal ends are allowed, for paragraphs without text, but none may go back or pass the text,
    // and the last must meet its end. For 5 units, 2, 2, 5 is accepted; 2, 1, 5 fails in the loop
    // and 2, 4 fails after it. SectionText::paragraph relies on this when it slices.
    for (const qsizetype end : ends) {
        if (end < before || end > out.text.text.size())
            return std::nullopt;
        before = end;
    }
    if (before != out.text.text.size())
        return std::nullopt;
    out.text.paragraphEnds = std::move(ends);
    return out;
}

ChapterContent decodeChapterCache(const QByteArray &bytes, int sectionIndex, QString *sectionKey)
{
    ChapterCacheReader reader(bytes);
    // Set once the top level has been read, so the caller has the key even if a paragraph then
    // throws; if the reader itself throws, the string is left as it was.
    if (sectionKey)
        *sectionKey = reader.sectionKey();
    return reader.content(sectionIndex);
}
