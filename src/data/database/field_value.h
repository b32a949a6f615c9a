#pragma once

#include "app/core/app_enums.h"
#include "app/core/app_error.h"
#include "data/database/sql/sql.h"
#include "data/database/timestamp.h"

#include <QHashFunctions>
#include <QString>

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// A companion's slot for one column: absent, or present with a value (which may be null when
// the value type is an optional). Absent and present-null are different things.
template <class T>
class FieldValue {
public:
    FieldValue() = default;
    template <class U>
        requires std::constructible_from<T, U &&> && (!std::same_as<std::decay_t<U>, FieldValue>)
    FieldValue(U &&value) : m_value(std::in_place, std::forward<U>(value))
    {
    }
    static FieldValue absent() { return FieldValue(); }

    bool present() const { return m_value.has_value(); }
    const T &value() const
    {
        if (!m_value)
            throw AppError(QStringLiteral("Value is absent"));
        return *m_value;
    }
    // The value when present, else the fallback.
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    bool operator==(const FieldValue &other) const = default;

private:
    std::optional<T> m_value;
};

// One column per entry, SQL name to stored value, in column order.
using ColumnMap = std::vector<std::pair<QString, sql::Value>>;

namespace fieldcodec {

// Conversions of one value kind: stored SQL value, JSON, text form and hash. fromColumn reads a
// value in place from a statement's current row, as fromSql reads it from a copied value.
template <class T>
struct Codec;

template <>
struct Codec<QString> {
    static sql::Value toSql(const QString &v) { return v; }
    static QString fromSql(const sql::Value &v);
    static QString fromColumn(const sql::Column &c);
    static nlohmann::ordered_json toJson(const QString &v) { return v.toStdString(); }
    static QString fromJson(const nlohmann::ordered_json &j);
    static QString text(const QString &v) { return v; }
};

template <>
struct Codec<qint64> {
    static sql::Value toSql(qint64 v) { return v; }
    static qint64 fromSql(const sql::Value &v);
    static qint64 fromColumn(const sql::Column &c);
    static nlohmann::ordered_json toJson(qint64 v) { return v; }
    static qint64 fromJson(const nlohmann::ordered_json &j);
    static QString text(qint64 v) { return QString::number(v); }
};

template <>
struct Codec<bool> {
    static sql::Value toSql(bool v) { return qint64(v ? 1 : 0); }
    static bool fromSql(const sql::Value &v);
    static bool fromColumn(const sql::Column &c);
    static nlohmann::ordered_json toJson(bool v) { return v; }
    static bool fromJson(const nlohmann::ordered_json &j);
    static QString text(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
};

template <>
struct Codec<Timestamp> {
    static sql::Value toSql(const Timestamp &v) { return timestampToSql(v); }
    static Timestamp fromSql(const sql::Value &v) { return timestampFromSql(Codec<QString>::fromSql(v)); }
    static Timestamp fromColumn(const sql::Column &c);
    static nlohmann::ordered_json toJson(const Timestamp &v) { return v.millis(); }
    static Timestamp fromJson(const nlohmann::ordered_json &j);
    static QString text(const Timestamp &v) { return v.toString(); }
};

template <class E>
    requires std::is_enum_v<E>
struct Codec<E> {
    static sql::Value toSql(E v) { return enumName(v); }
    static E fromSql(const sql::Value &v) { return byName(Codec<QString>::fromSql(v)); }
    static E fromColumn(const sql::Column &c) { return byName(Codec<QString>::fromColumn(c)); }
    static nlohmann::ordered_json toJson(E v) { return enumName(v).toStdString(); }
    static E fromJson(const nlohmann::ordered_json &j) { return byName(Codec<QString>::fromJson(j)); }
    static QString text(E v) { return enumText(v); }
    static E byName(const QString &name)
    {
        if (auto v = enumByName<E>(name))
            return *v;
        throw AppError(QStringLiteral("No enum value with that name"));
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static sql::Value toSql(const std::optional<T> &v) { return v ? Codec<T>::toSql(*v) : sql::Value(sql::Null {}); }
    static std::optional<T> fromSql(const sql::Value &v)
    {
        if (sql::isNull(v))
            return std::nullopt;
        return Codec<T>::fromSql(v);
    }
    static std::optional<T> fromColumn(const sql::Column &c)
    {
        if (c.isNull())
            return std::nullopt;
        return Codec<T>::fromColumn(c);
    }
    static nlohmann::ordered_json toJson(const std::optional<T> &v) { return v ? Codec<T>::toJson(*v) : nlohmann::ordered_json(); }
    static std::optional<T> fromJson(const nlohmann::ordered_json &j)
    {
        if (j.is_null())
            return std::nullopt;
        return Codec<T>::fromJson(j);
    }
    static QString text(const std::optional<T> &v) { return v ? Codec<T>::text(*v) : QStringLiteral("null"); }
};

template <class T>
size_t hashOf(const T &v, size_t seed)
{
    if constexpr (std::is_enum_v<T>)
        return qHashMulti(seed, int(v));
    else
        return qHashMulti(seed, v);
}
template <class T>
size_t hashOf(const std::optional<T> &v, size_t seed)
{
    return v ? hashOf(*v, seed + 1) : qHashMulti(seed, 0);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

} // namespace fieldcodec

// The record field type of a column: T, or std::optional<T> when the column allows NULL.
template <class T, bool Nullable>
using RecordField = std::conditional_t<Nullable, std::optional<T>, T>;
// The copy-with argument of a field: a plain optional for a non-null field (none keeps the old
// value), a FieldValue for a nullable one (absent keeps it, present-null clears it).
template <class T, bool Nullable>
using PatchField = std::conditional_t<Nullable, FieldValue<std::optional<T>>, std::optional<T>>;

// Every companion but sync_history's ends with the engine's row number, which nothing sets.
struct RowidSlot {
    FieldValue<qint64> rowid;
    static constexpr bool hasRowid = true;
    bool operator==(const RowidSlot &) const = default;
};
struct NoRowidSlot {
    static constexpr bool hasRowid = false;
    bool operator==(const NoRowidSlot &) const = default;
};
