/*
 * Places a header above a scroll area and lets a pull at the top of that area start the
 * private-book unlock. eventFilter() turns wheel steps and left-button drags into pullBy(), which
 * moves between inactive, drag and armed. release() folds an unarmed pull, or enters processing
 * and runs m_pull, after which done is shown briefly before inactive returns. State changes pass
 * through setState(), which redraws the header.
 */
#include "settings/ui/pull_to_unlock_view.h"

#include "settings/app_settings.h"
#include "settings/ui/lock_password_dialog.h"
#include "view/widgets/icons.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

PullToUnlockView::PullToUnlockView(QAbstractScrollArea *child, QWidget *parent)
    : QWidget(parent), m_child(child), m_header(new QWidget), m_icon(new IconLabel(QStringLiteral("lock"), 20)),
      m_label(new QLabel), m_wheelRelease(new QTimer(this)), m_doneTimer(new QTimer(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout(m_header);
    row->setAlignment(Qt::AlignCenter);
    row->setSpacing(8);
    m_label->setTextFormat(Qt::PlainText);
    row->addWidget(m_icon);
    row->addWidget(m_label);
    m_header->setFixedHeight(0);
    column->addWidget(m_header);
    column->addWidget(child, 1);
    // A scroll area's wheel and mouse events arrive at its viewport, so the filter sits there and
    // not on the child.
    child->viewport()->installEventFilter(this);
    m_wheelRelease->setSingleShot(true);
    // A wheel has no release event, so 250 ms without another step counts as letting go; each step
    // restarts the timer.
    m_wheelRelease->setInterval(250);
    connect(m_wheelRelease, &QTimer::timeout, this, &PullToUnlockView::release);
    m_doneTimer->setSingleShot(true);
    m_doneTimer->setInterval(1000);
    connect(m_doneTimer, &QTimer::timeout, this, [this] { setState(PullState::inactive); });
    connect(&securityEnabledSetting(), &SettingEntryBase::changed, this, &PullToUnlockView::refreshHeader);
    connect(&PrivateBooks::instance(), &PrivateBooks::hiddenChanged, this, &PullToUnlockView::refreshHeader);
    refreshHeader();
}

bool PullToUnlockView::pullEnabled() const { return securityEnabledSetting().state(); }

QString PullToUnlockView::headerText() const
{
    return pullToUnlockLabel(m_state, m_pull.pullStartedLocked(), m_pull.unlockSucceeded());
}

bool PullToUnlockView::headerIconOpen() const
{
    return pullToUnlockIconOpen(m_state, m_pull.pullStartedLocked(), m_pull.unlockSucceeded());
}

bool PullToUnlockView::atTop() const
{
    const QScrollBar *bar = m_child->verticalScrollBar();
    return !bar || bar->value() <= bar->minimum();
}

void PullToUnlockView::pullBy(double pixels)
{
    if (!pullEnabled() || m_state == PullState::processing || m_state == PullState::ready)
        return;
    // Told before setState(), because the header text drawn there asks m_pull how the pull began.
    m_pull.dragStep();
    // Negative pixels shrink the pull. The upper limit keeps the header from growing past 1.6
    // times the trigger.
    m_distance = std::clamp(m_distance + pixels, 0.0, kTrigger * 1.6);
    setState(m_distance <= 0 ? PullState::inactive : m_distance >= kTrigger ? PullState::armed : PullState::drag);
}

void PullToUnlockView::release()
{
    if (m_state != PullState::armed) {
        m_distance = 0;
        // Only a drag goes back to inactive here, so a late wheel timeout does not change the
        // state during processing or done.
        if (m_state == PullState::drag)
            setState(PullState::inactive);
        return;
    }
    m_distance = kTrigger;
    // Set before run(), so that pullBy() ignores further input while the password is asked for.
    setState(PullState::processing);
    QPointer<PullToUnlockView> self(this);
    m_pull.run(
        [self](PullToUnlock::PasswordAnswer answer) {
            if (!self) {
                // The request still gets its answer when the view has gone: no password.
                answer(std::nullopt);
                return;
            }
            askLockPassword(self, LockPasswordDialog::Mode::enter, std::move(answer));
        },
        [self](bool) {
            if (!self)
                return;
            self->setState(PullState::done);
            self->m_doneTimer->start();
        });
}

void PullToUnlockView::setState(PullState state)
{
    m_state = state;
    // Cleared before the redraw, which takes the header height from this distance.
    if (state == PullState::inactive)
        m_distance = 0;
    refreshHeader();
}

void PullToUnlockView::refreshHeader()
{
    if (!pullEnabled()) {
        m_header->setFixedHeight(0);
        return;
    }
    m_label->setText(headerText());
    m_icon->setIconName(headerIconOpen() ? QStringLiteral("lock_open") : QStringLiteral("lock"));
    const bool showing = m_state != PullState::inactive;
    m_header->setFixedHeight(showing ? int(std::max(m_distance, m_state == PullState::done ? kTrigger : 0.0)) : 0);
}

bool PullToUnlockView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_child->viewport() || !pullEnabled())
        return false;
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const int dy = wheel->angleDelta().y();
        // Once the header is open, downward steps come here too and close it before the child
        // scrolls.
        if (atTop() && (dy > 0 || m_distance > 0)) {
            // A usual wheel notch is 120 units, which gives 30 pixels.
            pullBy(dy / 4.0);
            m_wheelRelease->start();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && atTop())
            m_dragStartY = mouse->position().y();
        return false;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_dragStartY && (mouse->buttons() & Qt::LeftButton)) {
            // Measured from the press, while pullBy() takes a step, so the current distance is
            // subtracted. A move of 60 pixels gives a distance of 30; at 80 the step is 40 - 30 =
            // 10.
            const double total = mouse->position().y() - *m_dragStartY;
            // A pull starts past the drag distance. The child still sees every move, so its own
            // press handling (a tap, a long press) gives way to the drag.
            if (m_distance > 0 || total > QApplication::startDragDistance())
                pullBy(total * 0.5 - m_distance);
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (m_dragStartY) {
            m_dragStartY.reset();
            if (m_distance > 0) {
                release();
                // Kept from the child, so the end of a pull is not taken as a click; a release
                // without a pull passes through.
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}
