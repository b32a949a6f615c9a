/*
 * Turns a tree of styled elements into one that carries final styles, list markers and generated
 * texts. The rules of all sheets are first gathered into one list in source order, and a walk from
 * the root then gives each element its parent's inheritable values, the matching rules and its
 * inline style, in that order. After that processStyledTree cleans up white space, turns relative
 * lengths into pixels, numbers list items and inserts the before and after texts. Those passes
 * change the tree in place and depend on their order, because each reads what the earlier ones
 * left in the styles and texts. The sheets must be applied before them, since white space handling
 * already looks at display and white-space.
 */
#include "layout/html/styled_tree_styling.h"

#include "layout/content/chapter_content.h"
#include "app/core/logger.h"
#include "layout/css/css_declarations.h"

#include <QHash>

#include <algorithm>

namespace {

// Rules by what their selectors need first, so that each element is tested against the few
// rules that can match it, in source order.
class RuleIndex {
public:
    // Rules are known by their position in the given list, so the index is valid only for that
    // same list. A selector with several keys is filed under each of them, and every list of
    // positions grows in ascending order.
    explicit RuleIndex(const std::vector<const PreparedCssRule *> &rules)
    {
        for (int i = 0; i < int(rules.size()); ++i) {
            m_byText[rules[size_t(i)]->selectorText].push_back(i);
            for (const CssSelectorList::IndexKey &key : rules[size_t(i)]->selector.indexKeys()) {
                switch (key.kind) {
                case CssSelectorList::IndexKey::Kind::Id:
                    m_byId[key.value].push_back(i);
                    break;
                case CssSelectorList::IndexKey::Kind::Class:
                    m_byClass[key.value].push_back(i);
                    break;
                case CssSelectorList::IndexKey::Kind::Type:
                    m_byType[key.value].push_back(i);
                    break;
                case CssSelectorList::IndexKey::Kind::Any:
                    m_any.push_back(i);
                    break;
                }
            }
        }
    }

