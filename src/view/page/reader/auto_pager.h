#pragma once

#include "app/core/app_enums.h"

#include <QObject>
#include <QPointer>

#include <functional>

class ReaderController;
class ScrollTicker;

// Automatic reading of the reader page: the scroll presentation fed a small synthetic drag every
// 16 ms. Starting switches the stored turn type to scroll and remembers the user's type; stopping
// puts it back. One per reader page; destroying it stops a running or paused read first.
class AutoPagerController : public QObject {
    Q_OBJECT
public:
    static constexpr double kMinSpeed = 0.5;
    static constexpr double kMaxSpeed = 3.0;

    // Binds setTurnType and storeSpeed to the open reader and the reading configuration.
    explicit AutoPagerController(ReaderController &controller, QObject *parent = nullptr);
    ~AutoPagerController() override;

    // The controller of the reader page now shown; null when none.
    static AutoPagerController *current();

    double speed() const { return m_speed; }
    AutoPagerStatus status() const { return m_status; }
    PageViewType savedTurnType() const { return m_savedTurnType; }
    ScrollTicker &ticker() { return *m_ticker; }

    void startAutoRead();
    void pauseAutoRead();
    void stopAutoRead();
    // Only the speed changes: it is stored and the ticker restarts at it (running afterwards,
    // also from a pause); the turn type and the scroll position stay.
    void setAutoReadSpeed(double speed);
    void toggleAutoReadPause();

    // The stored turn type changes (and the presentation with it); the stored speed changes.
    std::function<void(PageViewType)> setTurnType;
    std::function<void(double)> storeSpeed;

Q_SIGNALS:
    void statusChanged(AutoPagerStatus status);

private:
    void restartTicker();
    void setStatus(AutoPagerStatus status);

    double m_speed;
    AutoPagerStatus m_status = AutoPagerStatus::none;
    PageViewType m_savedTurnType = PageViewType::scroll;
    ScrollTicker *m_ticker;
};

// The speed clamped into 0.5 .. 3.0.
double clampAutoReadSpeed(double speed);
