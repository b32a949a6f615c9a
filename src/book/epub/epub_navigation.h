#pragma once

#include "app/core/app_enums.h"

#include "book/epub/epub_package.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class EpubArchive;

// The table of contents of an EPUB: the EPUB 3 navigation document or the NCX document.

struct EpubNavLabel {
    QString text;
    bool operator==(const EpubNavLabel &) const = default;
};

struct EpubNavContent {
    std::optional<QString> id;
    // The target: a file path, possibly followed by "#" and a fragment. Unset for a heading
    // that links nowhere.
    std::optional<QString> source;
    bool operator==(const EpubNavContent &) const = default;
};
// "Source: ..."
QString toString(const EpubNavContent &content);

struct EpubNavPoint {
    std::optional<QString> id;
    std::optional<QString> klass;
    std::optional<QString> playOrder;
    QList<EpubNavLabel> labels; // at least one
    EpubNavContent content;
    QList<EpubNavPoint> children;
    // Written out: the defaulted form cannot see through the recursive list.
    bool operator==(const EpubNavPoint &other) const;
};
// "Id: ..., Content.Source: ..."
QString toString(const EpubNavPoint &point);

struct EpubNavMeta {
    QString name;
    QString content;
    std::optional<QString> scheme;
    bool operator==(const EpubNavMeta &) const = default;
};

struct EpubNavHead {
    QList<EpubNavMeta> metadata;
    bool operator==(const EpubNavHead &) const = default;
};

struct EpubNavDocTitle {
    QStringList titles;
    bool operator==(const EpubNavDocTitle &) const = default;
};

struct EpubNavDocAuthor {
    QStringList authors;
    bool operator==(const EpubNavDocAuthor &) const = default;
};

struct EpubNavMap {
    QList<EpubNavPoint> points;
    bool operator==(const EpubNavMap &) const = default;
};

// EpubNavigationPageTargetType: app/core/app_enums.h
// "EpubNavigationPageTargetType.FRONT"
QString toString(EpubNavigationPageTargetType type);
// The type whose name equals the text without regard to case, or nothing.
std::optional<EpubNavigationPageTargetType> pageTargetTypeOf(const std::optional<QString> &text);

struct EpubPageTarget {
    std::optional<QString> id;
    std::optional<QString> value;
    std::optional<EpubNavigationPageTargetType> type;
    std::optional<QString> klass;
    std::optional<QString> playOrder;
    QList<EpubNavLabel> labels;
    std::optional<EpubNavContent> content;
    bool operator==(const EpubPageTarget &) const = default;
};

struct EpubPageList {
    QList<EpubPageTarget> targets;
    bool operator==(const EpubPageList &) const = default;
};

struct EpubNavTarget {
    QString id;
    std::optional<QString> klass;
    std::optional<QString> value;
    std::optional<QString> playOrder;
    QList<EpubNavLabel> labels;
    std::optional<EpubNavContent> content;
    bool operator==(const EpubNavTarget &) const = default;
};

struct EpubNavList {
    std::optional<QString> id;
    std::optional<QString> klass;
    QList<EpubNavLabel> labels;
    QList<EpubNavTarget> targets;
    bool operator==(const EpubNavList &) const = default;
};

struct EpubNavigation {
    std::optional<EpubNavHead> head;
    EpubNavDocTitle docTitle;
    QList<EpubNavDocAuthor> docAuthors;
    EpubNavMap navMap;
    std::optional<EpubPageList> pageList;
    QList<EpubNavList> navLists;
    // The archive folder that the content sources are relative to: the NCX document's folder
    // for an NCX, empty for a navigation document (its links are resolved while reading).
    QString sourceDirectory;
    bool operator==(const EpubNavigation &) const = default;
};

// Reads the table of contents: an EPUB 2 package from its NCX; an EPUB 3 package from its
// navigation document, falling back to the NCX. A missing or damaged table of contents never
// fails: what is broken is left out (and logged as a warning), so the result may be partial
// or empty.
EpubNavigation readNavigation(const EpubPackage &package, const QString &contentDirectoryPath,
                              const EpubArchive &archive);
