#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the private-book lock password. Creating one asks twice and needs both to match;
// entering one asks once. Cancel (first) answers none; OK (last) answers the text.
class LockPasswordDialog : public QWidget {
    Q_OBJECT
public:
    enum class Mode { create, enter };
    LockPasswordDialog(Mode mode, std::function<void(std::optional<QString>)> answer, QWidget *parent = nullptr);
    ~LockPasswordDialog() override;

    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *repeatField() const { return m_repeat; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    void submit();

private:
    void refresh();
    void answer(std::optional<QString> value);

    Mode m_mode;
    std::function<void(std::optional<QString>)> m_answer;
    QLineEdit *m_password;
    QLineEdit *m_repeat = nullptr;
    QLabel *m_mismatch = nullptr;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};

// Shows the dialog over the context; the answer arrives once, none when it was dismissed.
void askLockPassword(QWidget *context, LockPasswordDialog::Mode mode, std::function<void(std::optional<QString>)> answer);
