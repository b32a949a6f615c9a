#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// A map of fixed capacity that evicts the least recently used entry. An optional cost bounds
// the sum of the entries' costs as well (a picture cache bounded in bytes).
template <class K, class V, class Hash = std::hash<K>>
class LruCache {
public:
    using Cost = std::function<std::size_t(const V &)>;

    explicit LruCache(std::size_t capacity, std::size_t maxCost = 0, Cost cost = {})
        : m_capacity(capacity), m_maxCost(maxCost), m_cost(std::move(cost))
    {
    }

    std::size_t size() const { return m_map.size(); }
    std::size_t totalCost() const { return m_totalCost; }
    std::size_t maxCost() const { return m_maxCost; }
    // A new cost bound (0: none); the least recent entries leave until the rest fit, the most
    // recent one staying.
    void setMaxCost(std::size_t maxCost)
    {
        m_maxCost = maxCost;
        while (m_maxCost && m_totalCost > m_maxCost && m_list.size() > 1)
            evictOldest();
    }

    // Replaces the value of a known key and makes it the most recent; otherwise evicts the least
    // recent entries while the cache is full, then adds the key.
    void put(const K &key, V value)
    {
        const std::size_t cost = m_cost ? m_cost(value) : 0;
        auto it = m_map.find(key);
        if (it != m_map.end()) {
            m_totalCost -= it->second->cost;
            it->second->value = std::move(value);
            it->second->cost = cost;
            m_totalCost += cost;
            m_list.splice(m_list.begin(), m_list, it->second);
        } else {
            while (!m_list.empty() && m_map.size() >= m_capacity)
                evictOldest();
            m_list.push_front(Node{ key, std::move(value), cost });
            m_map.emplace(key, m_list.begin());
            m_totalCost += cost;
        }
        // Never evict the entry just put, even when it alone is over the bound.
        while (m_maxCost && m_totalCost > m_maxCost && m_list.size() > 1)
            evictOldest();
    }

    // The value, refreshing its recency.
    std::optional<V> get(const K &key)
    {
        auto it = m_map.find(key);
        if (it == m_map.end())
            return std::nullopt;
        m_list.splice(m_list.begin(), m_list, it->second);
        return it->second->value;
    }

    // Does not refresh recency.
    bool containsKey(const K &key) const { return m_map.count(key) != 0; }

    void remove(const K &key)
    {
        auto it = m_map.find(key);
        if (it == m_map.end())
            return;
        m_totalCost -= it->second->cost;
        m_list.erase(it->second);
        m_map.erase(it);
    }

    void clear()
    {
        m_map.clear();
        m_list.clear();
        m_totalCost = 0;
    }

    void removeWhere(const std::function<bool(const K &, const V &)> &test)
    {
        for (auto it = m_list.begin(); it != m_list.end();) {
            if (test(it->key, it->value)) {
                m_totalCost -= it->cost;
                m_map.erase(it->key);
                it = m_list.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Keys from the most to the least recently used.
    std::vector<K> keys() const
    {
        std::vector<K> out;
        for (const Node &n : m_list)
            out.push_back(n.key);
        return out;
    }

private:
    struct Node {
        K key;
        V value;
        std::size_t cost = 0;
    };

    void evictOldest()
    {
        const Node &last = m_list.back();
        m_totalCost -= last.cost;
        m_map.erase(last.key);
        m_list.pop_back();
    }

    std::size_t m_capacity;
    std::size_t m_maxCost;
    Cost m_cost;
    std::size_t m_totalCost = 0;
    std::list<Node> m_list;
    std::unordered_map<K, typename std::list<Node>::iterator, Hash> m_map;
};
