/*
 * Keeps typed key-value settings in encrypted SQLite files and serves reads from memory. Opening a
 * file checks the name, fetches the key, creates the table and loads the rows into a hash; writes
 * go through one transaction and reach the hash only after it commits. A file that is corrupt or
 * does not open with its key can be renamed aside and replaced by an empty one. A process-wide
 * registry holds the boxes open in the home folder by name, and its generation counter tells
 * caches when that set may have changed.
 */
#include "settings/box_store.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "app/core/startup_notices.h"
#include "app/core/storage_fault.h"
#include "data/database/sql/sql.h"
#include "settings/key_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

#include <atomic>
#include <map>

namespace {

// These numbers are stored in the type column of existing files, so renumbering them would make
// old rows load as another type.
enum StoredType : int { TypeBool = 0, TypeInteger = 1, TypeReal = 2, TypeText = 3 };

bool isSafeBoxName(const QString &name)
{
    // The name becomes part of a file path, so no slash gets through and the first character
    // cannot be a dot. Single dots inside are fine: "a.b" passes, "a..b" and ".a" do not.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    return pattern.match(name).hasMatch() && !name.contains(QStringLiteral(".."));
}

// The stored type of a value and the value in its canonical in-memory form.
std::pair<StoredType, QVariant> canonical(const QString &key, const QVariant &value)
{
    // Narrow types are widened so that a value reads back the same before and after a restart: an
    // int 5 becomes a qint64 5 and a float becomes a double. Running this on its own result
    // changes nothing, which writeLocked relies on.
    switch (value.typeId()) {
    case QMetaType::Bool: return { TypeBool, QVariant(value.toBool()) };
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong: return { TypeInteger, QVariant(qint64(value.toLongLong())) };
    case QMetaType::ULongLong: {
        // SQLite integers are signed 64-bit: 9223372036854775807 still fits, while
        // 9223372036854775808 leaves the switch and is refused instead of turning negative.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            break;
        return { TypeInteger, QVariant(qint64(value.toLongLong())) };
    }
    case QMetaType::Double:
    case QMetaType::Float: return { TypeReal, QVariant(value.toDouble()) };
    case QMetaType::QString: return { TypeText, value };
    default: break;
    }
    throw AppError(QStringLiteral("a box holds bool, integer, real or text values; not %1 (key %2)")
                       .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "invalid"), key));
}

void bindValue(sql::Statement &st, int index, const QVariant &value)
{
    // Expects a value that canonical has already converted; a plain int would miss the LongLong
    // case and be bound as text.
    switch (value.typeId()) {
    case QMetaType::Bool: st.bind(index, value.toBool()); break;
    case QMetaType::LongLong: st.bind(index, qint64(value.toLongLong())); break;
    case QMetaType::Double: st.bind(index, value.toDouble()); break;
    default: st.bind(index, value.toString()); break;
    }
}

// Raised when the file is no box or is corrupt (a wrong key looks the same), not for a file
// that cannot be reached at all.
class DamagedBoxError : public AppError {
public:
    using AppError::AppError;
};

[[noreturn]] void throwOpenError(const QString &name, const QString &path, const sql::SqlError &e)
{
    // SQLite keeps the primary code in the low byte of an extended one: 267 (SQLITE_CORRUPT_VTAB)
    // & 0xff gives 11, SQLITE_CORRUPT. The storage-fault lookup below gets the full code.
    const int primary = e.code() & 0xff;
    const QString text = QStringLiteral("cannot open box %1: %2").arg(name, e.message());
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
        throw DamagedBoxError(text);
    // A full or read-only disk is the user's to mend: said in words, in both languages.
    if (const std::optional<StorageFault> fault = storageFaultOfSqlite(e.code()))
        throw StorageFaultError(*fault, storageFaultMessage(*fault, path, text));
    throw AppError(text);
}

QByteArray rawKeyText(const QByteArray &key)
{
    // A raw key skips the passphrase derivation; the key itself is random-grade material.
    return "x'" + key.toHex() + "'";
}

} // namespace

Box::Box(QString name, QString path, std::unique_ptr<sql::Connection> connection)
    : m_name(std::move(name)), m_path(std::move(path)), m_db(std::move(connection))
{
}

// Defined here because the header only forward-declares sql::Connection, and unique_ptr needs the
// full type to delete it.
Box::~Box() = default;

std::unique_ptr<Box> Box::openIn(const QString &folder, const QString &name)
{
    // Checked before the key is fetched, since settingsBoxKey may create the folder and its key
    // file, which a bad name must not cause.
    if (!isSafeBoxName(name))
        throw AppError(QStringLiteral("not a box name: ") + name);
    return openIn(folder, name, settingsBoxKey(folder));
}