    // Candidate rule indices for an element, ascending, without repeats.
    void candidates(const StyledElement &e, std::vector<int> &out) const
    {
        out.clear();
        // Without a DOM element there is no id, class or type to look up, so the name is compared
        // with the whole selector text, as matchesSelector does. The list found is already
        // ascending and without repeats.
        if (!e.node || !e.node->isElement()) {
            const auto it = m_byText.constFind(e.name);
            if (it != m_byText.constEnd())
                out = *it;
            return;
        }
        const DomNode &n = *e.node;
        auto add = [&out](const QHash<QString, std::vector<int>> &map, const QString &key) {
            const auto it = map.constFind(key);
            if (it != map.constEnd())
                out.insert(out.end(), it->begin(), it->end());
        };
        if (!n.id.isEmpty())
            add(m_byId, n.id);
        for (const QString &c : n.classes)
            add(m_byClass, c);
        add(m_byType, n.name.toLower());
        out.insert(out.end(), m_any.begin(), m_any.end());
        // The same rule can arrive by several routes, for example through two classes of one
        // element. Sorting restores source order across the maps, which the merge needs because
        // later rules overwrite earlier ones, and it puts repeats side by side for unique to drop.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    QHash<QString, std::vector<int>> m_byId, m_byClass, m_byType, m_byText;
    std::vector<int> m_any;
};

// An empty optional means that the property was not declared, so it leaves the value collected so
// far alone.
template <class T>
void take(std::optional<T> &into, const std::optional<T> &from)
{
    if (from)
        into = from;
}

// Merges side by side instead of replacing the whole box: a left of 10 followed by a rule that
// sets only a top of 5 gives left 10 and top 5.
void mergeSides(std::optional<CssBoxSides> &into, const std::optional<CssBoxSides> &from)
{
    if (!from)
        return;
    if (!into) {
        into = from;
        return;
    }
    take(into->left, from->left);
    take(into->right, from->right);
    take(into->inlineEnd, from->inlineEnd);
    take(into->inlineStart, from->inlineStart);
    take(into->top, from->top);
    take(into->bottom, from->bottom);
    take(into->blockEnd, from->blockEnd);
    take(into->blockStart, from->blockStart);
}

// Works from the parent down: a child inherits from its parent's finished style before its own
// rules run, so its rules override what it inherited. Each merge builds a new style object and
// leaves the previous one untouched for anyone else who holds it.
void applyRecursive(StyledElement &e, const std::vector<const PreparedCssRule *> &rules, const RuleIndex &index,
                    std::vector<int> &scratch)
{
    index.candidates(e, scratch);
    // The index only narrows the choice, so each candidate still has to pass the full selector
    // test. The loop is done with scratch before the recursion below refills it, which is why one
    // buffer serves the whole walk.
    for (const int i : scratch) {
        const PreparedCssRule &rule = *rules[size_t(i)];
        if (matchesSelector(e, rule))
            e.style = std::make_shared<ElementStyle>(mergeStyle(*e.style, rule.style));
    }
    if (e.node && e.node->isElement()) {
        // The inline style is merged after all sheet rules, so its declarations win over theirs.
        if (const QString *inlineStyle = e.node->attribute(u"style"))
            e.style = std::make_shared<ElementStyle>(mergeStyle(*e.style, inlineStyleToStyle(*inlineStyle)));
    }
    for (auto &child : e.children) {
        child->style = std::make_shared<ElementStyle>(inheritStyle(*e.style, *child->style));
        applyRecursive(*child, rules, index, scratch);
    }
}

bool isPre(const StyledElement &e) { return e.style->whiteSpace == WhiteSpace::pre; }
bool isBlock(const StyledElement &e) { return e.style->display == Display::block; }
bool isBlockOrBr(const StyledElement &e) { return isBlock(e) || e.name == QLatin1String("br"); }

// Stops at a pre element together with everything below it, so line breaks and runs of spaces
// survive there for the later cut into lines.
void collapseRecursive(StyledElement &e)
{
    if (isPre(e))
        return;
    if (e.isText()) {
        auto &t = static_cast<StyledTextElement &>(e);
        t.text = collapseWhitespaceText(t.text);
    }
    for (auto &child : e.children)
        collapseRecursive(*child);
}

// Carries one flag through the texts in document order, so that a space at the end of one text and
// another at the start of the next count once across element borders: "a " followed by " b"
// becomes "a " and "b". Pre subtrees are passed over and leave the flag as it was.
void trimInlineRecursive(StyledElement &e, bool &keepLeadingSpace)
{
    if (isPre(e))
        return;
    if (e.isText()) {
        auto &t = static_cast<StyledTextElement &>(e);
        if (t.text.startsWith(QLatin1Char(' ')) && !keepLeadingSpace)
            t.text.remove(0, 1);
        keepLeadingSpace = !t.text.endsWith(QLatin1Char(' '));
    }
    for (auto &child : e.children)
        trimInlineRecursive(*child, keepLeadingSpace);
}

// Follows only the first child at each level until it meets a text, and trims that one text. It
// gives up at a pre element or at an element without children, and does not go on to a sibling
// when the text ends up empty.
void trimLeadingText(StyledElement *e)
{
    while (e && !isPre(*e)) {
        if (e->isText()) {
            auto &t = static_cast<StyledTextElement &>(*e);
            qsizetype i = 0;
            while (i < t.text.size() && isTrimWhitespace(t.text.at(i).unicode()))
                ++i;
            t.text.remove(0, i);
            return;
        }
        e = e->children.empty() ? nullptr : e->children.front().get();
    }
}

// The mirror of trimLeadingText: it follows the last child at each level and cuts the end of the
// text it reaches.
void trimTrailingText(StyledElement *e)
{
    while (e && !isPre(*e)) {
        if (e->isText()) {
            auto &t = static_cast<StyledTextElement &>(*e);
            qsizetype n = t.text.size();
            while (n > 0 && isTrimWhitespace(t.text.at(n - 1).unicode()))
                --n;
            t.text.truncate(n);
            return;
        }
        e = e->children.empty() ? nullptr : e->children.back().get();
    }
}

void trimBlockEdgesRecursive(StyledElement &e)
{
    if (isPre(e))
        return;
    for (auto &child : e.children)
        trimBlockEdgesRecursive(*child);
    const bool anyBlock = std::any_of(e.children.begin(), e.children.end(),
                                      [](const auto &c) { return isBlockOrBr(*c); });
    // With only inline children the spaces between them separate words, so they stay.
    if (!anyBlock)
        return;
    for (size_t i = 0; i < e.children.size(); ++i) {
        StyledElement *child = e.children[i].get();
        if (isPre(*child))
            continue;
        // A block loses the white space at both of its own ends. The two tests below trim a child
        // on the side that faces a block or a br, so the spaces in "one <br> two" disappear on
        // both sides of the break.
        if (isBlock(*child)) {
            trimLeadingText(child);
            trimTrailingText(child);
        }
        if (i > 0 && isBlockOrBr(*e.children[i - 1]))
            trimLeadingText(child);
        if (i + 1 < e.children.size() && isBlockOrBr(*e.children[i + 1]))
            trimTrailingText(child);
    }
}

bool onlySpaces(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char(' '); });
}

