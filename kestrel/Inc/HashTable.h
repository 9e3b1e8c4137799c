// Hash sets.
//
// CHashTable<T, Allocator, THash> holds a set of keys; CMap (Map.h) is built on the same index.
//
// Layout: one index array of words, B bucket words followed by an overflow area of groups of
// four words. A word is empty, a node pointer or a link to an overflow group. A bucket holds one
// node or a link; a group holds three nodes and, in its fourth word, a node or a link to the
// next group. Keys live in nodes carved from pooled blocks taken from the allocation policy
// (the first block sized for the initial element count, each later one twice as large, up to
// 1 MiB); deleted nodes are reused first.
//
// The bucket count B is a prime from a fixed table; the overflow area may hold at most
// B / 2 words (rounded up to a group). When a key's chain has no free word left, the table is
// rebuilt: with the same B while it is less than a quarter full (which compacts the overflow
// area), otherwise with the next bucket count.
//
// Keys are hashed and compared through THash (CHashKey<T> by default: integers, enumerations and
// pointers by value; texts by HashKey(), then equal length and equal characters; other types
// through their HashKey() member and operator==). Nodes never
// move, so a reference returned by Add stays valid until that key is deleted or the table is
// destroyed.
//
// Out of memory raises the memory exception and leaves the table unchanged. Broken index
// invariants are internal errors. Tables are not copyable. Not thread-safe; the owner locks.
#pragma once

#include "Array.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <xmmintrin.h>
#endif
#include <utility>

namespace Kst {

namespace HashDetail {

// Text types (CUnicodeString, CAnsiString) expose Length() and Ptr().
template <class T, class = void>
struct CIsText : std::false_type {};
template <class T>
struct CIsText<T, std::void_t<decltype(std::declval<const T&>().Length()),
                              decltype(std::declval<const T&>().Ptr())>> : std::true_type {};

template <class TWordType>
inline TWordType LoadWord(const unsigned char* bytes) {
    TWordType word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// Whether the `count` bytes at `left` and `right` are equal. Compared eight bytes at a time, the
// last word overlapping the one before it, so that no byte past either text is read: a key
// compare is then a handful of instructions, which leaves the processor room to run the next
// lookup's cache misses alongside this one's.
inline bool SameBytes(const void* left, const void* right, size_t count) {
    const auto* l = static_cast<const unsigned char*>(left);
    const auto* r = static_cast<const unsigned char*>(right);
    if (count >= 8) {
        for (size_t i = 0; i + 8 < count; i += 8) {
            if (LoadWord<std::uint64_t>(l + i) != LoadWord<std::uint64_t>(r + i))
                return false;
        }
        return LoadWord<std::uint64_t>(l + count - 8) == LoadWord<std::uint64_t>(r + count - 8);
    }
    if (count >= 4) {
        return LoadWord<std::uint32_t>(l) == LoadWord<std::uint32_t>(r) &&
               LoadWord<std::uint32_t>(l + count - 4) == LoadWord<std::uint32_t>(r + count - 4);
    }
    if (count >= 2) {
        return LoadWord<std::uint16_t>(l) == LoadWord<std::uint16_t>(r) &&
               l[count - 1] == r[count - 1];
    }
    return count == 0 || l[0] == r[0];
}

// Asks the processor to start loading the cache line at `address`; nothing else happens.
inline void Prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#elif defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
#endif
}

}  // namespace HashDetail

// How a key type is hashed and compared.
template <class T, class Enable = void>
struct CHashKey {
    static unsigned Hash(const T& key) { return static_cast<unsigned>(key.HashKey()); }
    static bool Equal(const T& left, const T& right) {
        if constexpr (HashDetail::CIsText<T>::value) {
            // Most keys met on a chain differ in length, which costs no look at the text.
            const int length = left.Length();
            if (length != right.Length())
                return false;
            return HashDetail::SameBytes(left.Ptr(), right.Ptr(),
                                         static_cast<size_t>(length) * sizeof(*left.Ptr()));
        } else {
            return left == right;
        }
    }
};

template <class T>
struct CHashKey<T, typename std::enable_if<std::is_integral<T>::value ||
                                           std::is_enum<T>::value ||
                                           std::is_pointer<T>::value>::type> {
    static unsigned Hash(T key) {
        unsigned long long value;
        if constexpr (std::is_pointer<T>::value)
            value = reinterpret_cast<std::uintptr_t>(key);
        else
            value = static_cast<unsigned long long>(key);
        if constexpr (sizeof(T) <= 4)
            return static_cast<unsigned>(value);
        else
            return static_cast<unsigned>(value ^ (value >> 32));
    }
    static bool Equal(T left, T right) { return left == right; }
};

namespace HashDetail {

// The first bucket count of the table not below `requested` (31 for anything up to 31).
int BucketCountFor(int requested);
// The first bucket count of the table above `current`. Past the table's end: internal error,
// then 0x7FFFFFFF.
int NextBucketCount(int current);

// Where the checks of a table report.
struct CHashTableChecks {
    static const wchar_t* File() { return L"Inc\\HashTable"; }
    static const int kBucketLine = 656;
    static const int kLinkLine = 831;
};

// The index, node pool and algorithms shared by CHashTable and CMap. TNode is constructed from
// a key and has Key().
template <class TNode, class TKey, class THash, class Allocator, class TChecks>
class CHashIndex {
public:
    // A word holds a node pointer (even, or 0 for empty) or a link 2 * index + 1. Words are
    // pointer-sized: 32 bits in the 32-bit build, 64 in the 64-bit one.
    using TWord = std::uintptr_t;

