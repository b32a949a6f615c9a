/*
 * Turns the synced tables into a JSON document and back, and merges a received document into the
 * local database. Reading is event-driven: TablesReader keeps a stack of open containers and
 * collects rows table by table, so a malformed row costs that row while a malformed structure
 * refuses the document. The merge runs in one transaction: it first plans every table the document
 * carries, then checks whether the deletions need confirmation, and only then writes. Rows are
 * matched by id and decided by update_at, with the row content as tie-breaker so that devices
 * reach the same result.
 */
#include "sync/metadata/metadata_tables.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "data/database/app_database.h"
#include "data/database/schema.h"
#include "data/database/timestamp.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

using ordered_json = nlohmann::ordered_json;

namespace {

Logger &syncLog() { return Logger::get(QStringLiteral("SyncLogger")); }

// A blob becomes {"base64": "..."}, the one object TablesReader accepts inside a row. Null is what
// remains when no other type matches.
ordered_json valueToJson(const sql::Value &v)
{
    if (const auto *i = std::get_if<qint64>(&v))
        return *i;
    if (const auto *d = std::get_if<double>(&v))
        return *d;
    if (const auto *s = std::get_if<QString>(&v))
        return s->toStdString();
    if (const auto *b = std::get_if<QByteArray>(&v))
        return ordered_json { { "base64", b->toBase64().toStdString() } };
    return nullptr;
}

// An integer 42 gives "42"; null, double and blob give an empty string, which isRowIdOf then
// rejects as an id.
QString textOf(const sql::Value &v)
{
    if (const auto *s = std::get_if<QString>(&v))
        return *s;
    if (const auto *i = std::get_if<qint64>(&v))
        return QString::number(*i);
    return QString();
}

// Absent and unparsable times look the same to the caller; planTable tells them apart by testing
// the value for null.
std::optional<Timestamp> timeOf(const sql::Value &v)
{
    const QString text = textOf(v);
    if (text.isEmpty())
        return std::nullopt;
    try {
        return timestampFromSql(text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A time the merge may rely on: one that parses and lies no more than a day after now (a far
// future update_at would win every later merge).
constexpr qint64 kMaxFutureMs = 24LL * 3600 * 1000;
// The limit is 86,400,000 ms: a time exactly that far ahead still counts, one a millisecond later
// is treated as no time at all.
std::optional<Timestamp> trustedTimeOf(const sql::Value &v, qint64 nowMs)
{
    std::optional<Timestamp> t = timeOf(v);
    if (t && t->millis() > nowMs + kMaxFutureMs)
        return std::nullopt;
    return t;
}

// The canonical text of one row, for ties: the same on every device.
std::string rowKey(const sql::Values &row)
{
    // The values carry no column names, so two rows compare meaningfully only when both are in the
    // same column order, as planTable arranges.
    ordered_json a = ordered_json::array();
    for (const sql::Value &v : row)
        a.push_back(valueToJson(v));
    return a.dump();
}

// Gives -1 for an unknown column and the first position for a repeated one.
int indexOfColumn(const QStringList &columns, const QString &name) { return int(columns.indexOf(name)); }

} // namespace

MetadataTables readLocalTables(AppDatabase &db)
{
    MetadataTables out;
    out.schemaVersion = kSchemaVersion;
    for (const TableInfo *t : syncedTables()) {
        TableRows rows;
        rows.columns = t->columnNames();
        QStringList quoted;
        for (const QString &c : rows.columns)
            quoted << quoteName(c);
        // The fixed order by id matters beyond reading: the content sign hashes the serialized
        // rows, so the same rows must come out in the same sequence.
        const sql::ResultSet result = db.customSelect(QStringLiteral("SELECT ") + quoted.join(QStringLiteral(", "))
                                                      + QStringLiteral(" FROM ") + quoteName(t->name)
                                                      + QStringLiteral(" ORDER BY \"id\""));
        rows.rows.reserve(size_t(result.size()));
        for (int i = 0; i < result.size(); ++i)
            rows.rows.push_back(result.row(i).values());
        out.tables.emplace(t->name, std::move(rows));
    }
    return out;
}

QByteArray tablesToJson(const MetadataTables &tables)
{
    ordered_json doc;
    doc["schemaVersion"] = tables.schemaVersion;
    ordered_json &all = doc["tables"] = ordered_json::object();
    const auto write = [&](const QString &name, const TableRows &rows) {
        ordered_json t;
        // "columns" has to be written before "rows", because TablesReader refuses rows whose
        // columns it has not seen. ordered_json keeps this insertion order.
        ordered_json &columns = t["columns"] = ordered_json::array();
        for (const QString &c : rows.columns)
            columns.push_back(c.toStdString());
        ordered_json &list = t["rows"] = ordered_json::array();
        for (const sql::Values &row : rows.rows) {
            ordered_json r = ordered_json::array();
            for (const sql::Value &v : row)
                r.push_back(valueToJson(v));
            list.push_back(std::move(r));
        }
        all[name.toStdString()] = std::move(t);
    };
    // Sync order first, then whatever else the archive carried.
    for (const TableInfo *info : syncedTables())
        if (auto it = tables.tables.find(info->name); it != tables.tables.end())
            write(it->first, it->second);
    for (const auto &[name, rows] : tables.tables)
        if (!all.contains(name.toStdString()))
            write(name, rows);
    return QByteArray::fromStdString(doc.dump());
}

namespace {

// Builds the tables from the parser's events, without a document tree: the archive's text may
// be tens of MB. Only the synced tables are kept; a row that does not fit is counted and left out.
class TablesReader : public nlohmann::json_sax<ordered_json> {
public:
    MetadataTables out;
    // Malformed rows per table, gathered during the parse and logged as one line for each table by
    // readTables.
    std::map<QString, int> badRows;
    QString failure; // set: the document is refused

    bool null() override { return value(sql::Value(sql::Null {})); }
    // valueToJson writes no booleans, so one inside a row marks that row as bad.
    bool boolean(bool) override { return invalidValue(); }
    bool number_integer(number_integer_t v) override
    {
        // Clamped before the narrowing to int: -5 becomes 0 and anything above 1048576 becomes
        // 1048576. The value() call below then accepts it as a plain root scalar.
        if (atRoot("schemaVersion"))
            out.schemaVersion = int(std::clamp<number_integer_t>(v, 0, 1 << 20));
        return value(sql::Value(qint64(v)));
    }
    bool number_unsigned(number_unsigned_t v) override
    {
        // 9223372036854775807 still fits a database integer; one more spoils its row instead of
        // wrapping to a negative number.
        if (v > number_unsigned_t(std::numeric_limits<qint64>::max()))
            return invalidValue();
        return number_integer(number_integer_t(v));
    }
    bool number_float(number_float_t v, const string_t &) override { return value(sql::Value(double(v))); }
    bool string(string_t &v) override
    {
        if (skipping())
            return true;
        Frame &top = m_stack.back();
        if (top.kind == Frame::Columns) {
            if (m_table->columns.size() >= kMaxTableColumns)
                return refuse(QStringLiteral("metadata archive: too many columns"));
            m_table->columns << QString::fromStdString(v);
            return true;
        }
        if (top.kind == Frame::Blob) {
            // A blob object may hold one string under "base64"; a second string or another key
            // spoils the row around it.
            if (top.key != "base64" || top.blobSeen)
                return invalidValue();
            top.blobSeen = true;
            top.blob = QByteArray::fromBase64(QByteArray::fromStdString(v));
            return true;
        }
        return value(sql::Value(QString::fromStdString(v)));
    }
    bool binary(binary_t &) override { return invalidValue(); }

    bool start_object(std::size_t) override { return open(true); }
    // The key is kept on the enclosing frame, where the next value or container event looks it up
    // to learn what it belongs to.
    bool key(string_t &k) override
    {
        if (!skipping())
            m_stack.back().key = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return refuse(QStringLiteral("metadata archive: not a table document"));
    }

    // Separates a document such as {} , which parses well but carries no tables, from one whose
    // table object is merely empty.
    bool sawTables() const { return m_sawTables; }

private:
    // One open container of the document. The kind decides which events are allowed inside it, and
    // key is the member last announced when the container is an object.
    struct Frame {
        enum Kind { Root, Tables, Table, Columns, Rows, Row, Blob } kind;
        explicit Frame(Kind k) : kind(k) {}
        std::string key;
        bool bad = false;      // Row: the row is left out
        bool blobSeen = false; // Blob
        QByteArray blob;
    };

    // Inside a skipped container nothing is pushed on the stack; open() and close() just count
    // depth until the matching end.
    bool skipping() const { return m_skipDepth > 0; }
    bool atRoot(const char *key) const { return !skipping() && m_stack.size() == 1 && m_stack.back().key == key; }
    // Returning false makes the parser stop. The first reason is kept, so a later one cannot hide
    // the cause.
    bool refuse(const QString &why)
    {
        if (failure.isEmpty())
            failure = why;
        return false;
    }
    // Finds the enclosing row from the inside out, since the top frame may be a blob within it.
    Frame *row()
    {
        for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
            if (it->kind == Frame::Row)
                return &*it;
        return nullptr;
    }
    // Inside a row the parse goes on and close() drops the row later; outside rows the stricter
    // rules of scalarElsewhere() apply.
    bool invalidValue()
    {
        if (skipping())
            return true;
        Frame &top = m_stack.back();
        if (top.kind == Frame::Row || top.kind == Frame::Blob) {
            if (Frame *r = row())
                r->bad = true;
            return true;
        }
        return scalarElsewhere();
    }
    // A scalar outside a row: fine at the root (schemaVersion), ignored under a table's other
    // keys, a malformed document where a container belongs.
    bool scalarElsewhere()
    {
        const Frame &top = m_stack.back();
        switch (top.kind) {
        case Frame::Root:
            if (top.key == "tables")
                return refuse(QStringLiteral("metadata archive: not a table document"));
            return true;
        case Frame::Tables:
            return refuse(QStringLiteral("metadata archive: malformed table ") + QString::fromStdString(top.key));
        case Frame::Table:
            if (top.key == "columns" || top.key == "rows")
                return refuse(QStringLiteral("metadata archive: malformed table ") + m_tableName);
            return true;
        case Frame::Columns:
            // Leaving out one bad column name would shift the later ones against the row values,
            // so the whole document is refused.
            return refuse(QStringLiteral("metadata archive: malformed column"));
        case Frame::Rows:
            ++badRows[m_tableName];
            return true;
        default:
            return true;
        }
    }
    bool value(const sql::Value &v)
    {
        if (skipping())
            return true;
        Frame &top = m_stack.back();
        // Reached for numbers and null inside a blob object. A finished blob does not end here,
        // because close() pops its frame before passing the bytes on.
        if (top.kind == Frame::Blob)
            return invalidValue();
        if (top.kind != Frame::Row)
            return scalarElsewhere();
        // Counts across all tables and is not reset, so the cap bounds the whole document,
        // including cells of rows that are dropped later.
        if (++m_cells > kMaxTableCells)
            return refuse(QStringLiteral("metadata archive: more rows than the tables can hold"));
        m_values.push_back(v);
        return true;
    }
    // Each branch either pushes a frame and returns, refuses the document, or breaks out to the
    // skip at the end, which passes over the container with all it holds.
    bool open(bool object)
    {
        if (skipping()) {
            ++m_skipDepth;
            return true;
        }
        if (m_stack.empty()) {
            if (!object)
                return refuse(QStringLiteral("metadata archive: not a table document"));
            m_stack.emplace_back(Frame::Root);
            return true;
        }
        Frame &top = m_stack.back();
        switch (top.kind) {
        case Frame::Root:
            if (top.key != "tables")
                break;
            if (!object || m_sawTables)
                return refuse(QStringLiteral("metadata archive: not a table document"));
            m_sawTables = true;
            m_stack.emplace_back(Frame::Tables);
            return true;
        case Frame::Tables: {
            const QString name = QString::fromStdString(top.key);
            if (!object)
                return refuse(QStringLiteral("metadata archive: malformed table ") + name);
            const bool synced = std::any_of(syncedTables().begin(), syncedTables().end(), [&](const TableInfo *t) { return t->name == name; });
            if (!synced || out.tables.count(name))
                break; // a table this schema does not sync (or a repeated key) is left out
            m_tableName = name;
            // The pointer is used only while this table is open, and no further table is added to
            // the map before it closes.
            m_table = &out.tables[name];
            m_sawColumns = false;
            m_stack.emplace_back(Frame::Table);
            return true;
        }
        case Frame::Table:
            if (top.key == "columns") {
                if (object || m_sawColumns)
                    return refuse(QStringLiteral("metadata archive: malformed table ") + m_tableName);
                m_sawColumns = true;
                m_stack.emplace_back(Frame::Columns);
                return true;
            }
            if (top.key == "rows") {
                // Row width is checked against the columns, so they must be known before the first
                // row.
                if (object || !m_sawColumns)
                    return refuse(QStringLiteral("metadata archive: malformed table ") + m_tableName);
                m_stack.emplace_back(Frame::Rows);
                return true;
            }
            break;
        case Frame::Columns:
            return refuse(QStringLiteral("metadata archive: malformed column"));
        case Frame::Rows:
            // A row must be an array; an object in its place is counted as one malformed row and
            // passed over.
            if (object) {
                ++badRows[m_tableName];
                break;
            }
            m_values.clear();
            m_values.reserve(size_t(m_table->columns.size()));
            m_stack.emplace_back(Frame::Row);
            return true;
        case Frame::Row:
            // An object in a row can only be a blob. A nested array has no database counterpart
            // and spoils the row.
            if (object) {
                m_stack.emplace_back(Frame::Blob);
                return true;
            }
            top.bad = true;
            break;
        case Frame::Blob:
            if (Frame *r = row())
                r->bad = true;
            break;
        }
        // The depth starts at 1 for the container just opened; its own end brings it back to 0.
        m_skipDepth = 1;
        return true;
    }
    bool close()
    {
        if (skipping()) {
            --m_skipDepth;
            return true;
        }
        // Copied before the pop, which destroys the frame, since the kind and the blob bytes are
        // still needed below.
        const Frame done = m_stack.back();
        m_stack.pop_back();
        if (done.kind == Frame::Row) {
            // A row counts only when complete: with five columns, four or six values make it
            // malformed, as values are matched to columns by position.
            if (!done.bad && m_values.size() == size_t(m_table->columns.size()))
                m_table->rows.push_back(std::move(m_values));
            else
                ++badRows[m_tableName];
            // Brings the vector back to a defined empty state after the move.
            m_values = {};
        } else if (done.kind == Frame::Blob) {
            // An object that ended without its "base64" string, such as {}, is no value, so the
            // row is left out.
            if (!done.blobSeen) {
                if (Frame *r = row())
                    r->bad = true;
                return true;
            }
            // The row is on top of the stack again by now, so the bytes are appended as its next
            // cell and count towards the cap.
            return value(sql::Value(done.blob));
        } else if (done.kind == Frame::Table && !m_sawColumns) {
            // A table without "columns" is refused even when it has no rows, since its width would
            // be unknown.
            return refuse(QStringLiteral("metadata archive: malformed table ") + m_tableName);
        }
        return true;
    }

    std::vector<Frame> m_stack;
    int m_skipDepth = 0;
    bool m_sawTables = false;
    // Reset for each table, unlike m_sawTables, which holds for the whole document.
    bool m_sawColumns = false;
    QString m_tableName;
    // The entry of out.tables being filled; set when a table is opened.
    TableRows *m_table = nullptr;
    sql::Values m_values;
    qint64 m_cells = 0;
};

template <class Input>
MetadataTables readTables(Input &&input)
{
    TablesReader reader;
    const bool parsed = nlohmann::ordered_json::sax_parse(std::forward<Input>(input), &reader);
    // Tested before the parse result: a refusal makes that false as well, and this message names
    // the actual cause.
    if (!reader.failure.isEmpty())
        throw AppError(reader.failure);
    if (!parsed || !reader.sawTables())
        throw AppError(QStringLiteral("metadata archive: not a table document"));
    for (const auto &[name, bad] : reader.badRows)
        syncLog().warning(QStringLiteral("metadata archive: %1 malformed rows of %2 skipped").arg(bad).arg(name));
    // Moved out, as the tables may be large and the reader ends here.
    return std::move(reader.out);
}

} // namespace

MetadataTables tablesFromJson(const QByteArray &json)
{
    // The view lets the parser read the array's bytes without copying them.
    return readTables(std::string_view(json.constData(), size_t(json.size())));
}

MetadataTables tablesFromJson(std::istream &json) { return readTables(json); }

// The ids of all synced tables share one set without their table names, so an id found in one
// table counts as present for the others too.
QSet<QString> localRowIds(AppDatabase &db)
{
    QSet<QString> ids;
    for (const TableInfo *t : syncedTables()) {
        const sql::ResultSet r = db.customSelect(QStringLiteral("SELECT \"id\" FROM ") + quoteName(t->name));
        for (int i = 0; i < r.size(); ++i)
            ids.insert(textOf(r.row(i).at(0)));
    }
    return ids;
}

// Decides whether a received id may enter the database at all. Book and font ids must have the
// 32-digit form, since file paths are built from them; other tables accept 1 to 255 characters.
bool isRowIdOf(const QString &table, const QString &id)
{
    if (table == tables::book || table == tables::fonts) {
        static const QRegularExpression md5(QStringLiteral("^[0-9A-Fa-f]{32}$"));
        return md5.match(id).hasMatch();
    }
    if (id.isEmpty() || id.size() > 255)
        return false;
    for (const QChar c : id) {
        // Control, format and line-breaking characters are refused because they would be invisible
        // or break lines wherever the id is shown or logged.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

// Needs more than 50 rows and more than a fifth: 51 of 254 is large (255 > 254), 51 of 255 is not,
// and 50 of 50 is not either. The 64-bit product cannot overflow.
bool isLargeDeletion(int deletes, int localRows) { return deletes > 50 && qint64(deletes) * 5 > qint64(localRows); }

namespace {

// The plan for one table, made before anything is written.
struct TablePlan {
    const TableInfo *table = nullptr;
    QStringList columns;             // local columns the remote rows fill
    std::vector<sql::Values> writes; // rows to insert or replace, in `columns` order
    // Ids of local rows to remove.
    QStringList deletes;
    int inserted = 0;
    int replaced = 0;
    // Rows left out while planning; applyPlan adds those that fail on writing.
    int skipped = 0;
    // Row count before the merge, against which the deletions are measured.
    int localRows = 0;
};

// Takes the values out of the remote rows (the archive's tables may be large).
TablePlan planTable(AppDatabase &db, const TableInfo &table, TableRows &remote, const MergeLogs &logs,
                    const std::optional<QSet<QString>> &presentAtStart)
{
    TablePlan plan;
    plan.table = &table;
    // Columns matched by name: those both sides know, in local order.
    std::vector<int> remoteIndex;
    for (const ColumnInfo &c : table.columns) {
        // With local columns id, title and remote columns id, x, title, the indexes become 0 and
        // 2; x is dropped because this schema does not know it.
        const int at = indexOfColumn(remote.columns, c.name);
        if (at >= 0) {
            plan.columns << c.name;
            remoteIndex.push_back(at);
        }
    }
    const int idAt = int(plan.columns.indexOf(QStringLiteral("id")));
    const int updateAt = int(plan.columns.indexOf(QStringLiteral("update_at")));
    const int createAt = int(plan.columns.indexOf(QStringLiteral("create_at")));
    if (idAt < 0) {
        syncLog().warning(QStringLiteral("metadata archive: table %1 has no id column, skipped").arg(table.name));
        plan.skipped = int(remote.rows.size());
        // Empty columns are the mark by which applyPlan passes over the table. Returning this
        // early also leaves the plan without deletions, so the local rows stay.
        plan.columns.clear();
        return plan;
    }
    // Columns the remote rows cannot fill must be fillable by the insert.
    for (const ColumnInfo &c : table.columns) {
        // A column is fillable when it is nullable, has a default or numbers itself. One that is
        // none of these would make every insert fail, so the table is set aside as a whole.
        if (!plan.columns.contains(c.name) && !c.nullable && c.sqlDefault.isEmpty() && !c.autoIncrement) {
            syncLog().warning(QStringLiteral("metadata archive: table %1 lacks column %2, skipped").arg(table.name, c.name));
            plan.skipped = int(remote.rows.size());
            plan.columns.clear();
            return plan;
        }
    }

    QStringList quoted;
    for (const QString &c : plan.columns)
        quoted << quoteName(c);
    const sql::ResultSet local = db.customSelect(QStringLiteral("SELECT ") + quoted.join(QStringLiteral(", "))
                                                 + QStringLiteral(" FROM ") + quoteName(table.name));
    plan.localRows = local.size();
    QHash<QString, int> localById;
    // Maps each local id to its position in the result, so a remote row finds its twin without a
    // scan.
    for (int i = 0; i < local.size(); ++i)
        localById.insert(textOf(local.row(i).at(idAt)), i);

    // Read once, so that all rows of the table are judged against the same moment.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSet<QString> remoteIds; // also the ids of skipped rows: their local twins stay
    QSet<QString> taken;
    for (sql::Values &r : remote.rows) {
        sql::Values row;
        row.reserve(remoteIndex.size());
        for (int at : remoteIndex)
            row.push_back(std::move(r[size_t(at)]));
        // Frees each source row as soon as its values are taken, which keeps two full copies of a
        // large table from existing side by side.
        r = sql::Values();
        const QString id = textOf(row[size_t(idAt)]);
        const auto skip = [&](const char *why) {
            ++plan.skipped;
            syncLog().warning(QStringLiteral("metadata merge: row of %1 skipped (%2): %3")
                                  .arg(table.name, QLatin1String(why), id.left(64)));
        };
        if (!isRowIdOf(table.name, id)) {
            skip("invalid id");
            continue;
        }
        remoteIds.insert(id);
        // For a repeated id the first acceptable row wins. The id enters taken only after the
        // checks below, so a rejected row does not block a good one after it.
        bool mappable = !taken.contains(id);
        for (qsizetype i = 0; mappable && i < plan.columns.size(); ++i) {
            const ColumnInfo *c = table.column(plan.columns[i]);
            if (!c->nullable && sql::isNull(row[size_t(i)]) && c->sqlDefault.isEmpty())
                mappable = false;
        }
        if (!mappable) {
            skip("unmappable");
            continue;
        }
        const std::optional<Timestamp> remoteTime = updateAt >= 0 ? trustedTimeOf(row[size_t(updateAt)], now) : std::nullopt;
        // A null time is allowed and means unknown; a value that is present but unreadable or too
        // far ahead disqualifies the row.
        const bool badUpdate = updateAt >= 0 && !sql::isNull(row[size_t(updateAt)]) && !remoteTime;
        const bool badCreate = createAt >= 0 && !sql::isNull(row[size_t(createAt)]) && !trustedTimeOf(row[size_t(createAt)], now);
        if (badUpdate || badCreate) {
            skip("invalid time");
            continue;
        }
        taken.insert(id);
        const auto found = localById.constFind(id);
        if (found == localById.constEnd()) {
            // Present when the pull began and gone now: deleted here meanwhile.
            if (presentAtStart && presentAtStart->contains(id))
                continue;
            const auto deletedAt = logs.deleted.constFind(id);
            // A row deleted here at 1000 stays deleted against a remote change at 900 or 1000 and
            // comes back for one at 1001. Without a remote time the deletion wins.
            if (deletedAt != logs.deleted.constEnd() && (!remoteTime || *deletedAt >= remoteTime->millis()))
                continue; // deleted here after the remote change
            plan.writes.push_back(std::move(row));
            ++plan.inserted;
            continue;
        }
        const sql::Values &mine = local.row(*found).values();
        // A local time that cannot be trusted (stored by an earlier version) loses to a valid one.
        const std::optional<Timestamp> localTime = updateAt >= 0 ? trustedTimeOf(mine[size_t(updateAt)], now) : std::nullopt;
        // The later update_at wins: 10:05 from the store replaces 10:00 here, and the reverse
        // keeps the local row. A side with a usable time beats one without.
        bool takeRemote = false;
        if (remoteTime && localTime && remoteTime->micros() != localTime->micros())
            takeRemote = localTime->isBefore(*remoteTime);
        else if (remoteTime && !localTime)
            takeRemote = true;
        else if (!remoteTime && localTime)
            takeRemote = false;
        else // same instant: the row content decides, so every device keeps the same row
            takeRemote = rowKey(row) > rowKey(mine);
        if (takeRemote && rowKey(row) != rowKey(mine)) {
            plan.writes.push_back(std::move(row));
            ++plan.replaced;
        }
    }
    remote.rows = {};
    for (auto it = localById.constBegin(); it != localById.constEnd(); ++it) {
        // A local row the archive lacks is taken as deleted elsewhere, unless its id came with a
        // skipped remote row or the log shows it was created here.
        if (remoteIds.contains(it.key()) || logs.created.contains(it.key()))
            continue;
        // Missing when the pull began: written here meanwhile, its log entry still to come.
        if (presentAtStart && !presentAtStart->contains(it.key()))
            continue;
        plan.deletes << it.key();
    }
    return plan;
}

// Null and text that is no number give 0, and a double loses its fraction: 12.9 becomes 12.
qint64 intOf(const sql::Value &v)
{
    if (const auto *i = std::get_if<qint64>(&v))
        return *i;
    if (const auto *d = std::get_if<double>(&v))
        return qint64(*d);
    return textOf(v).toLongLong();
}

// A row about to be written whose UNIQUE key another row already holds: the lowest id stays,
// the other is removed and reported; a reading record keeps the larger seconds and words.
// Returns false when the row itself lost.
bool settleCollisions(AppDatabase &db, const TablePlan &plan, sql::Values &row, QStringList *losers)
{
    // Runs just before the insert and may change the row itself, so the caller must write the row
    // only after this returns true.
    const TableInfo &table = *plan.table;
    const bool record = table.name == tables::readRecord;
    const int idAt = int(plan.columns.indexOf(QStringLiteral("id")));
    const int secondsAt = int(plan.columns.indexOf(QStringLiteral("read_seconds")));
    const int wordsAt = int(plan.columns.indexOf(QStringLiteral("word_count")));
    const QString id = textOf(row[size_t(idAt)]);
    for (const QStringList &unique : table.uniqueKeys) {
        QStringList where;
        sql::Values args;
        bool known = true;
        for (const QString &c : unique) {
            const int at = int(plan.columns.indexOf(c));
            if (at < 0) {
                // A key with a column the remote rows do not fill cannot be compared, so it is
                // passed over.
                known = false;
                break;
            }
            where << quoteName(c) + QStringLiteral(" = ?");
            args.push_back(row[size_t(at)]);
        }
        if (!known)
            continue;
        // Excludes the row's own id, otherwise the local version about to be replaced would count
        // as a collision. Null key parts match nothing under "=", in line with how SQLite treats
        // nulls in a unique key.
        args.push_back(sql::Value(id));
        const QString select = record ? QStringLiteral("SELECT \"id\", \"read_seconds\", \"word_count\" FROM ")
                                      : QStringLiteral("SELECT \"id\" FROM ");
        const sql::ResultSet others = db.customSelect(select + quoteName(table.name) + QStringLiteral(" WHERE ")
                                                      + where.join(QStringLiteral(" AND ")) + QStringLiteral(" AND \"id\" <> ?"),
                                                      args);
        for (int i = 0; i < others.size(); ++i) {
            const QString other = textOf(others.row(i).at(0));
            qint64 seconds = 0, words = 0;
            if (record && secondsAt >= 0 && wordsAt >= 0) {
                // The two maxima are taken separately: 300 seconds and 900 words against 450 and
                // 800 give 450 and 900.
                seconds = std::max(intOf(others.row(i).at(1)), intOf(row[size_t(secondsAt)]));
                words = std::max(intOf(others.row(i).at(2)), intOf(row[size_t(wordsAt)]));
            }
            // Ids are compared as text, a rule that does not depend on which row was here first.
            // The other row stays and, for a reading record, receives the larger figures.
            if (other < id) {
                if (record && secondsAt >= 0 && wordsAt >= 0)
                    db.customStatement(QStringLiteral("UPDATE \"read_record\" SET \"read_seconds\" = ?, \"word_count\" = ? WHERE \"id\" = ?"),
                                       { sql::Value(seconds), sql::Value(words), sql::Value(other) });
                *losers << id;
                return false;
            }
            if (record && secondsAt >= 0 && wordsAt >= 0) {
                row[size_t(secondsAt)] = sql::Value(seconds);
                row[size_t(wordsAt)] = sql::Value(words);
            }
            // Deleted explicitly so that it can be reported: INSERT OR REPLACE would remove the
            // conflicting row too, but without telling its id.
            db.customStatement(QStringLiteral("DELETE FROM ") + quoteName(table.name) + QStringLiteral(" WHERE \"id\" = ?"),
                               { sql::Value(other) });
            *losers << other;
        }
    }
    return true;
}

void applyPlan(AppDatabase &db, TablePlan &plan, QStringList *losers)
{
    // planTable empties the columns of a table it could not map.
    if (plan.columns.isEmpty())
        return;
    QStringList quoted;
    QStringList marks;
    for (const QString &c : plan.columns) {
        quoted << quoteName(c);
        marks << QStringLiteral("?");
    }
    // INSERT OR REPLACE keeps the remote update_at: the update trigger does not fire on it.
    const QString insert = QStringLiteral("INSERT OR REPLACE INTO ") + quoteName(plan.table->name) + QStringLiteral(" (")
        + quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", "))
        + QLatin1Char(')');
    const QString remove = QStringLiteral("DELETE FROM ") + quoteName(plan.table->name) + QStringLiteral(" WHERE \"id\" = ?");
    // Deletions come before the writes, so a row on its way out no longer holds a unique key that
    // a new row needs.
    for (const QString &id : plan.deletes)
        db.customStatement(remove, { sql::Value(id) });
    const int idAt = int(plan.columns.indexOf(QStringLiteral("id")));
    // Tables without unique keys save the extra query and the nested transaction for each row.
    const bool settles = !plan.table->uniqueKeys.empty();
    for (sql::Values &row : plan.writes) {
        // A row that breaks a constraint is left out: the failed statement undoes itself, and
        // where collisions are settled first the row has a savepoint of its own, so the rows
        // that settling touched stay as they were.
        QStringList rowLosers;
        try {
            if (settles) {
                db.transaction([&] {
                    if (settleCollisions(db, plan, row, &rowLosers))
                        db.customStatement(insert, row);
                });
            } else {
                db.customStatement(insert, row);
            }
        } catch (const std::exception &e) {
            ++plan.skipped;
            syncLog().warning(QStringLiteral("metadata merge: row of %1 skipped: %2").arg(plan.table->name, textOf(row[size_t(idAt)]).left(64)),
                              e);
            // One failing row does not end the merge; the loop goes on with the next.
            continue;
        }
        *losers << rowLosers;
    }
}

// Whether the merge needs the user's go-ahead: it would delete every local row of a table, more
// than a fifth of the books, or many rows.
bool needsConfirmation(const std::vector<TablePlan> &plans, int deletes, int localRows)
{
    for (const TablePlan &plan : plans) {
        // For books, 3 deletions out of 14 need confirmation (15 > 14) and 3 out of 15 do not. In
        // any table, losing the last remaining rows does, even if that is a single one.
        const int n = int(plan.deletes.size());
        if (n > 0 && n == plan.localRows)
            return true;
        if (plan.table->name == tables::book && n > 0 && qint64(n) * 5 > qint64(plan.localRows))
            return true;
    }
    return isLargeDeletion(deletes, localRows);
}

} // namespace

MergeOutcome mergeRemoteTables(AppDatabase &db, const MetadataTables &remote, const MergeInputs &inputs, bool allowLargeDeletion)
{
    // Works on a copy, because planning moves the values out of the tables it is given.
    return mergeRemoteTables(db, MetadataTables(remote), inputs, allowLargeDeletion);
}

MergeOutcome mergeRemoteTables(AppDatabase &db, MetadataTables &&remote, const MergeInputs &inputs, bool allowLargeDeletion)
{
    // Planning and writing share one transaction, so an exception that leaves this block undoes
    // the merge as a whole.
    return db.transaction([&] {
        // Inside the transaction: no local write can commit from here to the end.
        const MergeLogs logs = inputs.readLogs ? inputs.readLogs() : MergeLogs {};
        std::vector<TablePlan> plans;
        MergeOutcome outcome;
        int deletes = 0;
        // All tables are planned before the first write: the confirmation test needs the totals,
        // and each plan sees the database as it was before the merge.
        for (const TableInfo *t : syncedTables()) {
            const auto found = remote.tables.find(t->name);
            if (found == remote.tables.end())
                continue; // a table the archive does not carry tells nothing about its rows
            plans.push_back(planTable(db, *t, found->second, logs, inputs.presentAtStart));
            deletes += int(plans.back().deletes.size());
            outcome.localRows += plans.back().localRows;
        }
        // Thrown before anything is written. The caller can run the merge again with
        // allowLargeDeletion set once the user agrees.
        if (!allowLargeDeletion && needsConfirmation(plans, deletes, outcome.localRows))
            throw LargeMergeDeletion(deletes, outcome.localRows);
        for (TablePlan &plan : plans) {
            // Rows removed through key collisions are reported by id here and are not part of the
            // deleted count below.
            applyPlan(db, plan, &outcome.collisionLosers);
            outcome.inserted += plan.inserted;
            outcome.replaced += plan.replaced;
            outcome.deleted += int(plan.deletes.size());
            // Book ids are listed besides being counted, so the caller can tell which books went.
            if (plan.table->name == tables::book)
                outcome.deletedBooks << plan.deletes;
            outcome.skipped += plan.skipped;
        }
        return outcome;
    }, true);
}

// For logs already at hand: they are copied into the callback, and presentAtStart stays unset,
// which turns off the tests for rows written or deleted here since a pull began.
MergeOutcome mergeRemoteTables(AppDatabase &db, const MetadataTables &remote, const MergeLogs &logs, bool allowLargeDeletion)
{
    MergeInputs inputs;
    inputs.readLogs = [logs] { return logs; };
    return mergeRemoteTables(db, remote, inputs, allowLargeDeletion);
}
