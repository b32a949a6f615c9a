#pragma once

#include <QTimer>
#include <QWidget>

class ElidedLabel;
class QCheckBox;
class QHBoxLayout;

// A list row with a title, an optional subtitle and trailing views, and a check box shown in
// selection mode. A press and release is a tap; a press held 500 ms is a long press (no tap
// follows); a secondary click asks for a context menu at the pointer.
class SelectableRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    SelectableRow(const QString &title, const QString &subtitle, QWidget *parent = nullptr);
    void setSelectionMode(bool on, bool checked);
    void addTrailing(QWidget *view);
    QCheckBox *checkBox() const { return m_check; }
    QString title() const;
    QString subtitle() const;

Q_SIGNALS:
    void tapped();
    void longPressed();
    void checkToggled(bool checked);
    void contextMenuRequested(const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCheckBox *m_check;
    ElidedLabel *m_title;
    ElidedLabel *m_subtitle;
    QHBoxLayout *m_row;
    QTimer m_hold;
    bool m_longPressFired = false;
};

// A small rounded label, e.g. "Regex".
QWidget *rowBadge(const QString &text);
