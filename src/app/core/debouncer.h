#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// A restartable one-shot timer: every debounce() call restarts the wait, only the last action runs.
class Debouncer : public QObject {
    Q_OBJECT
public:
    explicit Debouncer(int delayMs, QObject *parent = nullptr);
    ~Debouncer() override;

    void debounce(std::function<void()> action);
    void cancelDebounce();
    bool isPending() const { return m_timer.isActive(); }
    int delayMs() const { return m_timer.interval(); }

    // Runs the pending action now (orderly shutdown must not lose a pending save).
    void flush();
    // Flushes every live debouncer of this thread.
    static void flushAll();

private:
    void fire();

    QTimer m_timer;
    std::function<void()> m_action;
};
