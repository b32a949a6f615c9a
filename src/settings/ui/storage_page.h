#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// One row of the storage page: title, size (value and unit in two styles), a muted description
// and an optional small button ("清理" / "Clear" unless another label is given).
class StorageUsageRow : public QWidget {
    Q_OBJECT
public:
    StorageUsageRow(const QString &title, const QString &description, std::function<void()> action,
                    bool showAction, const std::optional<QString> &actionLabel = std::nullopt,
                    QWidget *parent = nullptr);
    void setSize(double bytes);
    QString sizeText() const { return m_sizeText; }
    QPushButton *actionButton() const { return m_button; }

private:
    QLabel *m_size;
    QString m_sizeText;
    QPushButton *m_button = nullptr;
};

// "存储管理" / "Storage": the data folder's size split into cache and other data, clearing the
// cache, a full reset in development builds, and the data directory.
class StoragePage : public QWidget {
    Q_OBJECT
public:
    explicit StoragePage(QWidget *parent = nullptr);
    // Counts the sizes again (off the UI thread).
    void refresh();
    bool counting() const { return m_counting; }
    QString totalText() const { return m_totalText; }
    StorageUsageRow *cacheRow() const { return m_cache; }
    StorageUsageRow *otherRow() const { return m_other; }
    QLabel *pathLabel() const { return m_path; }
    QPushButton *selectButton() const { return m_select; }
    QPushButton *resetDirectoryButton() const { return m_resetDir; }

    // The actions behind the confirmation dialogs.
    void clearCache();
    void resetAllData();
    // The folder picker; tests put their own in place (an empty answer: cancelled; none: no picker).
    using FolderPicker = std::function<std::optional<QString>(QWidget *parent)>;
    static void setFolderPicker(FolderPicker picker);
    void chooseDataDirectory();

private:
    void applyDirectory(const QString &path);

    QLabel *m_total;
    QString m_totalText;
    StorageUsageRow *m_cache;
    StorageUsageRow *m_other;
    QLabel *m_path;
    QPushButton *m_select;
    QPushButton *m_resetDir;
    int m_generation = 0;
    bool m_counting = false;
};
