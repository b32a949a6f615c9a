/*
 * Lets a chat model query the user's library: a tool name and a JSON argument text go in, JSON
 * text comes out. Each call passes through runLocalTool, which parses the arguments, picks the
 * function for the tool and sends its result through capped() to hold the byte limit. The tool
 * functions report bad input by throwing ToolError, which becomes an error object there, so such
 * failures reach the model as ordinary results. dispatchLocalTool decides the thread: tools that
 * read books go to a worker, everything else is answered before it returns.
 */
#include "ai/local_tools.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "data/database/dao/book_dao.h"
#include "layout/source/chapter_content_cache.h"

#include <QSet>

#include <cmath>
#include <limits>

using json = nlohmann::ordered_json;

namespace {
const Logger &toolLog() { return Logger::get(QStringLiteral("LocalTools")); }

struct ToolError : AppError {
    using AppError::AppError;
};

json errorJson(const QString &message) { return json { { "error", message.toStdString() } }; }

// Invalid UTF-8 is written as U+FFFD, where the default handler would throw. Sizes are measured on
// this same text, so what fits() accepts is what is sent.
std::string dumped(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool fits(const json &value) { return dumped(value).size() <= size_t(kLocalToolResultBytes); }

// Texts other than the section text longer than this are cut when a result is too large: one
// huge title must not crowd out the rest, nor keep the result over the cap.
constexpr qsizetype kMaxFieldChars = 512;

// top is true only for the outermost object, so just its own "text" is spared; a "text" deeper
// down is cut like the others. A title of 600 characters becomes 512 plus an ellipsis.
void cutLongTexts(json &value, bool top = true)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!(top && it.key() == "text"))
                cutLongTexts(it.value(), false);
        }
    } else if (value.is_array()) {
        for (json &item : value)
            cutLongTexts(item, false);
    } else if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        if (text.size() > kMaxFieldChars)
            value = (text.left(kMaxFieldChars) + QChar(0x2026)).toStdString();
    }
}

// Keeps the result under the byte cap: long names are cut, arrays lose entries from the end,
// the section text is cut; a result that still does not fit is an error.
QString capped(json value)
{
    if (fits(value))
        return QString::fromStdString(dumped(value));
    if (value.is_object()) {
        // Set before the cuts are measured, so the flag's own bytes count in each fits() below.
        value["truncated"] = true;
        cutLongTexts(value);
        for (const char *key : { "books", "chapters", "sections" }) {
            if (!value.contains(key) || !value[key].is_array())
                continue;
            // The longest head of the list that fits, found in a few dumps.
            const json full = value[key];
            const auto keep = [&](size_t n) {
                value[key] = json(full.begin(), full.begin() + std::ptrdiff_t(n));
                return fits(value);
            };
            // Binary search: heads longer than hi are known not to fit, and lo is the longest one
            // known to fit, or 0. mid is rounded up because with lo 3 and hi 4 a rounded-down mid
            // of 3 would fit and leave lo where it was, without end.
            size_t lo = 0, hi = full.size();
            while (lo < hi) {
                const size_t mid = (lo + hi + 1) / 2;
                if (keep(mid))
                    lo = mid;
                else
                    hi = mid - 1;
            }
            // The last probe may have left a head that was too long in value, so the found length
            // is applied again.
            keep(lo);
        }
        if (value.contains("text") && value["text"].is_string()) {
            const QString body = QString::fromStdString(value["text"].get<std::string>());
            // Shrinks by a quarter until it fits: a few dumps at most.
            qsizetype keep = body.size();
            // Each cut is taken from the whole body: 16384 characters go to 12288, 9216, 6912 and
            // so on. Integer division brings 1 to 0, so the loop ends even when the other fields
            // alone are too large.
            while (keep > 0 && !fits(value)) {
                keep = keep * 3 / 4;
                value["text"] = body.left(keep).toStdString();
            }
        }
        if (fits(value))
            return QString::fromStdString(dumped(value));
    }
    return QString::fromStdString(dumped(errorJson(QStringLiteral("result too large"))));
}

// Blank text counts as {}, so a tool without required arguments can be called with none. The third
// argument of parse turns a syntax error into a discarded value instead of an exception; valid
// JSON of another kind, such as [1], is refused as well.
json parseArguments(const QString &arguments)
{
    if (arguments.trimmed().isEmpty())
        return json::object();
    json args = json::parse(arguments.toStdString(), nullptr, false);
    if (args.is_discarded() || !args.is_object())
        throw ToolError(QStringLiteral("arguments are not a JSON object"));
    return args;
}