void removeEmptyRecursive(StyledElement &e)
{
    const size_t n = e.children.size();
    // Children are only marked in this loop and dropped afterwards, so the tests on the previous
    // and next child see the original neighbours whatever has been marked before.
    std::vector<bool> remove(n, false);
    for (size_t i = 0; i < n; ++i) {
        StyledElement &child = *e.children[i];
        if (child.isEmptyElement()) {
            remove[i] = true;
            continue;
        }
        if (child.isText()) {
            const QString &text = static_cast<StyledTextElement &>(child).text;
            if (onlySpaces(text)) {
                const bool nextToBlock = (i > 0 && isBlock(*e.children[i - 1]))
                    || (i + 1 < n && isBlock(*e.children[i + 1]));
                // Blank text goes inside a ul, and in the body at either end or beside a block.
                // Elsewhere a lone space is kept, since it may be the gap between two words, as
                // between two inline elements of a paragraph.
                if (e.name == QLatin1String("ul")
                    || (e.name == QLatin1String("body") && (i == 0 || i + 1 == n || nextToBlock))) {
                    remove[i] = true;
                    continue;
                }
            }
            if (text.isEmpty() && !isPre(child)) {
                remove[i] = true;
                continue;
            }
        }
        // A hidden element goes with its whole subtree, so its children need no visit.
        if (child.style->display == Display::none) {
            remove[i] = true;
            continue;
        }
        // The child was judged before this call, so one that loses all its children here still
        // stays in the tree.
        removeEmptyRecursive(child);
    }
    // Closes the gaps in place and keeps the order of the survivors. As k never passes i, no child
    // is overwritten before it has been moved; resize then cuts off the leftover slots.
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!remove[i])
            e.children[k++] = std::move(e.children[i]);
    }
    e.children.resize(k);
}

// Converts rem and em to px, so 1.5em with an em size of 20 becomes 30px. Percentages and other
// units pass through unchanged.
void setRelativeLength(std::optional<CssLength> &length, double remSize, double emSize)
{
    if (!length)
        return;
    if (length->unit == CssUnit::rem)
        length = CssLength{length->value * remSize, CssUnit::px};
    else if (length->unit == CssUnit::em)
        length = CssLength{length->value * emSize, CssUnit::px};
}

void setRelativeSides(std::optional<CssBoxSides> &box, double remSize, double emSize)
{
    if (!box)
        return;
    for (auto side : {&CssBoxSides::left, &CssBoxSides::right, &CssBoxSides::inlineEnd, &CssBoxSides::inlineStart,
                      &CssBoxSides::top, &CssBoxSides::bottom, &CssBoxSides::blockEnd, &CssBoxSides::blockStart})
        setRelativeLength((*box).*side, remSize, emSize);
}

void setRelativeLengths(ElementStyle &s, double remSize, double emSize)
{
    setRelativeLength(s.width, remSize, emSize);
    setRelativeLength(s.height, remSize, emSize);
    setRelativeLength(s.fontSize, remSize, emSize);
    setRelativeSides(s.margin, remSize, emSize);
    setRelativeSides(s.padding, remSize, emSize);
}

