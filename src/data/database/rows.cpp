/*
 * Decodes the values of a stored row and of a JSON record into field types, and gives the
 * macro-made structs of rows.h their out-of-line parts. Reading from the database is lenient,
 * turning one storage class into another where it can, while reading from JSON accepts little
 * beyond the exact type and throws AppError otherwise. The insert factories start from an empty
 * companion and fill just the slots they are given. The row mappers at the end are plain functions
 * over record_ops::mapRow, which picks the fromSql or fromColumn path by the kind of row it is
 * handed.
 */
#include "data/database/rows.h"

#include <cmath>

namespace fieldcodec {

// Accepts every storage class, so a text column that holds a number or a blob still reads. NULL
// gives a null QString rather than an error, and refusing NULL is therefore left to mapRow.
QString Codec<QString>::fromSql(const sql::Value &v)
{
    if (const auto *s = std::get_if<QString>(&v))
        return *s;
    if (const auto *i = std::get_if<qint64>(&v))
        return QString::number(*i);
    // 17 significant digits are enough to get the same double back from the text; 0.1 becomes
    // 0.10000000000000001.
    if (const auto *d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 17);
    if (const auto *b = std::get_if<QByteArray>(&v))
        return QString::fromUtf8(*b);
    return QString();
}

// A real is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Anything else goes through the text
// form: " 42 " gives 42, while "4.2" and the empty text made from NULL throw.
qint64 Codec<qint64>::fromSql(const sql::Value &v)
{
    if (const auto *i = std::get_if<qint64>(&v))
        return *i;
    if (const auto *d = std::get_if<double>(&v))
        return qint64(std::trunc(*d));
    const QString text = Codec<QString>::fromSql(v);
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw AppError(QStringLiteral("Invalid radix-10 number: ") + text);
    return n;
}

bool Codec<bool>::fromSql(const sql::Value &v)
{
    // Any integer but 0 counts as true, so a stored 2 reads as true.
    if (const auto *i = std::get_if<qint64>(&v))
        return *i != 0;
    return true;
}

// The column readers take the common storage class of their kind straight from the statement
// and hand anything else to fromSql, so both paths read every stored form alike.
QString Codec<QString>::fromColumn(const sql::Column &c)
{
    return c.type() == sql::ColumnType::Text ? c.text() : fromSql(c.value());
}

qint64 Codec<qint64>::fromColumn(const sql::Column &c)
{
    return c.type() == sql::ColumnType::Integer ? c.int64() : fromSql(c.value());
}

bool Codec<bool>::fromColumn(const sql::Column &c)
{
    return c.type() == sql::ColumnType::Integer ? c.int64() != 0 : fromSql(c.value());
}

Timestamp Codec<Timestamp>::fromColumn(const sql::Column &c)
{
    return c.type() == sql::ColumnType::Text ? timestampFromSql(c.utf8()) : fromSql(c.value());
}

// Stricter than fromSql: a JSON number is refused here and not turned into text.
QString Codec<QString>::fromJson(const nlohmann::ordered_json &j)
{
    if (!j.is_string())
        throw AppError(QStringLiteral("expected a text"));
    return QString::fromStdString(j.get<std::string>());
}

qint64 Codec<qint64>::fromJson(const nlohmann::ordered_json &j)
{
    // A number written with a fraction is refused even when it is whole: 3 passes, 3.0 does not.
    if (!j.is_number_integer())
        throw AppError(QStringLiteral("expected an integer"));
    return j.get<qint64>();
}

bool Codec<bool>::fromJson(const nlohmann::ordered_json &j)
{
    // The integers 0 and 1 are refused, although that is how the database stores a boolean.
    if (!j.is_boolean())
        throw AppError(QStringLiteral("expected a boolean"));
    return j.get<bool>();
}

// Takes a whole number as milliseconds, or a text in a form parseDateTimeText understands. The
// result of the integer branch is a local Timestamp built from microseconds.
Timestamp Codec<Timestamp>::fromJson(const nlohmann::ordered_json &j)
{
    if (j.is_number_integer()) {
        const qint64 ms = j.get<qint64>();
        constexpr qint64 limit = 8640000000000000LL; // the representable range of a date-time
        // The check has to come before the multiplication below: the largest accepted value times
        // 1000 is 8.64e18, which still fits a qint64 (about 9.22e18), whereas an unchecked one
        // could overflow.
        if (ms > limit || ms < -limit)
            throw AppError(QStringLiteral("time out of range: %1").arg(ms));
        return Timestamp::local(ms * 1000);
    }
    if (j.is_string())
        return parseDateTimeText(QString::fromStdString(j.get<std::string>()));
    // Any other JSON value is handed to the parser as its JSON text, for example 1.5 as "1.5", so
    // the parser decides what becomes of it.
    return parseDateTimeText(QString::fromStdString(j.dump()));
}

} // namespace fieldcodec

