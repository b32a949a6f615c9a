#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

// Extended grapheme clusters (user-perceived characters) of a text.
namespace graphemes {

// The offsets (UTF-16 code units) at which each cluster starts, in order; empty for an empty
// text. Cluster i runs from starts[i] to starts[i + 1] (or the end of the text).
std::vector<qsizetype> clusterStarts(QStringView text);

// Calls f(cluster) for every cluster, in order.
void forEach(QStringView text, const std::function<void(QStringView)> &f);

// The cluster as a string. Single code units come from a per-thread table, so the many
// elements of a section share their character data instead of allocating it one by one.
QString clusterString(QStringView cluster);

// The clusters as separate strings.
QStringList split(QStringView text);

// Whether every code unit of the text is one that always forms a cluster of its own (most CJK,
// Latin and punctuation): such a text has one cluster per unit.
bool isOneClusterPerUnit(QStringView text);

// Whether a cluster starts where `after` follows `before` in one text (true when either is
// empty). Elements split from separate texts may hold neighbours that would join.
bool startsNewCluster(QStringView before, QStringView after);

// The strings of single code units of this thread, made once and shared.
class UnitStrings {
public:
    static UnitStrings &current();
    const QString &get(char16_t c)
    {
        std::unique_ptr<QString[]> &page = m_pages[c >> 8];
        if (!page)
            page.reset(new QString[256]);
        QString &s = page[c & 0xFF];
        if (s.isNull())
            s = QString(QChar(c));
        return s;
    }

private:
    std::unique_ptr<QString[]> m_pages[256];
};

// Calls f(cluster) with every cluster as a string (as clusterString gives it), in order.
template <class F>
void forEachClusterString(QStringView text, F &&f)
{
    if (isOneClusterPerUnit(text)) {
        UnitStrings &units = UnitStrings::current();
        for (QChar c : text)
            f(units.get(c.unicode()));
        return;
    }
    const std::vector<qsizetype> starts = clusterStarts(text);
    for (size_t k = 0; k < starts.size(); ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        f(clusterString(text.mid(starts[k], end - starts[k])));
    }
}

} // namespace graphemes