    explicit CHashIndex(int initialCount);
    CHashIndex(const CHashIndex&) = delete;
    CHashIndex& operator=(const CHashIndex&) = delete;
    ~CHashIndex();

    int Size() const { return m_count; }
    int BucketCount() const { return m_bucketCount; }
    int IndexSize() const { return m_index.Size(); }

    TNode* Find(const TKey& key) const {
        const int position = m_count == 0 ? -1 : FindPosition(key, THash::Hash(key));
        return position < 0 ? nullptr : AsNode(m_index[position]);
    }
    // Starts loading the bucket word of `key`, for a Find or Insert of it a little later.
    void PrefetchBucket(const TKey& key) const {
        if (m_bucketCount > 0)
            Prefetch(m_index.GetPtr() + THash::Hash(key) % static_cast<unsigned>(m_bucketCount));
    }
    // Find-or-add; `added` tells which. Null only when a check failed without throwing.
    TNode* Insert(const TKey& key, bool& added);
    // Returns whether the key was present.
    bool Delete(const TKey& key);
    void DeleteAll();
    // Destroys every node and returns all memory; then sized as the constructor sizes for
    // `initialCount`.
    void Reset(int initialCount);

    // Walks the nodes in index order.
    class CIterator {
    public:
        CIterator(const TWord* position, const TWord* end) : m_position(position), m_end(end) {
            Skip();
        }
        TNode& operator*() const { return *reinterpret_cast<TNode*>(*m_position); }
        TNode* operator->() const { return reinterpret_cast<TNode*>(*m_position); }
        CIterator& operator++() {
            ++m_position;
            Skip();
            return *this;
        }
        bool operator==(const CIterator& other) const { return m_position == other.m_position; }
        bool operator!=(const CIterator& other) const { return m_position != other.m_position; }

    private:
        void Skip() {
            while (m_position != m_end && !IsNode(*m_position))
                ++m_position;
        }
        const TWord* m_position;
        const TWord* m_end;
    };
    CIterator begin() const { return CIterator(m_index.begin(), m_index.end()); }
    CIterator end() const { return CIterator(m_index.end(), m_index.end()); }

private:
    // A node block starts with this header; the nodes follow.
    struct CNodeBlock {
        CNodeBlock* next;
        size_t size;
    };
    using TIndex = CArray<TWord, Allocator>;

    static const size_t kNodeAlign =
        alignof(TNode) > alignof(void*) ? alignof(TNode) : alignof(void*);
    static const size_t kNodeSize =
        ((sizeof(TNode) > sizeof(void*) ? sizeof(TNode) : sizeof(void*)) + kNodeAlign - 1) /
        kNodeAlign * kNodeAlign;
    static const size_t kBlockHeaderSize =
        (sizeof(CNodeBlock) + kNodeAlign - 1) / kNodeAlign * kNodeAlign;
    static const size_t kMaxBlockSize = 0x100000;
    static_assert(kNodeAlign <= 8, "node blocks are 8-byte aligned");

    // Results of FindFreeWord besides a word position.
    static const int kNoFreeWord = -1;
    static const int kAbandoned = -2;

    static bool IsNode(TWord word) { return word != 0 && (word & 1) == 0; }
    static bool IsLink(TWord word) { return (word & 1) != 0; }
    static int LinkTarget(TWord word) { return static_cast<int>(word >> 1); }
    static TWord MakeLink(int position) { return (static_cast<TWord>(position) << 1) | 1; }
    static TNode* AsNode(TWord word) { return reinterpret_cast<TNode*>(word); }

