#pragma once

#include "book/store/book_info.h"
#include "book/store/book_type.h"
#include "layout/content/chapter_content.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The sections list of a book as read from its sections.json. The content source and the chapter
// loader share it; the loader fills missing word counts. Safe to use from several threads.
class SectionList {
public:
    explicit SectionList(QList<ContentSection> sections = {});

    int size() const;
    // Throws AppError for an index outside the list.
    ContentSection at(int index) const;
    QList<ContentSection> all() const;
    // Sets the word count of the entry when it has none; true when it did.
    bool fillWordCount(int index, qint64 count);

private:
    mutable QMutex m_lock;
    QList<ContentSection> m_sections;
};

// The first whole paragraphs of a section made from a start of its source, and the whole
// section made from the same source text (read once for both).
struct SectionStart {
    ChapterContent start;
    std::function<ChapterContent()> makeWhole;
};

// Turns one section of an imported book into a chapter content, reading only what import left
// in the book's folder. One kind per book format.
class BookContentSource {
public:
    BookContentSource(QString bookId, QList<ContentSection> sections);
    virtual ~BookContentSource() = default;

    // Generates section `index`. Blocking: the chapter loader runs it on a worker. Throws for an
    // index outside the sections, a missing or unreadable source and malformed input.
    virtual ChapterContent loadSection(int index) const = 0;
    // The first whole paragraphs of section `index` as loadSection would make them, from a
    // start of the source about `firstCut` units long or longer, until `enough` holds, with the
    // maker of the whole (what loadSection gives); none when the source cannot be cut (the
    // section is made whole). Blocking; throws as loadSection.
    virtual std::optional<SectionStart> loadSectionStart(int index, qsizetype firstCut,
                                                         const std::function<bool(const ChapterContent &)> &enough) const
    {
        (void)index, (void)firstCut, (void)enough;
        return std::nullopt;
    }

    const QString &bookId() const { return m_bookId; }
    // books/<id>/<id> under the data root.
    QString bookFilePath() const;
    SectionList &sections() const { return *m_sections; }

private:
    QString m_bookId;
    std::shared_ptr<SectionList> m_sections;
};

class TxtContentSource final : public BookContentSource {
public:
    using BookContentSource::BookContentSource;
    ChapterContent loadSection(int index) const override;
};

class EpubBookParser;
class MobiContentParser;

// Sections are XHTML files of the EPUB archive; the archive is opened at the first load and kept.
class EpubContentSource final : public BookContentSource {
public:
    using BookContentSource::BookContentSource;
    ChapterContent loadSection(int index) const override;
    std::optional<SectionStart> loadSectionStart(int index, qsizetype firstCut,
                                                 const std::function<bool(const ChapterContent &)> &enough) const override;

private:
    // Opens the archive when no earlier load did; a failed open is tried again next time.
    std::shared_ptr<const EpubBookParser> parser() const;

    mutable QMutex m_parserLock;
    mutable std::shared_ptr<const EpubBookParser> m_parser;
};

// Sections are the HTML files that the MOBI, AZW3 and AZW conversion wrote into the book folder;
// every style sheet of its "style" folder applies to every section.
class MobiContentSource final : public BookContentSource {
public:
    MobiContentSource(QString bookId, QList<ContentSection> sections);
    // A missing or unreadable section file, or a uri that leaves the book folder, throws.
    ChapterContent loadSection(int index) const override;
    std::optional<SectionStart> loadSectionStart(int index, qsizetype firstCut,
                                                 const std::function<bool(const ChapterContent &)> &enough) const override;

private:
    std::shared_ptr<const MobiContentParser> m_parser;
};

// The source of a book of the given type; pdf (or any type without a content source) throws
// AppError "Unsupported book format".
std::shared_ptr<BookContentSource> openBookContentSource(const QString &bookId, BookType type,
                                                         QList<ContentSection> sections);

// Helpers of the TXT title check.
// The text of the first paragraph (text elements only), or the text form of a leading image;
// nothing for an empty content.
std::optional<QString> firstParagraphText(const ChapterContent &content);
// Equal once every run of whitespace is removed; two absent texts are equal.
bool sameIgnoringWhitespace(const std::optional<QString> &a, const std::optional<QString> &b);
// Marks the text elements of the first paragraph as title, when the content starts with text.
void markFirstParagraphAsTitle(ChapterContent &content);
