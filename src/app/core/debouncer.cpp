/*
 * Delays an action until no call has come for the set time, then runs it once from the event loop.
 * Live debouncers are listed per thread so that flushAll can run what is pending there; one must
 * be destroyed on the thread that made it, or that list keeps a dead pointer.
 */
#include "app/core/debouncer.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"

#include <algorithm>
#include <vector>

namespace {
thread_local std::vector<Debouncer *> t_debouncers;
}

Debouncer::Debouncer(int delayMs, QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    connect(&m_timer, &QTimer::timeout, this, &Debouncer::fire);
    t_debouncers.push_back(this);
}

Debouncer::~Debouncer() { std::erase(t_debouncers, this); }

void Debouncer::debounce(std::function<void()> action)
{
    m_action = std::move(action);
    m_timer.start();
}

void Debouncer::cancelDebounce()
{
    m_timer.stop();
    m_action = nullptr;
}

void Debouncer::flush()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    fire();
}

void Debouncer::flushAll()
{
    // Works on a copy, because actions may create or destroy debouncers and so change the list.
    const auto all = t_debouncers;
    for (Debouncer *d : all) {
        // An earlier action may have deleted this one (a page closed with its debouncer).
        if (std::find(t_debouncers.begin(), t_debouncers.end(), d) != t_debouncers.end())
            d->flush();
    }
}

void Debouncer::fire()
{
    // Emptied before the call, so that an action calling debounce() keeps its new action.
    auto action = std::move(m_action);
    m_action = nullptr;
    if (!action)
        return;
    try {
        action();
    } catch (...) {
        // Never let an exception cross the event loop.
        Logger::get(QStringLiteral("Debouncer")).error(QStringLiteral("debounced action failed"), std::current_exception());
    }
}
