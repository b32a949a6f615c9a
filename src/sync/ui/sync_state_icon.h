#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

// What the sync state of a book or font not on this device shows: a muted cloud, an error icon,
// a spinning ring (queued, nothing moved yet) or a ring filled to the transferred share.
struct SyncIconView {
    enum Kind { Cloud, Error, Spinning, Progress };
    Kind kind = Cloud;
    double value = 0; // 0..1 for Progress
    bool operator==(const SyncIconView &) const = default;
};

// From the controller: its pull of that item in the queue, else among the finished ones.
SyncIconView syncIconViewFor(const QString &type, const QString &id);
// Draws the state into the rect (the ring 14 across); angle turns the spinning ring.
void paintSyncStateIcon(QPainter &p, const QRectF &rect, const SyncIconView &view, const QColor &muted,
                        const QColor &destructive, const QColor &accent, int angle = 0);

// The widget form (`SyncStateIcon`): follows the controller's changes.
class SyncStateIcon : public QWidget {
    Q_OBJECT
public:
    SyncStateIcon(QString type, QString id, QWidget *parent = nullptr);
    SyncIconView view() const { return m_view; }
    // The ring's fill as drawn: it moves to a new value over 150 ms.
    double drawnValue() const { return m_drawn; }
    QSize sizeHint() const override { return QSize(18, 18); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    QString m_type;
    QString m_id;
    SyncIconView m_view;
    QTimer m_spin;
    int m_angle = 0;
    QVariantAnimation m_fill;
    double m_drawn = 0;
};
