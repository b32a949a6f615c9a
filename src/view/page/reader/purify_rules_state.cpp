/*
 * Follows a query stream of the book's rules from watch until dispose, and turns changes to them
 * into a deferred relayout through onRules.
 */
#include "view/page/reader/purify_rules_state.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "layout/page/layout_manager.h"
#include "layout/page/page_refresh.h"

#include <QPointer>

PurifyRulesState::PurifyRulesState(QString bookId, LayoutManager &layout, PageImageCache &cache, QObject *parent)
    : QObject(parent), m_bookId(std::move(bookId)), m_layout(layout), m_cache(cache)
{
}

void PurifyRulesState::watch()
{
    PurifyRuleDao *dao = ServiceLocator::instance().tryGet<PurifyRuleDao>();
    if (!dao)
        return;
    // The stream may still hold the callback when this object is gone; the guarded pointer is null
    // then and the delivery is dropped.
    QPointer<PurifyRulesState> self(this);
    m_subscription = dao->watchPurifyRules(m_bookId).listen(
        [self](const QList<PurifyRule> &rules) {
            if (self)
                self->onRules(rules);
        },
        [](std::exception_ptr error) {
            classLogger<PurifyRulesState>().warning(QStringLiteral("purify rule watch failed"), error);
        });
}

void PurifyRulesState::onRules(const QList<PurifyRule> &rules)
{
    // Stored before the signal and the refresh, because the content rewrite reads rules() when a
    // section is loaded and has to find the new list there.
    m_rules = rules;
    Q_EMIT rulesChanged();
    if (!m_initialised) {
        m_initialised = true;
        classLogger<PurifyRulesState>().debug(QStringLiteral("全文替换规则初始化完成"));
        return;
    }
    logIfFailed(refreshReaderPages(m_layout, m_cache, { .relayout = true, .deferred = true }), this,
                QStringLiteral("refresh after a rule change"));
    classLogger<PurifyRulesState>().debug(QStringLiteral("全文替换规则发生变更，触发更新完成"));
}

void PurifyRulesState::dispose() { m_subscription.cancel(); }