// A missing key, null and "" all mean that the argument was not given; a value of another type is
// an error rather than being converted.
std::optional<QString> optionalText(const json &args, const char *key)
{
    const auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ToolError(QStringLiteral("%1 must be a string").arg(QLatin1String(key)));
    const QString text = QString::fromStdString(it->get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Takes whole numbers written either way: 20 and 20.0 both give 20, while 20.5 is refused. The
// unsigned test has to come first, since is_number_integer() holds for unsigned values too and
// would let one above the signed maximum through to get<qint64>().
std::optional<qint64> optionalInteger(const json &args, const char *key)
{
    const auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return std::nullopt;
    // Checked before any conversion: a number outside the 64-bit range has no integer value.
    if (it->is_number_unsigned()) {
        if (it->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            throw ToolError(QStringLiteral("%1 is out of range").arg(QLatin1String(key)));
        return qint64(it->get<quint64>());
    }
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // 2^63 is exactly representable; every double below it in magnitude converts.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            throw ToolError(QStringLiteral("%1 is out of range").arg(QLatin1String(key)));
        if (std::trunc(d) == d)
            return qint64(d);
    }
    throw ToolError(QStringLiteral("%1 must be an integer").arg(QLatin1String(key)));
}

QString requiredText(const json &args, const char *key)
{
    const std::optional<QString> text = optionalText(args, key);
    if (!text)
        throw ToolError(QStringLiteral("%1 is required").arg(QLatin1String(key)));
    return *text;
}

// The row of an existing book the context may see; ids are checked before they name a folder.
BookEntry visibleBook(const QString &bookId, const LocalToolContext &context)
{
    if (!isBookId(bookId))
        throw ToolError(QStringLiteral("no book with this id"));
    const std::optional<BookDetail> detail = firstValue(ServiceLocator::instance().get<BookDao>().getBookById(bookId));
    // A hidden private book gives the same message as a missing one, so the answer does not reveal
    // that it exists.
    if (!detail || (detail->book.isPrivate && !context.includePrivate))
        throw ToolError(QStringLiteral("no book with this id"));
    return detail->book;
}

json searchBooks(const json &args, const LocalToolContext &context)
{
    std::optional<qint64> limit = optionalInteger(args, "limit");
    if (limit && *limit < 1)
        throw ToolError(QStringLiteral("limit must be at least 1"));
    // A missing limit means 20 and a larger one is lowered, so 200 gives 50. The minimum is taken
    // in 64 bits before the cast to int, which a huge limit would not survive.
    const int bounded = int(std::min<qint64>(limit.value_or(20), kLocalToolMaxLimit));
    const QList<json> rows = ServiceLocator::instance().get<BookDao>().searchBooksForTool(
        optionalText(args, "title"), optionalText(args, "author"), bounded, context.includePrivate);
    json books = json::array();
    for (const json &row : rows)
        books.push_back(row);
    return json { { "books", books } };
}

json bookToc(const json &args, const LocalToolContext &context)
{
    const BookEntry book = visibleBook(requiredText(args, "bookId"), context);
    json chapters = json::array();
    for (const Chapter &c : readTocFile(TocFileReader { BookFolder(book.id) })) {
        json entry { { "index", c.index }, { "title", c.title.toStdString() }, { "sectionIndex", c.sectionIndex } };
        entry["parentIndex"] = c.parentIndex ? json(*c.parentIndex) : json(nullptr);
        chapters.push_back(entry);
    }
    return json { { "bookId", book.id.toStdString() }, { "chapters", chapters } };
}

json bookSections(const json &args, const LocalToolContext &context)
{
    const BookEntry book = visibleBook(requiredText(args, "bookId"), context);
    json sections = json::array();
    const QList<ContentSection> list = readSectionsFile(SectionsFile { BookFolder(book.id) });
    for (int i = 0; i < list.size(); ++i) {
        // The position in the list is the index that read_section expects, as it reads the same
        // file.
        json entry { { "index", i }, { "title", list[i].title.value_or(QString()).toStdString() } };
        entry["wordCount"] = list[i].wordCount ? json(*list[i].wordCount) : json(nullptr);
        sections.push_back(entry);
    }
    return json { { "bookId", book.id.toStdString() }, { "sections", sections } };
}

json readSection(const json &args, const LocalToolContext &context)
{
    const BookEntry book = visibleBook(requiredText(args, "bookId"), context);
    const std::optional<qint64> index = optionalInteger(args, "index");
    if (!index)
        throw ToolError(QStringLiteral("index is required"));
    const QList<ContentSection> sections = readSectionsFile(SectionsFile { BookFolder(book.id) });
    if (*index < 0 || *index >= sections.size())
        throw ToolError(QStringLiteral("index must be between 0 and %1").arg(sections.size() - 1));
    // Unlike limit in searchBooks, a value out of range is moved to the nearest bound: 0 becomes
    // 1. The upper bound counts characters while the result is limited in bytes, so capped() may
    // still shorten the text.
    const qint64 maxChars = std::clamp<qint64>(optionalInteger(args, "maxChars").value_or(4000), 1, kLocalToolResultBytes);
    // A fresh loader per call: nothing of the book stays in memory between tool calls.
    const ChapterContentCache cache = newChapterContentCache(book, sections);
    const ChapterContent content = cache.getChapterContent(int(*index)).result();
    const QString text = contentPlainText(content);
    json out { { "bookId", book.id.toStdString() },
               { "index", *index },
               { "title", sections[int(*index)].title.value_or(QString()).toStdString() },
               { "totalChars", text.size() },
               { "text", text.left(maxChars).toStdString() } };
    if (text.size() > maxChars)
        out["truncated"] = true;
    return out;
}

json functionDefinition(const char *name, const char *description, json properties, json required)
{
    // nlohmann reads a braced list of pairs that start with a string as an object. Empty
    // properties and required lists must come as json::object() and json::array(), or they would
    // be null.
    return json { { "type", "function" },
                  { "function",
                    { { "name", name },
                      { "description", description },
                      { "parameters", { { "type", "object" }, { "properties", properties }, { "required", required } } } } } };
}
} // namespace

// The names here must match those compared in runLocalTool, and "at most 50" is plain text that
// has to follow kLocalToolMaxLimit.
json localToolDefinitions(bool withReaderTools)
{
    json tools = json::array();
    tools.push_back(functionDefinition(
        "search_books", "Search the user's library by title and/or author (substring match). Without arguments lists books.",
        json { { "title", { { "type", "string" } } },
               { "author", { { "type", "string" } } },
               { "limit", { { "type", "integer" }, { "description", "at most 50" } } } },
        json::array()));
    tools.push_back(functionDefinition("get_book_toc", "The table of contents of a book.",
                                       json { { "bookId", { { "type", "string" } } } }, json::array({ "bookId" })));
    tools.push_back(functionDefinition("get_book_sections", "The sections (files) of a book with their titles.",
                                       json { { "bookId", { { "type", "string" } } } }, json::array({ "bookId" })));
    tools.push_back(functionDefinition(
        "read_section", "The plain text of one section of a book.",
        json { { "bookId", { { "type", "string" } } },
               { "index", { { "type", "integer" } } },
               { "maxChars", { { "type", "integer" } } } },
        json::array({ "bookId", "index" })));
    if (withReaderTools)
        tools.push_back(functionDefinition(
            "current_position", "The book open in the reader: its id, the section and chapter being read and any selected text.",
            json::object(), json::array()));
    return tools;
}

QString runLocalTool(const QString &name, const QString &arguments, const LocalToolContext &context)
{
    try {
        const json args = parseArguments(arguments);
        if (name == QLatin1String("search_books"))
            return capped(searchBooks(args, context));
        if (name == QLatin1String("get_book_toc"))
            return capped(bookToc(args, context));
        if (name == QLatin1String("get_book_sections"))
            return capped(bookSections(args, context));
        if (name == QLatin1String("read_section"))
            return capped(readSection(args, context));
        // Without a position in the context the tool is reported as unknown.
        if (name == QLatin1String("current_position") && context.currentPosition)
            return capped(*context.currentPosition);
        return capped(errorJson(QStringLiteral("unknown tool")));
    } catch (const ToolError &e) {
        return capped(errorJson(e.message()));
    } catch (const std::exception &e) {
        // The details stay in the log. The name comes from the request, so only its first 64
        // characters are logged.
        toolLog().warning(QStringLiteral("local tool %1 failed").arg(name.left(64)), e);
            return capped(errorJson(QStringLiteral("the tool failed")));
    }
}

QFuture<QString> dispatchLocalTool(const QString &name, const QString &arguments, const LocalToolContext &context)
{
    // A new tool that reads the database must be added here, or it would run on the calling
    // thread.
    static const QSet<QString> readingTools { QStringLiteral("search_books"), QStringLiteral("get_book_toc"),
                                              QStringLiteral("get_book_sections"), QStringLiteral("read_section") };
    if (!readingTools.contains(name)) {
        QPromise<QString> promise;
        promise.start();
        promise.addResult(runLocalTool(name, arguments, context));
        promise.finish();
        return promise.future();
    }
    // Captured by value, because the references passed in may be gone when the worker runs.
    return runInBackground([name, arguments, context] { return runLocalTool(name, arguments, context); }, true);
}
