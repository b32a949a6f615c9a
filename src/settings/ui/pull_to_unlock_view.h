#pragma once

#include "settings/private_books.h"

#include <QPointer>
#include <QWidget>

class IconLabel;
class QAbstractScrollArea;
class QLabel;
class QTimer;

// Wraps the bookshelf's scrolling content. While the private-book lock is on, pulling the content
// down past 70 px from its top and letting go locks or unlocks the private books; the header
// above the content says what a release will do and how it went.
class PullToUnlockView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTrigger = 70;

    // The view takes the scroll area as its child.
    explicit PullToUnlockView(QAbstractScrollArea *child, QWidget *parent = nullptr);
    QAbstractScrollArea *child() const { return m_child; }
    PullState state() const { return m_state; }
    QString headerText() const;
    bool headerIconOpen() const;
    bool pullEnabled() const;

    // One step of a pull by that many pixels from the top (a drag or a wheel turn).
    void pullBy(double pixels);
    // The pointer let go: past the trigger the action runs, otherwise the pull springs back.
    void release();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setState(PullState state);
    void refreshHeader();
    bool atTop() const;

    QAbstractScrollArea *m_child;
    QWidget *m_header;
    IconLabel *m_icon;
    QLabel *m_label;
    QTimer *m_wheelRelease;
    QTimer *m_doneTimer;
    PullToUnlock m_pull;
    PullState m_state = PullState::inactive;
    double m_distance = 0;
    std::optional<double> m_dragStartY;
};
