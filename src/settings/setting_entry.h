#pragma once

#include "app/core/app_enums.h"
#include "app/core/app_error.h"
#include "settings/box_store.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <type_traits>

// The untyped half of a setting: its key, its synced flag and the change notification that
// views connect to. Entries live for the life of the process.
class SettingEntryBase : public QObject {
    Q_OBJECT
public:
    SettingEntryBase(QString key, bool synced);

    const QString &key() const { return m_key; }
    bool synced() const { return m_synced; }
    // The companion key of a synced entry: key + ".updateAt".
    QString updateAtKey() const { return settingUpdateAtKey(m_key); }
    static QString settingUpdateAtKey(const QString &key) { return key + QStringLiteral(".updateAt"); }

    // Drops the cached state and emits changed().
    void notifyChanged();
    // After a write that was not stored: reports it (SettingWriteFailures) and emits changed(), so
    // that every view showing the entry goes back to the value that is stored.
    void notifyWriteFailed(const std::exception_ptr &error);

Q_SIGNALS:
    // After every successful write or import of this entry, whoever made it, and after a failed
    // write (the value is then the one stored before).
    void changed();

protected:
    virtual void dropCachedState() = 0;

private:
    QString m_key;
    bool m_synced;
    bool m_reportingFailure = false;
};

// Every settings write that was not stored, for the window to tell the user (a toast): the key
// and the reason, in the current interface language. Lives on the UI thread.
class SettingWriteFailures : public QObject {
    Q_OBJECT
public:
    static SettingWriteFailures &instance();
    void report(const QString &key, const std::exception_ptr &error);

Q_SIGNALS:
    void failed(const QString &key, const QString &message);
};

namespace settings::detail {
template <class T>
inline constexpr bool isPlainStored = std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, qint64>
    || std::is_same_v<T, double> || std::is_same_v<T, QString>;

// The stored value as T; throws AppError when the box holds a value of another type.
bool storedBool(const QVariant &stored);
qint64 storedInteger(const QVariant &stored);
double storedReal(const QVariant &stored);
QString storedText(const QVariant &stored);

template <class T>
T fromStored(const QVariant &stored)
{
    if constexpr (std::is_same_v<T, bool>)
        return storedBool(stored);
    else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, qint64>)
        return T(storedInteger(stored));
    else if constexpr (std::is_same_v<T, double>)
        return storedReal(stored);
    else
        return storedText(stored);
}

[[noreturn]] void throwNoCodec(const QString &key, const char *what);
bool onSettingsThread();
// The open box "settings"; throws AppError when it is not open.
Box &settingsBox();
void logReadFailure(const QString &key, const std::exception_ptr &error);
void logWriteFailure(const QString &key, const std::exception_ptr &error);
// Stores the form (and, for a synced entry, the companion time in the same transaction), then
// schedules a metadata sync for a synced entry. Throws AppError.
void storeWritten(const SettingEntryBase &entry, const QVariant &stored);
} // namespace settings::detail

// A typed persisted value in the box "settings". Without decode/encode the value is stored as it
// is (bool, integer, real, text); other value types need both. Decode returning none, or failing,
// reads as the default.
template <class T>
class SettingEntry : public SettingEntryBase {
public:
    using Decode = std::function<std::optional<T>(const QVariant &stored)>;
    using Encode = std::function<std::optional<QVariant>(const T &value)>;

    SettingEntry(QString key, T defaultValue, Decode decode = {}, Encode encode = {}, bool synced = false)
        : SettingEntryBase(std::move(key), synced), m_default(std::move(defaultValue)), m_decode(std::move(decode)),
          m_encode(std::move(encode))
    {
    }

    const T &defaultValue() const { return m_default; }
    const Decode &decode() const { return m_decode; }
    const Encode &encode() const { return m_encode; }

    // The current value, read once after each change (views read this while they build).
    T state() const
    {
        if (!settings::detail::onSettingsThread())
            return read();
        const quint64 generation = boxes::generation();
        if (!m_cached || m_cachedGeneration != generation) {
            m_cached = read();
            m_cachedGeneration = generation;
        }
        return *m_cached;
    }
    // Writes and, only when the write was stored, the state follows: a failed write leaves the
    // state at the stored value (and is reported, see notifyWriteFailed).
    bool setPersistedSetting(const T &value) { return write(value); }
    bool updatePersistedSetting(const std::function<T(const T &)> &transform) { return setPersistedSetting(transform(state())); }

    // readSetting: the stored value, or the default (with a Warning line) on any problem.
    T read() const
    {
        if (!settings::detail::onSettingsThread()) {
            settings::detail::logReadFailure(key(), std::make_exception_ptr(
                AppError(QStringLiteral("settings are open on the UI thread only"))));
            return m_default;
        }
        try {
            const QVariant stored = storedValue();
            if (!stored.isValid())
                return m_default;
            if (m_decode) {
                std::optional<T> value = m_decode(stored);
                return value ? *value : m_default;
            }
            if constexpr (settings::detail::isPlainStored<T>)
                return settings::detail::fromStored<T>(stored);
            else
                settings::detail::throwNoCodec(key(), "decode");
        } catch (...) {
            settings::detail::logReadFailure(key(), std::current_exception());
            return m_default;
        }
    }

