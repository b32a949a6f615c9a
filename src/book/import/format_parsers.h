#pragma once

#include "book/store/book_info.h"

#include <QString>

#include <functional>
#include <optional>

// The PDF branch of the import's dispatch; it runs on the UI thread.

// Asks for the password of an encrypted PDF named `title` (wrongBefore: the last answer was
// wrong); nothing when the user cancels.
using PdfPasswordProvider = std::function<std::optional<QString>(const QString &title, bool wrongBefore)>;
// The password prompt the UI installs; without one an encrypted PDF cannot be opened.
void setPdfPasswordProvider(PdfPasswordProvider provider);
PdfPasswordProvider pdfPasswordProvider();
// Page count and a cover rendered from the first page (into the shared images folder).
BookInfo importPdfBook(const QString &path);
