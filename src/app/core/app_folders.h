#pragma once

#include <QObject>
#include <QString>

// The data root and the folders derived from it. One instance per thread: the UI thread's is
// set by the "paths" start-up step, a worker job copies the UI thread's values into its own.
class AppFolders {
public:
    static AppFolders &current();

    bool isSet() const { return !m_root.isEmpty(); }
    // Each getter throws AppError naming the field while the folders are unset.
    QString root() const;
    QString cache() const;
    QString databases() const;
    QString logs() const;

    void set(const QString &root);
    void clear();

private:
    QString m_root;
};

void setAppFolders(const QString &root);
void copyAppFolders(AppFolders &target, const AppFolders &source);

// The data root shown to the user; differs from AppFolders root after a move until the next start.
class DataRootPath : public QObject {
    Q_OBJECT
public:
    static DataRootPath &instance();
    QString value() const { return m_value; }
    void setValue(const QString &value);
Q_SIGNALS:
    void changed(const QString &value);

private:
    QString m_value;
};

// Joins a relative path to a root and checks that the result stays inside the root:
// no absolute path, no "..", no backslash, no empty segment. Throws AppError otherwise.
QString safeJoin(const QString &root, const QString &relative);
// True when the relative path would pass safeJoin.
bool isSafeRelativePath(const QString &relative);

// A folder at a relative path under the data root (or, for CacheFolder, under the cache root).
class StorageFolder {
public:
    explicit StorageFolder(QString relativePath);
    virtual ~StorageFolder() = default;

    const QString &relativePath() const { return m_relativePath; }
    QString folderPath() const;
    QString filePath(const QString &fileName) const;
    bool exists() const;
    // Creates the folder with its parents; throws AppError on failure.
    void create() const;

protected:
    virtual QString sideRoot() const;

private:
    QString m_relativePath;
};

class CacheFolder : public StorageFolder {
public:
    using StorageFolder::StorageFolder;

protected:
    QString sideRoot() const override;
};

// Removes the folder with everything in it when it exists; throws AppError when that fails.
void deleteStorageFolder(const StorageFolder &folder);
