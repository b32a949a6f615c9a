#include "layout/cache/chapter_cache_codec.h"

#include "app/core/app_error.h"
#include "layout/content/graphemes.h"

#include <google/protobuf/arena.h>

#include <limits>
#include <string>
#include <unordered_map>

namespace {

std::string utf8(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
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
    if (n.unit)
        out->set_unit(utf8(unitName(*n.unit)));
}

UnitNumber readUnitNumber(const folimo::UnitNumber &m)
{
    return UnitNumber(m.value(), m.has_unit() ? unitFromName(m.unit()) : std::nullopt);
}

qint32 checkedInt32(qint64 value, const char *field)
{
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw AppError(QStringLiteral("%1 out of range for the chapter cache: %2").arg(QLatin1String(field)).arg(value));
    return qint32(value);
}

ArgbColor readColor(const std::string &text) { return parseHexColor(fromUtf8(text)); }

// Whether a text element joins the item of the text element before it: the same run attributes,
// and its grapheme stays a cluster of its own once the item's text is split again on reading.
bool sameRun(const ContentElement &a, const ContentElement &b)
{
    return a.isTitle == b.isTitle && sameStyle(a.style, b.style) && a.sameLinks(b)
           && graphemes::startsNewCluster(a.text(), b.text());
}

// Hands out style keys. A key is the decimal hash of the style; when a different style already
// holds that key the next free number is taken, so two distinct styles never share an entry.
class StyleKeys {
public:
    StyleKeys(folimo::CompressContents &message, quint64 (*hash)(const CssStyle &))
        : m_message(message), m_hash(hash)
    {
    }

    const std::string &keyFor(const CssStylePtr &style)
    {
        if (style == m_last)
            return m_lastKey;
        quint64 h = m_hash(*style);
        for (;;) {
            auto it = m_byKey.find(h);
            if (it == m_byKey.end()) {
                m_byKey.emplace(h, style);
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
    folimo::CompressContents &m_message;
    quint64 (*m_hash)(const CssStyle &);
    std::unordered_map<quint64, CssStylePtr> m_byKey;
    CssStylePtr m_last;
    std::string m_lastKey;
};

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
std::size_t utf16Length(const std::string &text)
{
    std::size_t n = 0;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        n += (b & 0xC0) != 0x80;
        n += b >= 0xF0;
    }
    return n;
}

} // namespace

std::optional<Unit> unitFromName(const std::string &name)
{
    if (name == "em")
        return Unit::em;
    if (name == "percent")
        return Unit::percent;
    return std::nullopt;
}

folimo::CssStyle cssStyleToMessage(const CssStyle &s)
{
    folimo::CssStyle m;
    if (s.fontSize)
        writeUnitNumber(m.mutable_fontsize(), *s.fontSize);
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
    return detail::chapterContentToMessage(content, [](const CssStyle &s) { return s.hash(); });
}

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
    bool textOpen = false;
    auto closeText = [&] {
        if (textOpen)
            item->set_text(utf8(QStringView(runText)));
        textOpen = false;
        runText.clear();
    };
    for (const ElementPtr &ptr : content.elements()) {
        const ContentElement &e = *ptr;
        if (!para)
            para = message.add_paras();
        if (e.isText() && previous && previous->isText() && sameRun(*previous, e)) {
            runText.append(reinterpret_cast<const char16_t *>(e.text().constData()), size_t(e.text().size()));
        } else {
            closeText();
            item = para->add_contents();
            writeItemAttributes(item, e, keys);
            if (e.isText()) {
                runText.append(reinterpret_cast<const char16_t *>(e.text().constData()), size_t(e.text().size()));
                textOpen = true;
            } else {
                const auto &image = static_cast<const ImageElement &>(e);
                item->set_src(utf8(image.src));
                writeUnitNumber(item->mutable_width(), image.width);
                writeUnitNumber(item->mutable_height(), image.height);
            }
        }
        previous = &e;
        if (e.isParagraphEnd) {
            closeText();
            para = nullptr;
            previous = nullptr;
        }
    }
    closeText();
    if (content.backgroundImage)
        message.set_backgroundurl(utf8(content.backgroundImage->src));
    return message;
}

ChapterContent messageToChapterContent(const folimo::CompressContents &m, int sectionIndex)
{
    std::unordered_map<std::string, const folimo::CssStyle *> styles;
    styles.reserve(size_t(m.styles_size()));
    for (const folimo::CompressContents::StylesEntry &entry : m.styles())
        styles[entry.key()] = &entry.value(); // a later entry of the same key wins

    std::size_t expected = 0;
    for (const folimo::Paragraph &para : m.paras()) {
        for (const folimo::ParagraphItem &item : para.contents())
            expected += item.src().empty() ? utf16Length(item.text()) : 1;
    }
    ElementList elements;
    elements.reserve(expected);
    TextElementMaker maker(expected);
    int paragraphIndex = 0;
    for (const folimo::Paragraph &para : m.paras()) {
        const size_t runStart = elements.size();
        auto add = [&](ElementPtr e) {
            e->paragraphIndex = paragraphIndex;
            e->indexInParagraph = int(elements.size() - runStart);
            e->globalIndex = int(elements.size());
            e->isParagraphStart = elements.size() == runStart;
            elements.push_back(std::move(e));
        };
        for (const folimo::ParagraphItem &item : para.contents()) {
            CssStylePtr style;
            if (item.has_stylekey()) {
                auto it = styles.find(item.stylekey());
                if (it != styles.end())
                    style = cssStyleFromMessage(it->second);
            }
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
            graphemes::forEachClusterString(fromUtf8(item.text()), [&](const QString &grapheme) {
                TextElementPtr e = maker.make(grapheme);
                readItemAttributes(*e, item, sectionIndex, style, extras);
                add(std::move(e));
            });
        }
        if (elements.size() > runStart)
            elements.back()->isParagraphEnd = true;
        ++paragraphIndex;
    }

    ImageElementPtr background;
    if (!m.backgroundurl().empty()) {
        background = std::make_shared<ImageElement>();
        background->src = fromUtf8(m.backgroundurl());
        background->width = UnitNumber(0);
        background->height = UnitNumber(0);
    }
    return ChapterContent(std::move(elements), std::move(background), m.has_version() ? m.version() : -1);
}

QByteArray toCacheBytes(const ChapterContent &content, const QString &sectionKey)
{
    folimo::CompressContents message = chapterContentToMessage(content);
    if (!sectionKey.isEmpty())
        message.set_section(sectionKey.toStdString());
    QByteArray bytes(qsizetype(message.ByteSizeLong()), Qt::Uninitialized);
    if (!message.SerializeToArray(bytes.data(), int(bytes.size())))
        throw AppError(QStringLiteral("cannot serialise the chapter cache"));
    return bytes;
}

ChapterContent decodeChapterCache(const QByteArray &bytes, int sectionIndex, QString *sectionKey)
{
    // The message is dropped right after the conversion: an arena frees it in one go.
    google::protobuf::Arena arena;
    auto *message = google::protobuf::Arena::CreateMessage<folimo::CompressContents>(&arena);
    if (!message->ParseFromArray(bytes.constData(), int(bytes.size())))
        throw AppError(QStringLiteral("invalid chapter cache message (%1 bytes)").arg(bytes.size()));
    if (sectionKey)
        *sectionKey = message->has_section() ? QString::fromStdString(message->section()) : QString();
    return messageToChapterContent(*message, sectionIndex);
}
