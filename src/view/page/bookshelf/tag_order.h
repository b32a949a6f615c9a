#pragma once

#include "data/database/rows.h"

#include <QList>

// The custom tags after a drag from list position oldIndex to newIndex (positions counted with
// the kindRows built-in rows shown above them), each with its new sortIndex 0, 1, 2, ...
QList<BookTag> reorderedTags(QList<BookTag> order, int oldIndex, int newIndex, int kindRows);
// The selection title of the tag list: "已选 <n> 个" in both languages.
QString tagSelectionTitle(int count);
