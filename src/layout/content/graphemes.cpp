#include "layout/content/graphemes.h"

#include "app/core/app_error.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <bitset>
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

// Code units whose grapheme break property is Other, or Control apart from CR and LF: no rule of
// extended grapheme clusters joins two of them (every joining rule needs a unit of another
// kind: Extend, ZWJ, SpacingMark, Prepend, a regional indicator, a Hangul jamo or syllable, CR
// with LF, or a surrogate). A text made only of them has one cluster per unit, so it needs no
// iterator. Box drawing, arrows, block elements, CJK and most Latin and punctuation are such.
struct SimpleUnits {
    std::bitset<65536> bits;
    SimpleUnits()
    {
        for (UChar32 c = 0; c < 0x10000; ++c) {
            if (c == 0x0D || c == 0x0A || (c >= 0xD800 && c <= 0xDFFF))
                continue;
            const int kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
            if (kind == U_GCB_OTHER || kind == U_GCB_CONTROL)
                bits.set(std::size_t(c));
        }
    }
};

inline bool isSimple(char16_t c)
{
    static const SimpleUnits units;
    return units.bits.test(c);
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
