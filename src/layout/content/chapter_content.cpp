/*
 * Keeps a section as a flat list of grapheme and image elements, stores the text elements in
 * blocks, and turns plain text into such lists and back. appendTextElements normalises line
 * breaks, cuts lines into grapheme clusters and has a TextElementMaker place each one; the
 * textToChapterContent overloads wrap it. Paragraphs exist only through isParagraphEnd, which
 * splitting, renumbering, word marking and plain text output all read, so that flag must be right
 * before they run. markWords and renumberElements write into the elements themselves, which copies
 * of a content share.
 */
#include "layout/content/chapter_content.h"

#include "layout/content/graphemes.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <new>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {

const QString &imageText()
{
    static const QString image = QString::fromUtf16(kImageElementChar);
    return image;
}

} // namespace

QString ContentElement::textForm() const
{
    // The kind tag picks the branch instead of a virtual call; the cast holds because only
    // ImageElement is built with the image kind.
    return isText() ? m_text : static_cast<const ImageElement &>(*this).imageTextForm();
}

bool ContentElement::sameLinks(const ContentElement &other) const
{
    // Elements of one run usually share a record, and two elements without one both give null, so
    // comparing addresses settles these cases before any strings are compared.
    if (m_extras.constData() == other.m_extras.constData())
        return true;
    const ElementExtras &a = extra();
    const ElementExtras &b = other.extra();
    return a.anchor == b.anchor && a.linkTo == b.linkTo && a.linkToAnchor == b.linkToAnchor
           && a.isNoteRef == b.isNoteRef && a.footnotes == b.footnotes;
}

ImageElement::ImageElement() : ContentElement(Kind::image, imageText()) {}

