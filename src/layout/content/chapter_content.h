#pragma once

#include "layout/content/css_style.h"

#include <QImage>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

// Row of table book_notes (highlight or bookmark); attached to elements by the reader only.
struct BookNotes;

// The current chapter cache version; every content the system builds carries it.
inline constexpr int kChapterCacheVersion = 13;

// Link, anchor, footnote and note data of an element. Few elements carry any, so it lives in a
// side record that elements without it do not have, and that the elements of one run share
// until one of them changes it (copy on write).
struct ElementExtras : QSharedData {
    std::optional<QString> anchor;
    std::optional<QString> linkTo;
    std::optional<QString> linkToAnchor;
    std::optional<QString> footnotes;
    std::optional<bool> isNoteRef;
    std::shared_ptr<const BookNotes> note;     // never cached
    std::shared_ptr<const BookNotes> bookmark; // never cached

    bool isEmpty() const
    {
        return !anchor && !linkTo && !linkToAnchor && !footnotes && !isNoteRef && !note && !bookmark;
    }
};
using ElementExtrasPtr = QSharedDataPointer<ElementExtras>;

// One element of a chapter content: a grapheme cluster (TextElement) or an image (ImageElement).
// All fields are mutable: the stages of the pipeline and the reader change them in place.
// Elements compare by identity.
class ContentElement {
public:
    enum class Kind : quint8 { text, image };

    virtual ~ContentElement() = default;
    Kind kind() const { return m_kind; }
    bool isText() const { return m_kind == Kind::text; }
    bool isImage() const { return m_kind == Kind::image; }

    // The grapheme of a text element; "🌅" for an image.
    const QString &text() const { return m_text; }
    // The element's text form: the grapheme, or "<img src='...' width='...' height='...'>".
    QString textForm() const;

    CssStylePtr style; // none: the reader's default text style
    int sectionIndex = 0;
    int paragraphIndex = 0;
    int indexInParagraph = 0;
    int wordId = 0; // -1 for whitespace
    int globalIndex = 0;
    bool isParagraphStart = false;
    bool isParagraphEnd = false; // paragraphs are delimited by this flag alone
    bool isTitle = false;

    // Side record fields; none when absent.
    const std::optional<QString> &anchor() const { return extra().anchor; }
    const std::optional<QString> &linkTo() const { return extra().linkTo; }
    const std::optional<QString> &linkToAnchor() const { return extra().linkToAnchor; }
    const std::optional<QString> &footnotes() const { return extra().footnotes; }
    const std::optional<bool> &isNoteRef() const { return extra().isNoteRef; }
    const std::shared_ptr<const BookNotes> &note() const { return extra().note; }
    const std::shared_ptr<const BookNotes> &bookmark() const { return extra().bookmark; }
    void setAnchor(const std::optional<QString> &value) { setExtra(&ElementExtras::anchor, value); }
    void setLinkTo(const std::optional<QString> &value) { setExtra(&ElementExtras::linkTo, value); }
    void setLinkToAnchor(const std::optional<QString> &value) { setExtra(&ElementExtras::linkToAnchor, value); }
    void setFootnotes(const std::optional<QString> &value) { setExtra(&ElementExtras::footnotes, value); }
    void setIsNoteRef(std::optional<bool> value) { setExtra(&ElementExtras::isNoteRef, value); }
    void setNote(const std::shared_ptr<const BookNotes> &value) { setExtra(&ElementExtras::note, value); }
    void setBookmark(const std::shared_ptr<const BookNotes> &value) { setExtra(&ElementExtras::bookmark, value); }

    // The whole side record, shared: the elements of one run take one record.
    const ElementExtrasPtr &extras() const { return m_extras; }
    void setExtras(ElementExtrasPtr extras) { m_extras = std::move(extras); }
    // Anchor, links and footnote data equal (notes and bookmarks aside).
    bool sameLinks(const ContentElement &other) const;

protected:
    ContentElement(Kind kind, QString text) : m_text(std::move(text)), m_kind(kind) {}
    ContentElement(const ContentElement &) = default;

    QString m_text;

private:
    const ElementExtras &extra() const
    {
        static const ElementExtras none;
        const ElementExtras *x = m_extras.constData();
        return x ? *x : none;
    }
    template <class T>
    void setExtra(T ElementExtras::*field, const T &value)
    {
        if (!value) {
            // constData(): the other accessors of a shared pointer would copy the record.
            if (m_extras.constData() && m_extras.constData()->*field) {
                (m_extras.data()->*field).reset();
                if (m_extras.constData()->isEmpty())
                    m_extras.reset();
            }
            return;
        }
        if (!m_extras.constData())
            m_extras = new ElementExtras;
        else if (m_extras.constData()->*field == value)
            return; // unchanged: a shared record stays shared
        m_extras.data()->*field = value;
    }

    ElementExtrasPtr m_extras;
    Kind m_kind;
};

class TextElement final : public ContentElement {
public:
    explicit TextElement(QString grapheme = QString()) : ContentElement(Kind::text, std::move(grapheme)) {}
    // One grapheme cluster.
    void setText(QString grapheme) { m_text = std::move(grapheme); }
};

class ImageElement final : public ContentElement {
public:
    ImageElement();
    QString imageTextForm() const;

