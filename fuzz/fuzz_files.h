#pragma once

// Scratch files for targets whose parser reads a path: one private folder per process, the
// data root pointed into it so that nothing reaches a real library.
#include "app/core/app_folders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdlib>
#include <cstring>

inline const QString &fuzzScratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/folimo-fuzz-XXXXXX"));
    static const bool rooted = [] {
        setAppFolders(dir.path() + QStringLiteral("/root"));
        return true;
    }();
    (void)rooted;
    static const QString path = dir.path();
    return path;
}

// Writes the bytes to a file of the scratch folder and returns its path.
inline QString writeFuzzFile(const QString &name, const QByteArray &bytes)
{
    const QString path = fuzzScratch() + QLatin1Char('/') + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

// A ZIP archive of (name, bytes) entries in the scratch folder; an empty path when libzip
// refuses it.
inline QString writeFuzzZip(const QString &name, const QList<QPair<QString, QByteArray>> &entries)
{
    const QString path = fuzzScratch() + QLatin1Char('/') + name;
    QFile::remove(path);
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za)
        return QString();
    for (const auto &[entryName, bytes] : entries) {
        // libzip frees the copy when it is done with it; an empty entry needs none.
        void *copy = nullptr;
        if (!bytes.isEmpty()) {
            copy = std::malloc(size_t(bytes.size()));
            std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
        }
        zip_source_t *source = zip_source_buffer(za, copy, zip_uint64_t(bytes.size()), copy ? 1 : 0);
        if (!source || zip_file_add(za, entryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(za);
            return QString();
        }
    }
    return zip_close(za) == 0 ? path : QString();
}
