/*
 * Turns the sync controller's record of one item into an icon state, paints that state and
 * animates it. A view passes each freshly computed state through drawn(), which swaps the target
 * fill for the one reached so far and starts the frame timer when something moves. The timer's
 * frame() signal leads to a repaint, and the repaint calls drawn() again. That loop keeps a
 * spinning ring alive, so a view that paints without calling drawn() would stop after a tick.
 */
#include "sync/ui/sync_state_icon.h"

#include "sync/sync_controller.h"
#include "theme/kit_theme.h"
#include "view/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

SyncIconView syncIconViewFor(const QString &type, const QString &id)
{
    const SyncController &sync = SyncController::instance();
    const std::optional<SyncResource> r = sync.findPullResource(type, id);
    if (!r)
        return { SyncIconView::Cloud, 0 };
    // The order of the checks matters: the item's own error wins over the error of the whole sync,
    // which falls back to the plain cloud so that a queued item does not spin while nothing runs.
    if (r->state->error() && !r->state->error()->isEmpty())
        return { SyncIconView::Error, 0 };
    if (!sync.lastSyncError().isEmpty())
        return { SyncIconView::Cloud, 0 };
    if (r->transferredBytes <= 0)
        return { SyncIconView::Spinning, 0 };
    // 30 of 120 bytes gives 0.25. An unknown total gives an empty ring instead of a division by
    // zero, and the clamp holds a transfer that outgrows its total at 1.
    return { SyncIconView::Progress, r->totalBytes > 0 ? std::clamp(double(r->transferredBytes) / double(r->totalBytes), 0.0, 1.0) : 0.0 };
}

void paintSyncStateIcon(QPainter &p, const QRectF &rect, const SyncIconView &view, const QColor &muted, const QColor &destructive,
                        const QColor &accent, int angle)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (view.kind == SyncIconView::Cloud || view.kind == SyncIconView::Error) {
        const bool error = view.kind == SyncIconView::Error;
        p.setFont(materialIconFont(14));
        p.setPen(error ? destructive : muted);
        p.drawText(rect, Qt::AlignCenter, QString::fromUcs4(error ? U"\uE000" : U"\uE2BD", 1)); // error, cloud_download
    } else {
        // The ring is inset by 1 below because the pen is 2 wide and straddles its path, which
        // keeps the stroke inside the 14 px box.
        const QRectF ring(rect.center().x() - 7, rect.center().y() - 7, 14, 14);
        QPen track(muted, 2);
        p.setPen(track);
        p.drawEllipse(ring.adjusted(1, 1, -1, -1));
        QPen pen(accent, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // drawArc counts in sixteenths of a degree, counter-clockwise from 3 o'clock, so negative
        // values run clockwise. A value of 0.25 starts at 12 o'clock and spans -1440, a quarter
        // turn to 3 o'clock.
        if (view.kind == SyncIconView::Spinning)
            p.drawArc(ring.adjusted(1, 1, -1, -1), -angle * 16, 90 * 16);
        else
            p.drawArc(ring.adjusted(1, 1, -1, -1), 90 * 16, -int(view.value * 360 * 16));
    }
    p.restore();
}

SyncIconMotion::SyncIconMotion(QObject *parent) : QObject(parent)
{
    m_clock.start();
    m_frames.setInterval(kFrameMs);
    connect(&m_frames, &QTimer::timeout, this, &SyncIconMotion::tick);
}

double SyncIconMotion::fillNow(const Fill &f) const
{
    // From 0.2 to 0.6, 75 ms after the start, t is 0.5 and the fill 0.4. At the end the target
    // itself is returned, since filling() compares for exact equality.
    const double t = std::clamp(double(m_clock.elapsed() - f.startMs) / kFillMs, 0.0, 1.0);
    return t >= 1 ? f.to : f.from + (f.to - f.from) * t;
}

bool SyncIconMotion::filling() const
{
    for (const Fill &f : m_fills)
        if (fillNow(f) != f.to)
            return true;
    return false;
}

double SyncIconMotion::fill(const QString &key) const
{
    const auto it = m_fills.constFind(key);
    return it == m_fills.constEnd() ? 0.0 : fillNow(*it);
}

SyncIconView SyncIconMotion::drawn(const QString &key, const SyncIconView &target)
{
    // Dropping the fill makes a later transfer of the same item start from 0 again.
    if (target.kind != SyncIconView::Progress) {
        m_fills.remove(key);
        if (target.kind == SyncIconView::Spinning) {
            m_spinDrawn = true;
            if (!m_frames.isActive())
                m_frames.start();
        }
        return target;
    }
    // A changed target restarts from the fill shown at this moment, so the ring does not jump when
    // progress arrives mid-move. An unchanged target keeps its start time, otherwise each repaint
    // would restart the move.
    auto it = m_fills.find(key);
    if (it == m_fills.end())
        it = m_fills.insert(key, Fill { 0, target.value, m_clock.elapsed() });
    else if (it->to != target.value)
        *it = Fill { fillNow(*it), target.value, m_clock.elapsed() };
    const double now = fillNow(*it);
    if (now != it->to && !m_frames.isActive())
        m_frames.start();
    return { SyncIconView::Progress, now };
}

void SyncIconMotion::tick()
{
    const bool fillingNow = filling();
    // One more frame after a fill arrives, so that its end is drawn.
    if (!m_spinDrawn && !fillingNow && !m_wasFilling) {
        m_frames.stop();
        return;
    }
    if (m_spinDrawn)
        m_angle = (m_angle + 20) % 360;
    // Cleared before frame() so that only a paint following this tick can set it again. If none
    // comes, the next tick finds it false and can stop the timer.
    m_spinDrawn = false;
    m_wasFilling = fillingNow;
    Q_EMIT frame();
}

SyncStateIcon::SyncStateIcon(QString type, QString id, QWidget *parent)
    : QWidget(parent), m_type(std::move(type)), m_id(std::move(id))
{
    setObjectName(QStringLiteral("SyncStateIcon"));
    connect(&m_motion, &SyncIconMotion::frame, this, qOverload<>(&QWidget::update));
    connect(&SyncController::instance(), &SyncController::changed, this, &SyncStateIcon::refresh);
    refresh();
}

void SyncStateIcon::refresh()
{
    m_view = syncIconViewFor(m_type, m_id);
    // The fill starts moving now, drawn or not.
    m_motion.drawn(m_id, m_view);
    update();
}

void SyncStateIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const AppTheme &theme = themeOf(this);
    // Asking drawn() here, and not just in refresh(), marks the spinning ring as still visible.
    paintSyncStateIcon(p, rect(), m_motion.drawn(m_id, m_view), theme.colors.mutedForeground, theme.colors.destructive,
                       theme.colors.primary, m_motion.angle());
}
