/*
 * Holds the untyped part of the settings: the registry of entries, the checks on stored types, the
 * write path with its sync stamp, failure reports and the import of synced records. A typed write
 * encodes its value, passes it to storeWritten, then drops the cached state and signals the
 * change, at which views read again. Failures travel as exceptions up to the typed read or write,
 * which logs them and answers with the default or false. The settings box must be open before
 * values can be read or stored.
 */
#include "settings/setting_entry.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/storage_fault.h"
#include "i18n/paired_text.h"
#include "sync/sync_controller.h"

#include <QHash>
#include <QThread>

#include <mutex>

SettingEntryBase::SettingEntryBase(QString key, bool synced) : m_key(std::move(key)), m_synced(synced) {}

void SettingEntryBase::notifyChanged()
{
    // The cache goes first, because a slot connected to changed() may call state() at once and
    // would otherwise get the old value.
    dropCachedState();
    Q_EMIT changed();
}

void SettingEntryBase::notifyWriteFailed(const std::exception_ptr &error)
{
    settings::detail::logWriteFailure(m_key, error);
    // A view that answers the change by writing again (and failing again) is told once.
    if (m_reportingFailure)
        return;
    // The flag stays set while notifyChanged runs, since that is when a directly connected slot
    // may write and fail again. Such a nested failure is logged above but neither reported nor
    // signalled, which ends the recursion.
    m_reportingFailure = true;
    SettingWriteFailures::instance().report(m_key, error);
    notifyChanged();
    m_reportingFailure = false;
}

SettingWriteFailures &SettingWriteFailures::instance()
{
    static SettingWriteFailures *failures = onUiThread(new SettingWriteFailures);
    return *failures;
}

void SettingWriteFailures::report(const QString &key, const std::exception_ptr &error)
{
    const std::optional<StorageFault> fault = storageFaultOf(error);
    const QString reason = fault ? storageFaultReason(*fault) : errorText(error);
    Q_EMIT failed(key, pairedText("设置未能保存：%1。", "The setting was not saved: %1.").arg(reason));
}

namespace settings::detail {

namespace {
// An invalid QVariant has a null type name, so the message then reads "stored nothing is not a
// bool".
QString typeNameOf(const QVariant &v) { return QString::fromLatin1(v.typeName() ? v.typeName() : "nothing"); }

Logger &entryLogger() { return Logger::get(QStringLiteral("SettingEntry")); }
} // namespace

// The type is checked first because QVariant converts silently: the number 1 would pass as true.
// Throwing lets SettingEntry::read log the mismatch and use the default.
bool storedBool(const QVariant &stored)
{
    if (stored.typeId() != QMetaType::Bool)
        throw AppError(QStringLiteral("stored %1 is not a bool").arg(typeNameOf(stored)));
    return stored.toBool();
}

qint64 storedInteger(const QVariant &stored)
{
    // Both integer widths are accepted, though toStored widens an int to qint64 before storing it.
    if (stored.typeId() != QMetaType::LongLong && stored.typeId() != QMetaType::Int)
        throw AppError(QStringLiteral("stored %1 is not an integer").arg(typeNameOf(stored)));
    return stored.toLongLong();
}

double storedReal(const QVariant &stored)
{
    if (stored.typeId() != QMetaType::Double)
        throw AppError(QStringLiteral("stored %1 is not a real").arg(typeNameOf(stored)));
    return stored.toDouble();
}

QString storedText(const QVariant &stored)
{
    if (stored.typeId() != QMetaType::QString)
        throw AppError(QStringLiteral("stored %1 is not a text").arg(typeNameOf(stored)));
    return stored.toString();
}

void throwNoCodec(const QString &key, const char *what)
{
    throw AppError(QStringLiteral("setting %1 has no %2 function").arg(key, QLatin1String(what)));
}

bool onSettingsThread() { return isMainIsolate(); }

Box &settingsBox()
{
    Box *box = boxes::find(QStringLiteral("settings"));
    if (!box)
        throw AppError(QStringLiteral("the box settings is not open"));
    return *box;
}

void logReadFailure(const QString &key, const std::exception_ptr &error)
{
    entryLogger().warning(QStringLiteral("error getting preference[%1]: %2").arg(key, errorText(error)),
                          errorText(error), errorTrace(error));
}

void logWriteFailure(const QString &key, const std::exception_ptr &error)
{
    entryLogger().warning(QStringLiteral("error updating preference[%1]: %2").arg(key, errorText(error)),
                          errorText(error), errorTrace(error));
}

void storeWritten(const SettingEntryBase &entry, const QVariant &stored)
{
    Box &box = settingsBox();
    // An entry that is not synced has no companion time and returns before the sync is scheduled.
    if (!entry.synced()) {
        // An entry that encodes a value as nothing removes its key.
        if (!stored.isValid())
            box.remove(entry.key());
        else
            box.put(entry.key(), stored);
        return;
    }
    // Value and companion in one transaction: a failed write stores neither.
    box.putAll({ { entry.key(), stored }, { entry.updateAtKey(), formatDateTime(QDateTime::currentDateTime()) } });
    // The value is already stored here. An exception let through would make SettingEntry::write
    // report a failure and return false for a write that succeeded.
    try {
        SyncController::instance().scheduleMetadataSync();
    } catch (const std::exception &e) {
        entryLogger().warning(QStringLiteral("cannot schedule a metadata sync"), e);
    }
}

// The first caller for a key decides its default and codec; later callers get that same entry and
// their factory is not run. The lock is held while make runs, so a factory must not declare
// another setting: the mutex is not recursive.
SettingEntryBase &registeredEntry(const QString &key, const std::function<SettingEntryBase *()> &make)
{
    static std::mutex mutex;
    static auto *entries = new QHash<QString, SettingEntryBase *>;
    std::lock_guard lock(mutex);
    auto it = entries->find(key);
    if (it != entries->end())
        return **it;
    SettingEntryBase *entry = make();
    // The entry belongs to whichever thread asked first, so it is moved before the table makes it
    // available to others.
    moveToUiThread(entry);
    entries->insert(key, entry);
    return *entry;
}

} // namespace settings::detail

