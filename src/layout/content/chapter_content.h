#pragma once

#include "layout/content/css_style.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

// Row of table book_notes (highlight or bookmark); attached to elements by the reader only.
struct BookNotes;

// The current chapter cache version; every content the system builds carries it.
inline constexpr int kChapterCacheVersion = 13;

// One element of a chapter content: a grapheme cluster (TextElement) or an image (ImageElement).
// All fields are mutable: the stages of the pipeline and the reader change them in place.
// Elements compare by identity.
class ContentElement {
public:
    enum class Kind { text, image };

    virtual ~ContentElement() = default;
    Kind kind() const { return m_kind; }
    bool isText() const { return m_kind == Kind::text; }
    bool isImage() const { return m_kind == Kind::image; }

    // The grapheme of a text element; "🌅" for an image.
    virtual const QString &text() const = 0;
    // The element's text form: the grapheme, or "<img src='...' width='...' height='...'>".
    virtual QString textForm() const = 0;

    int sectionIndex = 0;
    int paragraphIndex = 0;
    int indexInParagraph = 0;
    int wordId = 0; // -1 for whitespace
    int globalIndex = 0;
    bool isParagraphStart = false;
    bool isParagraphEnd = false; // paragraphs are delimited by this flag alone
    bool isTitle = false;
    std::shared_ptr<const BookNotes> note;     // never cached
    std::shared_ptr<const BookNotes> bookmark; // never cached
    CssStylePtr style;                         // none: the reader's default text style
    std::optional<QString> anchor;
    std::optional<QString> linkTo;
    std::optional<QString> linkToAnchor;
    std::optional<QString> footnotes;
    std::optional<bool> isNoteRef;

protected:
    explicit ContentElement(Kind kind) : m_kind(kind) {}
    ContentElement(const ContentElement &) = default;

private:
    Kind m_kind;
};

class TextElement final : public ContentElement {
public:
    explicit TextElement(QString grapheme = QString()) : ContentElement(Kind::text), m_text(std::move(grapheme)) {}
    const QString &text() const override { return m_text; }
    QString textForm() const override { return m_text; }
    // One grapheme cluster.
    void setText(QString grapheme) { m_text = std::move(grapheme); }

private:
    QString m_text;
};

class ImageElement final : public ContentElement {
public:
    ImageElement() : ContentElement(Kind::image) {}
    const QString &text() const override;
    QString textForm() const override;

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

// Sets wordId of every element, paragraph by paragraph.
void markWords(ChapterContent &content);

// Sets sectionIndex and recomputes paragraphIndex, indexInParagraph and globalIndex from the
// isParagraphEnd flags; isParagraphStart is left alone.
void renumberElements(ChapterContent &content, int sectionIndex);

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
