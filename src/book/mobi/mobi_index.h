#pragma once

#include "book/mobi/mobi_container.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct TagxEntry {
    quint8 tag = 0;
    quint8 valuesPerEntry = 0;
    quint8 mask = 0;
    quint8 endFlag = 0;
};

struct TagTable {
    QList<TagxEntry> entries;
    int tagCount = 0;
    qint64 controlByteCount = 0;
};

struct OrdtTables {
    qint64 count = 0;
    qint64 ordt1Offset = 0;
    qint64 ordt2Offset = 0;
    std::optional<QList<int>> ordt1;
    std::optional<QList<int>> ordt2;
};

struct IndexTag {
    int tag = 0;
    QList<qint64> values;
};

struct IndexEntry {
    QString label;
    int tagCount = 0;
    QList<IndexTag> tags;

    const IndexTag *tag(int number) const;
};

struct MobiIndex {
    qint64 entryRecordCount = 0;
    qint64 cncxRecordCount = 0;
    QMap<qint64, QString> cncx;
    QList<IndexEntry> entries;
};

struct MobiToc {
    QString name;
    qint64 pos = -1;
    qint64 len = 0;
    qint64 noffs = -1;
    QString text = QStringLiteral("Unknown Text");
    qint64 hlvl = -1;
    QString kind = QStringLiteral("Unknown Kind");
    std::optional<qint64> posFid;
    qint64 parent = -1;
    qint64 child1 = -1;
    qint64 childn = -1;
    int num = 0;

    QString toString() const;
};

// Entries of all entry records of one index together are never more than this.
inline constexpr int kMaxIndexEntries = 200000;

// The index whose INDX header record has the given number.
MobiIndex readMobiIndex(const MobiContainer &container, qint64 headerRecord);
// The same from records already in memory: records[0] is the header record.
MobiIndex readMobiIndexFromRecords(const QList<QByteArray> &records);
// The NCX entries, sorted by pos (entries with equal pos keep their index order).
QList<MobiToc> readNcxEntries(const MobiIndex &index);