    // writeSetting: true when stored.
    bool write(const T &value)
    {
        if (!settings::detail::onSettingsThread()) {
            settings::detail::logWriteFailure(key(), std::make_exception_ptr(
                AppError(QStringLiteral("settings are open on the UI thread only"))));
            return false;
        }
        try {
            settings::detail::storeWritten(*this, toStored(value));
        } catch (...) {
            notifyWriteFailed(std::current_exception());
            return false;
        }
        notifyChanged();
        return true;
    }

    QVariant toStored(const T &value) const
    {
        if (m_encode) {
            if (std::optional<QVariant> stored = m_encode(value))
                return *stored;
        }
        if constexpr (std::is_same_v<T, int>)
            return QVariant(qint64(value));
        else if constexpr (settings::detail::isPlainStored<T>)
            return QVariant::fromValue(value);
        else
            settings::detail::throwNoCodec(key(), "encode");
    }

private:
    QVariant storedValue() const { return settings::detail::settingsBox().get(key()); }
    void dropCachedState() override { m_cached.reset(); }

    T m_default;
    Decode m_decode;
    Encode m_encode;
    mutable std::optional<T> m_cached;
    mutable quint64 m_cachedGeneration = 0;
};


template <class T>
T readSetting(const SettingEntry<T> &entry)
{
    return entry.read();
}

template <class T>
bool writeSetting(SettingEntry<T> &entry, const T &value)
{
    return entry.write(value);
}

template <class T, class F>
bool updateSetting(SettingEntry<T> &entry, F transform)
{
    return entry.write(transform(entry.read()));
}

namespace settings::detail {
// The process-wide entry of a key, made by the factory on first use.
SettingEntryBase &registeredEntry(const QString &key, const std::function<SettingEntryBase *()> &make);
} // namespace settings::detail

// Declares a process-wide, not synced entry (or returns the one already declared under the key).
template <class T>
SettingEntry<T> &defineSetting(const QString &key, T defaultValue, typename SettingEntry<T>::Decode decode = {},
                               typename SettingEntry<T>::Encode encode = {})
{
    SettingEntryBase &base = settings::detail::registeredEntry(key, [&] {
        return new SettingEntry<T>(key, std::move(defaultValue), std::move(decode), std::move(encode), false);
    });
    auto *typed = dynamic_cast<SettingEntry<T> *>(&base);
    if (!typed)
        throw AppError(QStringLiteral("setting %1 is declared with another type").arg(key));
    return *typed;
}

// A synced entry: writes also stamp key + ".updateAt" and schedule a metadata sync.
template <class T>
SettingEntry<T> &defineSyncedSetting(const QString &key, T defaultValue, typename SettingEntry<T>::Decode decode,
                                     typename SettingEntry<T>::Encode encode)
{
    SettingEntryBase &base = settings::detail::registeredEntry(key, [&] {
        return new SettingEntry<T>(key, std::move(defaultValue), std::move(decode), std::move(encode), true);
    });
    auto *typed = dynamic_cast<SettingEntry<T> *>(&base);
    if (!typed || !typed->synced())
        throw AppError(QStringLiteral("setting %1 is declared with another type").arg(key));
    return *typed;
}

// An enumeration stored by its name; an unknown name reads as the default unless a decode rule
// of its own is given.
template <class E>
SettingEntry<E> &defineEnumSetting(const QString &key, E defaultValue,
                                   std::function<std::optional<E>(const QString &)> decodeName = {})
{
    auto decode = [decodeName](const QVariant &stored) -> std::optional<E> {
        const QString text = settings::detail::storedText(stored);
        return decodeName ? decodeName(text) : enumByName<E>(text);
    };
    auto encode = [](const E &value) -> std::optional<QVariant> { return QVariant(enumName(value)); };
    return defineSetting<E>(key, defaultValue, decode, encode);
}

// Lists of texts are stored joined with ","; the empty list as the empty text.
std::optional<QStringList> decodeTextList(const QVariant &stored);
std::optional<QVariant> encodeTextList(const QStringList &list);

// The pattern of the companion times: "yyyy-MM-dd HH:mm:ss".
QString formatDateTime(const QDateTime &time, const QString &pattern = QStringLiteral("yyyy-MM-dd HH:mm:ss"));
// The companion text of a synced entry that was never written.
inline constexpr const char kYearZeroDateTime[] = "0000-01-01 00:00:00";
// A local "yyyy-MM-dd HH:mm:ss" text; none when it does not parse (the year-0 text included).
std::optional<QDateTime> parseLocalDateTime(const QString &text);

// The local time of the entry's last write, for a synced entry whose companion holds one.
std::optional<QDateTime> settingUpdatedAt(const SettingEntryBase &entry);

// Puts a received stored form under the entry's key (stamping the companion with now for a
// synced entry) and notifies the entry's listeners; schedules no sync. Throws AppError.
void storeImportedSetting(SettingEntryBase &entry, const QVariant &stored);

// Applies one entry of a received settings record {key: {"value": ..., "updateAt": ...}}:
// skipped when the value is missing or the remote time is before the local one; equal times import.
void importSyncedSetting(const nlohmann::ordered_json &record, SettingEntryBase &entry);

// Start-up: sets the box home to the databases folder, opens "settings", then "delete_log" and
// "create_log". Throws AppError.
void openSettingsStore();