std::optional<QStringList> decodeTextList(const QVariant &stored)
{
    const QString text = settings::detail::storedText(stored);
    // Splitting an empty text would give one empty element instead of an empty list.
    if (text.isEmpty())
        return QStringList();
    return text.split(QLatin1Char(','));
}

// Elements must not contain a comma: a single "a,b" would be read back as "a" and "b".
std::optional<QVariant> encodeTextList(const QStringList &list) { return QVariant(list.join(QLatin1Char(','))); }

QString formatDateTime(const QDateTime &time, const QString &pattern) { return time.toString(pattern); }

std::optional<QDateTime> parseLocalDateTime(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Qt's calendar has no year 0, so the year-0 text fails here and reads as no time.
    if (!time.isValid())
        return std::nullopt;
    time.setTimeSpec(Qt::LocalTime);
    return time;
}

// Answers none, without throwing, when the entry is not synced, the thread is wrong, the box is
// closed or the stamp is missing or unreadable. importSyncedSetting takes none as no local write
// to protect and lets the remote value in.
std::optional<QDateTime> settingUpdatedAt(const SettingEntryBase &entry)
{
    if (!entry.synced() || !settings::detail::onSettingsThread())
        return std::nullopt;
    Box *box = boxes::find(QStringLiteral("settings"));
    if (!box)
        return std::nullopt;
    const QVariant stamp = box->get(entry.updateAtKey());
    if (stamp.typeId() != QMetaType::QString)
        return std::nullopt;
    return parseLocalDateTime(stamp.toString());
}

void storeImportedSetting(SettingEntryBase &entry, const QVariant &stored)
{
    Box &box = settings::detail::settingsBox();
    // The stamp is the time of import, not the remote time. A record stamped 10:00:00 and imported
    // at 10:05:00 is therefore skipped when it arrives again.
    if (entry.synced())
        box.putAll({ { entry.key(), stored }, { entry.updateAtKey(), formatDateTime(QDateTime::currentDateTime()) } });
    else
        box.put(entry.key(), stored);
    entry.notifyChanged();
}

namespace {
QVariant storedFormOf(const nlohmann::ordered_json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    // This test also holds for unsigned numbers, so integers of both kinds take the qint64 form
    // that toStored uses.
    if (value.is_number_integer())
        return qint64(value.get<std::int64_t>());
    if (value.is_number_float())
        return value.get<double>();
    throw AppError(QStringLiteral("a settings record holds a value of no stored form"));
}
} // namespace

void importSyncedSetting(const nlohmann::ordered_json &record, SettingEntryBase &entry)
{
    Logger &log = Logger::get(QStringLiteral("SyncLogger"));
    const std::string key = entry.key().toStdString();
    // The order of the tests matters: operator[] on a const JSON object requires the key to exist,
    // so contains() has to come first.
    const bool hasItem = record.is_object() && record.contains(key) && record[key].is_object();
    if (!hasItem || !record[key].contains("value") || record[key]["value"].is_null()) {
        log.debug(QStringLiteral("skip import settings[%1] because value is null. %2")
                      .arg(entry.key(), QString::fromStdString(record.dump())));
        return;
    }
    const auto &item = record[key];
    std::optional<QDateTime> remote;
    if (item.contains("updateAt") && item["updateAt"].is_string())
        remote = parseLocalDateTime(QString::fromStdString(item["updateAt"].get<std::string>()));
    // An absent or year-0 remote time is earlier than any local one.
    const std::optional<QDateTime> local = settingUpdatedAt(entry);
    // With a local time of 12:00:05, a remote 12:00:04 or no remote time is skipped, while
    // 12:00:05 is imported. Without a local time nothing is skipped here.
    if (local && (!remote || *remote < *local)) {
        log.debug(QStringLiteral("skip import settings[%1] because updateAt is before. local: %2 remote: %3")
                      .arg(entry.key(), formatDateTime(*local),
                           remote ? formatDateTime(*remote) : QString::fromLatin1(kYearZeroDateTime)));
        return;
    }
    // The value is not checked against the entry's type; a form the entry cannot decode is stored
    // and later reads as the default.
    storeImportedSetting(entry, storedFormOf(item["value"]));
}

// Until "settings" is open, settingsBox throws, so reads give defaults and writes are reported as
// failed. An exception from one step leaves the later boxes unopened.
void openSettingsStore()
{
    boxes::setHome(AppFolders::current().databases());
    boxes::open(QStringLiteral("settings"));
    boxes::open(QStringLiteral("delete_log"));
    boxes::open(QStringLiteral("create_log"));
}
