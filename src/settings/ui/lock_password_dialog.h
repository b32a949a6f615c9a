#pragma once

#include "settings/private_books.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The answer of the dialog returns the check the password started (the key derivation on a
// worker); the dialog waits for it before it closes.
using LockPasswordAnswer = PullToUnlock::PasswordAnswer;

// Asks for the private-book lock password. Creating one asks twice and needs both to match;
// entering one asks once. Cancel (first) answers none; OK (last) answers the text and, with its
// controls disabled, waits for the check the answer started.
class LockPasswordDialog : public QWidget {
    Q_OBJECT
public:
    enum class Mode { create, enter };
    LockPasswordDialog(Mode mode, LockPasswordAnswer answer, QWidget *parent = nullptr);
    ~LockPasswordDialog() override;

    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *repeatField() const { return m_repeat; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    void submit();
    // Submitted, and the check it started is still running.
    bool isWaiting() const { return m_waiting; }

private:
    void refresh();
    QFuture<void> answer(std::optional<QString> value);

    Mode m_mode;
    LockPasswordAnswer m_answer;
    bool m_waiting = false;
    QLineEdit *m_password;
    QLineEdit *m_repeat = nullptr;
    QLabel *m_mismatch = nullptr;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};

// Shows the dialog over the context; the answer arrives once, none when it was dismissed.
void askLockPassword(QWidget *context, LockPasswordDialog::Mode mode, LockPasswordAnswer answer);
