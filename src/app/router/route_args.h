#pragma once

#include "data/database/rows.h"

#include <QMargins>
#include <QString>

#include <any>
#include <memory>
#include <optional>

// The argument records of the routes that take arguments. Each has an optional key (the identity
// of the page) and a text form for the logs: "Name{key: k, field: value, ...}".

struct ReaderRouteArgs {
    std::optional<QString> key;
    BookEntry book;
    std::optional<BookNotes> bookmark;
    QString toString() const;
};

struct PdfReaderRouteArgs {
    std::optional<QString> key;
    BookEntry book;
    std::optional<BookNotes> bookmark;
    QString toString() const;
};

struct PreviewImageRouteArgs {
    std::optional<QString> key;
    QString path;
    QString toString() const;
};

// Without arguments the assistant opens with no initial text.
struct AiReaderRouteArgs {
    std::optional<QString> key;
    std::optional<QString> initialText;
    QString toString() const;
};

// Without arguments fromSetting is true.
struct AiSettingRouteArgs {
    std::optional<QString> key;
    bool fromSetting = true;
    QString toString() const;
};

struct NotesBookRouteArgs {
    std::optional<QString> key;
    QString bookId;
    bool showAppBar = true;
    // The notes page's own controller, when the caller shares one (none of ours does).
    std::shared_ptr<void> controller;
    QMargins padding { 16, 0, 16, 0 };
    bool showSearch = true;
    QString toString() const;
};

struct WifiTransferRouteArgs {
    std::optional<QString> key;
    QString tagId;
    QString toString() const;
};
