#include "layout/rewrite/purify_rules.h"

#include "app/core/ecma_regex.h"
#include "app/core/logger.h"

#include <algorithm>
#include <optional>

namespace {

Logger &log() { return Logger::get(QStringLiteral("PurifyRules")); }

// A group with its run text: starts[i] is the offset of element i in the text, starts[n] the
// text's length (an element may hold more than one code unit: a surrogate pair, a combining
// sequence). Rules rewrite the three together, so elements are read only to build it.
struct Run {
    ElementList elements;
    QString text;
    std::vector<qsizetype> starts;
    bool image = false;
};

Run makeRun(ElementList elements)
{
    Run run;
    run.image = elements.size() == 1 && elements.front()->isImage();
    run.elements = std::move(elements);
    if (run.image)
        return run;
    run.starts.reserve(run.elements.size() + 1);
    run.text.reserve(qsizetype(run.elements.size()));
    for (const ElementPtr &e : run.elements) {
        run.starts.push_back(run.text.size());
        run.text += e->text();
    }
    run.starts.push_back(run.text.size());
    return run;
}

// Elements [first, stop) of a run that one match covers.
struct Span {
    size_t first = 0;
    size_t stop = 0;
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
        for (const ElementPtr &e : units) {
            m_units.push_back({ e->text(), e->isParagraphEnd });
        }
    }

    bool findsNothing() const { return m_literal.isEmpty(); }

    // The element ranges [first, stop) the rule replaces in the run, left to right; none when it
    // finds nothing. Throws EcmaRegexError when a match runs out of the limits; the run is only
    // read, so a rule that fails half-way changes nothing.
    std::vector<Span> matches(const Run &run)
    {
        std::vector<Span> spans;
        if (run.image || run.elements.empty() || findsNothing())
            return spans;
        const std::vector<qsizetype> &starts = run.starts;
        qsizetype from = 0;
        while (from <= run.text.size()) {
            const auto match = find(run.text, from);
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
            spans.push_back({ first, stop });
            from = starts[stop];
        }
        return spans;
    }

    // The run with the spans replaced; its elements are moved, not copied.
    Run rewrite(Run &&run, const std::vector<Span> &spans, TextElementMaker &maker) const
    {
        const std::vector<qsizetype> &starts = run.starts;
        Run out;
        out.elements.reserve(run.elements.size());
        out.starts.reserve(run.elements.size() + 1);
        out.text.reserve(run.text.size());
        size_t copied = 0;
        auto copyUpTo = [&](size_t stop) {
            const qsizetype shift = out.text.size() - starts[copied];
            for (size_t i = copied; i < stop; ++i) {
                out.elements.push_back(std::move(run.elements[i]));
                out.starts.push_back(starts[i] + shift);
            }
            out.text += QStringView(run.text).mid(starts[copied], starts[stop] - starts[copied]);
        };
        for (const Span &span : spans) {
            copyUpTo(span.first);
            appendReplacement(out.elements, out.starts, out.text, *run.elements[span.first],
                              run.elements[span.stop - 1]->isParagraphEnd, maker);
            copied = span.stop;
        }
        copyUpTo(run.elements.size());
        out.starts.push_back(out.text.size());
        return out;
    }

private:
    // One grapheme of the replacement text and whether a paragraph ends after it.
    struct Unit {
        QString grapheme;
        bool endsParagraph = false;
    };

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

    // The new elements for a match: attributes of its first element; the paragraph end of its
    // last one moves to the last new element.
    void appendReplacement(ElementList &out, std::vector<qsizetype> &starts, QString &text, const ContentElement &first,
                           bool lastEnds, TextElementMaker &maker) const
    {
        for (const Unit &unit : m_units) {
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
            starts.push_back(text.size());
            text += unit.grapheme;
            out.push_back(std::move(e));
        }
        if (!m_units.empty() && lastEnds)
            out.back()->isParagraphEnd = true;
    }

    QString m_literal;
    std::optional<EcmaRegex> m_regex;
    std::vector<Unit> m_units;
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
    Run run = makeRun(group);
    const std::vector<Span> spans = compiled.matches(run);
    if (spans.empty())
        return group;
    TextElementMaker maker;
    return compiled.rewrite(std::move(run), spans, maker).elements;
}

void applyPurifyRules(ChapterContent &content, const QList<PurifyRule> &rules)
{
    if (content.isEmpty() || rules.isEmpty())
        return;
    const int sectionIndex = content.elements().front()->sectionIndex;
    // Groups stay apart for the whole call: what a rule inserts holds no image, so splitting
    // the output again gives the same groups.
    std::vector<Run> runs;
    for (ElementList &group : splitAtImages(content.elements()))
        runs.push_back(makeRun(std::move(group)));
    TextElementMaker maker;
    for (const PurifyRule &rule : rules) {
        CompiledRule compiled(rule);
        if (compiled.findsNothing())
            continue;
        // A rule that runs out of the limits is skipped for the whole section: every run is
        // searched before any is rewritten.
        try {
            std::vector<std::pair<size_t, std::vector<Span>>> found;
            for (size_t k = 0; k < runs.size(); ++k) {
                if (std::vector<Span> spans = compiled.matches(runs[k]); !spans.empty())
                    found.emplace_back(k, std::move(spans));
            }
            for (auto &[k, spans] : found)
                runs[k] = compiled.rewrite(std::move(runs[k]), spans, maker);
        } catch (const EcmaRegexError &e) {
            log().warning(QStringLiteral("replacement rule %1 skipped in section %2").arg(rule.id).arg(sectionIndex), e);
        }
    }
    ElementList out;
    size_t total = 0;
    for (const Run &run : runs)
        total += run.elements.size();
    out.reserve(total);
    for (Run &run : runs)
        std::move(run.elements.begin(), run.elements.end(), std::back_inserter(out));
    content.replaceElements(std::move(out));
    // Paragraph starts follow the paragraph ends, as a cache read sets them: new elements copy
    // the flag of the element they replace, and a removed break leaves a start mid-paragraph.
    renumberElements(content, sectionIndex, true);
}
