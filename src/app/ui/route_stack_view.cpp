/*
 * Keeps a stacked widget in step with one stack of the router. Each router change runs sync, which
 * drops the pages whose entries are gone, builds a page for the top entry if it has none, makes it
 * current and may animate it in. Pages are held by entry id, so an entry that is uncovered again
 * shows the page it had before. m_topId remembers the last top shown and helps decide whether a
 * new page gets its transition. While the stack has no entries, a blank widget is current.
 */
#include "app/ui/route_stack_view.h"

#include "app/core/logger.h"
#include "app/ui/route_pages.h"
#include "i18n/paired_text.h"
#include "view/widgets/route_context.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSet>
#include <QVBoxLayout>

RouteStackView::RouteStackView(AppRouter &router, RouteStack stack, QWidget *parent)
    : QStackedWidget(parent), m_router(router), m_stack(stack), m_empty(new QWidget(this))
{
    // Shown while the stack has no page: the root's is transparent, the shell's the background.
    m_empty->setAutoFillBackground(stack == RouteStack::shell);
    addWidget(m_empty);
    connect(&router, &AppRouter::changed, this, &RouteStackView::sync);
    sync();
}

QWidget *RouteStackView::currentPage() const
{
    QWidget *w = currentWidget();
    return w == m_empty ? nullptr : w;
}

void RouteStackView::rebuildPages()
{
    for (const QPointer<QWidget> &page : std::as_const(m_pages))
        if (page) {
            removeWidget(page);
            // removeWidget takes the page out of the stack but leaves it alive. deleteLater puts
            // the deletion off to the event loop, so a page whose own handler led here can still
            // return from it.
            page->deleteLater();
        }
    m_pages.clear();
    m_topId = 0;
    sync();
}

QWidget *RouteStackView::build(const RouteData &route)
{
    QWidget *page = nullptr;
    try {
        const RoutePageFactory factory = routePageFactory(route.name);
        if (!factory)
            throw AppError(QStringLiteral("no page for route ") + route.name);
        page = factory(route, m_router);
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("router")).error(QStringLiteral("cannot build the page of ") + route.name, e);
        auto *error = new QWidget;
        auto *layout = new QVBoxLayout(error);
        auto *label = new QLabel(pairedText("页面无法打开：", "The page cannot be opened: ") + errorText(std::current_exception()));
        // An error text may contain angle brackets, for example from a file's content; as plain
        // text they are shown and not read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        page = error;
    }
    // The error page is marked just like a real one, so both carry the router, stack and route
    // name.
    markRoutePage(page, m_router, m_stack, route.name);
    return page;
}

void RouteStackView::sync()
{
    const QList<RouteData> entries = m_router.stack(m_stack);
    QSet<quint64> live;
    for (const RouteData &route : entries)
        live.insert(route.id);
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (!live.contains(it.key())) {
            if (it.value()) {
                removeWidget(it.value());
                it.value()->deleteLater();
            }
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
    if (entries.isEmpty()) {
        setCurrentWidget(m_empty);
        m_topId = 0;
        return;
    }
    const RouteData &top = entries.last();
    // Null when the entry was not shown yet, or when its page was destroyed elsewhere, which the
    // QPointer notices. Entries below the top get no page here; they are built once they become
    // the top.
    QWidget *page = m_pages.value(top.id);
    const bool fresh = !page;
    if (fresh) {
        page = build(top);
        m_pages.insert(top.id, page);
        addWidget(page);
    }
    const bool changedTop = top.id != m_topId;
    m_topId = top.id;
    setCurrentWidget(page);
    // If the page of an unchanged top was destroyed and is built again, fresh is true but
    // changedTop is false, so it appears without a transition.
    if (fresh && changedTop) {
        if (const RouteDefinition *def = m_router.definition(top.name))
            animate(page, def->transition);
    }
}

void RouteStackView::animate(QWidget *page, RouteTransition transition)
{
    constexpr int kMs = 200;
    switch (transition) {
    case RouteTransition::noTransition:
        return;
    case RouteTransition::slideFromBottom: {
        // The page is the animation's parent, so the animation goes with it if the entry leaves
        // within the 200 ms.
        auto *anim = new QPropertyAnimation(page, "pos", page);
        anim->setDuration(kMs);
        anim->setStartValue(QPoint(0, height()));
        anim->setEndValue(QPoint(0, 0));
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    case RouteTransition::fadeIn:
    case RouteTransition::standard:
    case RouteTransition::adaptive: {
        auto *effect = new QGraphicsOpacityEffect(page);
        page->setGraphicsEffect(effect);
        auto *anim = new QPropertyAnimation(effect, "opacity", page);
        anim->setDuration(kMs);
        anim->setStartValue(0.0);
        anim->setEndValue(1.0);
        // Setting a null effect also deletes the old one, so the opacity effect costs nothing in
        // painting once the fade is over.
        connect(anim, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
        anim->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    }
}
