#pragma once

#include "view/widgets/app_dialog.h"

#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

// Asks to confirm an action, optionally only after the user typed a given name exactly. Cancel
// (when shown) comes first, the confirm button last.
class ConfirmDialog : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString message;
        std::optional<QString> confirmLabel;
        bool showCancel = true;
        std::function<void()> onConfirm;
        bool destructive = false;
        std::optional<QString> requiredName;
    };

    explicit ConfirmDialog(Options options, QWidget *parent = nullptr);
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLineEdit *nameField() const { return m_field; }
    AppDialog *frame() const { return m_frame; }
    // Runs on-confirm and closes, unless a required name is not typed exactly.
    void confirm();

private:
    void refresh();

    Options m_options;
    AppDialog *m_frame = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel = nullptr;
    QLineEdit *m_field = nullptr;
    QString m_fieldText;
};

// Asks for a folder path by hand; OK (last) submits the trimmed path.
class PathInputDialog : public QWidget {
    Q_OBJECT
public:
    PathInputDialog(const QString &title, const QString &message, const QString &initialPath,
                    std::function<void(const QString &)> onSubmit, QWidget *parent = nullptr);
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLineEdit *field() const { return m_field; }
    AppDialog *frame() const { return m_frame; }
    // Submits the trimmed text and closes; nothing when it is empty.
    void submit();

private:
    std::function<void(const QString &)> m_onSubmit;
    AppDialog *m_frame = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QLineEdit *m_field = nullptr;
    QString m_fieldText;
};