// The lookup by name runs on the first call and the reference is kept. That is sound because the
// list behind tableInfo is built once and not changed afterwards. An sqlName without a table makes
// that first call throw.
#define FOLIMO_DEFINE_TABLE(Record, Companion, sqlName, COLUMNS, RowidBase, InsertParams) \
    const TableInfo &Record::table()                                                      \
    {                                                                                     \
        static const TableInfo &t = tableInfo(QStringLiteral(sqlName));                   \
        return t;                                                                         \
    }
FOLIMO_TABLES(FOLIMO_DEFINE_TABLE)
#undef FOLIMO_DEFINE_TABLE

BookTableCompanion BookTableCompanion::insert(QString title, QString url, bool isLocal, bool isPrivate, qint64 sortIndex,
                                              qint64 wordCount)
{
    // The slots not assigned here stay absent, and companionColumns leaves those out of the column
    // map. The same holds for each insert below.
    BookTableCompanion c;
    c.title = std::move(title);
    c.url = std::move(url);
    c.isLocal = isLocal;
    c.isPrivate = isPrivate;
    c.sortIndex = sortIndex;
    c.wordCount = wordCount;
    return c;
}

BookTagTableCompanion BookTagTableCompanion::insert(QString name, bool isPrivate)
{
    BookTagTableCompanion c;
    c.name = std::move(name);
    c.isPrivate = isPrivate;
    return c;
}

// The relation table is unique on book and tag together, so a plain second insert of the same pair
// fails on that constraint.
BookTagRelationTableCompanion BookTagRelationTableCompanion::insert(QString bookId, QString tagId)
{
    BookTagRelationTableCompanion c;
    c.bookId = std::move(bookId);
    c.tagId = std::move(tagId);
    return c;
}

// Only the start of the note's position is asked for, as section, paragraph and index within it.
// Every other column has to be set on the returned companion if it matters.
BookNotesTableCompanion BookNotesTableCompanion::insert(QString bookId, qint64 sectionIndex, qint64 paragraphIndex,
                                                        qint64 startIndex, NoteType type, NoteStyleType styleType)
{
    BookNotesTableCompanion c;
    c.bookId = std::move(bookId);
    c.sectionIndex = sectionIndex;
    c.paragraphIndex = paragraphIndex;
    c.startIndex = startIndex;
    c.type = type;
    c.styleType = styleType;
    return c;
}

ReaderColorSchemaTableCompanion ReaderColorSchemaTableCompanion::insert(QString name, QString backgroundColor,
                                                                        QString textColor, QString primaryColor)
{
    ReaderColorSchemaTableCompanion c;
    c.name = std::move(name);
    c.backgroundColor = std::move(backgroundColor);
    c.textColor = std::move(textColor);
    c.primaryColor = std::move(primaryColor);
    return c;
}

