/*
 * Drives one animated number in one of three ways: progress from 0 to 1, a straight line between
 * two values, or a damped spring solved in closed form. Starting a run picks the mode, zeroes the
 * elapsed time and starts clock and timer; each tick then hands the measured time to advance(),
 * which computes the value from the total time and tells the listeners. Listeners may change the
 * controller while they are called, so runs are numbered and the listener maps are copied before
 * the loop.
 */
#include "view/page/reader/page/page_controller.h"

#include "view/page/reader/reader_notices.h"

#include <algorithm>
#include <cmath>

SpringSimulation::SpringSimulation(double mass, double stiffness, double damping, double start, double end,
                                   double velocity, double toleranceDistance, double toleranceVelocity)
    : m_end(end), m_distance(start - end), m_velocity(velocity), m_tolDistance(toleranceDistance),
      m_tolVelocity(toleranceVelocity)
{
    // The sign picks the form of the solution. With mass 1 and stiffness 100, damping 20 gives 0,
    // damping 25 gives 225 with the real roots -20 and -5, and damping 10 gives -300, an
    // oscillation. In each case the factors are set so that x(0) is the start and dx(0) the given
    // velocity.
    const double cmk = damping * damping - 4 * mass * stiffness;
    if (cmk == 0) {
        m_kind = 0;
        m_r1 = -damping / (2 * mass);
        m_c1 = m_distance;
        m_c2 = velocity - m_r1 * m_distance;
    } else if (cmk > 0) {
        m_kind = 1;
        m_r1 = (-damping - std::sqrt(cmk)) / (2 * mass);
        m_r2 = (-damping + std::sqrt(cmk)) / (2 * mass);
        m_c2 = (velocity - m_r1 * m_distance) / (m_r2 - m_r1);
        m_c1 = m_distance - m_c2;
    } else {
        m_kind = 2;
        m_w = std::sqrt(4 * mass * stiffness - damping * damping) / (2 * mass);
        m_r1 = -damping / (2 * mass);
        m_c1 = m_distance;
        m_c2 = (velocity - m_r1 * m_distance) / m_w;
    }
}

double SpringSimulation::x(double t) const
{
    switch (m_kind) {
    case 0: return m_end + (m_c1 + m_c2 * t) * std::exp(m_r1 * t);
    case 1: return m_end + m_c1 * std::exp(m_r1 * t) + m_c2 * std::exp(m_r2 * t);
    default: return m_end + std::exp(m_r1 * t) * (m_c1 * std::cos(m_w * t) + m_c2 * std::sin(m_w * t));
    }
}

double SpringSimulation::dx(double t) const
{
    switch (m_kind) {
    case 0: {
        const double e = std::exp(m_r1 * t);
        return m_r1 * (m_c1 + m_c2 * t) * e + m_c2 * e;
    }
    case 1: return m_c1 * m_r1 * std::exp(m_r1 * t) + m_c2 * m_r2 * std::exp(m_r2 * t);
    default: {
        const double e = std::exp(m_r1 * t);
        return e * (m_c2 * m_w * std::cos(m_w * t) - m_c1 * m_w * std::sin(m_w * t))
            + m_r1 * e * (m_c2 * std::sin(m_w * t) + m_c1 * std::cos(m_w * t));
    }
    }
}

bool SpringSimulation::isDone(double t) const
{
    // Both tests are needed: a spring swinging through its end is close but fast, and at a turning
    // point it is slow but far away.
    return std::abs(x(t) - m_end) < m_tolDistance && std::abs(dx(t)) < m_tolVelocity;
}

PageController::PageController(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &PageController::tick);
}

void PageController::forward()
{
    ++m_run;
    m_spring.reset();
    m_linear.reset();
    m_elapsedMs = 0;
    m_value = 0;
    setStatus(Status::forward);
    m_clock.start();
    m_timer.start();
}

void PageController::animateTo(double target, int durationMs)
{
    ++m_run;
    m_spring.reset();
    m_linear = std::make_pair(m_value, target);
    m_durationMs = durationMs;
    m_elapsedMs = 0;
    setStatus(Status::forward);
    m_clock.start();
    m_timer.start();
}

void PageController::setValue(double value)
{
    // Timer and status stay as they are, so a running animation overwrites this value on its next
    // step.
    m_value = std::clamp(value, kLowerBound, kUpperBound);
    notifyValue();
}

void PageController::animateWith(const SpringSimulation &spring)
{
    ++m_run;
    m_linear.reset();
    m_spring = spring;
    m_elapsedMs = 0;
    // Set before the status change, so status listeners already read the spring's start.
    m_value = spring.x(0);
    setStatus(Status::forward);
    m_clock.start();
    m_timer.start();
}

void PageController::stop()
{
    m_timer.stop();
    // A run that has already completed keeps its completed status.
    if (m_status == Status::forward)
        setStatus(Status::dismissed);
}

void PageController::reset()
{
    m_timer.stop();
    m_spring.reset();
    m_linear.reset();
    m_value = kLowerBound;
    setStatus(Status::dismissed);
}

void PageController::tick()
{
    // restart() returns the time since the last tick, so a late tick moves the animation on by the
    // time that really passed.
    const double ms = double(m_clock.restart());
    runReaderAction(QStringLiteral("ReaderController"), QStringLiteral("page turn step failed"), [&] { advance(ms); });
}

void PageController::advance(double ms)
{
    if (m_status != Status::forward)
        return;
    m_elapsedMs += ms;
    bool done = false;
    if (m_spring) {
        const double t = m_elapsedMs / 1000.0;
        done = m_spring->isDone(t);
        // The spring only comes within tolerance of its end, so the last step puts the value
        // exactly there.
        m_value = done ? m_spring->end() : m_spring->x(t);
    } else {
        // A duration of zero or less counts as 1 ms, which avoids a division by zero. A linear run
        // from 200 to 500 over 300 ms stands at 300 after 100 ms.
        const double span = m_durationMs > 0 ? m_durationMs : 1;
        const double progress = std::min(1.0, m_elapsedMs / span);
        m_value = m_linear ? m_linear->first + (m_linear->second - m_linear->first) * progress : progress;
        done = progress >= 1.0;
    }
    const quint64 run = m_run;
    notifyValue();
    // A value listener may have stopped the run or started another one.
    if (done && m_status == Status::forward && run == m_run) {
        m_timer.stop();
        setStatus(Status::completed);
    }
}

int PageController::addValueListener(std::function<void()> listener)
{
    // Both kinds of listener draw from one counter, so removeListener() can erase an id from both
    // maps without hitting a stranger.
    const int id = m_nextId++;
    m_valueListeners.emplace(id, std::move(listener));
    return id;
}

int PageController::addStatusListener(std::function<void(Status)> listener)
{
    const int id = m_nextId++;
    m_statusListeners.emplace(id, std::move(listener));
    return id;
}

void PageController::removeListener(int id)
{
    m_valueListeners.erase(id);
    m_statusListeners.erase(id);
}

void PageController::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    // The copy keeps the loop valid when a listener adds or removes others. One removed meanwhile
    // is skipped by the lookup, and one added waits for the next change.
    const auto listeners = m_statusListeners;
    for (const auto &[id, listener] : listeners) {
        if (m_statusListeners.count(id))
            listener(status);
    }
}

void PageController::notifyValue()
{
    const auto listeners = m_valueListeners;
    for (const auto &[id, listener] : listeners) {
        if (m_valueListeners.count(id))
            listener();
    }
}
