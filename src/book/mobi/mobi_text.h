#pragma once

#include "book/mobi/mobi_container.h"
#include "book/mobi/mobi_index.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct MobiPart {
    QByteArray data;
    int index = 0;
    qint64 start = 0;
    MobiPartType type = MobiPartType::text;
    QString head;
    QString tail;
    QList<int> fragments;
};

struct MobiFragment {
    qint64 insertPos = 0;
    qint64 length = 0;
    qint64 offsetInPart = 0;
};

struct MobiSkeleton {
    int index = 0;
    QString name;
    qint64 fragmentCount = 0;
    qint64 start = 0;
    qint64 length = 0;
};

struct MobiGuideEntry {
    QString label;
    std::optional<QString> title;
    std::optional<qint64> position;
};

struct MobiSection {
    QString name;
    qint64 start = 0;
    qint64 end = 0;
    int part = 0;
    int index = 0;
    qint64 num = -2;
    std::optional<QString> file;
    qint64 parentNum = -1;
    bool hasChildren = false;
};

struct Kf8Tables {
    QList<qint64> fdst; // flow starts followed by the text length
    QList<MobiSkeleton> skeletons;
    QList<MobiFragment> fragments;
    QList<MobiGuideEntry> guide;
    QList<QByteArray> flows;
    QList<MobiPart> parts;
    // Indexed by FDST flow number; entry 0 and dropped flows are empty text placeholders.
    QList<MobiPart> flowEntries;
};

struct MobiLayout {
    QList<MobiSection> sections;
    QList<MobiPart> parts;
    QList<MobiPart> cssFlows; // index = flow number
    QList<MobiPart> svgFlows;
    QList<MobiFragment> fragments;
    MobiEncoding encoding = MobiEncoding::utf8;

    const MobiPart *svgFlow(qint64 flowNumber) const;
};

// The whole book text is never more than this.
inline constexpr qint64 kMaxBookText = qint64(256) << 20;

// Cuts the trailing entries that extraFlags announce from one text record.
QByteArray stripTrailingEntries(const QByteArray &record, qint64 extraFlags);
// Every content record, stripped and decompressed, in record order; sets the text length.
QByteArray readBookText(MobiContainer &container);
Kf8Tables readKf8Tables(const MobiContainer &container, const QByteArray &text);
// Cuts the text into flows and rebuilds the text parts from skeletons and fragments.
void reassembleKf8Parts(Kf8Tables &tables, const QByteArray &text, MobiEncoding encoding);

struct MobiParts {
    MobiLayout layout; // without sections
    QList<MobiToc> toc;
};
MobiParts buildMobiParts(MobiContainer &container);
// The index of the first part with start <= position < start + length; throws AppError.
int partIndexAt(const QList<MobiPart> &parts, qint64 position);
