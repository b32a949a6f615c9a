#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QSpinBox;

class DialogOverlay;
class QLabel;

// The password prompt of an encrypted PDF: the message, the line saying the last password was
// wrong (when it was), a password field whose characters show as "•", Cancel and OK. Closed with
// the typed text (Cancel: the empty text).
class PdfPasswordDialog : public QWidget {
    Q_OBJECT
public:
    PdfPasswordDialog(const QString &title, const QString &message, const QString &placeholder, bool wrongBefore = false,
                      QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }
    // The wrong-password line; null when the prompt is the first.
    QLabel *wrongLine() const { return m_wrong; }

private:
    QLineEdit *m_field;
    QLabel *m_wrong = nullptr;
};

// Shows the prompt for a file or book named `name` over the context's window and returns at
// once; `done` runs once with the password, or none when the user cancelled or gave none.
DialogOverlay *showPdfPasswordDialog(QWidget *context, const QString &name, bool wrongBefore,
                                     std::function<void(const std::optional<QString> &)> done);

// askPdfPassword: the same prompt over the active window, for the import; returns at once and
// `answer` runs once with the password, or none when the user cancelled or gave none (at once
// when no window shows).
void askPdfPassword(const QString &name, bool wrongBefore, std::function<void(const std::optional<QString> &)> answer);

// "跳转至" / "Jump to Page": a page number from 1 to the page count, starting at the current
// one; Confirm moves the reader there.
class PdfJumpToPageDialog : public QWidget {
    Q_OBJECT
public:
    explicit PdfJumpToPageDialog(QWidget *parent = nullptr);
    QSpinBox *field() const { return m_field; }
    void confirm();

private:
    QSpinBox *m_field;
};
