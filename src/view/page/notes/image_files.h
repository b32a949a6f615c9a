#pragma once

#include <QString>

// Copies a file, creating the target's missing folders and replacing a file there; a missing
// source copies nothing and is no error. Throws AppError when the copy fails.
void copyFileTo(const QString &source, const QString &target);
// Whether a path may be previewed: an existing file inside a book's images folder or the cache
// folder "share", by canonical path.
bool isPreviewablePath(const QString &path);
