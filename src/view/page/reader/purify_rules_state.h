#pragma once

#include "data/database/rows.h"
#include "data/database/stream.h"

#include <QList>
#include <QObject>

class LayoutManager;
class PageImageCache;

// The content-replacement rules of the open book, followed from table purify_rule. The first
// value only marks the state initialised; every later one lays the current section out again,
// 100 ms after the last change.
class PurifyRulesState : public QObject {
    Q_OBJECT
public:
    PurifyRulesState(QString bookId, LayoutManager &layout, PageImageCache &cache, QObject *parent = nullptr);

    // watchBookPurifyRules.
    void watch();
    void dispose();

    const QList<PurifyRule> &rules() const { return m_rules; }
    bool isInitialised() const { return m_initialised; }

Q_SIGNALS:
    void rulesChanged();

private:
    void onRules(const QList<PurifyRule> &rules);

    QString m_bookId;
    LayoutManager &m_layout;
    PageImageCache &m_cache;
    QList<PurifyRule> m_rules;
    bool m_initialised = false;
    Subscription m_subscription;
};