// Resolves parents before children, because an em or percent font size multiplies the parent's
// finished number. inheritStyle does not pass font sizes on, so a child without one receives the
// parent's here.
void applyRelativeLengths(StyledElement &e, double remSize)
{
    const double parentSize = e.style->fontSize ? e.style->fontSize->value : mediumFontSize;
    for (auto &child : e.children) {
        ElementStyle &s = *child->style;
        if (!s.fontSize) {
            s.fontSize = CssLength{parentSize, CssUnit::px};
        } else {
            switch (s.fontSize->unit) {
            case CssUnit::em:
                s.fontSize = CssLength{s.fontSize->value * parentSize, CssUnit::px};
                break;
            case CssUnit::percent:
                s.fontSize = CssLength{s.fontSize->value / 100 * parentSize, CssUnit::px};
                break;
            case CssUnit::rem:
                s.fontSize = CssLength{s.fontSize->value * remSize, CssUnit::px};
                break;
            default:
                break;
            }
        }
        // The element's own font size is final by now, and em in the other lengths refers to it.
        // With a parent at 16px, a child with font size 2em gets 32px, and its margin of 1em is
        // 32px too, not 16px.
        setRelativeLengths(s, remSize, s.fontSize->value);
        applyRelativeLengths(*child, remSize);
    }
}

bool hasCounterEntry(const std::optional<CssCounterMap> &map, const QString &name)
{
    return map && std::any_of(map->begin(), map->end(), [&name](const auto &e) { return e.first == name; });
}

bool isListElement(const StyledElement &e) { return e.name == QLatin1String("ol") || e.name == QLatin1String("ul"); }

// Gives list items and lists the marker and counter entries that a style sheet would otherwise
// have to spell out, so that the counting and marker passes need no special cases for them.
void prepareListItems(StyledElement &e)
{
    ElementStyle &s = *e.style;
    if (!s.listStylePosition)
        s.listStylePosition = ListStylePosition::outside;
    if (s.display == Display::listItem) {
        // A marker without content tells setListMarkers to work out the text from the counter.
        if (!s.marker)
            s.marker = std::make_shared<CssListMarker>(CssListMarker{std::nullopt, std::make_shared<ElementStyle>(s)});
        s.marker->style = std::make_shared<ElementStyle>(inheritStyle(s, *s.marker->style));
        const QString listItem = QStringLiteral("list-item");
        // An entry for list-item that the styles already hold is kept, with its own step.
        // Otherwise one with step 1 is added behind the other counters.
        if (!hasCounterEntry(s.counterIncrement, listItem)) {
            CssCounterMap map = s.counterIncrement.value_or(CssCounterMap());
            map.emplace_back(listItem, 1);
            s.counterIncrement = map;
        }
    }
    if (isListElement(e)) {
        const QString listItem = QStringLiteral("list-item");
        // Each ol or ul starts a counter of its own at 0, so its first item shows 1 and a nested
        // list does not go on from the outer numbers.
        if (!hasCounterEntry(s.counterReset, listItem)) {
            CssCounterMap map = s.counterReset.value_or(CssCounterMap());
            map.emplace_back(listItem, 0);
            s.counterReset = map;
        }
    }
    for (auto &child : e.children)
        prepareListItems(*child);
}

// Searches from the back because the innermost counter of a name was pushed last. The pointer is
// valid only until the vector grows.
CssCounter *lastCounter(std::vector<CssCounter> &queue, const QString &name)
{
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        if (it->name == name)
            return &*it;
    }
    return nullptr;
}

// Every element works on a copy of its parent's counters, so a reset stays within its own subtree.
void countListItems(StyledElement &e, std::vector<CssCounter> *inherited)
{
    e.counters = inherited ? *inherited : std::vector<CssCounter>();
    const ElementStyle &s = *e.style;
    if (s.counterReset) {
        for (const auto &[name, start] : *s.counterReset)
            e.counters.push_back(CssCounter{name, start.value_or(0)});
    }
    if (s.counterIncrement) {
        for (const auto &[name, step] : *s.counterIncrement) {
            if (CssCounter *own = lastCounter(e.counters, name))
                own->value += step.value_or(1);
            // The parent's list is raised as well, so that the next sibling copies the new number.
            // In an ol that starts at 0, the first li copies 0 and raises both its own copy and
            // the parent's to 1; the second li copies 1 and gets 2. A counter that this element
            // has just reset is its own, so the parent's counter of that name is left alone.
            if (inherited && !hasCounterEntry(s.counterReset, name)) {
                if (CssCounter *up = lastCounter(*inherited, name))
                    up->value += step.value_or(1);
            }
        }
    }
    for (auto &child : e.children)
        countListItems(*child, &e.counters);
}

void assignListLevels(StyledElement &e, int level)
{
    // Level 0 is not written, so listLevel keeps its earlier value outside lists. A list element
    // itself carries the outer level: in an ol directly under the body the items get level 1, a ul
    // inside such an item also gets 1, and the items of that ul get 2.
    if (level != 0)
        e.style->listLevel = level;
    const int next = isListElement(e) ? level + 1 : level;
    for (auto &child : e.children)
        assignListLevels(*child, next);
}

