#pragma once

#include <QString>
#include <QStringList>

#include <compare>
#include <optional>

// A semantic version: one to three numbers (missing ones count 0, more than three are
// ignored), an optional "-" pre-release and "+" build part; ordered by semantic-versioning
// precedence (the build part is not compared).
struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    QStringList preRelease;
    QString build;

    // Throws AppError "Cannot parse empty string into version" or "Not a properly formatted
    // version string".
    static SemanticVersion parse(const QString &text);
    static std::optional<SemanticVersion> tryParse(const QString &text);
    // "1.2.0", "1.2.0-beta.1", "1.2.0+5".
    QString toString() const;

    std::strong_ordering operator<=>(const SemanticVersion &other) const;
    bool operator==(const SemanticVersion &other) const { return (*this <=> other) == 0; }
};
