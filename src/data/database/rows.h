/*
 * Generates a record struct and a companion struct for each table and gives both their conversions
 * through one mechanism. Each struct has a static visit that calls a functor with the JSON key,
 * the SQL name and the field, in column order; the record_ops templates are built on that walk and
 * pick a Codec by the field's type. A read goes from a result row through mapRow and readCell to
 * the Codec, and a write goes from a record or companion to a ColumnMap. Because all of it expands
 * from the same column list, a column added there reaches the fields, the JSON, the hash and the
 * mapping together.
 */
#pragma once

// The row records and companions of the eleven tables. A record is an immutable copy of one
// stored row; a companion is a partial row whose absent slots keep their stored value on an
// update and take their default on an insert. Both are made from the column list of
// table_columns.h; the operations are the generic ones of record_ops below.

#include "app/core/app_enums.h"
#include "data/database/field_value.h"
#include "data/database/schema.h"
#include "data/database/table_columns.h"

#include <QStringList>

namespace record_ops {

using fieldcodec::Codec;

// With nullToAbsent a null field is left out of the map, so a write built from the map does not
// mention that column. Without it the null is passed to the Codec and the column is listed like
// the others.
template <class R>
ColumnMap toColumns(const R &record, bool nullToAbsent)
{
    ColumnMap out;
    R::visit(record, [&](const char *, const char *sqlName, const auto &value) {
        using T = std::decay_t<decltype(value)>;
        // Only nullable fields may be skipped. Without this compile-time test, !value would also
        // be true for a plain 0 or false and would drop real values.
        if constexpr (fieldcodec::IsOptional<T>::value) {
            if (!value && nullToAbsent)
                return;
        }
        out.emplace_back(QString::fromLatin1(sqlName), Codec<T>::toSql(value));
    });
    return out;
}

// The keys come out in column order, since ordered_json keeps the order of insertion.
template <class R>
nlohmann::ordered_json toJson(const R &record)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    R::visit(record, [&](const char *key, const char *, const auto &value) {
        j[key] = Codec<std::decay_t<decltype(value)>>::toJson(value);
    });
    return j;
}

// Builds the whole record or throws AppError; no partly filled record gets out. Keys that match no
// field are ignored. A missing key is not replaced by the column's default: a nullable field
// becomes null and a NOT NULL field fails the record.
template <class R>
R fromJson(const nlohmann::ordered_json &j)
{
    if (!j.is_object())
        throw AppError(QStringLiteral("%1.fromJson: not an object").arg(QLatin1String(R::recordName)));
    R record;
    R::visit(record, [&](const char *key, const char *, auto &value) {
        using T = std::decay_t<decltype(value)>;
        const auto it = j.find(key);
        // The end test must stand first, because the iterator may not be dereferenced when the key
        // is missing.
        if (it == j.end() || it->is_null()) {
            if constexpr (fieldcodec::IsOptional<T>::value) {
                value = std::nullopt;
                // Leaves the functor for this field only; the walk goes on with the next column.
                // The other branch throws, so the code below sees only a value that is there and
                // not null.
                return;
            } else {
                throw AppError(QStringLiteral("%1.fromJson: %2 is missing").arg(QLatin1String(R::recordName), QLatin1String(key)));
            }
        }
        // The Codec knows neither the record nor the key, so its error is rethrown with both in
        // front, in the form "Name.fromJson: key: expected an integer".
        try {
            value = Codec<T>::fromJson(*it);
        } catch (const AppError &e) {
            throw AppError(QStringLiteral("%1.fromJson: %2: %3").arg(QLatin1String(R::recordName), QLatin1String(key), e.message()));
        }
    });
    return record;
}

template <class R>
size_t hash(const R &record)
{
    size_t seed = 0;
    // The result for one field is the seed of the next, so the hash depends on the column order as
    // well as on the values.
    R::visit(record, [&](const char *, const char *, const auto &value) { seed = fieldcodec::hashOf(value, seed); });
    return seed;
}