void setListMarkers(StyledElement &e)
{
    ElementStyle &s = *e.style;
    if (s.display == Display::listItem) {
        const std::shared_ptr<CssListMarker> old = s.marker;
        // Content given by the styles wins over the number. Without it the last, innermost counter
        // supplies the value, shown as decimal when no list style type is set.
        std::optional<QString> content = old ? old->content : std::nullopt;
        if (!content) {
            const int value = e.counters.empty() ? 0 : e.counters.back().value;
            content = counterMarkerText(s.listStyleType.value_or(ListStyleType::decimal), value);
        }
        s.marker = std::make_shared<CssListMarker>(CssListMarker{content, old ? old->style : nullptr});
    }
    for (auto &child : e.children)
        setListMarkers(*child);
}

// The new text looks like its host but must flow inside it, so a block host does not pass on its
// display value.
std::unique_ptr<StyledTextElement> generatedText(const StyledElement &e, const QString &text)
{
    ElementStyle s = *e.style;
    s.display = Display::inline_;
    // insertBeforeAfterRecursive also visits the texts it has just inserted. If they kept these
    // two values, each would produce further texts without end.
    s.before.reset();
    s.after.reset();
    return std::make_unique<StyledTextElement>(text, e.node, ElementStyle::make(std::move(s)));
}

void insertBeforeAfterRecursive(StyledElement &e)
{
    if (e.style->before)
        e.children.insert(e.children.begin(), generatedText(e, *e.style->before));
    if (e.style->after)
        e.children.push_back(generatedText(e, *e.style->after));
    for (auto &child : e.children)
        insertBeforeAfterRecursive(*child);
}

