#pragma once

#include "book/mobi/mobi_container.h"
#include "book/mobi/mobi_text.h"
#include "book/store/book_info.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

struct MobiBook {
    MobiContainer container;
    QList<MobiSection> sections;
    QString path;
    QString outDir;

    QString title() const { return container.mobiHeader.fullName; }
    bool isKf8() const { return container.mobiHeader.version == 8; }
    std::optional<QString> exthAuthor() const;
    std::optional<QString> exthDescription() const;
    // The cover resource named by the EXTH cover offset, or nothing when it names no image.
    std::optional<QByteArray> coverImage() const;
    QList<MobiRecord> imageRecords() const;
};

// Reads the container, refuses DRM, and converts the book into the output folder.
MobiBook openMobiBook(const QString &path, const QString &outDir);
BookInfo parseMobiBook(const QString &path, const QString &outDir);
bool isMobiFileName(const QString &path);
// The section that supplies a section's file: itself, or its first descendant with a file.
const MobiSection *firstFileDescendant(const MobiSection &section, const QList<MobiSection> &byNum);
