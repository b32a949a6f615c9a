#pragma once

#include "data/database/rows.h"
#include "theme/kit_theme.h"

#include <QColor>
#include <QList>
#include <QString>

struct ReaderConfig;

// Colour text of a scheme: "#AARRGGBB" or "#RRGGBB", either case. Any other text, also six or
// eight characters that are not all hex digits, reads as fully transparent, so one bad synced
// row never breaks the picker or the reader.
QColor parseSchemeColor(const QString &text);
// The same colour with its alpha scaled by opacity (clamped to 0..1).
QColor schemeColor(const QString &text, double opacity = 1);
// "#AARRGGBB", upper case.
QString colorToHex(const QColor &color);

bool isBuiltinColorSchemaId(const QString &id);
// The shown name: the preset's own paired name for a built-in id, else the stored name.
QString colorSchemaDisplayName(const QString &id, const QString &name);

// What the picker offers for the stored rows: each preset unless a row has its id, sorted by
// id as text, hidden schemes dropped.
QList<ReaderColorSchemaEntry> offeredColorSchemas(const QList<ReaderColorSchemaEntry> &rows);

// HSL lightness raised or lowered by amount, clamped to 0..1; hue, saturation and alpha kept.
QColor lightenColor(const QColor &color, double amount);
QColor darkenColor(const QColor &color, double amount);

// The reader's interface colours for a reading scheme that is neither built-in White nor Black.
KitColorScheme readerInterfaceScheme(const ReaderColorSchemaEntry &scheme);
KitColorScheme pureBlackInterfaceScheme();
// By the id of the configuration's active scheme: White the kit's neutral light preset, Black
// the fixed black table, any other the derived one.
KitColorScheme readerInterfaceSchemeFor(const ReaderConfig &config);
