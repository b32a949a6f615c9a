#pragma once

#include "book/store/book_info.h"

#include <QString>

#include <functional>
#include <optional>

// One entry point per book format for the import's dispatch. They run on a worker (PDF on the
// UI thread) and must not touch the database or the settings.

// EPUB: title, author, description, cover (into the shared images folder), sections and toc.
BookInfo parseEpubForImport(const QString &path);
// MOBI, AZW3, AZW: may write converted pages into outDir, the book's folder.
BookInfo parseMobiForImport(const QString &path, const QString &outDir);

// Asks for the password of an encrypted PDF named `title`; nothing when the user cancels.
using PdfPasswordProvider = std::function<std::optional<QString>(const QString &title)>;
// The password prompt the UI installs; without one an encrypted PDF cannot be opened.
void setPdfPasswordProvider(PdfPasswordProvider provider);
PdfPasswordProvider pdfPasswordProvider();
// Page count and a cover rendered from the first page (into the shared images folder).
BookInfo importPdfBook(const QString &path);
