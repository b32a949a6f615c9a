#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>

// A damped spring from a start to an end coordinate (mass, stiffness, damping), in seconds.
class SpringSimulation {
public:
    SpringSimulation(double mass, double stiffness, double damping, double start, double end, double velocity,
                     double toleranceDistance = 1.0, double toleranceVelocity = 5.0);
    double x(double t) const;
    double dx(double t) const;
    bool isDone(double t) const;
    double end() const { return m_end; }

private:
    double m_end;
    double m_distance;
    double m_velocity;
    double m_tolDistance;
    double m_tolVelocity;
    // Roots of the characteristic equation and the solution's factors.
    int m_kind = 0; // 0 critically, 1 over, 2 under damped
    double m_r1 = 0, m_r2 = 0, m_c1 = 0, m_c2 = 0, m_w = 0;
};

// The page view's animation controller: a real value between -1,000,000 and 1,000,000 driven
// either by a timed run of progress 0 to 1 (tweens of the page-turn point) or by a spring (the
// value is then the moving coordinate). Ticks every 16 ms on the event loop; advance() lets a
// caller step it by hand.
class PageController : public QObject {
    Q_OBJECT
public:
    enum class Status { dismissed, forward, completed };
    static constexpr double kLowerBound = -1000000;
    static constexpr double kUpperBound = 1000000;

    explicit PageController(QObject *parent = nullptr);

    double value() const { return m_value; }
    Status status() const { return m_status; }
    bool isAnimating() const { return m_status == Status::forward; }
    int durationMs() const { return m_durationMs; }
    void setDurationMs(int ms) { m_durationMs = ms; }

    // A timed run: the value goes from 0 to 1 over the duration.
    void forward();
    // A linear run from the value it has to the target over the duration (scroll taps).
    void animateTo(double target, int durationMs);
    // Puts the value there at once (no run), telling the value listeners.
    void setValue(double value);
    // A spring run: the value follows the simulation until it settles.
    void animateWith(const SpringSimulation &spring);
    // Stops a run where it is (no completion).
    void stop();
    // Stops and puts the value at the lower bound.
    void reset();
    // Moves a running animation on by the time given.
    void advance(double ms);

    // Listeners by id, called on every value change and every status change.
    int addValueListener(std::function<void()> listener);
    int addStatusListener(std::function<void(Status)> listener);
    void removeListener(int id);

private:
    void tick();
    void setStatus(Status status);
    void notifyValue();

    double m_value = kLowerBound;
    Status m_status = Status::dismissed;
    int m_durationMs = 300;
    double m_elapsedMs = 0;
    quint64 m_run = 0;
    std::optional<SpringSimulation> m_spring;
    // A linear run from m_from to m_to; otherwise a forward run gives the progress 0 to 1.
    std::optional<std::pair<double, double>> m_linear;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_nextId = 1;
    std::map<int, std::function<void()>> m_valueListeners;
    std::map<int, std::function<void(Status)>> m_statusListeners;
};
