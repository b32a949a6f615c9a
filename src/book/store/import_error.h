#pragma once

#include "app/core/app_error.h"
#include "i18n/paired_text.h"

// A refusal of the import that the user is told about in so many words.
class ImportError : public AppError {
public:
    explicit ImportError(const PairedText &text) : AppError(text.text()) {}
    explicit ImportError(const QString &message) : AppError(message) {}
};
