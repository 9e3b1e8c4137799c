// Hash maps.
//
// CMap<K, V, Allocator, THash> maps keys to values with the index of CHashTable (HashTable.h):
// the same bucket table, overflow groups, pooled nodes and rebuild rules. A node holds the key
// and the value; nodes never move, so references to values stay valid until their key is
// deleted or the map is destroyed.
//
// Iteration: `for (auto& node : map)` visits every node (Key(), Value()) in index order; the map
// must not change meanwhile.
//
// Out of memory raises the memory exception and leaves the map unchanged. Get of an absent key
// and broken index invariants are internal errors. Maps are not copyable. Not thread-safe; the
// owner locks.
#pragma once

#include "HashTable.h"

namespace Kst {

template <class K, class V>
class CMapNode {
public:
    // The value starts value-initialised: zero, or the empty string for strings.
    explicit CMapNode(const K& key) : m_key(key), m_value() {}
    const K& Key() const { return m_key; }
    V& Value() { return m_value; }
    const V& Value() const { return m_value; }

private:
    K m_key;
    V m_value;
};

namespace HashDetail {

struct CMapChecks {
    static const wchar_t* File() { return L"Inc\\Map"; }
    static const int kBucketLine = 612;
    static const int kLinkLine = 797;
};

}  // namespace HashDetail

template <class K, class V, class Allocator = CurrentMemoryManager, class THash = CHashKey<K>>
class CMap {
    using TIndex =
        HashDetail::CHashIndex<CMapNode<K, V>, K, THash, Allocator, HashDetail::CMapChecks>;

public:
    using CNode = CMapNode<K, V>;

    // Sized for `initialCount` keys (see CHashTable). Nothing is allocated before the first key.
    explicit CMap(int initialCount = 0) : m_index(initialCount) {}

    int Size() const { return m_index.Size(); }
    bool IsEmpty() const { return m_index.Size() == 0; }
    int BucketCount() const { return m_index.BucketCount(); }
    int IndexSize() const { return m_index.IndexSize(); }

    // The value of a key that must be present: an empty map and an absent key are internal
    // errors (when the error returns, a value-initialised V is returned).
    const V& Get(const K& key) const;
    // The key's node, or null.
    CNode* Lookup(const K& key) { return m_index.Find(key); }
    const CNode* Lookup(const K& key) const { return m_index.Find(key); }
    bool Has(const K& key) const { return m_index.Find(key) != nullptr; }
    // The key's value, after adding the key with a value-initialised value when absent.
    V& GetOrAdd(const K& key);
    // The key's node, added with a value-initialised value when absent; `added` tells which.
    // Null only when a failed check did not throw.
    CNode* Add(const K& key, bool& added) { return m_index.Insert(key, added); }
    // Adds the key or replaces its value.
    void Set(const K& key, const V& value) { GetOrAdd(key) = value; }
    // Returns whether the key was present.
    bool Delete(const K& key) { return m_index.Delete(key); }
    // Destroys every key and value; the nodes stay pooled for reuse and the bucket count is kept.
    void DeleteAll() { m_index.DeleteAll(); }

    typename TIndex::CIterator begin() const { return m_index.begin(); }
    typename TIndex::CIterator end() const { return m_index.end(); }

private:
    // What Get and GetOrAdd hand back after a failed check that returned.
    static V& Fallback() {
        static V value{};
        value = V();
        return value;
    }

    TIndex m_index;
};

template <class K, class V, class Allocator, class THash>
const V& CMap<K, V, Allocator, THash>::Get(const K& key) const {
    if (!Assert(m_index.Size() > 0, L"Inc\\Map", 434))
        return Fallback();
    const CNode* node = m_index.Find(key);
    if (!Assert(node != nullptr, L"Inc\\Map", 442))
        return Fallback();
    return node->Value();
}

template <class K, class V, class Allocator, class THash>
V& CMap<K, V, Allocator, THash>::GetOrAdd(const K& key) {
    bool added;
    CNode* node = m_index.Insert(key, added);
    return node ? node->Value() : Fallback();
}

}  // namespace Kst
