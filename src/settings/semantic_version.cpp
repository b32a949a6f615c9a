/*
 * Parses version texts and orders the results. One regular expression splits the text into
 * numbers, pre-release and build; comparison then goes through the numbers and, when they tie, the
 * pre-release identifiers. The build part survives parsing and printing but has no say in the
 * order, so two versions can be equal and still print differently.
 */
#include "settings/semantic_version.h"

#include "app/core/app_error.h"

#include <QRegularExpression>

SemanticVersion SemanticVersion::parse(const QString &text)
{
    if (text.isEmpty())
        throw AppError(QStringLiteral("Cannot parse empty string into version"));
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:\.\d+)*(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        throw AppError(QStringLiteral("Not a properly formatted version string"));
    SemanticVersion v;
    bool ok = true;
    // A group that did not take part is empty and counts as 0. Digits too large for an int, such
    // as 99999999999, pass the pattern but fail toInt; ok then stays false whatever the later
    // parts give.
    auto number = [&ok](const QString &part) {
        if (part.isEmpty())
            return 0;
        bool good = false;
        const int n = part.toInt(&good);
        ok = ok && good;
        return n;
    };
    v.major = number(m.captured(1));
    v.minor = number(m.captured(2));
    v.patch = number(m.captured(3));
    if (!ok)
        throw AppError(QStringLiteral("Not a properly formatted version string"));
    // Splitting an empty text would give a list with one empty identifier, and the release would
    // then sort as a pre-release.
    if (!m.captured(4).isEmpty())
        v.preRelease = m.captured(4).split(QLatin1Char('.'));
    v.build = m.captured(5);
    return v;
}

std::optional<SemanticVersion> SemanticVersion::tryParse(const QString &text)
{
    try {
        return parse(text);
    } catch (const AppError &) {
        return std::nullopt;
    }
}

QString SemanticVersion::toString() const
{
    QString out = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    if (!preRelease.isEmpty())
        out += QLatin1Char('-') + preRelease.join(QLatin1Char('.'));
    if (!build.isEmpty())
        out += QLatin1Char('+') + build;
    return out;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion &other) const
{
    if (auto c = major <=> other.major; c != 0)
        return c;
    if (auto c = minor <=> other.minor; c != 0)
        return c;
    if (auto c = patch <=> other.patch; c != 0)
        return c;
    // A pre-release sorts before its release.
    if (preRelease.isEmpty() || other.preRelease.isEmpty())
        return preRelease.isEmpty() <=> other.preRelease.isEmpty();
    // Identifiers are compared in pairs up to the shorter list. Two numbers compare by value, so
    // "beta.2" comes before "beta.11", which a text comparison would reverse.
    for (qsizetype i = 0; i < std::min(preRelease.size(), other.preRelease.size()); ++i) {
        bool aNum = false, bNum = false;
        const qlonglong a = preRelease[i].toLongLong(&aNum);
        const qlonglong b = other.preRelease[i].toLongLong(&bNum);
        if (aNum && bNum) {
            if (auto c = a <=> b; c != 0)
                return c;
        } else if (aNum != bNum) {
            // A number sorts before a text: 1.0.0-1 is less than 1.0.0-alpha.
            return aNum ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (const int c = QString::compare(preRelease[i], other.preRelease[i], Qt::CaseSensitive); c != 0) {
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    // With all shared identifiers equal, the longer list is greater: "beta" comes before "beta.1".
    return preRelease.size() <=> other.preRelease.size();
}