// Takes the largest entry that still fits, again and again. The subtractive pairs are entries of
// their own, so 14 gives x and then iv. A value below 1 gives an empty string.
QString romanNumeral(int value)
{
    static const std::pair<int, const char *> table[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                         {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                         {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                         {1, "i"}};
    QString out;
    for (const auto &[n, s] : table) {
        while (value >= n) {
            out += QLatin1String(s);
            value -= n;
        }
    }
    return out;
}

QString alphabetic(int value)
{
    QString out;
    while (value > 0) {
        // The letters stand for 1 to 26 with no zero, hence the step down before each division.
        // For 28 the value becomes 27, which gives b and leaves 1; that becomes 0 and gives a in
        // front, so the result is "ab". 26 gives "z" and 27 gives "aa".
        --value;
        out.prepend(QChar(u'a' + value % 26));
        value /= 26;
    }
    return out;
}

} // namespace

std::vector<PreparedCssRule> prepareCssRules(const QString &styleSheetText)
{
    std::vector<PreparedCssRule> out;
    // Keeps the parsed form of each selector text, so a selector that is repeated in the sheet is
    // parsed once.
    QHash<QString, CssSelectorList> selectors;
    const std::vector<CssRule> rules = parseStyleSheetDeclarations(styleSheetText);
    if (rules.size() >= kMaxCssRules)
        classLogger<PreparedCssRule>().warning(
            QStringLiteral("style sheet has more than %1 rules; the rest are skipped").arg(kMaxCssRules));
    for (const CssRule &rule : rules) {
        auto it = selectors.find(rule.selectorText);
        if (it == selectors.end())
            it = selectors.insert(rule.selectorText, CssSelectorList::parse(rule.selectorText));
        out.push_back(PreparedCssRule{rule.selectorText, *it, declarationsToStyle(rule.declarations)});
    }
    return out;
}

PreparedStyleSheet prepareStyleSheet(const QString &styleSheetText)
{
    if (styleSheetText.size() > kMaxStyleSheetSize) {
        classLogger<PreparedCssRule>().warning(
            QStringLiteral("style sheet of %1 characters skipped").arg(styleSheetText.size()));
        // A sheet that is too long counts as one without rules. The result is an empty list and
        // not a null pointer, because applyStyleSheets dereferences every sheet.
        return std::make_shared<const std::vector<PreparedCssRule>>();
    }
    return std::make_shared<const std::vector<PreparedCssRule>>(prepareCssRules(styleSheetText));
}

namespace {

void applyRuleList(StyledElement &root, const std::vector<const PreparedCssRule *> &rules)
{
    // The index stores positions in this very list, so the list must stay as it is until the walk
    // is over.
    const RuleIndex index(rules);
    std::vector<int> scratch;
    applyRecursive(root, rules, index, scratch);
}

} // namespace

void applyStyleSheets(StyledElement &root, const HtmlDocument &document, const QStringList &styleSheets)
{
    std::vector<PreparedStyleSheet> sheets;
    for (const QString &text : styleSheets)
        sheets.push_back(prepareStyleSheet(text));
    applyStyleSheets(root, document, sheets);
}

void applyStyleSheets(StyledElement &root, const HtmlDocument &document,
                      const std::vector<PreparedStyleSheet> &styleSheets)
{
    // The section's own style elements come first, then the linked sheets.
    std::vector<PreparedStyleSheet> own;
    for (const DomNode *style : document.elementsByName(u"style"))
        own.push_back(prepareStyleSheet(style->textContent()));
    // These pointers lead into the sheets, which own and styleSheets keep alive until
    // applyRuleList returns. Their order is the order of precedence: a rule added later overwrites
    // the same property of an earlier one.
    std::vector<const PreparedCssRule *> rules;
    for (const std::vector<PreparedStyleSheet> *list : {&std::as_const(own), &styleSheets}) {
        for (const PreparedStyleSheet &sheet : *list) {
            for (const PreparedCssRule &rule : *sheet)
                rules.push_back(&rule);
        }
    }
    applyRuleList(root, rules);
}

void applyElementStyles(StyledElement &root, const std::vector<PreparedCssRule> &rules)
{
    std::vector<const PreparedCssRule *> pointers;
    for (const PreparedCssRule &rule : rules)
        pointers.push_back(&rule);
    applyRuleList(root, pointers);
}

// Has to agree with RuleIndex::candidates on which elements go by name, or a rule would be offered
// by one test and refused by the other.
bool matchesSelector(const StyledElement &element, const PreparedCssRule &rule)
{
    if (element.node && element.node->isElement())
        return rule.selector.matches(*element.node);
    return element.name == rule.selectorText;
}

ElementStyle mergeStyle(const ElementStyle &base, const ElementStyle &other)
{
    ElementStyle r = base;
    take(r.backgroundColor, other.backgroundColor);
    take(r.backgroundImage, other.backgroundImage);
    take(r.background, other.background);
    take(r.color, other.color);
    take(r.counterIncrement, other.counterIncrement);
    take(r.counterReset, other.counterReset);
    take(r.direction, other.direction);
    take(r.display, other.display);
    take(r.fontFamily, other.fontFamily);
    take(r.fontFeatureSettings, other.fontFeatureSettings);
    take(r.fontSize, other.fontSize);
    take(r.fontStyle, other.fontStyle);
    take(r.fontWeight, other.fontWeight);
    take(r.height, other.height);
    take(r.listStyleImage, other.listStyleImage);
    take(r.listStyleType, other.listStyleType);
    take(r.listStylePosition, other.listStylePosition);
    if (other.marker)
        r.marker = other.marker;
    // Margin and padding merge side by side, so a later rule for one side keeps the others,
    // whereas most other fields are replaced whole.
    mergeSides(r.margin, other.margin);
    mergeSides(r.padding, other.padding);
    take(r.textAlign, other.textAlign);
    take(r.textDecoration, other.textDecoration);
    take(r.textDecorationColor, other.textDecorationColor);
    take(r.textDecorationStyle, other.textDecorationStyle);
    take(r.textShadow, other.textShadow);
    r.verticalAlign = other.verticalAlign;
    take(r.whiteSpace, other.whiteSpace);
    take(r.width, other.width);
    take(r.lineHeight, other.lineHeight);
    take(r.textIndent, other.textIndent);
    take(r.before, other.before);
    take(r.after, other.after);
    take(r.border, other.border); // all four sides of a border record are always set
    take(r.alignment, other.alignment);
    r.textTransform = other.textTransform;
    take(r.borderRadius, other.borderRadius);
    take(r.duokanBleed, other.duokanBleed);
    take(r.pageBreakAfter, other.pageBreakAfter);
    ElementStyle::finish(r);
    return r;
}

// Used here to find the font size that a line height refers to: 1.5em under a parent of 20px gives
// 30px. When either size is missing the result is the parent's, so without a parent size there is
// none and the caller falls back to mediumFontSize.
std::optional<CssFontSize> inheritFontSize(const std::optional<CssFontSize> &parent,
                                           const std::optional<CssFontSize> &child)
{
    if (!parent || !child)
        return parent;
    if (child->unit == CssUnit::em)
        return CssFontSize{child->value * parent->value, CssUnit::px};
    if (child->unit == CssUnit::percent)
        return CssFontSize{child->value / 100 * parent->value, CssUnit::px};
    return child;
}

// Starts from the child, so whatever is not handled below, such as margins, padding, width and
// font size, does not pass down. Font size is left out on purpose of the relative units:
// applyRelativeLengths multiplies them down the tree once.
ElementStyle inheritStyle(const ElementStyle &parent, const ElementStyle &child)
{
    ElementStyle r = child;
    // Only a stored colour of 0 is replaced by the parent's; a child without a background colour
    // stays without one.
    if (child.backgroundColor && *child.backgroundColor == 0)
        r.backgroundColor = parent.backgroundColor;
    if (parent.display == Display::none)
        r.display = Display::none;
    if (!child.lineHeight) {
        r.lineHeight = parent.lineHeight;
    } else if (child.lineHeight->units == QLatin1String("length")) {
        const std::optional<CssFontSize> f = inheritFontSize(parent.fontSize, child.fontSize);
        const double fontSize = f ? f->value : mediumFontSize;
        std::optional<double> size;
        // Turns a fixed line height into a factor of the font size: 24 with a font size of 16
        // gives 24 / 16 * 1.2 = 1.8.
        if (child.lineHeight->size)
            size = *child.lineHeight->size / fontSize * 1.2;
        r.lineHeight = CssLineHeight{size, QString()};
    }
    if (child.textDecoration || parent.textDecoration) {
        TextDecorationLines lines;
        // Lines add up instead of overriding each other, so an underlined parent with a
        // struck-through child gives both, and a child cannot remove its parent's line.
        lines.lines = child.textDecoration.value_or(TextDecorationLines()).lines
            | parent.textDecoration.value_or(TextDecorationLines()).lines;
        r.textDecoration = lines;
    }
    auto inherit = [](auto &into, const auto &fromParent) {
        if (!into)
            into = fromParent;
    };
    inherit(r.backgroundImage, parent.backgroundImage);
    inherit(r.background, parent.background);
    inherit(r.color, parent.color);
    inherit(r.direction, parent.direction);
    inherit(r.textIndent, parent.textIndent);
    inherit(r.fontFamily, parent.fontFamily);
    inherit(r.fontFeatureSettings, parent.fontFeatureSettings);
    inherit(r.fontStyle, parent.fontStyle);
    inherit(r.fontWeight, parent.fontWeight);
    inherit(r.listStyleImage, parent.listStyleImage);
    inherit(r.listStyleType, parent.listStyleType);
    inherit(r.listStylePosition, parent.listStylePosition);
    inherit(r.textAlign, parent.textAlign);
    inherit(r.textShadow, parent.textShadow);
    inherit(r.whiteSpace, parent.whiteSpace);
    ElementStyle::finish(r);
    return r;
}

QString collapseWhitespaceText(const QString &text)
{
    // Spaces next to a line break go; then line breaks and tabs become spaces and runs of
    // spaces shrink to one. Only the space character counts as a space here. One pass into a
    // buffer of the text's size: this runs over every text of a book.
    const qsizetype n = text.size();
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    // The buffer can be left unfilled because each character or run of spaces read writes at most
    // one character, so w never exceeds n, and truncate cuts off the part that was not written.
    QString out(n, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    qsizetype w = 0;
    auto put = [&](char16_t c) {
        if (c == u'\n' || c == u'\t')
            c = u' ';
        if (c == u' ' && w > 0 && o[w - 1] == u' ')
            return;
        o[w++] = c;
    };
    for (qsizetype i = 0; i < n;) {
        if (in[i] != u' ') {
            put(in[i++]);
            continue;
        }
        qsizetype j = i;
        while (j < n && in[j] == u' ')
            ++j;
        // Both tests read the input, where a line break is still a line break; in the output it is
        // already a space. For "a", two spaces, a line break, a space and "b", both runs are
        // dropped and the break alone becomes the space in "a b".
        const bool beforeBreak = j < n && in[j] == u'\n';
        const bool afterBreak = i > 0 && in[i - 1] == u'\n';
        if (!beforeBreak && !afterBreak)
            put(u' '); // the rest of the run would shrink into it
        i = j;
    }
    out.truncate(w);
    return out;
}

StyledElement &collapseWhitespace(StyledElement &root)
{
    collapseRecursive(root);
    return root;
}

StyledElement &trimInlineWhitespace(StyledElement &root)
{
    // Starts as false so that the first text of the tree loses its leading space.
    bool keepLeadingSpace = false;
    trimInlineRecursive(root, keepLeadingSpace);
    return root;
}

StyledElement &trimAtBlockEdges(StyledElement &root)
{
    trimBlockEdgesRecursive(root);
    return root;
}

StyledElement &removeEmptyElements(StyledElement &root)
{
    removeEmptyRecursive(root);
    return root;
}

// The order matters: the collapse turns breaks and tabs into the plain spaces that the inline trim
// and the blank text test look for, and the removal comes last because the trims can leave texts
// empty.
StyledElement &normaliseWhitespace(StyledElement &root)
{
    collapseWhitespace(root);
    trimInlineWhitespace(root);
    trimAtBlockEdges(root);
    removeEmptyElements(root);
    return root;
}

StyledElement &resolveRelativeLengths(StyledElement &root)
{
    ElementStyle &s = *root.style;
    // A root without a font size takes the medium one, and that number then serves as the rem size
    // for the whole tree.
    if (!s.fontSize)
        s.fontSize = CssLength{mediumFontSize, CssUnit::px};
    const double rem = s.fontSize->value;
    if (s.fontSize->unit == CssUnit::rem)
        s.fontSize = CssLength{mediumFontSize * rem, CssUnit::px};
    applyRelativeLengths(root, rem);
    setRelativeLengths(s, rem, rem);
    return root;
}

StyledElement &processLists(StyledElement &root)
{
    // Counting needs the counter entries added here, and the markers need the finished counts.
    prepareListItems(root);
    countListItems(root, nullptr);
    assignListLevels(root, 0);
    setListMarkers(root);
    return root;
}

StyledElement &insertBeforeAfterTexts(StyledElement &root)
{
    insertBeforeAfterRecursive(root);
    return root;
}

// Generated texts go in last, so their spaces are not collapsed or trimmed. They also copy a font
// size that is already in px; an unresolved 2em would be applied to the host's size a second time,
// giving 64px inside a 32px host.
StyledElement &processStyledTree(StyledElement &root)
{
    normaliseWhitespace(root);
    resolveRelativeLengths(root);
    processLists(root);
    insertBeforeAfterTexts(root);
    return root;
}

// A value that the chosen style cannot show falls through to plain decimal: upper roman gives
// "XIV. " for 14 but "4000. " for 4000, and a leading zero gives "07. " for 7 but "12. " for 12.
// The bullet styles ignore the value.
QString counterMarkerText(ListStyleType type, int value)
{
    switch (type) {
    case ListStyleType::none:
        return QString();
    case ListStyleType::disc:
        return QStringLiteral("\u2022 ");
    case ListStyleType::circle:
        return QStringLiteral("\u25E6 ");
    case ListStyleType::square:
        return QStringLiteral("\u25AA ");
    case ListStyleType::decimalLeadingZero:
        if (value >= 0 && value < 10)
            return QLatin1Char('0') + QString::number(value) + QStringLiteral(". ");
        break;
    case ListStyleType::lowerAlpha:
    case ListStyleType::lowerLatin:
        if (value >= 1)
            return alphabetic(value) + QStringLiteral(". ");
        break;
    case ListStyleType::upperAlpha:
    case ListStyleType::upperLatin:
        if (value >= 1)
            return alphabetic(value).toUpper() + QStringLiteral(". ");
        break;
    case ListStyleType::lowerRoman:
        if (value >= 1 && value <= 3999)
            return romanNumeral(value) + QStringLiteral(". ");
        break;
    case ListStyleType::upperRoman:
        if (value >= 1 && value <= 3999)
            return romanNumeral(value).toUpper() + QStringLiteral(". ");
        break;
    default:
        break;
    }
    return QString::number(value) + QStringLiteral(". ");
}
