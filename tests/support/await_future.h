#pragma once

#include "support/test_env.h"

#include <QFuture>

#include <stdexcept>
#include <type_traits>

// Serves events until the future is done, then gives its result or rethrows its error. A future
// that does not finish in time throws std::runtime_error, which fails the test.
template <class T>
T awaitServingEvents(QFuture<T> future, int timeoutMs = 120000)
{
    if (!testenv::waitUntil([&] { return future.isFinished(); }, timeoutMs))
        throw std::runtime_error("the awaited work did not finish in time");
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}