// Gives "Name(key: value, key: value)" with the JSON keys. Every field is printed in full, private
// ones included, so mind where the text goes; bookNameForLog is the form meant for logs.
template <class R>
QString toString(const R &record)
{
    QStringList parts;
    R::visit(record, [&](const char *key, const char *, const auto &value) {
        parts << QLatin1String(key) + QStringLiteral(": ") + Codec<std::decay_t<decltype(value)>>::text(value);
    });
    return QLatin1String(R::recordName) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// An empty patch keeps the field. T is deduced from both arguments, so the type inside the patch
// has to be exactly the field's type.
template <class T>
void applyPatch(T &field, const std::optional<T> &patch)
{
    if (patch)
        field = *patch;
}
// Presence is kept apart from the value here. When T is itself optional, a present patch holding
// nullopt sets the field to null, while an absent one leaves it alone.
template <class T>
void applyPatch(T &field, const FieldValue<T> &patch)
{
    if (patch.present())
        field = patch.value();
}

// Fills one companion slot from a record field. A null becomes an absent slot when nullToAbsent is
// set, and otherwise a present slot that holds null, which an update would write.
template <class T>
void toSlot(FieldValue<T> &slot, const T &value, bool nullToAbsent)
{
    if constexpr (fieldcodec::IsOptional<T>::value) {
        if (!value && nullToAbsent) {
            slot = FieldValue<T>();
            return;
        }
    }
    slot = value;
}

// Lists the present slots only, so a companion with nothing set gives an empty map. A present slot
// holding null is still listed. The rowid slot some companions inherit is not one of the visited
// columns and does not appear here.
template <class C>
ColumnMap companionColumns(const C &companion)
{
    ColumnMap out;
    C::visit(companion, [&](const char *, const char *sqlName, const auto &slot) {
        if (slot.present()) {
            using T = std::decay_t<decltype(slot.value())>;
            out.emplace_back(QString::fromLatin1(sqlName), Codec<T>::toSql(slot.value()));
        }
    });
    return out;
}

// Keeps unset and null apart in the text: a slot set to 5 prints as Value(5), an unset one as
// Value.absent().
template <class T>
QString slotText(const FieldValue<T> &slot)
{
    return slot.present() ? QStringLiteral("Value(") + Codec<T>::text(slot.value()) + QLatin1Char(')') : QStringLiteral("Value.absent()");
}

template <class C>
QString companionText(const C &companion)
{
    QStringList parts;
    C::visit(companion, [&](const char *key, const char *, const auto &slot) { parts << QLatin1String(key) + QStringLiteral(": ") + slotText(slot); });
    // The test is made at compile time because companions without a rowid base have no rowid
    // member to name. The slot is added by hand since visit does not reach it.
    if constexpr (C::hasRowid)
        parts << QStringLiteral("rowid: ") + slotText(companion.rowid);
    return QLatin1String(C::companionName) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// One value of a result row by position (-1: a key the result lacks, read as NULL): a copied value
// of a result set, or a column read in place from a statement.
inline const sql::Value &cellAt(const sql::Row &row, int position) { return row.at(position); }
inline sql::Column cellAt(const sql::StatementRow &row, int position)
{
    // The position has to be tested before the statement is asked, as SQLite leaves the result for
    // a column index out of range undefined.
    return position < 0 ? sql::Column(nullptr) : row.statement().column(position);
}
// The overloads of cellAt, isNullCell and readCell come in pairs, one for a copied value and one
// for a live column, so that mapRow can be written once for both kinds of row.
inline bool isNullCell(const sql::Value &value) { return sql::isNull(value); }
inline bool isNullCell(const sql::Column &column) { return column.isNull(); }
template <class T>
T readCell(const sql::Value &value)
{
    return Codec<T>::fromSql(value);
}
template <class T>
T readCell(const sql::Column &column)
{
    return Codec<T>::fromColumn(column);
}

// Reads a record from a result row: the columns under their SQL names, or "prefix.name" for a
// joined table. A missing key counts as NULL; NULL in a NOT NULL column fails the row.
template <class R, class Source>
R mapRow(const Source &row, const QString &prefix)
{
    const TableInfo &table = R::table();
    // Built once for each pairing of record and row type. The order is that of the table's
    // columns, which is also the order in which visit walks the fields.
    static const QStringList keys = table.columnNames();
    // Gives one position per entry of keys, in the same order, with -1 where the result has no
    // such column.
    const std::vector<int> &positions = row.columns().plan(&table, prefix, keys);
    R record;
    size_t i = 0;
    R::visit(record, [&](const char *, const char *sqlName, auto &value) {
        using T = std::decay_t<decltype(value)>;
        // The counter must advance exactly once per visited field, since position and field are
        // matched by order alone; leaving the functor before this line would shift every later
        // column. The const reference fits both sources: it refers to the copied value, or keeps
        // the temporary Column alive until the field is read.
        const auto &cell = cellAt(row, positions[i++]);
        // The null test has to come before readCell, because the Codecs do not all refuse NULL:
        // Codec<QString> would return an empty text and the broken row would pass unnoticed.
        if constexpr (!fieldcodec::IsOptional<T>::value) {
            if (isNullCell(cell))
                throw AppError(QStringLiteral("Null value in non-null column %1.%2").arg(table.name, QLatin1String(sqlName)));
        }
        value = readCell<T>(cell);
    });
    return record;
}

} // namespace record_ops

// The braces value-initialize the field, so a fresh record holds 0, false or null and not leftover
// memory while fromJson and mapRow fill it.
#define FOLIMO_RECORD_FIELD(field, json, sqlName, kind, type, nullable, sqlDefault, progDefault) \
    RecordField<type, nullable> field {};
#define FOLIMO_PATCH_FIELD(field, json, sqlName, kind, type, nullable, sqlDefault, progDefault) \
    PatchField<type, nullable> field {};
// A slot starts absent. The nullable flag is inside the slot's type, so a nullable column has
// three states: absent, present with null, and present with a value.
#define FOLIMO_SLOT_FIELD(field, json, sqlName, kind, type, nullable, sqlDefault, progDefault) \
    FieldValue<RecordField<type, nullable>> field {};
// Relies on the names self and f of the visit function it is expanded in; renaming either there
// breaks every table.
#define FOLIMO_VISIT_FIELD(field, json, sqlName, kind, type, nullable, sqlDefault, progDefault) f(json, sqlName, self.field);
#define FOLIMO_APPLY_PATCH(field, json, sqlName, kind, type, nullable, sqlDefault, progDefault) \
    record_ops::applyPatch(out.field, patch.field);
#define FOLIMO_TO_SLOT(field, json, sqlName, kind, type, nullable, sqlDefault, progDefault) \
    record_ops::toSlot(out.field, field, nullToAbsent);
// Copies the whole slot, so a present null in the patch replaces a present value. An absent slot
// changes nothing, which means copyWith cannot make a slot absent again.
#define FOLIMO_APPLY_SLOT(field, json, sqlName, kind, type, nullable, sqlDefault, progDefault) \
    if (patch.field.present())                                                                 \
        out.field = patch.field;

// Passes one field macro after another to COLUMNS, so the fields, the patch, the visitor and the
// copy code cannot drift apart. Companion is declared first because Record names it as a return
// type, and toCompanion is defined last because it needs the complete Companion. visit takes Self
// as a template parameter so that one body serves const access (toJson, hash) and filling
// (fromJson, mapRow). The defaulted comparison covers every field, and for a companion its rowid
// base too. qHash lets a record be a key in QHash or QSet.
#define FOLIMO_DECLARE_ROW(Record, Companion, sqlName, COLUMNS, RowidBase, InsertParams)                          \
    struct Companion;                                                                                             \
    struct Record {                                                                                               \
        COLUMNS(FOLIMO_RECORD_FIELD)                                                                              \
        static constexpr const char *recordName = #Record;                                                        \
        static const TableInfo &table();                                                                          \
        template <class Self, class F>                                                                            \
        static void visit(Self &self, F &&f)                                                                      \
        {                                                                                                         \
            COLUMNS(FOLIMO_VISIT_FIELD)                                                                           \
        }                                                                                                         \
        /* Fields to change: none / absent keeps the old value. */                                               \
        struct Patch {                                                                                            \
            COLUMNS(FOLIMO_PATCH_FIELD)                                                                           \
        };                                                                                                        \
        Record copyWith(const Patch &patch) const                                                                 \
        {                                                                                                         \
            Record out = *this;                                                                                   \
            COLUMNS(FOLIMO_APPLY_PATCH)                                                                           \
            return out;                                                                                           \
        }                                                                                                         \
        Companion toCompanion(bool nullToAbsent) const;                                                           \
        ColumnMap toColumns(bool nullToAbsent) const { return record_ops::toColumns(*this, nullToAbsent); }      \
        nlohmann::ordered_json toJson() const { return record_ops::toJson(*this); }                               \
        static Record fromJson(const nlohmann::ordered_json &json) { return record_ops::fromJson<Record>(json); } \
        bool operator==(const Record &other) const = default;                                                     \
        size_t hash() const { return record_ops::hash(*this); }                                                   \
        QString toString() const { return record_ops::toString(*this); }                                          \
    };                                                                                                            \
    inline size_t qHash(const Record &r, size_t seed = 0) { return qHashMulti(seed, r.hash()); }                 \
    struct Companion : RowidBase {                                                                                \
        COLUMNS(FOLIMO_SLOT_FIELD)                                                                                \
        static constexpr const char *companionName = #Companion;                                                  \
        static const TableInfo &table() { return Record::table(); }                                               \
        template <class Self, class F>                                                                            \
        static void visit(Self &self, F &&f)                                                                      \
        {                                                                                                         \
            COLUMNS(FOLIMO_VISIT_FIELD)                                                                           \
        }                                                                                                         \
        /* Every slot absent except the required columns. */                                                     \
        static Companion insert InsertParams;                                                                     \
        /* The slots present in patch replace these. */                                                          \
        Companion copyWith(const Companion &patch) const                                                          \
        {                                                                                                         \
            Companion out = *this;                                                                                \
            COLUMNS(FOLIMO_APPLY_SLOT)                                                                            \
            return out;                                                                                           \
        }                                                                                                         \
        ColumnMap toColumns() const { return record_ops::companionColumns(*this); }                               \
        bool operator==(const Companion &other) const = default;                                                  \
        QString toString() const { return record_ops::companionText(*this); }                                     \
    };                                                                                                            \
    inline Companion Record::toCompanion(bool nullToAbsent) const                                                 \
    {                                                                                                             \
        Companion out;                                                                                            \
        COLUMNS(FOLIMO_TO_SLOT)                                                                                   \
        return out;                                                                                               \
    }

// Expands once per table. The column lists have to be known by now, and the functions below can
// name the record types only after this line.
FOLIMO_TABLES(FOLIMO_DECLARE_ROW)

// How a log line names a book: by its title, or by its id when the book is private (its title
// is the user's secret, and log files are shared when asking for help).
QString bookNameForLog(const BookEntry &book);

// Row mappers, one per table; prefix is the table's SQL name for a joined result.
BookEntry mapBookRow(const sql::Row &row, const QString &prefix = QString());
BookTag mapBookTagRow(const sql::Row &row, const QString &prefix = QString());
// The same, read in place from a statement's current row (the shelf's queries).
BookEntry mapBookRow(const sql::StatementRow &row, const QString &prefix = QString());
// The row is the statement's current one, so map it before the statement steps on. The returned
// record does not depend on the statement any more.
BookTag mapBookTagRow(const sql::StatementRow &row, const QString &prefix = QString());
// In a joined result the prefix keeps equal column names apart: every table has an id, and a
// prefix p reads this one from "p.id".
BookTagRelation mapBookTagRelationRow(const sql::Row &row, const QString &prefix = QString());
BookNotes mapBookNotesRow(const sql::Row &row, const QString &prefix = QString());
ReaderColorSchemaEntry mapReaderColorSchemaRow(const sql::Row &row, const QString &prefix = QString());
ReadRecord mapReadRecordRow(const sql::Row &row, const QString &prefix = QString());
TxtChapterRule mapTxtChapterRuleRow(const sql::Row &row, const QString &prefix = QString());
PurifyRule mapPurifyRuleRow(const sql::Row &row, const QString &prefix = QString());
TTSVoice mapTtsVoiceRow(const sql::Row &row, const QString &prefix = QString());
CustomFonts mapCustomFontsRow(const sql::Row &row, const QString &prefix = QString());
SyncHistory mapSyncHistoryRow(const sql::Row &row, const QString &prefix = QString());
