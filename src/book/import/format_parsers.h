#pragma once

#include "app/core/app_error.h"
#include "book/store/book_info.h"

#include <QString>

#include <functional>
#include <optional>

// The PDF branch of the import's dispatch; it runs on the UI thread.

// Answers a password prompt: the password, or none when the user cancelled.
using PdfPasswordAnswer = std::function<void(const std::optional<QString> &password)>;
// Asks for the password of an encrypted PDF named `title` (wrongBefore: the last answer was
// wrong) and returns at once; `answer` runs once, later from the event loop or at once. No
// nested event loop waits for the user: a quit during the prompt must end the process.
using PdfPasswordProvider = std::function<void(const QString &title, bool wrongBefore, PdfPasswordAnswer answer)>;
// The password prompt the UI installs; without one an encrypted PDF cannot be opened.
void setPdfPasswordProvider(PdfPasswordProvider provider);
PdfPasswordProvider pdfPasswordProvider();

// An encrypted PDF opened without its password, or with a wrong one; the title is the one the
// prompt names.
class PdfPasswordRequired : public AppError {
public:
    explicit PdfPasswordRequired(QString title) : AppError("incorrect PDF password"), m_title(std::move(title)) {}
    QString title() const { return m_title; }

private:
    QString m_title;
};

// Page count and a cover rendered from the first page that draws (into the shared images
// folder), the file opened with the password when one is given; PdfPasswordRequired when the
// file asks for a password it was not given.
BookInfo importPdfBook(const QString &path, const std::optional<QString> &password = std::nullopt);