// Elements of one block live in one piece of storage. Large sections take whole arenas of huge
// pages where the system has them: a one-file book's half a million elements otherwise cost
// twelve thousand page faults (about a third of its generation) and as many to free.
struct TextElementMaker::Block {
    explicit Block(std::size_t wanted, bool arena)
    {
        if (arena) {
            // When no arena can be had, control falls through to an ordinary block of the wanted
            // size, so the maker must read the capacity back from the block.
            data = static_cast<TextElement *>(mapArena());
            if (data) {
                mapped = true;
                capacity = kArenaElements;
                return;
            }
        }
        capacity = wanted;
        data = static_cast<TextElement *>(::operator new(capacity * sizeof(TextElement)));
    }
    ~Block()
    {
        // Only the first `size` slots hold constructed elements; the rest is raw storage and must
        // not be destroyed.
        for (std::size_t i = 0; i < size; ++i)
            data[i].~TextElement();
        if (mapped)
            unmapArena(data);
        else
            ::operator delete(data);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    // A 2 MiB piece aligned to 2 MiB, advised to be backed by one huge page; null when the
    // system gives none (then ordinary storage serves).
    static void *mapArena()
    {
#ifdef Q_OS_LINUX
        // A mapping need not start on a 2 MiB boundary, so twice the size is mapped and the ends
        // are given back. With a start at 3 MiB, the aligned piece runs from 4 to 6 MiB, and 1 MiB
        // is unmapped on either side.
        const std::size_t span = 2 * kArenaBytes;
        void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (start + kArenaBytes - 1) & ~(std::uintptr_t(kArenaBytes) - 1);
        if (aligned > start)
            munmap(p, aligned - start);
        const std::uintptr_t end = aligned + kArenaBytes;
        if (start + span > end)
            munmap(reinterpret_cast<void *>(end), start + span - end);
        // Only advice: the result is not checked, as the memory works with small pages too.
        madvise(reinterpret_cast<void *>(aligned), kArenaBytes, MADV_HUGEPAGE);
        return reinterpret_cast<void *>(aligned);
#else
        return nullptr;
#endif
    }
    static void unmapArena(void *p)
    {
#ifdef Q_OS_LINUX
        // The head and tail went back in mapArena, so just the aligned piece is left to unmap.
        munmap(p, kArenaBytes);
#else
        Q_UNUSED(p);
#endif
    }

    TextElement *data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    bool mapped = false;
};

TextElementPtr TextElementMaker::make(QString grapheme)
{
    if (!m_block || m_block->size == m_block->capacity) {
        // Arenas only in a large section: while a whole one is still to come when the count was
        // told (a partly used arena still costs a whole huge page, cleared by the system), or
        // once a maker that was not told has made a large section's worth, so that the last one
        // is never most of the storage. Ordinary blocks stay small enough for the allocator to
        // reuse freed ones instead of faulting fresh pages for every section.
        const bool arena = m_told ? m_large && m_expected >= kArenaElements : m_made >= kLargeSection;
        // Told to expect 3000, a maker takes blocks of 1024, 1024 and 952, then 1024 each if the
        // estimate proves short. Not told, it starts with 64 and goes on with 1024. Replacing
        // m_block drops only the maker's own hold; the old block lives while its elements are
        // referenced.
        const std::size_t capacity = std::clamp<std::size_t>(m_expected, 16, kMaxBlock);
        m_block = std::make_shared<Block>(capacity, arena);
        const std::size_t made = m_block->capacity;
        m_expected = m_expected > made ? m_expected - made : kMaxBlock;
    }
    // The capacity is never exceeded, so earlier elements never move.
    TextElement *e = new (m_block->data + m_block->size) TextElement(std::move(grapheme));
    // Counted after construction, so the block's destructor never meets a slot without an element.
    ++m_block->size;
    ++m_made;
    // The aliasing constructor points at the element but shares the block's reference count, so
    // one element still in use keeps the whole block in memory.
    return TextElementPtr(m_block, e);
}

namespace {

// Advises the whole huge pages inside the range to be backed by huge pages.
void adviseHugePages(void *p, std::size_t bytes)
{
#ifdef Q_OS_LINUX
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    // Rounds inwards so that memory outside the range is not advised. A range from 1 to 5 MiB
    // gives 2 to 4 MiB; one from 1 to 3 MiB holds no whole huge page and is left alone.
    const std::uintptr_t from = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (start + bytes) & ~(huge - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(p);
    Q_UNUSED(bytes);
#endif
}

} // namespace

void reserveElements(ElementList &list, std::size_t count)
{
    if (count <= list.capacity())
        return;
    list.reserve(count);
    // Must follow reserve, which may move the list; the capacity is used because the list is still
    // to be filled.
    adviseHugePages(list.data(), list.capacity() * sizeof(ElementPtr));
}

QString ImageElement::imageTextForm() const
{
    // src goes in unescaped, and sizes carry their unit: a new image with src a.png gives <img
    // src='a.png' width='0.0px' height='0.0px'>.
    return QStringLiteral("<img src='") + src + QStringLiteral("' width='") + width.textForm()
           + QStringLiteral("' height='") + height.textForm() + QStringLiteral("'>");
}

ChapterContent::ChapterContent() : m_elements(std::make_shared<ElementList>()) {}

ChapterContent::ChapterContent(ElementList elements, ImageElementPtr background, int version)
    : backgroundImage(std::move(background)), version(version),
      m_elements(std::make_shared<ElementList>(std::move(elements)))
{
}

void ChapterContent::replaceElements(ElementList elements)
{
    // Copies of this content keep the old list, whereas changes made through elements() show in
    // all of them.
    m_elements = std::make_shared<ElementList>(std::move(elements));
}

bool isRegexWhitespace(char16_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isTrimWhitespace(char16_t c)
{
    return isRegexWhitespace(c) || c == 0x85;
}

QStringView trimWhitespace(QStringView text)
{
    // Text of whitespace alone moves b up to e and yields an empty view. The result points into
    // the caller's text, which must outlive it.
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isTrimWhitespace(text.at(b).unicode()))
        ++b;
    while (e > b && isTrimWhitespace(text.at(e - 1).unicode()))
        --e;
    return text.mid(b, e - b);
}

ChapterContent textToChapterContent(const QString &text, int sectionIndex, TextContentOptions options)
{
    // The count of UTF-16 units is an upper bound, since a grapheme takes at least one.
    TextElementMaker maker(std::size_t(text.size()));
    return textToChapterContent(text, sectionIndex, options, maker);
}

ChapterContent textToChapterContent(const QString &text, int sectionIndex, TextContentOptions options,
                                    TextElementMaker &maker)
{
    ElementList elements;
    elements.reserve(size_t(text.size()));
    appendTextElements(elements, text, sectionIndex, options, maker);
    return ChapterContent(std::move(elements));
}

void appendTextElements(ElementList &out, const QString &text, int sectionIndex, TextContentOptions options,
                        TextElementMaker &maker)
{
    // The views in `lines` point into this copy, so it must stay unchanged after the split.
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    std::vector<QStringView> lines;
    for (QStringView line : QStringView(normalised).split(QLatin1Char('\n'))) {
        if (options.trimLines)
            line = trimWhitespace(line);
        // Dropped lines take no paragraph number: "a", an empty line and "b" give paragraphs 0 and
        // 1.
        if (!line.isEmpty())
            lines.push_back(line);
    }

    const size_t first = out.size();
    for (size_t j = 0; j < lines.size(); ++j) {
        // Positions come from the list size before each push, so the first grapheme of a line gets
        // index 0 and the paragraph start flag.
        const size_t lineStart = out.size();
        graphemes::forEachClusterString(lines[j], [&](const QString &grapheme) {
            TextElementPtr e = maker.make(grapheme);
            e->sectionIndex = sectionIndex;
            e->paragraphIndex = options.asTitle ? -1 : int(j);
            e->indexInParagraph = int(out.size() - lineStart);
            e->globalIndex = int(out.size() - first);
            e->isParagraphStart = out.size() == lineStart;
            e->isTitle = options.asTitle;
            out.push_back(std::move(e));
        });
        // Without this test a line that gave no grapheme would mark the element before it, perhaps
        // one the caller already had in `out`.
        if (out.size() > lineStart)
            out.back()->isParagraphEnd = true;
    }
    // Lets a text stop in mid-paragraph: "ab" leaves its last element open for what is appended
    // next, while "ab" with a final line feed closes it.
    if (!options.lastLineEndsParagraph && out.size() > first)
        out.back()->isParagraphEnd = text.endsWith(QLatin1Char('\n'));
}

std::vector<std::span<const ElementPtr>> splitParagraphs(std::span<const ElementPtr> elements)
{
    // With five elements and end flags on 1 and 3, the spans cover 0 to 1, 2 to 3, and the
    // unclosed 4. They dangle once the list reallocates.
    std::vector<std::span<const ElementPtr>> paragraphs;
    size_t start = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (elements[i]->isParagraphEnd) {
            paragraphs.push_back(elements.subspan(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < elements.size())
        paragraphs.push_back(elements.subspan(start));
    return paragraphs;
}

std::vector<std::span<const ElementPtr>> splitParagraphs(const ChapterContent &content)
{
    return splitParagraphs(std::span<const ElementPtr>(content.elements()));
}

namespace {

inline bool isAsciiAlnum(const QString &t)
{
    if (t.size() != 1)
        return false;
    const char16_t c = t.at(0).unicode();
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline bool containsJoiner(const QString &t)
{
    for (QChar ch : t) {
        switch (ch.unicode()) {
        case 0x27: case 0x2D: case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2019:
            return true;
        default:
            break;
        }
    }
    return false;
}

inline bool isAsciiDigit(const QString &t) { return t.size() == 1 && t[0] >= QLatin1Char('0') && t[0] <= QLatin1Char('9'); }
inline bool isDecimalSeparator(const QString &t) { return t == QLatin1String(".") || t == QLatin1String(","); }

// The last position of the Latin word that starts at `start`: letters and digits with at most
// one inner joiner ("don't", "e-mail"); digits joined by decimal points or commas are one number.
// The word never runs past the end of its paragraph.
size_t wordEndIndex(const ElementList &elements, size_t start)
{
    // "don't-go" stops after the t, as the apostrophe used up the one joiner. Decimal separators
    // do not count as joiners, so "3.14.15" stays whole, while in "a.b" the dot ends the word.
    const size_t n = elements.size();
    size_t p = start;
    bool joinerTaken = false;
    while (p + 1 < n && !elements[p]->isParagraphEnd) {
        const ContentElement &next = *elements[p + 1];
        if (isAsciiAlnum(next.text())) {
            // The next element may itself end the paragraph; the loop condition then stops here
            // with it included.
            ++p;
        } else if (isAsciiDigit(elements[p]->text()) && isDecimalSeparator(next.text()) && p + 2 < n && !next.isParagraphEnd
                   && isAsciiDigit(elements[p + 2]->text())) {
            p += 2; // 2.73 and 1,024 are one number
        } else if (!joinerTaken && containsJoiner(next.text()) && p + 2 < n && !next.isParagraphEnd
                   && isAsciiAlnum(elements[p + 2]->text())) {
            joinerTaken = true;
            p += 2;
        } else {
            break;
        }
    }
    return p;
}

} // namespace

void markWords(ChapterContent &content)
{
    const ElementList &elements = content.elements();
    // "Hi, 世界" gets 0 0 for the letters, 1 for the comma, -1 for the space, then 2 and 3.
    int n = 0; // the word counter of the current paragraph
    for (size_t i = 0; i < elements.size(); ++i) {
        ContentElement &e = *elements[i];
        const QString &t = e.text();
        bool ends = e.isParagraphEnd;
        // Surrogate pairs, combined clusters and images are each a word of their own; this also
        // ensures that t.at(0) below exists.
        if (t.size() != 1) {
            e.wordId = n++;
        } else if (const char16_t c = t.at(0).unicode(); c >= 0x4E00 && c <= 0x9FFF) {
            e.wordId = n++;
        } else if (isAsciiAlnum(t)) {
            const size_t end = wordEndIndex(elements, i);
            for (size_t k = i; k <= end; ++k)
                elements[k]->wordId = n;
            ++n;
            // The loop's own increment then steps past the word. The paragraph end must be read
            // from its last element, because `e` is still the first.
            i = end;
            ends = elements[end]->isParagraphEnd;
        } else if (isRegexWhitespace(c)) {
            e.wordId = -1;
        } else {
            e.wordId = n++;
        }
        if (ends)
            n = 0;
    }
}

void renumberElements(ChapterContent &content, int sectionIndex, bool paragraphStarts)
{
    int paragraph = 0;
    int inParagraph = 0;
    int global = 0;
    for (const ElementPtr &e : content.elements()) {
        e->sectionIndex = sectionIndex;
        // Also overwrites the -1 that title elements got from appendTextElements.
        e->paragraphIndex = paragraph;
        e->indexInParagraph = inParagraph;
        e->globalIndex = global++;
        if (paragraphStarts)
            e->isParagraphStart = inParagraph == 0;
        // The closing element still belongs to its paragraph, so the counters move only after it
        // is numbered.
        if (e->isParagraphEnd) {
            ++paragraph;
            inParagraph = 0;
        } else {
            ++inParagraph;
        }
    }
}

QString contentPlainText(const ChapterContent &content)
{
    QString out;
    for (const ElementPtr &e : content.elements()) {
        const QString form = e->textForm();
        // An empty element that ends a paragraph adds no line break either.
        if (form.isEmpty())
            continue;
        out += form;
        if (e->isParagraphEnd)
            out += QLatin1Char('\n');
    }
    return out;
}

QString joinedText(const ChapterContent &content)
{
    QString out;
    for (const ElementPtr &e : content.elements()) {
        if (e->isText())
            out += e->text();
    }
    return out;
}

std::vector<TextElementPtr> textElements(const ChapterContent &content)
{
    std::vector<TextElementPtr> out;
    for (const ElementPtr &e : content.elements()) {
        // The kind check makes the static cast valid; the result shares ownership with the
        // content's elements.
        if (e->isText())
            out.push_back(std::static_pointer_cast<TextElement>(e));
    }
    return out;
}

QString elementsText(std::span<const ElementPtr> elements)
{
    // Unlike contentPlainText, puts no line breaks between paragraphs.
    QString out;
    for (const ElementPtr &e : elements)
        out += e->textForm();
    return out;
}
