/*
 * Keeps a per-thread stack of scopes, each mapping a type to one entry and remembering the order
 * of registration. Registration writes to the top scope, while lookup and removal walk from the
 * top down, so a newer scope hides an older registration of the same type until it is popped. Lazy
 * entries run their factory during lookup and cache the object in the entry. Replacement, removal,
 * popping and reset run the entry's dispose function, and the base scope stays on the stack
 * throughout.
 */
#include "app/core/service_locator.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"

#include <algorithm>

namespace {
thread_local ServiceLocator *t_locator = nullptr;
}

ServiceLocator &ServiceLocator::instance()
{
    // Deliberately never destroyed: services may be used by other static destructors.
    if (!t_locator)
        t_locator = new ServiceLocator;
    return *t_locator;
}

ServiceLocator::ServiceLocator()
{
    // The base scope has handle 0, while pushed scopes count from 1, so no pushed scope shares its
    // handle.
    m_scopes.push_back(Scope { QStringLiteral("baseScope"), 0, {}, {} });
}

void ServiceLocator::put(std::type_index type, Entry entry)
{
    Scope &scope = m_scopes.back();
    auto it = scope.entries.find(type);
    // The old entry leaves both the map and the order list before its dispose function runs, so
    // that function cannot find it in this scope. The new entry then goes to the end of the order
    // and is disposed as the newest.
    if (it != scope.entries.end()) {
        // Replacing within the same scope disposes the old object.
        Entry old = std::move(it->second);
        scope.entries.erase(it);
        std::erase(scope.order, type);
        if (old.dispose)
            old.dispose();
        else if (old.typedDispose && old.object)
            old.typedDispose(old.object.get());
    }
    scope.entries.emplace(type, std::move(entry));
    scope.order.push_back(type);
}

void *ServiceLocator::find(std::type_index type)
{
    auto shared = findShared(type);
    // The local shared pointer ends here, but the entry still owns the object, so the raw pointer
    // lasts only as long as the registration does.
    return shared.get();
}

std::shared_ptr<void> ServiceLocator::findShared(std::type_index type)
{
    for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
        auto it = scope->entries.find(type);
        if (it == scope->entries.end())
            continue;
        Entry &entry = it->second;
        // The factory runs until it yields an object. A null result is not cached, and it ends the
        // search too: an older registration further down is not tried.
        if (!entry.object && entry.factory)
            entry.object = entry.factory();
        return entry.object;
    }
    return nullptr;
}

void *ServiceLocator::require(std::type_index type, const char *name)
{
    void *object = find(type);
    if (!object)
        throw AppError(QStringLiteral("%1 is not registered in the service locator")
                           .arg(demangledClassName(name)));
    return object;
}

bool ServiceLocator::contains(std::type_index type) const
{
    return std::any_of(m_scopes.begin(), m_scopes.end(),
                       [&](const Scope &s) { return s.entries.count(type) > 0; });
}

void ServiceLocator::remove(std::type_index type)
{
    for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
        auto it = scope->entries.find(type);
        if (it == scope->entries.end())
            continue;
        // Moving the entry out keeps the object alive until its dispose function has returned.
        Entry entry = std::move(it->second);
        scope->entries.erase(it);
        std::erase(scope->order, type);
        if (entry.dispose)
            entry.dispose();
        else if (entry.typedDispose && entry.object)
            entry.typedDispose(entry.object.get());
        return;
    }
}

bool ServiceLocator::disposeScope(Scope &scope, bool dispose)
{
    bool ok = true;
    // Newest registration first, so later services can still use the earlier ones while closing.
    for (auto type = scope.order.rbegin(); type != scope.order.rend(); ++type) {
        auto it = scope.entries.find(*type);
        if (it == scope.entries.end())
            continue;
        Entry &entry = it->second;
        if (!dispose)
            continue;
        try {
            // An eager entry's function already holds its object. A lazy one receives it here, and
            // is skipped when the object was never made.
            if (entry.dispose)
                entry.dispose();
            else if (entry.typedDispose && entry.object)
                entry.typedDispose(entry.object.get());
        } catch (...) {
            // The other services still close; the caller learns that one did not.
            Logger::get(QStringLiteral("ServiceLocator")).error(QStringLiteral("dispose failed"), std::current_exception());
            ok = false;
        }
    }
    scope.entries.clear();
    scope.order.clear();
    return ok;
}

ServiceLocator::ScopeHandle ServiceLocator::pushScope(const QString &name)
{
    const ScopeHandle handle = m_nextHandle++;
    m_scopes.push_back(Scope { name, handle, {}, {} });
    return handle;
}

void ServiceLocator::popScope()
{
    if (m_scopes.size() <= 1)
        return;
    // Disposal comes before the pop so that closing services can still look up others in this
    // scope.
    disposeScope(m_scopes.back(), true);
    m_scopes.pop_back();
}

bool ServiceLocator::popScope(ScopeHandle handle)
{
    // The search starts above the base scope, so handle 0 gives false and the base cannot be
    // popped.
    auto it = std::find_if(m_scopes.begin() + 1, m_scopes.end(),
                           [&](const Scope &s) { return s.handle == handle; });
    if (it == m_scopes.end())
        return false;
    // With base, A and B stacked, the handle of A gives keep = 1, so B is popped first and then A.
    const auto keep = std::distance(m_scopes.begin(), it);
    while (qsizetype(m_scopes.size()) > keep)
        popScope();
    return true;
}

QString ServiceLocator::currentScopeName() const { return m_scopes.back().name; }

bool ServiceLocator::hasScope(const QString &name) const
{
    return std::any_of(m_scopes.begin(), m_scopes.end(), [&](const Scope &s) { return s.name == name; });
}

bool ServiceLocator::reset(bool dispose)
{
    bool ok = true;
    while (m_scopes.size() > 1) {
        // The call stands before "&& ok" so that an earlier failure does not short-circuit the
        // disposal of this scope.
        ok = disposeScope(m_scopes.back(), dispose) && ok;
        m_scopes.pop_back();
    }
    return disposeScope(m_scopes.front(), dispose) && ok;
}
