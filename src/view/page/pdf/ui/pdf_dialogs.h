#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QSpinBox;

// The password prompt of an encrypted PDF: the message, a password field whose characters show
// as "•", Cancel and OK. Closed with the typed text (Cancel: the empty text).
class PdfPasswordDialog : public QWidget {
    Q_OBJECT
public:
    PdfPasswordDialog(const QString &title, const QString &message, const QString &placeholder, QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }

private:
    QLineEdit *m_field;
};

// askPdfPassword: shows the prompt for a file or book named `name` over the window and waits
// for it; the password, or none when the user cancelled or gave none.
std::optional<QString> askPdfPassword(const QString &name);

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
