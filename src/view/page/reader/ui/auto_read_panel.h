#pragma once

#include <QPointer>
#include <QWidget>

class AutoPagerController;
class QSlider;
class QToolButton;

// "自动阅读" in the bottom area while automatic reading runs or pauses: the speed slider from
// slow (0.5) to fast (3.0), applied on release, pause or resume, and stop.
class AutoReadPanel : public QWidget {
    Q_OBJECT
public:
    explicit AutoReadPanel(AutoPagerController *pager, QWidget *parent = nullptr);
    QSlider *speedSlider() const { return m_slider; }
    QToolButton *pauseButton() const { return m_pause; }
    QToolButton *stopButton() const { return m_stop; }
    // The slider's value as a speed.
    double sliderSpeed() const;

private:
    void refresh();

    QPointer<AutoPagerController> m_pager;
    QSlider *m_slider;
    QToolButton *m_pause;
    QToolButton *m_stop;
};