std::unique_ptr<Box> Box::openIn(const QString &folder, const QString &name, const QByteArray &key)
{
    if (!isSafeBoxName(name))
        throw AppError(QStringLiteral("not a box name: ") + name);
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("cannot create folder ") + folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".box");
    std::unique_ptr<sql::Connection> db;
    try {
        db = sql::Connection::open(path, rawKeyText(key));
        // Fails here with a wrong key or a file that is no box.
        db->exec("PRAGMA journal_mode=WAL");
        // In WAL mode, FULL syncs the log at each commit; with NORMAL a power cut could lose
        // writes that putAll had already reported as done.
        db->exec("PRAGMA synchronous=FULL");
        db->exec("CREATE TABLE IF NOT EXISTS box (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value)"
                 " WITHOUT ROWID");
    } catch (const sql::SqlError &e) {
        throwOpenError(name, path, e);
    }
    std::unique_ptr<Box> box(new Box(name, path, std::move(db)));
    // Damage in pages the setup did not touch shows up only while the rows are read, so errors are
    // mapped the same way here. On a throw the box and its connection are destroyed before
    // openOrSetAside renames the file.
    try {
        sql::Statement st = box->m_db->prepare("SELECT key, type, value FROM box");
        while (st.step()) {
            const QString key = st.text(0);
            switch (int(st.int64(1))) {
            case TypeBool: box->m_values.insert(key, QVariant(st.int64(2) != 0)); break;
            case TypeInteger: box->m_values.insert(key, QVariant(qint64(st.int64(2)))); break;
            case TypeReal: box->m_values.insert(key, QVariant(st.real(2))); break;
            default: box->m_values.insert(key, QVariant(st.text(2))); break;
            }
        }
    } catch (const sql::SqlError &e) {
        throwOpenError(name, path, e);
    }
    return box;
}

std::unique_ptr<Box> Box::openOrSetAside(const QString &folder, const QString &name)
{
    if (!isSafeBoxName(name))
        throw AppError(QStringLiteral("not a box name: ") + name);
    // A damaged key file is no reason to set boxes aside: it stops start-up with its own error.
    const QByteArray key = settingsBoxKey(folder);
    // Only DamagedBoxError is caught; a full disk or an unreachable file passes through and the
    // file stays where it is.
    try {
        return openIn(folder, name, key);
    } catch (const DamagedBoxError &e) {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".box");
        const QString aside = path + QStringLiteral(".damaged-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // Renamed, never deleted: the file may still be worth something to its owner.
        for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            // The log files move under names that match the main file, so SQLite can still pair
            // them and no old log is left beside the new box. QFile::rename refuses an existing
            // target, which ends in this error.
            if (QFile::exists(path + suffix) && !QFile::rename(path + suffix, aside + suffix))
                throw AppError(QStringLiteral("cannot move the damaged box %1 aside: %2").arg(path, e.message()));
        }
        classLogger<Box>().warning(QStringLiteral("box %1 was damaged and was moved to %2; it starts empty: %3")
                                        .arg(name, aside, e.message()));
        addStartupNotice({ QStringLiteral("设置文件 %1 已损坏，已移到 %2，相关设置已恢复为默认值。").arg(path, aside),
                           QStringLiteral("The settings file %1 was damaged. It was moved to %2 and its settings "
                                          "were reset to their defaults.")
                               .arg(path, aside) });
        return openIn(folder, name, key);
    }
}

bool Box::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

QVariant Box::get(const QString &key, const QVariant &fallback) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key, fallback);
}

void Box::put(const QString &key, const QVariant &value) { putAll({ { key, value } }); }

void Box::putAll(const QList<QPair<QString, QVariant>> &entries)
{
    // Converted before the lock and the transaction, so one refused value throws with nothing
    // written. When a key occurs twice, the later pair wins on disk and in memory.
    QList<QPair<QString, QVariant>> canonicalEntries;
    canonicalEntries.reserve(entries.size());
    for (const auto &[key, value] : entries)
        canonicalEntries.append({ key, canonical(key, value).second });
    std::lock_guard lock(m_mutex);
    writeLocked(canonicalEntries, {}, false);
}

void Box::remove(const QString &key) { removeAll({ key }); }

void Box::removeAll(const QStringList &keys)
{
    std::lock_guard lock(m_mutex);
    writeLocked({}, keys, false);
}

