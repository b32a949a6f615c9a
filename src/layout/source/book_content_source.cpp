/*
 * Gives the readers of all book formats their common base: a section list guarded by a mutex, and
 * a source object that holds the book id and that list. A caller picks the source by book type,
 * then asks it for sections by index. The word counts filled in later go into the same list. The
 * free functions compare or mark the opening paragraph of a content.
 */
#include "layout/source/book_content_source.h"

#include "app/core/app_error.h"
#include "book/store/book_store.h"

SectionList::SectionList(QList<ContentSection> sections) : m_sections(std::move(sections)) {}

int SectionList::size() const
{
    QMutexLocker locker(&m_lock);
    return int(m_sections.size());
}

ContentSection SectionList::at(int index) const
{
    QMutexLocker locker(&m_lock);
    if (index < 0 || index >= m_sections.size())
        throw AppError(QStringLiteral("RangeError (index): Invalid value: Not in inclusive range 0..%1: %2")
                           .arg(m_sections.size() - 1)
                           .arg(index));
    // Copied while the lock is held, so a later word count does not reach the caller's section.
    return m_sections.at(index);
}

QList<ContentSection> SectionList::all() const
{
    QMutexLocker locker(&m_lock);
    return m_sections;
}

bool SectionList::fillWordCount(int index, qint64 count)
{
    QMutexLocker locker(&m_lock);
    // Test and write share one lock: of two threads that counted the same section, only one gets
    // true.
    if (index < 0 || index >= m_sections.size() || m_sections[index].wordCount)
        return false;
    m_sections[index].wordCount = count;
    return true;
}

BookContentSource::BookContentSource(QString bookId, QList<ContentSection> sections)
    : m_bookId(std::move(bookId)), m_sections(std::make_shared<SectionList>(std::move(sections)))
{
}

QString BookContentSource::bookFilePath() const
{
    return BookFolder(m_bookId).filePath(m_bookId);
}

std::optional<QString> firstParagraphText(const ChapterContent &content)
{
    const ElementList &elements = content.elements();
    if (elements.empty())
        return std::nullopt;
    if (!elements.front()->isText())
        return elements.front()->textForm();
    QString text;
    for (const ElementPtr &e : elements) {
        if (e->isText())
            text += e->text();
        // Tested for images too: "ab", then an image that ends the paragraph, then "c" gives "ab".
        if (e->isParagraphEnd)
            break;
    }
    return text;
}

bool sameIgnoringWhitespace(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // An absent text differs from an empty one, yet an empty one equals a text of spaces.
    if (!a || !b)
        return !a && !b;
    auto squeeze = [](const QString &t) {
        QString out;
        out.reserve(t.size());
        for (QChar c : t) {
            if (!isRegexWhitespace(c.unicode()))
                out += c;
        }
        return out;
    };
    return squeeze(*a) == squeeze(*b);
}

void markFirstParagraphAsTitle(ChapterContent &content)
{
    const ElementList &elements = content.elements();
    if (elements.empty() || !elements.front()->isText())
        return;
    // The list is const but its elements are not: the flag is set in place, for every holder of
    // the element.
    for (const ElementPtr &e : elements) {
        if (e->isText())
            e->isTitle = true;
        if (e->isParagraphEnd)
            break;
    }
}

std::shared_ptr<BookContentSource> openBookContentSource(const QString &bookId, BookType type,
                                                         QList<ContentSection> sections)
{
    switch (type) {
    case BookType::txt:
        return std::make_shared<TxtContentSource>(bookId, std::move(sections));
    case BookType::epub:
        return std::make_shared<EpubContentSource>(bookId, std::move(sections));
    case BookType::mobi:
    case BookType::azw3:
    case BookType::azw:
        return std::make_shared<MobiContentSource>(bookId, std::move(sections));
    default:
        throw AppError(QStringLiteral("Unsupported book format"));
    }
}
