#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One readable unit of a book: a content document (EPUB, MOBI) or a byte range of a TXT file.
struct ContentSection {
    std::optional<QString> uri;
    std::optional<qint64> startOffset; // TXT: byte offset in the stored file
    std::optional<qint64> endOffset;   // TXT: exclusive end
    std::optional<QString> title;
    std::optional<qint64> wordCount;
    // Set by the TXT splitter for volume headings; never written to sections.json.
    bool isVolume = false;

    bool operator==(const ContentSection &) const = default;
};

// One entry of the table of contents.
struct Chapter {
    QString bookId;
    QString title;
    int index = 0;
    int sectionIndex = 0;
    std::optional<QString> url;
    bool isValid = true;
    std::optional<int> parentIndex;
    std::optional<QString> anchor;

    bool operator==(const Chapter &) const = default;
};

// The result of parsing one book file.
struct BookInfo {
    std::optional<QString> id;
    QString title;
    QString url;
    std::optional<QString> author;
    std::optional<QString> description;
    std::optional<QString> coverUrl;
    std::optional<qint64> updateTime; // milliseconds since the epoch
    std::optional<QString> type;
    std::optional<QString> charset;
    std::optional<int> totalChapterNum;
    std::optional<qint64> wordCount;
    std::optional<QString> tagId;
    std::optional<int> chapterCount;
    bool isLocal = true;
    QList<Chapter> toc;
    QList<ContentSection> sections;

    bool operator==(const BookInfo &) const = default;
};

// JSON forms: keys in a fixed order, every key present, null when unset.
nlohmann::ordered_json contentSectionToJson(const ContentSection &section);
// Every key optional; throws AppError when a present key has the wrong type.
ContentSection contentSectionFromJson(const nlohmann::ordered_json &json);
nlohmann::ordered_json chapterToJson(const Chapter &chapter);
// bookId and title (text), index and sectionIndex (numbers) are required; throws AppError.
Chapter chapterFromJson(const nlohmann::ordered_json &json);

// Compact JSON arrays (no indentation, no trailing newline), UTF-8.
QByteArray sectionsToJsonText(const QList<ContentSection> &sections);
QList<ContentSection> sectionsFromJsonText(const QByteArray &text);
QByteArray chaptersToJsonText(const QList<Chapter> &chapters);
QList<Chapter> chaptersFromJsonText(const QByteArray &text);

// Text forms of the records for logs: "Chapter(bookId: ..., title: ..., ...)".
QString toString(const ContentSection &section);
QString toString(const Chapter &chapter);
QString toString(const BookInfo &info);