    // The word holding the key's node, or -1.
    int FindPosition(const TKey& key, unsigned hash) const;
    static int FindFreeWord(TIndex& index, int buckets, unsigned hash);
    int ReserveWord(unsigned hash);
    bool Rebuild(int buckets);
    void DestroyNodes();
    static size_t FirstBlockSize(int initialCount);
    void FreeBlocks();
    // Walks over the words of the index and visits each node, loading ahead: the node 16 words
    // on and the text of the node 8 words on.
    template <class TVisit>
    static void VisitNodes(TWord* words, int count, TVisit visit);

    void* TakeNode();
    void ReleaseNode(void* node);

    TIndex m_index;
    int m_count;
    int m_bucketCount;  // 0 until the index array exists
    int m_initialBucketCount;
    // Node pool: blocks (newest first), the next free byte of the newest block, the size of the
    // next block, and the deleted nodes chained through their first word.
    CNodeBlock* m_blocks;
    char* m_position;
    size_t m_nextBlockSize;
    void* m_freeNodes;
};

}  // namespace HashDetail

template <class T>
class CHashTableNode {
public:
    explicit CHashTableNode(const T& key) : m_key(key) {}
    const T& Key() const { return m_key; }

private:
    T m_key;
};

template <class T, class Allocator = CurrentMemoryManager, class THash = CHashKey<T>>
class CHashTable {
    using TIndex = HashDetail::CHashIndex<CHashTableNode<T>, T, THash, Allocator,
                                          HashDetail::CHashTableChecks>;

public:
    // Sized for `initialCount` keys: the first bucket count not below it, and a first node block
    // for that many keys. Nothing is allocated before the first Add.
    explicit CHashTable(int initialCount = 0) : m_index(initialCount) {}

    int Size() const { return m_index.Size(); }
    bool IsEmpty() const { return m_index.Size() == 0; }
    int BucketCount() const { return m_index.BucketCount(); }
    // Words in the index array: buckets and overflow groups.
    int IndexSize() const { return m_index.IndexSize(); }

    // Adds a copy of `key` unless an equal key is present. Returns the stored key (`key` itself
    // only when a failed check did not throw).
    const T& Add(const T& key) {
        bool added;
        const CHashTableNode<T>* node = m_index.Insert(key, added);
        return node ? node->Key() : key;
    }
    bool Has(const T& key) const { return m_index.Find(key) != nullptr; }
    // The stored key equal to `key`, or null.
    const T* Find(const T& key) const {
        const CHashTableNode<T>* node = m_index.Find(key);
        return node ? &node->Key() : nullptr;
    }
    // Returns whether the key was present.
    bool Delete(const T& key) { return m_index.Delete(key); }
    // Starts loading the part of the index where `key` would be, so that an Add or Find of it
    // a little later does not wait for memory there. Changes nothing.
    void Prefetch(const T& key) const { m_index.PrefetchBucket(key); }
    // Destroys every key; the nodes stay pooled for reuse and the bucket count is kept.
    void DeleteAll() { m_index.DeleteAll(); }
    // Destroys every key and returns all memory: the table is as if just constructed for
    // `initialCount` keys.
    void Reset(int initialCount) { m_index.Reset(initialCount); }

