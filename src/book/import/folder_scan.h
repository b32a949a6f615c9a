#pragma once

#include <QString>
#include <QStringList>

// The files below a folder that the import takes from a folder scan: books (the lower-cased path
// ends in a book type's name) and fonts (ttf, otf, ttc), not images. The listing is recursive,
// follows no link and takes no link; a folder that cannot be read ends the listing with what was
// gathered so far (logged on "BookImporter").
QStringList listSupportedFiles(const QString &folder);
