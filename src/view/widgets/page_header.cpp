/*
 * Builds a page's top bar once in the constructor and leaves what depends on window size or
 * navigation to refresh. That runs at the end of construction, on each show event and when the
 * window-size notifier or the router reports a change. The router is looked up on show and
 * connected the first time one is found.
 */
#include "view/widgets/page_header.h"

#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/icons.h"
#include "view/widgets/route_context.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

PageHeader::PageHeader(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("PageHeader"));
    auto *row = new QHBoxLayout(this);
    row->setSpacing(8);
    if (m_options.leading) {
        row->addWidget(m_options.leading, 0, Qt::AlignVCenter);
    } else {
        m_back = ghostButton(QStringLiteral("arrow_back"));
        m_back->setFont(materialIconFont(20));
        m_back->setFixedSize(32, 32);
        m_back->setProperty("iconButton", true);
        connect(m_back, &QPushButton::clicked, this, [this] { navigateBackOrHome(this); });
        row->addWidget(m_back, 0, Qt::AlignVCenter);
    }
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    // refresh sets the font of the label made here, but leaves a caller's titleView as it is.
    m_title = m_options.titleView ? m_options.titleView : new ElidedLabel(m_options.title);
    column->addWidget(m_title);
    if (m_options.subtitle) {
        QFont f = m_options.subtitle->font();
        f.setPixelSize(14);
        m_options.subtitle->setFont(f);
        column->addWidget(m_options.subtitle);
    }
    row->addLayout(column, 1);
    for (QWidget *action : m_options.actions)
        row->addWidget(action, 0, Qt::AlignVCenter);
    connect(&WindowSizeNotifier::instance(), &WindowSizeNotifier::changed, this, &PageHeader::refresh);
    refresh();
}

void PageHeader::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A header can be shown many times; the flag prevents a second connection, and a failed lookup
    // is tried again on the next show.
    if (!m_watchingRouter) {
        if (const RouteContext c = routeContextOf(this)) {
            connect(c.router, &AppRouter::changed, this, &PageHeader::refresh);
            m_watchingRouter = true;
        }
    }
    refresh();
}

// isHidden tells the button's own state, so the answer holds even while the page is off screen.
bool PageHeader::backShown() const { return m_back && !m_back->isHidden(); }

void PageHeader::refresh()
{
    const bool small = matchesBreakpoint(smallWindow, this);
    // A header that is not primary is compact at any window size.
    m_compact = small || !m_options.primary;
    if (!m_options.titleView) {
        QFont f = m_title->font();
        f.setPixelSize(m_compact ? 18 : 24);
        f.setWeight(QFont::Bold);
        m_title->setFont(f);
    }
    QMargins computed = m_compact ? QMargins(16, 0, 16, 8) : QMargins(16, 16, 16, 16);
    // Explicit padding wins; otherwise primary headers get the computed margins and others none. A
    // small primary header without a set height is thus 40 + 0 + 8 = 48 high.
    QMargins padding = m_options.padding.value_or(m_options.primary ? computed : QMargins());
    layout()->setContentsMargins(padding);
    if (m_options.height > 0)
        setFixedHeight(int(m_options.height));
    else if (small)
        setFixedHeight(40 + padding.top() + padding.bottom());
    else {
        // Lifts the limits of an earlier setFixedHeight, so the header can grow again once the
        // window is no longer small.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    if (m_back) {
        // In a dialog the button stays hidden even with showBack set to true. Elsewhere showBack
        // decides, and without it whether this page's stack can pop.
        bool show = false;
        if (!isInsideDialog(this)) {
            if (m_options.showBack) {
                show = *m_options.showBack;
            } else {
                const RouteContext c = routeContextOf(this);
                show = c && c.router->canPopStack(c.stack);
            }
        }
        m_back->setVisible(show);
    }
}