    // Iteration in index order; each element is a node with Key().
    typename TIndex::CIterator begin() const { return m_index.begin(); }
    typename TIndex::CIterator end() const { return m_index.end(); }

private:
    TIndex m_index;
};

// ----------------------------------------------------------------------------------------------
// Implementation

namespace HashDetail {

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
CHashIndex<TNode, TKey, THash, Allocator, TChecks>::CHashIndex(int initialCount)
    : m_count(0),
      m_bucketCount(0),
      m_initialBucketCount(BucketCountFor(initialCount)),
      m_blocks(nullptr),
      m_position(nullptr),
      m_nextBlockSize(0),
      m_freeNodes(nullptr) {
    m_nextBlockSize = FirstBlockSize(initialCount);
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
size_t CHashIndex<TNode, TKey, THash, Allocator, TChecks>::FirstBlockSize(int initialCount) {
    const size_t nodes = initialCount > 4 ? static_cast<size_t>(initialCount) : 4;
    size_t size = kBlockHeaderSize + kNodeSize * nodes;
    if (size > kMaxBlockSize)
        size = kMaxBlockSize;
    if (size < kBlockHeaderSize + kNodeSize)
        size = kBlockHeaderSize + kNodeSize;
    return size;
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
CHashIndex<TNode, TKey, THash, Allocator, TChecks>::~CHashIndex() {
    DestroyNodes();
    FreeBlocks();
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
void CHashIndex<TNode, TKey, THash, Allocator, TChecks>::FreeBlocks() {
    while (m_blocks) {
        CNodeBlock* next = m_blocks->next;
        CContainerStorage<Allocator>::Free(m_blocks);
        m_blocks = next;
    }
    m_position = nullptr;
    m_freeNodes = nullptr;
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
void CHashIndex<TNode, TKey, THash, Allocator, TChecks>::Reset(int initialCount) {
    const int buckets = BucketCountFor(initialCount);
    DestroyNodes();
    FreeBlocks();
    m_index.FreeBuffer();
    m_count = 0;
    m_bucketCount = 0;
    m_initialBucketCount = buckets;
    m_nextBlockSize = FirstBlockSize(initialCount);
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
int CHashIndex<TNode, TKey, THash, Allocator, TChecks>::FindPosition(const TKey& key,
                                                                    unsigned hash) const {
    if (m_count == 0)
        return -1;
    if (!Assert(m_bucketCount > 0, TChecks::File(), TChecks::kBucketLine))
        return -1;
    const TWord* words = m_index.GetPtr();
    int position = static_cast<int>(hash % static_cast<unsigned>(m_bucketCount));
    // A bucket word ends the walk unless it links to a group; so does a group's fourth word.
    while (IsLink(words[position])) {
        const int group = LinkTarget(words[position]);
        if constexpr (HashDetail::CIsText<TKey>::value) {
            // Load the group's candidates' texts before comparing any of them, so that their
            // cache misses overlap instead of following one another.
            for (int i = 0; i < 4; ++i) {
                if (IsNode(words[group + i]))
                    Prefetch(AsNode(words[group + i])->Key().Ptr());
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (IsNode(words[group + i]) && THash::Equal(AsNode(words[group + i])->Key(), key))
                return group + i;
        }
        position = group + 3;
    }
    const TWord word = words[position];
    return IsNode(word) && THash::Equal(AsNode(word)->Key(), key) ? position : -1;
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
TNode* CHashIndex<TNode, TKey, THash, Allocator, TChecks>::Insert(const TKey& key,
                                                                   bool& added) {
    added = false;
    const unsigned hash = THash::Hash(key);
    const int found = FindPosition(key, hash);
    if (found >= 0)
        return AsNode(m_index[found]);
    // The node is taken first: if that fails for lack of memory nothing has changed yet.
    void* storage = TakeNode();
    int position;
    try {
        position = ReserveWord(hash);
        if (position < 0) {
            ReleaseNode(storage);
            return nullptr;
        }
        new (storage) TNode(key);
    } catch (...) {
        ReleaseNode(storage);
        throw;
    }
    m_index[position] = reinterpret_cast<TWord>(storage);
    ++m_count;
    added = true;
    return static_cast<TNode*>(storage);
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
bool CHashIndex<TNode, TKey, THash, Allocator, TChecks>::Delete(const TKey& key) {
    const int position = FindPosition(key, THash::Hash(key));
    if (position < 0)
        return false;
    // Emptied words stay where they are; lookups walk over them and insertions refill them.
    TNode* node = AsNode(m_index[position]);
    m_index[position] = 0;
    node->~TNode();
    ReleaseNode(node);
    --m_count;
    return true;
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
void CHashIndex<TNode, TKey, THash, Allocator, TChecks>::DeleteAll() {
    DestroyNodes();
    if (m_bucketCount > 0) {
        m_index.SetSize(m_bucketCount);
        for (TWord& word : m_index)
            word = 0;
    }
    m_count = 0;
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
template <class TVisit>
void CHashIndex<TNode, TKey, THash, Allocator, TChecks>::VisitNodes(TWord* words, int count,
                                                                   TVisit visit) {
    // Nodes lie in the index's order nowhere in memory, nor do the texts of text keys: without
    // loading ahead, a walk over a large table waits for memory at every node, twice.
    const int kNodeDistance = 16;
    const int kKeyDistance = 8;
    for (int i = 0; i < count; ++i) {
        if (i + kNodeDistance < count && IsNode(words[i + kNodeDistance]))
            Prefetch(AsNode(words[i + kNodeDistance]));
        if constexpr (HashDetail::CIsText<TKey>::value) {
            if (i + kKeyDistance < count && IsNode(words[i + kKeyDistance]))
                Prefetch(AsNode(words[i + kKeyDistance])->Key().Ptr());
        }
        if (IsNode(words[i]))
            visit(words[i]);
    }
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
void CHashIndex<TNode, TKey, THash, Allocator, TChecks>::DestroyNodes() {
    VisitNodes(m_index.GetPtr(), m_index.Size(), [this](TWord& word) {
        TNode* node = AsNode(word);
        node->~TNode();
        ReleaseNode(node);
        word = 0;
    });
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
int CHashIndex<TNode, TKey, THash, Allocator, TChecks>::FindFreeWord(TIndex& index, int buckets,
                                                                    unsigned hash) {
    int last = static_cast<int>(hash % static_cast<unsigned>(buckets));
    TWord word = index[last];
    if (word == 0)
        return last;
    while (IsLink(word)) {
        const int group = LinkTarget(word);
        for (int i = 0; i < 3; ++i) {
            if (index[group + i] == 0)
                return group + i;
            if (!Assert(!IsLink(index[group + i]), TChecks::File(), TChecks::kLinkLine))
                return kAbandoned;
        }
        last = group + 3;
        word = index[last];
        if (word == 0)
            return last;
    }
    // The chain is full: its last node moves into a new group and a link takes its place.
    const long long limit = buckets + ((static_cast<long long>(buckets) / 2 + 3) & ~3LL);
    const int group = index.Size();
    if (group + 4LL > limit)
        return kNoFreeWord;
    index.SetSize(group + 4);
    if (index.Size() != group + 4)
        return kAbandoned;
    index[group] = index[last];
    index[last] = MakeLink(group);
    return group + 1;
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
int CHashIndex<TNode, TKey, THash, Allocator, TChecks>::ReserveWord(unsigned hash) {
    if (m_bucketCount == 0) {
        TIndex index;
        index.SetCapacity(m_initialBucketCount);
        index.SetSize(m_initialBucketCount);
        if (index.Size() != m_initialBucketCount)
            return kAbandoned;
        m_index = std::move(index);
        m_bucketCount = m_initialBucketCount;
    }
    int position = FindFreeWord(m_index, m_bucketCount, hash);
    if (position != kNoFreeWord)
        return position;
    if (m_count + 1 < m_bucketCount / 4 && Rebuild(m_bucketCount)) {
        position = FindFreeWord(m_index, m_bucketCount, hash);
        if (position != kNoFreeWord)
            return position;
    }
    int buckets = m_bucketCount;
    for (;;) {
        const int next = NextBucketCount(buckets);
        if (next <= buckets)
            return kAbandoned;  // past the end of the table and the error did not throw
        buckets = next;
        if (!Rebuild(buckets))
            continue;
        position = FindFreeWord(m_index, m_bucketCount, hash);
        if (position != kNoFreeWord)
            return position;
    }
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
bool CHashIndex<TNode, TKey, THash, Allocator, TChecks>::Rebuild(int buckets) {
    // The new index is built aside, so that running out of memory keeps the old one.
    TIndex index;
    index.SetCapacity(buckets);
    index.SetSize(buckets);
    if (index.Size() != buckets)
        return false;
    bool placed = true;
    VisitNodes(m_index.GetPtr(), m_index.Size(), [&](TWord& word) {
        if (!placed)
            return;
        const int position = FindFreeWord(index, buckets, THash::Hash(AsNode(word)->Key()));
        if (position < 0)
            placed = false;
        else
            index[position] = word;
    });
    if (!placed)
        return false;
    m_index = std::move(index);
    m_bucketCount = buckets;
    return true;
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
void* CHashIndex<TNode, TKey, THash, Allocator, TChecks>::TakeNode() {
    if (m_freeNodes) {
        void* node = m_freeNodes;
        m_freeNodes = *static_cast<void**>(node);
        return node;
    }
    if (m_blocks && m_position + kNodeSize <= reinterpret_cast<char*>(m_blocks) + m_blocks->size) {
        void* node = m_position;
        m_position += kNodeSize;
        return node;
    }
    const size_t size = m_nextBlockSize;
    CNodeBlock* block = static_cast<CNodeBlock*>(CContainerStorage<Allocator>::Alloc(size));
    block->next = m_blocks;
    block->size = size;
    m_blocks = block;
    m_position = reinterpret_cast<char*>(block) + kBlockHeaderSize + kNodeSize;
    m_nextBlockSize = size * 2 > kMaxBlockSize ? kMaxBlockSize : size * 2;
    if (m_nextBlockSize < size)
        m_nextBlockSize = size;
    return reinterpret_cast<char*>(block) + kBlockHeaderSize;
}

template <class TNode, class TKey, class THash, class Allocator, class TChecks>
void CHashIndex<TNode, TKey, THash, Allocator, TChecks>::ReleaseNode(void* node) {
    *static_cast<void**>(node) = m_freeNodes;
    m_freeNodes = node;
}

}  // namespace HashDetail
}  // namespace Kst