// The table is unique on book and date, so it holds one row per book and date text. More reading
// on the same date has to change that row, since a plain second insert would break the constraint.
ReadRecordTableCompanion ReadRecordTableCompanion::insert(QString bookId, qint64 readSeconds, qint64 wordCount, QString date)
{
    ReadRecordTableCompanion c;
    c.bookId = std::move(bookId);
    c.readSeconds = readSeconds;
    c.wordCount = wordCount;
    c.date = std::move(date);
    return c;
}

TxtChapterRuleTableCompanion TxtChapterRuleTableCompanion::insert(QString rule)
{
    TxtChapterRuleTableCompanion c;
    c.rule = std::move(rule);
    return c;
}

PurifyRuleTableCompanion PurifyRuleTableCompanion::insert(QString rule)
{
    PurifyRuleTableCompanion c;
    c.rule = std::move(rule);
    return c;
}

TTSVoiceTableCompanion TTSVoiceTableCompanion::insert(QString name)
{
    TTSVoiceTableCompanion c;
    c.name = std::move(name);
    return c;
}

FontsTableCompanion FontsTableCompanion::insert(QString name)
{
    FontsTableCompanion c;
    c.name = std::move(name);
    return c;
}

SyncHistoryTableCompanion SyncHistoryTableCompanion::insert(QString resourceId, QString resourceType, QString syncType,
                                                            QString resourceName)
{
    SyncHistoryTableCompanion c;
    c.resourceId = std::move(resourceId);
    c.resourceType = std::move(resourceType);
    c.syncType = std::move(syncType);
    c.resourceName = std::move(resourceName);
    return c;
}

BookEntry mapBookRow(const sql::Row &row, const QString &prefix) { return record_ops::mapRow<BookEntry>(row, prefix); }
// The same template with another row type: the cells are then sql::Column objects and go through
// fromColumn, which saves copying the row into a result set first.
BookEntry mapBookRow(const sql::StatementRow &row, const QString &prefix) { return record_ops::mapRow<BookEntry>(row, prefix); }
BookTag mapBookTagRow(const sql::Row &row, const QString &prefix) { return record_ops::mapRow<BookTag>(row, prefix); }
BookTag mapBookTagRow(const sql::StatementRow &row, const QString &prefix) { return record_ops::mapRow<BookTag>(row, prefix); }
// The mappers from here on exist for copied result rows only; the in-place form is offered for
// books and tags.
BookTagRelation mapBookTagRelationRow(const sql::Row &row, const QString &prefix)
{
    return record_ops::mapRow<BookTagRelation>(row, prefix);
}
BookNotes mapBookNotesRow(const sql::Row &row, const QString &prefix) { return record_ops::mapRow<BookNotes>(row, prefix); }
ReaderColorSchemaEntry mapReaderColorSchemaRow(const sql::Row &row, const QString &prefix)
{
    return record_ops::mapRow<ReaderColorSchemaEntry>(row, prefix);
}
ReadRecord mapReadRecordRow(const sql::Row &row, const QString &prefix) { return record_ops::mapRow<ReadRecord>(row, prefix); }
TxtChapterRule mapTxtChapterRuleRow(const sql::Row &row, const QString &prefix)
{
    return record_ops::mapRow<TxtChapterRule>(row, prefix);
}
PurifyRule mapPurifyRuleRow(const sql::Row &row, const QString &prefix) { return record_ops::mapRow<PurifyRule>(row, prefix); }
TTSVoice mapTtsVoiceRow(const sql::Row &row, const QString &prefix) { return record_ops::mapRow<TTSVoice>(row, prefix); }
CustomFonts mapCustomFontsRow(const sql::Row &row, const QString &prefix) { return record_ops::mapRow<CustomFonts>(row, prefix); }
SyncHistory mapSyncHistoryRow(const sql::Row &row, const QString &prefix) { return record_ops::mapRow<SyncHistory>(row, prefix); }

QString bookNameForLog(const BookEntry &book) { return book.isPrivate ? book.id : book.title; }
