#pragma once

#include "app/core/app_error.h"
#include "book/import/import_texts.h"

// A refusal of the import that the user is told about in so many words.
class ImportError : public AppError {
public:
    explicit ImportError(const ImportText &text) : AppError(importText(text)) {}
    explicit ImportError(const QString &message) : AppError(message) {}
};
