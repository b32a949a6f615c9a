#pragma once

#include "app/core/app_error.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The handle of a listener: cancelling it (or destroying the handle) stops further values.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }
    bool active() const { return bool(m_cancel); }

private:
    std::function<void()> m_cancel;
};

template <class T>
struct StreamSink {
    std::function<void(const T &)> onValue;
    std::function<void(std::exception_ptr)> onError;

    void value(const T &v) const
    {
        if (onValue)
            onValue(v);
    }
    void error(std::exception_ptr e) const
    {
        if (onError)
            onError(e);
    }
};

// A stream of values such as a watched query: each listener gets its own run, values arrive on
// the thread that listens. A watched query emits at once when listened to and again after every
// committed write to one of its tables through the same database.
template <class T>
class Stream {
public:
    using ListenFn = std::function<Subscription(StreamSink<T>)>;

    Stream() = default;
    explicit Stream(ListenFn listen) : m_listen(std::move(listen)) {}

    Subscription listen(std::function<void(const T &)> onValue, std::function<void(std::exception_ptr)> onError = {}) const
    {
        if (!m_listen)
            return Subscription();
        return m_listen(StreamSink<T> { std::move(onValue), std::move(onError) });
    }

    // A stream of f(value); an exception thrown by f arrives as the stream's error.
    template <class F>
    auto map(F f) const -> Stream<std::decay_t<std::invoke_result_t<F, const T &>>>
    {
        using R = std::decay_t<std::invoke_result_t<F, const T &>>;
        ListenFn source = m_listen;
        return Stream<R>([source, f](StreamSink<R> sink) {
            return Stream<T>(source).listen(
                [sink, f](const T &v) {
                    std::optional<R> mapped;
                    try {
                        mapped.emplace(f(v));
                    } catch (...) {
                        sink.error(std::current_exception());
                        return;
                    }
                    sink.value(*mapped);
                },
                [sink](std::exception_ptr e) { sink.error(e); });
        });
    }

private:
    ListenFn m_listen;
};

// Emits combine(a, b) whenever either stream emits, once both have; errors of either pass on.
template <class A, class B, class F>
auto combineLatest(const Stream<A> &first, const Stream<B> &second, F combine)
    -> Stream<std::decay_t<std::invoke_result_t<F, const A &, const B &>>>
{
    using R = std::decay_t<std::invoke_result_t<F, const A &, const B &>>;
    return Stream<R>([first, second, combine](StreamSink<R> sink) {
        struct State {
            std::optional<A> a;
            std::optional<B> b;
        };
        auto state = std::make_shared<State>();
        auto push = [state, sink, combine] {
            if (!state->a || !state->b)
                return;
            std::optional<R> value;
            try {
                value.emplace(combine(*state->a, *state->b));
            } catch (...) {
                sink.error(std::current_exception());
                return;
            }
            sink.value(*value);
        };
        auto onError = [sink](std::exception_ptr e) { sink.error(e); };
        auto subA = std::make_shared<Subscription>(first.listen([state, push](const A &v) { state->a = v; push(); }, onError));
        auto subB = std::make_shared<Subscription>(second.listen([state, push](const B &v) { state->b = v; push(); }, onError));
        return Subscription([subA, subB] {
            subA->cancel();
            subB->cancel();
        });
    });
}

// The first value of a stream that emits at once (a watched query); rethrows its first error.
template <class T>
T firstValue(const Stream<T> &stream)
{
    std::optional<T> value;
    std::exception_ptr error;
    Subscription sub = stream.listen([&](const T &v) {
        if (!value && !error)
            value = v;
    }, [&](std::exception_ptr e) {
        if (!value && !error)
            error = e;
    });
    sub.cancel();
    if (error)
        std::rethrow_exception(error);
    if (!value)
        throw AppError(QStringLiteral("the stream gave no value"));
    return *value;
}
