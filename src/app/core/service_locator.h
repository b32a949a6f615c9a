#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

// Registry of singletons by type, with named scopes stacked on a base scope. One per thread:
// the UI thread's holds the app's services, a worker job fills and resets its own.
// Popping a scope disposes what it holds, newest first.
class ServiceLocator {
public:
    using ScopeHandle = quint64;

    static ServiceLocator &instance();

    template <class T>
    void registerSingleton(std::shared_ptr<T> object, std::function<void(T &)> dispose = {})
    {
        Entry entry;
        entry.object = object;
        if (dispose)
            entry.dispose = [object, dispose] { dispose(*object); };
        put(std::type_index(typeid(T)), std::move(entry));
    }

    // Registers a factory; the object is made on first get() and belongs to the scope it was registered in.
    template <class T>
    void registerLazySingleton(std::function<std::shared_ptr<T>()> factory, std::function<void(T &)> dispose = {})
    {
        Entry entry;
        entry.factory = [factory] { return std::static_pointer_cast<void>(factory()); };
        if (dispose)
            entry.typedDispose = [dispose](void *p) { dispose(*static_cast<T *>(p)); };
        put(std::type_index(typeid(T)), std::move(entry));
    }

    // The newest registration of T in any scope; throws AppError when none.
    template <class T>
    T &get()
    {
        return *static_cast<T *>(require(std::type_index(typeid(T)), typeid(T).name()));
    }
    template <class T>
    std::shared_ptr<T> getShared()
    {
        get<T>();
        return std::static_pointer_cast<T>(findShared(std::type_index(typeid(T))));
    }
    template <class T>
    T *tryGet()
    {
        return static_cast<T *>(find(std::type_index(typeid(T))));
    }
    template <class T>
    bool isRegistered() const
    {
        return contains(std::type_index(typeid(T)));
    }
    // Removes T from the scope that holds its newest registration, disposing it.
    template <class T>
    void unregister()
    {
        remove(std::type_index(typeid(T)));
    }

    // Pushes a named scope; the handle lets its owner pop exactly that scope later.
    ScopeHandle pushScope(const QString &name);
    // Pops the top scope, disposing its objects. Nothing happens at the base scope.
    void popScope();
    // Pops the scope of the handle together with every scope pushed above it; false when
    // that scope is no longer on the stack.
    bool popScope(ScopeHandle handle);
    QString currentScopeName() const;
    bool hasScope(const QString &name) const;

    // Disposes every scope from the newest to the base, then empties the registry.
    bool reset(bool dispose = true);

private:
    struct Entry {
        std::shared_ptr<void> object;
        std::function<std::shared_ptr<void>()> factory;
        std::function<void()> dispose;
        std::function<void(void *)> typedDispose;
    };
    struct Scope {
        QString name;
        ScopeHandle handle = 0;
        std::vector<std::type_index> order;
        std::unordered_map<std::type_index, Entry> entries;
    };

    ServiceLocator();
    void put(std::type_index type, Entry entry);
    void *find(std::type_index type);
    std::shared_ptr<void> findShared(std::type_index type);
    void *require(std::type_index type, const char *name);
    bool contains(std::type_index type) const;
    void remove(std::type_index type);
    static bool disposeScope(Scope &scope, bool dispose);

    std::vector<Scope> m_scopes;
    ScopeHandle m_nextHandle = 1;
};
