/*
 * Builds a callable owning its rule list; replacement rules run before script conversion, so they
 * match the text in its unconverted script.
 */
#include "layout/rewrite/content_rewrite.h"

#include "layout/rewrite/chinese_convert.h"
#include "layout/rewrite/purify_rules.h"

ContentRewrite makeContentRewrite(QList<PurifyRule> rules, OpenccType openccType)
{
    if (rules.isEmpty() && openccType == OpenccType::none)
        return {};
    return [rules = std::move(rules), openccType](ChapterContent &content) {
        applyPurifyRules(content, rules);
        convertChinese(content, openccType);
    };
}