    UnitNumber width{ 0, Unit::px };
    UnitNumber height{ 0, Unit::px };
    // File name in the book's images folder (for EPUB and MOBI the lower-case hex MD5 of the bytes).
    QString src;
    QImage image; // decoded by the reader before painting; null when not loaded; never cached
};

using ElementPtr = std::shared_ptr<ContentElement>;
using ElementList = std::vector<ElementPtr>;
using TextElementPtr = std::shared_ptr<TextElement>;
using ImageElementPtr = std::shared_ptr<ImageElement>;

// Makes text elements in blocks: one allocation per block instead of one per element, and the
// elements of a block are freed together. Each element keeps its block alive, so elements made
// here live as long as any shared pointer to them, like any other element. One thread at a time.
class TextElementMaker {
public:
    // `expected`: about how many elements will be made, at most (0 when unknown).
    explicit TextElementMaker(std::size_t expected = 0)
        : m_expected(expected ? expected : 64), m_told(expected != 0), m_large(expected >= kLargeSection)
    {
    }
    TextElementPtr make(QString grapheme);

private:
    static constexpr std::size_t kMaxBlock = 1024;
    struct Block;
    static constexpr std::size_t kArenaBytes = std::size_t(2) << 20;
    static constexpr std::size_t kArenaElements = kArenaBytes / sizeof(TextElement);
    // Sections of at least this many elements (8 MiB of them, what a heap keeps at its top
    // anyway) take huge-page arenas; the blocks of smaller ones are reused from the heap.
    static constexpr std::size_t kLargeSection = 4 * kArenaElements;
    std::shared_ptr<Block> m_block;
    std::size_t m_expected; // still to come when told, else the next block's size
    bool m_told;
    bool m_large;
    std::size_t m_made = 0;
};

// Reserves room for `count` elements; a list that large for a huge page is advised to get huge
// pages (fewer page faults when it fills and when it is freed).
void reserveElements(ElementList &list, std::size_t count);

// The text an image stands for in word marking, replacement grouping and popups.
inline constexpr char16_t kImageElementChar[] = u"\U0001F305";

// One section of a book as a flat list of elements. Copies share the element list; two contents
// are equal when they hold the very same list and background element (version aside).
class ChapterContent {
public:
    ChapterContent();
    explicit ChapterContent(ElementList elements, ImageElementPtr background = nullptr,
                            int version = kChapterCacheVersion);

    ElementList &elements() { return *m_elements; }
    const ElementList &elements() const { return *m_elements; }
    // Gives the content a new list object.
    void replaceElements(ElementList elements);
    std::size_t size() const { return m_elements->size(); }
    bool isEmpty() const { return m_elements->empty(); }

    ImageElementPtr backgroundImage; // drawn behind the page; not in elements
    int version = kChapterCacheVersion;

    bool operator==(const ChapterContent &other) const
    {
        return m_elements == other.m_elements && backgroundImage == other.backgroundImage;
    }

private:
    std::shared_ptr<ElementList> m_elements;
};

struct TextContentOptions {
    bool trimLines = false;
    bool asTitle = false;
    bool lastLineEndsParagraph = true;
};

// One paragraph per non-empty line (after "\r\n" and "\r" become "\n"), one TextElement per
// grapheme; version 13, word ids 0, no background.
ChapterContent textToChapterContent(const QString &text, int sectionIndex = 0, TextContentOptions options = {});
// The same with the elements made by `maker` (builders of many small texts share one).
ChapterContent textToChapterContent(const QString &text, int sectionIndex, TextContentOptions options,
                                    TextElementMaker &maker);
// The elements of textToChapterContent appended to `out` (positions counted from the first
// appended element).
void appendTextElements(ElementList &out, const QString &text, int sectionIndex, TextContentOptions options,
                        TextElementMaker &maker);

// Sets wordId of every element, paragraph by paragraph.
void markWords(ChapterContent &content);

// Sets sectionIndex and recomputes paragraphIndex, indexInParagraph and globalIndex from the
// isParagraphEnd flags; isParagraphStart is left alone unless `paragraphStarts` asks to set it
// from them too.
void renumberElements(ChapterContent &content, int sectionIndex, bool paragraphStarts = false);

// The paragraphs of a content: each runs up to and including an element that ends a paragraph;
// a non-empty trailing run is one more. The spans point into the content's list.
std::vector<std::span<const ElementPtr>> splitParagraphs(const ChapterContent &content);
std::vector<std::span<const ElementPtr>> splitParagraphs(std::span<const ElementPtr> elements);

// Text forms of the elements, empty ones skipped, "\n" after every paragraph end.
QString contentPlainText(const ChapterContent &content);
// The graphemes of the text elements only (no images, no paragraph breaks).
QString joinedText(const ChapterContent &content);
// The text elements in order, matching joinedText.
std::vector<TextElementPtr> textElements(const ChapterContent &content);
// The text forms of a run of elements, concatenated.
QString elementsText(std::span<const ElementPtr> elements);

// Whitespace as the regular-expression class \s sees it (one UTF-16 unit).
bool isRegexWhitespace(char16_t c);
// Whitespace that trimming removes: Unicode White_Space and U+FEFF.
bool isTrimWhitespace(char16_t c);
QStringView trimWhitespace(QStringView text);
