#pragma once

#include "data/database/rows.h"

#include <QFuture>
#include <QString>

class ReaderController;

// Splits the open TXT book again with the rule: parses its file anew (toc.json and sections.json
// replaced), drops its chapter cache and laid-out pages, writes the rule and the section count to
// its row, reloads the structure and shows the first page. Other books are left alone. The
// loading flag is set throughout; a failure clears it and comes back through the future.
QFuture<void> resplitTxtBook(ReaderController &controller, const QString &rule);
// The rule chosen in the rule selection dialog.
QFuture<void> applyTocRule(ReaderController &controller, const TxtChapterRule &rule);
