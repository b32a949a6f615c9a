/*
 * Converts sections and chapters to JSON and back, and formats them and whole book records as log
 * text. The writers set every key in a fixed order, which ordered_json preserves. The readers go
 * through the optional and required helpers, which treat a missing key and null alike and throw
 * AppError on a wrong type. The two list templates apply these converters to whole arrays, so a
 * single bad entry fails the entire list.
 */
#include "book/store/book_info.h"

#include "app/core/app_error.h"

#include <cmath>

using nlohmann::ordered_json;

namespace {

ordered_json textOrNull(const std::optional<QString> &value)
{
    // Both branches are wrapped in ordered_json because the conditional operator needs one common
    // type.
    return value ? ordered_json(value->toStdString()) : ordered_json(nullptr);
}

template <class T>
ordered_json numberOrNull(const std::optional<T> &value)
{
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The noreturn mark lets optionalInteger end in this call without a return value.
[[noreturn]] void badKey(const char *record, const char *key)
{
    throw AppError(QStringLiteral("%1: bad or missing \"%2\"").arg(QLatin1String(record), QLatin1String(key)));
}

std::optional<QString> optionalText(const ordered_json &json, const char *record, const char *key)
{
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        badKey(record, key);
    return QString::fromStdString(it->get<std::string>());
}

// Numbers may arrive as floating point from other writers; they are truncated to integers.
std::optional<qint64> optionalInteger(const ordered_json &json, const char *record, const char *key)
{
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    // Integers are taken directly and not through double, which would lose digits above 2^53.
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d))
            badKey(record, key);
        // Truncation goes toward zero: 12.9 becomes 12 and -12.9 becomes -12. Infinity and NaN
        // have no integer value and were rejected above.
        return qint64(std::trunc(d));
    }
    badKey(record, key);
}

// An explicit null counts as missing here, but an empty string is accepted.
QString requiredText(const ordered_json &json, const char *record, const char *key)
{
    auto value = optionalText(json, record, key);
    if (!value)
        badKey(record, key);
    return *value;
}

qint64 requiredInteger(const ordered_json &json, const char *record, const char *key)
{
    auto value = optionalInteger(json, record, key);
    if (!value)
        badKey(record, key);
    return *value;
}

ordered_json parseArray(const QByteArray &text, const char *what)
{
    // The last argument turns parser exceptions off, so bad syntax yields a discarded value that
    // is reported as AppError. Empty input is bad syntax too, not an empty list.
    ordered_json json = ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (json.is_discarded())
        throw AppError(QStringLiteral("%1 is not valid JSON").arg(QLatin1String(what)));
    if (!json.is_array())
        throw AppError(QStringLiteral("%1 is not a JSON array").arg(QLatin1String(what)));
    return json;
}

