#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QRectF>
#include <QString>
#include <QTimer>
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

// The moving parts of the sync icons one view draws: a spinning ring turns 20 degrees every
// 50 ms while one is drawn, and each item's ring moves to a new fill over 150 ms. The view asks
// for every item as it paints it and repaints on frame(); a view that stops painting (hidden,
// scrolled away) stops the frames.
class SyncIconMotion : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 50;
    static constexpr int kFillMs = 150;
    explicit SyncIconMotion(QObject *parent = nullptr);
    // The state to draw for the item now: a Progress value is the fill on its way to the target's.
    SyncIconView drawn(const QString &key, const SyncIconView &target);
    // The fill the item's ring shows now (0 when it has none).
    double fill(const QString &key) const;
    int angle() const { return m_angle; }
    bool moving() const { return m_frames.isActive(); }

Q_SIGNALS:
    void frame();

private:
    struct Fill {
        double from = 0;
        double to = 0;
        qint64 startMs = 0;
    };
    double fillNow(const Fill &fill) const;
    bool filling() const;
    void tick();

    QHash<QString, Fill> m_fills;
    QTimer m_frames;
    QElapsedTimer m_clock;
    int m_angle = 0;
    bool m_spinDrawn = false;
    bool m_wasFilling = false;
};

// The widget form (`SyncStateIcon`): follows the controller's changes.
class SyncStateIcon : public QWidget {
    Q_OBJECT
public:
    SyncStateIcon(QString type, QString id, QWidget *parent = nullptr);
    SyncIconView view() const { return m_view; }
    // The ring's fill as drawn: it moves to a new value over 150 ms.
    double drawnValue() const { return m_motion.fill(m_id); }
    QSize sizeHint() const override { return QSize(18, 18); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    QString m_type;
    QString m_id;
    SyncIconView m_view;
    SyncIconMotion m_motion;
};
