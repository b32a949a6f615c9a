#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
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

} // namespace graphemes
