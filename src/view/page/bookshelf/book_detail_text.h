#pragma once

#include "data/database/rows.h"

#include <QString>

#include <optional>

// The texts the book sheet and the reading card show.

// The body text of the stored description read as HTML: markup dropped, references resolved;
// none without a description or a body.
std::optional<QString> descriptionText(const std::optional<QString> &description);
// "Just now", "<n> minutes ago", "<n> hours ago", "<n> days ago" (below 30 days), else
// "Long time ago"; a time ahead of now is "Just now". now defaults to the clock.
QString relativeTimeText(const Timestamp &time, const std::optional<Timestamp> &now = std::nullopt);
// Words per minute, truncated; "0" without reading time.
QString readingSpeedText(qint64 readSeconds, qint64 wordCount);
// "Finished", "Not Read" or "Read <progress>%".
QString readingStatusText(const BookEntry &book);
