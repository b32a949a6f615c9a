#pragma once

#include "sync/sync_plan.h"

#include "support/await_future.h"

#include <QObject>

#include <optional>

// Serves events until the resource's transfer has ended (following a restart); its error text,
// none after a success.
inline std::optional<QString> waitForResource(const SyncResource &resource, int timeoutMs = 120000)
{
    bool done = false;
    QObject context;
    whenResourceSettled(resource, &context, [&] { done = true; });
    if (!testenv::waitUntil([&] { return done; }, timeoutMs))
        throw std::runtime_error("the resource's transfer did not end in time");
    return resource.state->error();
}
