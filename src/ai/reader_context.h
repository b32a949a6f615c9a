#pragma once

#include "ai/local_tools.h"

#include <QString>

class ReaderController;

// The open book's place for current_position and the preset prompts: id, title, author, the
// section and chapter being read and the text the user selected (when the assistant was opened
// from a selection).
nlohmann::ordered_json readerPositionJson(const ReaderController &reader, const QString &selectedText);
// The chapter title of the reader's current section ("" when the contents name none).
QString currentChapterTitle(const ReaderController &reader);
// The tool context on the UI thread: private books only while they are shown; the reader's
// position when a reader is open.
LocalToolContext currentToolContext(const QString &selectedText = QString(), bool withReader = false);