QByteArray dumpCompact(const ordered_json &json)
{
    // -1 means no line breaks or indentation, and false keeps non-ASCII characters as UTF-8. The
    // replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
    const std::string text = json.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString optText(const std::optional<QString> &v) { return v ? *v : QStringLiteral("null"); }
template <class T>
QString optNum(const std::optional<T> &v)
{
    return v ? QString::number(*v) : QStringLiteral("null");
}
QString flag(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

ordered_json contentSectionToJson(const ContentSection &section)
{
    ordered_json json = ordered_json::object();
    json["uri"] = textOrNull(section.uri);
    json["startOffset"] = numberOrNull(section.startOffset);
    json["endOffset"] = numberOrNull(section.endOffset);
    json["title"] = textOrNull(section.title);
    json["wordCount"] = numberOrNull(section.wordCount);
    return json;
}

// isVolume has no key, so a section read back has it false and can differ from the saved one under
// ==.
ContentSection contentSectionFromJson(const ordered_json &json)
{
    // Needed before the lookups: find() on a non-object returns end(), so every key would simply
    // look unset.
    if (!json.is_object())
        throw AppError(QStringLiteral("ContentSection: not a JSON object"));
    ContentSection section;
    section.uri = optionalText(json, "ContentSection", "uri");
    section.startOffset = optionalInteger(json, "ContentSection", "startOffset");
    section.endOffset = optionalInteger(json, "ContentSection", "endOffset");
    section.title = optionalText(json, "ContentSection", "title");
    section.wordCount = optionalInteger(json, "ContentSection", "wordCount");
    return section;
}

ordered_json chapterToJson(const Chapter &chapter)
{
    ordered_json json = ordered_json::object();
    json["bookId"] = chapter.bookId.toStdString();
    json["title"] = chapter.title.toStdString();
    json["index"] = chapter.index;
    json["sectionIndex"] = chapter.sectionIndex;
    json["url"] = textOrNull(chapter.url);
    json["isValid"] = chapter.isValid;
    json["parentIndex"] = numberOrNull(chapter.parentIndex);
    json["anchor"] = textOrNull(chapter.anchor);
    return json;
}

Chapter chapterFromJson(const ordered_json &json)
{
    if (!json.is_object())
        throw AppError(QStringLiteral("Chapter: not a JSON object"));
    Chapter chapter;
    chapter.bookId = requiredText(json, "Chapter", "bookId");
    chapter.title = requiredText(json, "Chapter", "title");
    chapter.index = int(requiredInteger(json, "Chapter", "index"));
    chapter.sectionIndex = int(requiredInteger(json, "Chapter", "sectionIndex"));
    chapter.url = optionalText(json, "Chapter", "url");
    // Without a parent the field stays unset, which is different from 0, the index of the first
    // chapter.
    if (auto parent = optionalInteger(json, "Chapter", "parentIndex"))
        chapter.parentIndex = int(*parent);
    chapter.anchor = optionalText(json, "Chapter", "anchor");
    auto valid = json.find("isValid");
    // A missing or null isValid keeps the default true. Another type, such as the number 1, is an
    // error.
    if (valid != json.end() && !valid->is_null()) {
        if (!valid->is_boolean())
            badKey("Chapter", "isValid");
        chapter.isValid = valid->get<bool>();
    }
    return chapter;
}

namespace {
template <class T, class ToJson>
QByteArray listToJsonText(const QList<T> &list, ToJson toJson)
{
    ordered_json json = ordered_json::array();
    for (const T &item : list)
        json.push_back(toJson(item));
    return dumpCompact(json);
}

template <class T, class FromJson>
QList<T> listFromJsonText(const QByteArray &text, const char *what, FromJson fromJson)
{
    QList<T> list;
    // The loop keeps the temporary array from parseArray alive until it ends, so the references to
    // its entries stay valid.
    for (const ordered_json &entry : parseArray(text, what))
        list.append(fromJson(entry));
    return list;
}
} // namespace

QByteArray sectionsToJsonText(const QList<ContentSection> &sections)
{
    return listToJsonText(sections, contentSectionToJson);
}

QList<ContentSection> sectionsFromJsonText(const QByteArray &text)
{
    // The file name is used only in error messages; nothing is opened here.
    return listFromJsonText<ContentSection>(text, "sections.json", contentSectionFromJson);
}

QByteArray chaptersToJsonText(const QList<Chapter> &chapters) { return listToJsonText(chapters, chapterToJson); }

QList<Chapter> chaptersFromJsonText(const QByteArray &text)
{
    return listFromJsonText<Chapter>(text, "toc.json", chapterFromJson);
}

QString toString(const ContentSection &s)
{
    // All values go into one arg() call, which fills the places in a single pass. With chained
    // calls, a "%2" inside a title would be replaced by a later value.
    return QStringLiteral("ContentSection(uri: %1, startOffset: %2, endOffset: %3, title: %4, wordCount: %5, isVolume: %6)")
        .arg(optText(s.uri), optNum(s.startOffset), optNum(s.endOffset), optText(s.title), optNum(s.wordCount),
             flag(s.isVolume));
}

QString toString(const Chapter &c)
{
    // "pdf: null" is fixed text; Chapter has no such field.
    return QStringLiteral("Chapter(bookId: %1, title: %2, index: %3, sectionIndex: %4, url: %5, isValid: %6, "
                          "parentIndex: %7, anchor: %8, pdf: null)")
        .arg(c.bookId, c.title, QString::number(c.index), QString::number(c.sectionIndex), optText(c.url),
             flag(c.isValid), optNum(c.parentIndex), optText(c.anchor));
}

QString toString(const BookInfo &b)
{
    QStringList toc;
    for (const Chapter &c : b.toc)
        toc << toString(c);
    QStringList sections;
    for (const ContentSection &s : b.sections)
        sections << toString(s);
    // Two templates are joined, each numbered from %1 and each filled in a single pass, since book
    // titles and the joined lists may contain percent signs. Entries of toc and sections appear in
    // their own log form, separated by commas.
    return QStringLiteral("BookInfo(id: %1, title: %2, url: %3, author: %4, description: %5, coverUrl: %6, "
                          "updateTime: %7, type: %8, charset: %9, ")
               .arg(optText(b.id), b.title, b.url, optText(b.author), optText(b.description), optText(b.coverUrl),
                    optNum(b.updateTime), optText(b.type), optText(b.charset))
        + QStringLiteral("totalChapterNum: %1, wordCount: %2, tagId: %3, chapterCount: %4, isLocal: %5, toc: [%6], "
                         "sections: [%7])")
              .arg(optNum(b.totalChapterNum), optNum(b.wordCount), optText(b.tagId), optNum(b.chapterCount),
                   flag(b.isLocal), toc.join(QStringLiteral(", ")), sections.join(QStringLiteral(", ")));
}
