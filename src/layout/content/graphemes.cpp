#include "layout/content/graphemes.h"

#include "app/core/app_error.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace {

// Creating a break iterator loads rule data; one per thread is reused.
icu::BreakIterator &characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made)
            throw AppError(QStringLiteral("grapheme break iterator unavailable: ") + QString::fromLatin1(u_errorName(status)));
        return made;
    }();
    return *it;
}

// Code units that are never Extend, SpacingMark, Prepend, ZWJ, a regional indicator, a Hangul
// jamo or syllable, CR or a surrogate: a text made only of them has one cluster per unit, so it
// needs no iterator.
inline bool isSimple(char16_t c)
{
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0x2FF && c != 0xAD) || (c >= 0x2010 && c <= 0x2027)
           || (c >= 0x2030 && c <= 0x205E) || (c >= 0x3000 && c <= 0x3029) || (c >= 0x3030 && c <= 0x303F)
           || (c >= 0x3041 && c <= 0x3096) || (c >= 0x309B && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF)
           || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF5E);
}

} // namespace

namespace graphemes {

std::vector<qsizetype> clusterStarts(QStringView text)
{
    std::vector<qsizetype> starts;
    const qsizetype n = text.size();
    if (n == 0)
        return starts;
    starts.reserve(size_t(n));
    const char16_t *u = reinterpret_cast<const char16_t *>(text.utf16());

    // Fast path: every unit simple means every unit is its own cluster.
    if (isOneClusterPerUnit(text)) {
        for (qsizetype i = 0; i < n; ++i)
            starts.push_back(i);
        return starts;
    }

    UErrorCode status = U_ZERO_ERROR;
    UText *ut = utext_openUChars(nullptr, u, int64_t(n), &status);
    if (U_FAILURE(status))
        throw AppError(QStringLiteral("grapheme segmentation failed: ") + QString::fromLatin1(u_errorName(status)));
    icu::BreakIterator &it = characterIterator();
    it.setText(ut, status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        throw AppError(QStringLiteral("grapheme segmentation failed: ") + QString::fromLatin1(u_errorName(status)));
    }
    for (int32_t p = it.first(); p != icu::BreakIterator::DONE && p < n; p = it.next())
        starts.push_back(p);
    // Detach the iterator from the caller's buffer before it goes away.
    static const char16_t empty[1] = { 0 };
    UText *none = utext_openUChars(nullptr, empty, 0, &status);
    it.setText(none, status);
    utext_close(none);
    utext_close(ut);
    return starts;
}

void forEach(QStringView text, const std::function<void(QStringView)> &f)
{
    const std::vector<qsizetype> starts = clusterStarts(text);
    for (size_t i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        f(text.mid(starts[i], end - starts[i]));
    }
}

bool isOneClusterPerUnit(QStringView text)
{
    for (QChar c : text) {
        if (!isSimple(c.unicode()))
            return false;
    }
    return true;
}

bool startsNewCluster(QStringView before, QStringView after)
{
    if (before.isEmpty() || after.isEmpty())
        return true;
    // No rule joins two simple units, so only other neighbours need the iterator.
    if (isSimple(before.back().unicode()) && isSimple(after.front().unicode()))
        return true;
    QString joined = before.toString();
    joined += after;
    const std::vector<qsizetype> starts = clusterStarts(joined);
    return std::binary_search(starts.begin(), starts.end(), before.size());
}

UnitStrings &UnitStrings::current()
{
    // 256 pages of 256 strings, each page made when first used.
    thread_local UnitStrings strings;
    return strings;
}

QString clusterString(QStringView cluster)
{
    if (cluster.size() != 1)
        return cluster.toString();
    return UnitStrings::current().get(cluster.at(0).unicode());
}

QStringList split(QStringView text)
{
    QStringList out;
    forEach(text, [&out](QStringView g) { out.append(clusterString(g)); });
    return out;
}

} // namespace graphemes
