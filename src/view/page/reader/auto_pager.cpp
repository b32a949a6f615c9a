/*
 * Runs automatic reading as a small state machine of none, running and pause around a
 * ScrollTicker. Starting saves the user's turn type, switches to scroll and starts the ticker;
 * pausing cancels only the ticker; stopping also gives the saved type back. Changes to the
 * configuration and the presentation go through the two replaceable functions setTurnType and
 * storeSpeed.
 */
#include "view/page/reader/auto_pager.h"

#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/selection/scroll_ticker.h"

#include <algorithm>

namespace {
QPointer<AutoPagerController> &currentPager()
{
    // The QPointer turns null by itself when the pager is destroyed; a newer pager simply takes
    // the place.
    static QPointer<AutoPagerController> pager;
    return pager;
}
} // namespace

double clampAutoReadSpeed(double speed)
{
    return std::clamp(speed, AutoPagerController::kMinSpeed, AutoPagerController::kMaxSpeed);
}

AutoPagerController::AutoPagerController(ReaderController &controller, QObject *parent)
    : QObject(parent), m_speed(clampAutoReadSpeed(currentReaderConfig().autoPagerSpeed)),
      m_ticker(new ScrollTicker(controller, this))
{
    QPointer<ReaderController> target(&controller);
    setTurnType = [target](PageViewType type) {
        updateReaderConfig([type](const ReaderConfig &config) {
            ReaderConfig next = config;
            next.turnPageType = type;
            return next;
        });
        // The setting is stored even when the reader is gone or disposed, so stopping late still
        // gives the user's type back; only the presentation is left alone.
        if (!target || target->isDisposed())
            return;
        target->resetPageTurnDragOffset();
        target->createPageTurnAnimation(type);
    };
    storeSpeed = [](double speed) {
        updateReaderConfig([speed](const ReaderConfig &config) {
            ReaderConfig next = config;
            next.autoPagerSpeed = speed;
            return next;
        });
    };
    currentPager() = this;
}

AutoPagerController::~AutoPagerController()
{
    // The ticker is a child object and still alive here, so stopAutoRead can cancel it.
    if (m_status != AutoPagerStatus::none)
        stopAutoRead();
}

AutoPagerController *AutoPagerController::current() { return currentPager().data(); }

void AutoPagerController::setStatus(AutoPagerStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}

void AutoPagerController::restartTicker()
{
    // At speed 1 the text moves 1/2000 of the content height per tick.
    m_ticker->start(-1, m_speed / 2000.0);
}

void AutoPagerController::startAutoRead()
{
    const PageViewType type = currentReaderConfig().turnPageType;
    // Resuming from a pause must not save again: the stored type is scroll by then, and the user's
    // own would be lost.
    if (m_status == AutoPagerStatus::none)
        m_savedTurnType = type;
    if (type != PageViewType::scroll && setTurnType)
        setTurnType(PageViewType::scroll);
    restartTicker();
    setStatus(AutoPagerStatus::running);
}

void AutoPagerController::pauseAutoRead()
{
    if (m_status != AutoPagerStatus::running)
        return;
    m_ticker->cancel();
    setStatus(AutoPagerStatus::pause);
}

void AutoPagerController::stopAutoRead()
{
    // Only a read that runs or pauses has a type to give back: a second stop must not undo a
    // type the user chose since.
    if (m_status != AutoPagerStatus::none && m_savedTurnType != PageViewType::scroll && setTurnType)
        setTurnType(m_savedTurnType);
    m_ticker->cancel();
    setStatus(AutoPagerStatus::none);
}

void AutoPagerController::setAutoReadSpeed(double speed)
{
    // Set before the ticker starts, since restartTicker reads it: speed 2 gives a step of 2 / 2000
    // = 0.001.
    m_speed = clampAutoReadSpeed(speed);
    if (storeSpeed)
        storeSpeed(speed);
    if (m_status == AutoPagerStatus::none) {
        startAutoRead();
        return;
    }
    restartTicker();
    setStatus(AutoPagerStatus::running);
}

void AutoPagerController::toggleAutoReadPause()
{
    if (m_status == AutoPagerStatus::running)
        pauseAutoRead();
    else
        startAutoRead();
}
