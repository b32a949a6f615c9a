#pragma once

#include <QTimer>
#include <QToolButton>

// The header sync button: shown only when the sync settings enable it and a storage is
// configured; spins while a sync runs; a press starts a sync and shows its details.
class SyncButton : public QToolButton {
    Q_OBJECT
public:
    explicit SyncButton(QWidget *parent = nullptr);
    bool spinning() const { return m_spin.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    QTimer m_spin;
    int m_angle = 0;
};
