#pragma once

#include "app/core/app_enums.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class EpubArchive;

// The package document (OPF) of an EPUB: metadata, manifest, spine and guide.

// EpubVersion: app/core/app_enums.h
// "EpubVersion.Epub2"
QString toString(EpubVersion version);

struct EpubCreator {
    QString name;
    std::optional<QString> fileAs;
    std::optional<QString> role;
    bool operator==(const EpubCreator &) const = default;
};
using EpubContributor = EpubCreator;

struct EpubMetadataDate {
    QString date;
    std::optional<QString> event;
    bool operator==(const EpubMetadataDate &) const = default;
};

struct EpubMetadataIdentifier {
    std::optional<QString> id;
    std::optional<QString> scheme;
    QString identifier;
    bool operator==(const EpubMetadataIdentifier &) const = default;
};

struct EpubMetaItem {
    std::optional<QString> name;
    std::optional<QString> content;
    std::optional<QString> id;
    std::optional<QString> refines;
    std::optional<QString> property;
    std::optional<QString> scheme;
    // Lower-cased local name -> value of every attribute (EPUB 3 packages only).
    QHash<QString, QString> attributes;

    // The attribute map takes no part in comparisons.
    bool operator==(const EpubMetaItem &other) const
    {
        return name == other.name && content == other.content && id == other.id && refines == other.refines
               && property == other.property && scheme == other.scheme;
    }
};

struct EpubMetadata {
    QStringList titles;
    QList<EpubCreator> creators;
    QStringList subjects;
    std::optional<QString> description;
    QStringList publishers;
    QList<EpubContributor> contributors;
    QList<EpubMetadataDate> dates;
    QStringList types;
    QStringList formats;
    QList<EpubMetadataIdentifier> identifiers;
    QStringList sources;
    QStringList languages;
    QStringList relations;
    QStringList coverages;
    QStringList rights;
    QList<EpubMetaItem> metaItems;
    bool operator==(const EpubMetadata &) const = default;
};

struct EpubManifestItem {
    QString id;
    QString href;
    QString mediaType;
    std::optional<QString> mediaOverlay;
    std::optional<QString> requiredNamespace;
    std::optional<QString> requiredModules;
    std::optional<QString> fallback;
    std::optional<QString> fallbackStyle;
    std::optional<QString> properties;
    bool operator==(const EpubManifestItem &) const = default;
};
// "Id: ..., Href = ..., MediaType = ..., Properties = ..., MediaOverlay = ..."
QString toString(const EpubManifestItem &item);

struct EpubManifest {
    QList<EpubManifestItem> items;
    bool operator==(const EpubManifest &) const = default;
};

struct EpubSpineItemRef {
    QString idref;
    std::optional<QString> properties;
    bool linear = true;
    bool operator==(const EpubSpineItemRef &) const = default;
};
// "IdRef: ..."
QString toString(const EpubSpineItemRef &ref);

struct EpubSpine {
    std::optional<QString> tableOfContents; // id of the NCX manifest item
    QList<EpubSpineItemRef> itemRefs;
    bool ltr = true;
    bool operator==(const EpubSpine &) const = default;
};

struct EpubGuideReference {
    QString type;
    std::optional<QString> title;
    QString href;
    bool operator==(const EpubGuideReference &) const = default;
};
// "Type: ..., Href: ..."
QString toString(const EpubGuideReference &ref);

struct EpubGuide {
    QList<EpubGuideReference> references;
    bool operator==(const EpubGuide &) const = default;
};

struct EpubPackage {
    EpubVersion version = EpubVersion::Epub2;
    EpubMetadata metadata;
    EpubManifest manifest;
    EpubSpine spine;
    std::optional<EpubGuide> guide;
    bool operator==(const EpubPackage &) const = default;
};

// True when a white-space separated properties text holds the given property.
bool hasProperty(const std::optional<QString> &properties, const QString &property);

// The root file path named by META-INF/container.xml (normalised). Throws AppError.
QString readRootFilePath(const EpubArchive &archive);
// The folder of the package document without a trailing slash; empty at the top.
QString contentDirectoryOf(const QString &rootFilePath);
// Reads and checks the package document at the root file path. Throws AppError.
EpubPackage readPackage(const EpubArchive &archive, const QString &rootFilePath);
