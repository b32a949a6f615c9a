#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>

namespace sql {
class Connection;
}

// A key-value box: one encrypted SQLCipher file with a single key/value table. Values are
// typed: bool, integer (qint64), real (double) or text (QString); anything else is refused.
// All values are held in memory; every write is committed to disk before it returns and throws
// AppError when that fails (memory then keeps the values that are on disk). Thread-safe.
class Box {
public:
    // Opens (creating when missing) the box file "<name>.box" in the folder, encrypted with the
    // settings-box key of that folder's key file. Throws AppError.
    static std::unique_ptr<Box> openIn(const QString &folder, const QString &name);
    // openIn, except that a box file that is damaged (or no box) is renamed aside and an empty
    // box takes its place; the user is told through a start-up notice. A damaged key file and a
    // file that cannot be reached still throw AppError.
    static std::unique_ptr<Box> openOrSetAside(const QString &folder, const QString &name);
    // The same with the key given: a box kept beside data that has no key file of its own.
    static std::unique_ptr<Box> openIn(const QString &folder, const QString &name, const QByteArray &key);
    ~Box();
    Box(const Box &) = delete;
    Box &operator=(const Box &) = delete;

    QString name() const { return m_name; }
    QString filePath() const { return m_path; }

    bool contains(const QString &key) const;
    QVariant get(const QString &key, const QVariant &fallback = {}) const;
    void put(const QString &key, const QVariant &value);
    // All in one transaction: either every pair is stored or none.
    void putAll(const QList<QPair<QString, QVariant>> &entries);
    void remove(const QString &key);
    void removeAll(const QStringList &keys);
    QStringList keys() const;
    QHash<QString, QVariant> toMap() const;
    void clear();
    // Rewrites the file without free pages.
    void compact();

private:
    Box(QString name, QString path, std::unique_ptr<sql::Connection> connection);
    void writeLocked(const QList<QPair<QString, QVariant>> &puts, const QStringList &removes, bool removeAllRows);

    QString m_name;
    QString m_path;
    mutable std::mutex m_mutex;
    std::unique_ptr<sql::Connection> m_db;
    QHash<QString, QVariant> m_values;
};

// The open boxes of the process by name, in the home folder (the databases folder).
namespace boxes {

// A different home closes the boxes open in the old one.
void setHome(const QString &folder);
QString home();
// Opens the box in the home folder (setting a damaged file aside, see Box::openOrSetAside), or
// returns it when already open. Throws AppError (also when no home is set).
Box &open(const QString &name);
// The open box of that name, or null.
Box *find(const QString &name);
void close(const QString &name);
void closeAll();

// A box opened briefly outside the home folder (the data-root pointer "global_settings" lives in
// the default root's databases folder, whatever the home). Not registered; closed when dropped.
std::unique_ptr<Box> openDetached(const QString &folder, const QString &name);

// Changes whenever a box is opened or closed, so caches of box values know when to re-read.
quint64 generation();

} // namespace boxes
