#pragma once

#include "data/database/rows.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class ToggleSwitch;

// The sync settings page (SyncRoute): the storage form with its check, the options, sync now,
// the last sync time and the error. Secrets show masked; nothing of them is logged.
class SyncPage : public QWidget {
    Q_OBJECT
public:
    explicit SyncPage(QWidget *parent = nullptr);

    QComboBox *storageBox() const { return m_storage; }
    QLineEdit *field(const QString &name) const; // by object name, e.g. "WebDavPassword"
    QLabel *plainHttpWarning() const { return m_plainHttp; }
    QLabel *archiveNote() const { return m_archiveNote; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *verifyButton() const { return m_verify; }
    // Saves the form and checks the connection on a worker; the answer comes as a toast.
    void verify();

private:
    void buildStorageForms();
    void showForm(int index);
    void load();
    void save();
    void refreshStatus();

    QComboBox *m_storage;
    QStackedWidget *m_forms;
    QLabel *m_plainHttp;
    QLineEdit *m_archivePassword;
    QLabel *m_archiveNote;
    QPushButton *m_verify;
    QPushButton *m_syncNow;
    QPushButton *m_allowMerge;
    QLabel *m_lastTime;
    QLabel *m_error;
    ToggleSwitch *m_auto;
    QComboBox *m_interval;
    ToggleSwitch *m_wifi;
    ToggleSwitch *m_books;
    ToggleSwitch *m_fonts;
    ToggleSwitch *m_button;
    bool m_loading = false;
};

// The details of syncNowWithDetails: the queued and finished resources and the history.
class SyncDetailsView : public QWidget {
    Q_OBJECT
public:
    explicit SyncDetailsView(QWidget *parent = nullptr);
    QListWidget *tasks() const { return m_tasks; }
    QListWidget *history() const { return m_history; }
    void refresh();

private:
    QListWidget *m_tasks;
    QListWidget *m_history;
};

// Starts a sync pass unless one runs, then shows the details.
void syncNowWithDetails(QWidget *context);
// A tap on a book that is not on this device: queues its download unless a pull of it is
// queued or done, then syncNowWithDetails.
void pullBookWithDetails(QWidget *context, const BookEntry &book);

// Whether plain http carries Basic auth to a host other than this machine.
bool isPlainHttpToRemoteHost(const QString &url);

// Registers the sync page and details view with the shell.
void installSyncViews();
