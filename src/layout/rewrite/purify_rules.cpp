#include "layout/rewrite/purify_rules.h"

#include "app/core/ecma_regex.h"
#include "app/core/logger.h"

#include <algorithm>
#include <optional>

namespace {

Logger &log() { return Logger::get(QStringLiteral("PurifyRules")); }

// One grapheme of a replacement text and whether a paragraph ends after it.
struct ReplacementUnit {
    QString grapheme;
    bool endsParagraph = false;
};

// What one rule finds and what it puts in place, prepared once per rule.
class CompiledRule {
public:
    explicit CompiledRule(const PurifyRule &rule) : m_literal(purifyRulePattern(rule.rule))
    {
        if (rule.isRegex && !m_literal.isEmpty()) {
            try {
                m_regex.emplace(m_literal);
            } catch (const EcmaRegexError &) {
                // Applied as a literal text, as the rule's author may have meant it.
            }
        }
        TextElementMaker maker;
        ElementList units;
        appendTextElements(units, rule.target.value_or(QString()), 0, { .lastLineEndsParagraph = false }, maker);
        for (const ElementPtr &e : units)
            m_replacement.push_back({ e->text(), e->isParagraphEnd });
    }

    bool findsNothing() const { return m_literal.isEmpty(); }

    // The next match at or after `from`, as [start, end) offsets of the text.
    std::optional<std::pair<qsizetype, qsizetype>> find(QStringView text, qsizetype from)
    {
        if (m_regex) {
            const std::optional<EcmaMatch> m = m_regex->find(text, from);
            if (!m)
                return std::nullopt;
            return std::make_pair(m->start, m->end);
        }
        const qsizetype at = text.indexOf(m_literal, from, Qt::CaseSensitive);
        if (at < 0)
            return std::nullopt;
        return std::make_pair(at, at + m_literal.size());
    }

    // The new elements for a match over [first, last] of the group.
    void appendReplacement(ElementList &out, const ContentElement &first, const ContentElement &last,
                           TextElementMaker &maker) const
    {
        for (const ReplacementUnit &unit : m_replacement) {
            TextElementPtr e = maker.make(unit.grapheme);
            e->style = first.style;
            e->sectionIndex = first.sectionIndex;
            e->paragraphIndex = first.paragraphIndex;
            e->indexInParagraph = first.indexInParagraph;
            e->wordId = first.wordId;
            e->globalIndex = first.globalIndex;
            e->isParagraphStart = first.isParagraphStart;
            e->isTitle = first.isTitle;
            e->isParagraphEnd = unit.endsParagraph;
            e->setExtras(first.extras());
            e->setFootnotes(std::nullopt);
            e->setIsNoteRef(std::nullopt);
            out.push_back(std::move(e));
        }
        if (!m_replacement.empty() && last.isParagraphEnd)
            out.back()->isParagraphEnd = true;
    }

    // The group rewritten, or nothing when the rule finds nothing in it.
    std::optional<ElementList> apply(const ElementList &group, TextElementMaker &maker)
    {
        if (group.empty() || group.front()->isImage() || findsNothing())
            return std::nullopt;
        // starts[i]: offset of element i in the run text; starts[n]: the text's length. An
        // element may hold more than one code unit (a surrogate pair, a combining sequence).
        std::vector<qsizetype> starts;
        starts.reserve(group.size() + 1);
        QString text;
        text.reserve(qsizetype(group.size()));
        for (const ElementPtr &e : group) {
            starts.push_back(text.size());
            text += e->text();
        }
        starts.push_back(text.size());

        std::optional<ElementList> out;
        size_t copied = 0;
        qsizetype from = 0;
        while (from <= text.size()) {
            const auto match = find(text, from);
            if (!match)
                break;
            const auto [start, end] = *match;
            if (end <= start) {
                // An empty match changes nothing; the search goes on after the next grapheme.
                const auto next = std::upper_bound(starts.begin(), starts.end(), start);
                if (next == starts.end())
                    break;
                from = *next;
                continue;
            }
            // Offsets snap outwards to whole elements.
            const size_t first = size_t(std::upper_bound(starts.begin(), starts.end(), start) - starts.begin()) - 1;
            const size_t stop = size_t(std::lower_bound(starts.begin(), starts.end(), end) - starts.begin());
            if (!out) {
                out.emplace();
                out->reserve(group.size());
            }
            out->insert(out->end(), group.begin() + qsizetype(copied), group.begin() + qsizetype(first));
            appendReplacement(*out, *group[first], *group[stop - 1], maker);
            copied = stop;
            from = starts[stop];
        }
        if (out)
            out->insert(out->end(), group.begin() + qsizetype(copied), group.end());
        return out;
    }

private:
    QString m_literal;
    std::optional<EcmaRegex> m_regex;
    std::vector<ReplacementUnit> m_replacement;
};

} // namespace

QString purifyRulePattern(const QString &rule)
{
    QString pattern = rule;
    pattern.remove(QLatin1Char('\r'));
    pattern.remove(QLatin1Char('\n'));
    return pattern;
}

std::vector<ElementList> splitAtImages(const ElementList &elements)
{
    std::vector<ElementList> groups;
    ElementList run;
    for (const ElementPtr &e : elements) {
        if (!e->isImage()) {
            run.push_back(e);
            continue;
        }
        if (!run.empty())
            groups.push_back(std::move(run));
        run = ElementList();
        groups.push_back(ElementList{ e });
    }
    if (!run.empty())
        groups.push_back(std::move(run));
    return groups;
}

ElementList applyPurifyRule(const ElementList &group, const PurifyRule &rule)
{
    CompiledRule compiled(rule);
    TextElementMaker maker;
    std::optional<ElementList> out = compiled.apply(group, maker);
    return out ? std::move(*out) : group;
}

void applyPurifyRules(ChapterContent &content, const QList<PurifyRule> &rules)
{
    if (content.isEmpty() || rules.isEmpty())
        return;
    const int sectionIndex = content.elements().front()->sectionIndex;
    ElementList current = content.elements();
    TextElementMaker maker;
    for (const PurifyRule &rule : rules) {
        CompiledRule compiled(rule);
        if (compiled.findsNothing())
            continue;
        try {
            ElementList next;
            next.reserve(current.size());
            bool changed = false;
            for (ElementList &group : splitAtImages(current)) {
                std::optional<ElementList> rewritten = compiled.apply(group, maker);
                changed = changed || rewritten;
                const ElementList &part = rewritten ? *rewritten : group;
                next.insert(next.end(), part.begin(), part.end());
            }
            if (changed)
                current = std::move(next);
        } catch (const EcmaRegexError &e) {
            log().warning(QStringLiteral("replacement rule %1 skipped in section %2").arg(rule.id).arg(sectionIndex), e);
        }
    }
    content.replaceElements(std::move(current));
    renumberElements(content, sectionIndex);
    // Paragraph starts follow the paragraph ends, as a cache read sets them: new elements copy
    // the flag of the element they replace, and a removed break leaves a start mid-paragraph.
    const ContentElement *previous = nullptr;
    for (const ElementPtr &e : content.elements()) {
        e->isParagraphStart = !previous || previous->isParagraphEnd;
        previous = e.get();
    }
}
