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
    if (r->state->error() && !r->state->error()->isEmpty())
        return { SyncIconView::Error, 0 };
    if (!sync.lastSyncError().isEmpty())
        return { SyncIconView::Cloud, 0 };
    if (r->transferredBytes <= 0)
        return { SyncIconView::Spinning, 0 };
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
        const QRectF ring(rect.center().x() - 7, rect.center().y() - 7, 14, 14);
        QPen track(muted, 2);
        p.setPen(track);
        p.drawEllipse(ring.adjusted(1, 1, -1, -1));
        QPen pen(accent, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        if (view.kind == SyncIconView::Spinning)
            p.drawArc(ring.adjusted(1, 1, -1, -1), -angle * 16, 90 * 16);
        else
            p.drawArc(ring.adjusted(1, 1, -1, -1), 90 * 16, -int(view.value * 360 * 16));
    }
    p.restore();
}

SyncStateIcon::SyncStateIcon(QString type, QString id, QWidget *parent)
    : QWidget(parent), m_type(std::move(type)), m_id(std::move(id))
{
    setObjectName(QStringLiteral("SyncStateIcon"));
    m_spin.setInterval(50);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 20) % 360;
        update();
    });
    m_fill.setDuration(150);
    connect(&m_fill, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_drawn = v.toDouble();
        update();
    });
    connect(&SyncController::instance(), &SyncController::changed, this, &SyncStateIcon::refresh);
    refresh();
}

void SyncStateIcon::refresh()
{
    const SyncIconView next = syncIconViewFor(m_type, m_id);
    if (next.kind == SyncIconView::Progress && next.value != m_view.value) {
        m_fill.stop();
        m_fill.setStartValue(m_view.kind == SyncIconView::Progress ? m_drawn : 0.0);
        m_fill.setEndValue(next.value);
        m_fill.start();
    } else if (next.kind != SyncIconView::Progress) {
        m_fill.stop();
        m_drawn = 0;
    }
    m_view = next;
    if (m_view.kind == SyncIconView::Spinning)
        m_spin.start();
    else
        m_spin.stop();
    update();
}

void SyncStateIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const AppTheme &theme = themeOf(this);
    SyncIconView drawn = m_view;
    drawn.value = m_drawn;
    paintSyncStateIcon(p, rect(), drawn, theme.colors.mutedForeground, theme.colors.destructive, theme.colors.primary, m_angle);
}