void Box::clear()
{
    std::lock_guard lock(m_mutex);
    writeLocked({}, {}, true);
}

void Box::writeLocked(const QList<QPair<QString, QVariant>> &puts, const QStringList &removes, bool removeAllRows)
{
    // The caller holds m_mutex, which is not recursive, so this must not lock it again. Deletes
    // run before inserts, here and in memory below, so a key in both removes and puts ends up
    // stored.
    if (!m_db)
        throw AppError(QStringLiteral("box %1 is closed").arg(m_name));
    try {
        sql::Transaction tx(*m_db, true);
        if (removeAllRows)
            m_db->exec("DELETE FROM box");
        if (!removes.isEmpty()) {
            sql::Statement del = m_db->prepare("DELETE FROM box WHERE key = ?");
            for (const QString &key : removes) {
                del.reset();
                del.bind(1, key);
                del.run();
            }
        }
        if (!puts.isEmpty()) {
            sql::Statement ins = m_db->prepare("INSERT OR REPLACE INTO box (key, type, value) VALUES (?, ?, ?)");
            for (const auto &[key, value] : puts) {
                // The statement is reused for each row, and SQLite refuses new bindings on a
                // stepped statement until it is reset.
                ins.reset();
                ins.bind(1, key);
                ins.bind(2, int(canonical(key, value).first));
                bindValue(ins, 3, value);
                ins.run();
            }
        }
        tx.commit();
    } catch (const sql::SqlError &e) {
        const QString text = QStringLiteral("cannot write box %1: %2").arg(m_name, e.message());
        if (const std::optional<StorageFault> fault = storageFaultOfSqlite(e.code()))
            throw StorageFaultError(*fault, text);
        throw AppError(text);
    }
    // Memory follows the disk only after the commit.
    if (removeAllRows)
        m_values.clear();
    for (const QString &key : removes)
        m_values.remove(key);
    for (const auto &[key, value] : puts)
        m_values.insert(key, value);
}

QStringList Box::keys() const
{
    std::lock_guard lock(m_mutex);
    return m_values.keys();
}

QHash<QString, QVariant> Box::toMap() const
{
    std::lock_guard lock(m_mutex);
    // A snapshot: the hash is implicitly shared, so the copy is cheap and later writes do not show
    // in it.
    return m_values;
}

void Box::compact()
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        throw AppError(QStringLiteral("box %1 is closed").arg(m_name));
    try {
        // VACUUM cannot run inside a transaction; the lock keeps the one in writeLocked out.
        m_db->exec("VACUUM");
    } catch (const sql::SqlError &e) {
        throw AppError(QStringLiteral("cannot compact box %1: %2").arg(m_name, e.message()));
    }
}

namespace boxes {
namespace {
struct Registry {
    std::mutex mutex;
    std::atomic<quint64> generation { 1 };
    QString home;
    std::map<QString, std::unique_ptr<Box>> open;
};
Registry &registry()
{
    static Registry *r = new Registry; // outlives static destructors that may still write
    return *r;
}
} // namespace

void setHome(const QString &folder)
{
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    // Compared as text: "/data" and "/data/" count as different homes and close the boxes.
    // References and pointers obtained from open and find end with them.
    if (r.home == folder)
        return;
    // The open boxes belong to the old home.
    r.open.clear();
    ++r.generation;
    r.home = folder;
}

QString home()
{
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    return r.home;
}

Box &open(const QString &name)
{
    auto &r = registry();
    // Held through the whole opening, so two callers cannot open the same file twice; the second
    // waits and finds the registered box.
    std::lock_guard lock(r.mutex);
    auto it = r.open.find(name);
    if (it != r.open.end())
        return *it->second;
    if (r.home.isEmpty())
        throw AppError(QStringLiteral("the box store has no home folder"));
    auto box = Box::openOrSetAside(r.home, name);
    Box &ref = *box;
    r.open.emplace(name, std::move(box));
    ++r.generation;
    return ref;
}

Box *find(const QString &name)
{
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.open.find(name);
    return it == r.open.end() ? nullptr : it->second.get();
}

void close(const QString &name)
{
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    // An unknown name erases nothing, yet the generation still rises, which costs caches only a
    // re-read.
    r.open.erase(name);
    ++r.generation;
}

void closeAll()
{
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    r.open.clear();
    ++r.generation;
}

std::unique_ptr<Box> openDetached(const QString &folder, const QString &name)
{
    return Box::openOrSetAside(folder, name);
}

quint64 generation() { return registry().generation.load(); }

} // namespace boxes
