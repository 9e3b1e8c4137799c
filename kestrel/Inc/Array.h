// Growable arrays.
//
// CArray<T, Allocator> keeps its elements in one buffer taken from an allocation policy:
// CurrentMemoryManager (the default: the thread's current manager, remembered in the block so the
// buffer may be freed under any manager), RuntimeHeap or ProcessHeap.
//
// Elements are constructed in place but MOVED BITWISE when the buffer is reallocated or elements
// shift, so T must be relocatable by a byte copy (plain types, CUnicodeString, pointers, most
// framework classes; not types that keep pointers into themselves).
//
// Growth: when more room is needed the capacity grows by half of itself, at least by 8 and at
// least by what is missing (8, 16, 24, 36, ...). A buffer larger than 32 bits of bytes is an
// internal error. Out of memory raises the memory exception and leaves the array unchanged.
//
// Indexing does not check its argument: 0 <= index < Size() is the caller's duty.
// Not thread-safe; the owner locks.
#pragma once

#include "Alloc.h"
#include "Errors.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace Kst {

// Raw storage for container buffers, one specialisation per allocation policy. Blocks are at
// least 8-byte aligned.
template <class Allocator>
struct CContainerStorage;

template <>
struct CContainerStorage<CurrentMemoryManager> {
    static void* Alloc(size_t size) { return CurrentMemoryManager::Alloc(size); }
    static void Free(void* block) { CurrentMemoryManager::Free(block); }
};

template <>
struct CContainerStorage<RuntimeHeap> {
    static void* Alloc(size_t size) { return CAllocatedOn<RuntimeHeap>::operator new(size); }
    static void Free(void* block) { CAllocatedOn<RuntimeHeap>::operator delete(block); }
};

template <>
struct CContainerStorage<ProcessHeap> {
    static void* Alloc(size_t size) { return CAllocatedOn<ProcessHeap>::operator new(size); }
    static void Free(void* block) { CAllocatedOn<ProcessHeap>::operator delete(block); }
};

namespace ArrayDetail {

const int kMaxCapacity = 0x7FFFFFFF;

// The capacity after growing from `capacity` to hold `needed` elements: by max(minimumStep,
// capacity / 2), at least by the shortfall, never beyond kMaxCapacity.
inline int GrownCapacity(int capacity, int needed, int minimumStep) {
    long long step = capacity / 2;
    if (step < minimumStep)
        step = minimumStep;
    if (step < static_cast<long long>(needed) - capacity)
        step = static_cast<long long>(needed) - capacity;
    const long long grown = capacity + step;
    return grown > kMaxCapacity ? kMaxCapacity : static_cast<int>(grown);
}

// Byte size of a buffer of `capacity` elements, or 0 after an internal error when it does not
// fit in 32 bits.
inline size_t BufferBytes(int capacity, size_t elementSize) {
    const unsigned long long bytes = static_cast<unsigned long long>(capacity) * elementSize;
    if (!Assert(bytes <= 0xFFFFFFFFull, L"Inc\\Array", 882))
        return 0;
    return static_cast<size_t>(bytes);
}

template <class T>
void DefaultConstruct(T* first, int count) {
    for (int i = 0; i < count; ++i)
        new (first + i) T();
}

template <class T>
void Destroy(T* first, int count) {
    for (int i = 0; i < count; ++i)
        first[i].~T();
}

// Bitwise relocation; the ranges may overlap.
template <class T>
void Relocate(T* destination, const T* source, int count) {
    if (count > 0)
        std::memmove(static_cast<void*>(destination), static_cast<const void*>(source),
                     static_cast<size_t>(count) * sizeof(T));
}

}  // namespace ArrayDetail

template <class T, class Allocator = CurrentMemoryManager>
class CArray {
public:
    CArray() : m_size(0), m_capacity(0), m_buffer(nullptr) {}
    CArray(const CArray& other);
    CArray(CArray&& other) noexcept;
    CArray& operator=(const CArray& other);
    CArray& operator=(CArray&& other) noexcept;
    ~CArray() { FreeBuffer(); }

    int Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    int Capacity() const { return m_capacity; }

    // Unchecked.
    T& operator[](int index) { return m_buffer[index]; }
    const T& operator[](int index) const { return m_buffer[index]; }
    T& Last() { return m_buffer[m_size - 1]; }
    const T& Last() const { return m_buffer[m_size - 1]; }

    // The buffer; null while the capacity is 0. Valid until the next change of capacity.
    T* GetPtr() { return m_buffer; }
    const T* GetPtr() const { return m_buffer; }

    T* begin() { return m_buffer; }
    T* end() { return m_buffer + m_size; }
    const T* begin() const { return m_buffer; }
    const T* end() const { return m_buffer + m_size; }

    // Appends a copy; `value` may be an element of this array. Returns the new index.
    int Add(const T& value);
    // Inserts a copy before `index` (0..Size()); `value` must not be an element of this array.
    void InsertAt(int index, const T& value);
    // Destroys `count` elements from `index` and closes the gap. Unchecked.
    void DeleteAt(int index, int count = 1);
    // Destroys every element; keeps the buffer.
    void DeleteAll() { SetSize(0); }

    // Below the size destroys the elements beyond it (capacity kept); above it, grows like Add
    // and value-initialises the new elements (zero for plain types).
    void SetSize(int size);
    // Sets exactly this capacity; elements beyond it are destroyed, the others kept.
    void SetCapacity(int capacity);
    // Destroys the elements and returns the buffer: size and capacity 0.
    void FreeBuffer();

private:
    void Reserve(int needed);
    void Reallocate(int capacity);

    int m_size;
    int m_capacity;
    T* m_buffer;
};

// ----------------------------------------------------------------------------------------------
// Implementation

template <class T, class Allocator>
CArray<T, Allocator>::CArray(const CArray& other) : CArray() {
    *this = other;
}

template <class T, class Allocator>
CArray<T, Allocator>::CArray(CArray&& other) noexcept
    : m_size(other.m_size), m_capacity(other.m_capacity), m_buffer(other.m_buffer) {
    other.m_size = 0;
    other.m_capacity = 0;
    other.m_buffer = nullptr;
}

template <class T, class Allocator>
CArray<T, Allocator>& CArray<T, Allocator>::operator=(const CArray& other) {
    if (this == &other)
        return *this;
    SetSize(0);
    if (other.m_size > m_capacity)
        Reallocate(other.m_size);
    if (other.m_size > m_capacity)
        return *this;  // the size check failed and was not thrown
    for (int i = 0; i < other.m_size; ++i) {
        new (m_buffer + i) T(other.m_buffer[i]);
        m_size = i + 1;
    }
    return *this;
}

template <class T, class Allocator>
CArray<T, Allocator>& CArray<T, Allocator>::operator=(CArray&& other) noexcept {
    if (this != &other) {
        FreeBuffer();
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_buffer, other.m_buffer);
    }
    return *this;
}

template <class T, class Allocator>
int CArray<T, Allocator>::Add(const T& value) {
    if (m_size < m_capacity) {
        new (m_buffer + m_size) T(value);
        return m_size++;
    }
    // Growing: the copy is made in the new buffer before the old one (which may hold `value`)
    // is released.
    const int capacity = ArrayDetail::GrownCapacity(m_capacity, m_size + 1, 8);
    if (capacity <= m_size)
        return m_size - 1;
    const size_t bytes = ArrayDetail::BufferBytes(capacity, sizeof(T));
    if (bytes == 0)
        return m_size - 1;
    T* buffer = static_cast<T*>(CContainerStorage<Allocator>::Alloc(bytes));
    try {
        new (buffer + m_size) T(value);
    } catch (...) {
        CContainerStorage<Allocator>::Free(buffer);
        throw;
    }
    ArrayDetail::Relocate(buffer, m_buffer, m_size);
    CContainerStorage<Allocator>::Free(m_buffer);
    m_buffer = buffer;
    m_capacity = capacity;
    return m_size++;
}

template <class T, class Allocator>
void CArray<T, Allocator>::InsertAt(int index, const T& value) {
    Reserve(m_size + 1);
    if (m_size >= m_capacity)
        return;
    // Construct aside first so that a throwing copy leaves the array as it was.
    alignas(T) unsigned char slot[sizeof(T)];
    new (slot) T(value);
    ArrayDetail::Relocate(m_buffer + index + 1, m_buffer + index, m_size - index);
    std::memcpy(static_cast<void*>(m_buffer + index), slot, sizeof(T));
    ++m_size;
}

template <class T, class Allocator>
void CArray<T, Allocator>::DeleteAt(int index, int count) {
    ArrayDetail::Destroy(m_buffer + index, count);
    ArrayDetail::Relocate(m_buffer + index, m_buffer + index + count, m_size - index - count);
    m_size -= count;
}

template <class T, class Allocator>
void CArray<T, Allocator>::SetSize(int size) {
    if (size <= m_size) {
        ArrayDetail::Destroy(m_buffer + size, m_size - size);
        m_size = size;
        return;
    }
    Reserve(size);
    if (size > m_capacity)
        return;
    for (; m_size < size; ++m_size)
        new (m_buffer + m_size) T();
}

template <class T, class Allocator>
void CArray<T, Allocator>::SetCapacity(int capacity) {
    if (capacity < 0)
        capacity = 0;
    if (capacity == m_capacity)
        return;
    if (capacity == 0) {
        FreeBuffer();
        return;
    }
    Reallocate(capacity);
}

template <class T, class Allocator>
void CArray<T, Allocator>::FreeBuffer() {
    ArrayDetail::Destroy(m_buffer, m_size);
    CContainerStorage<Allocator>::Free(m_buffer);
    m_buffer = nullptr;
    m_size = 0;
    m_capacity = 0;
}

template <class T, class Allocator>
void CArray<T, Allocator>::Reserve(int needed) {
    if (needed > m_capacity)
        Reallocate(ArrayDetail::GrownCapacity(m_capacity, needed, 8));
}

template <class T, class Allocator>
void CArray<T, Allocator>::Reallocate(int capacity) {
    const size_t bytes = ArrayDetail::BufferBytes(capacity, sizeof(T));
    if (bytes == 0)
        return;
    // Allocate before touching anything, so that out-of-memory leaves the array intact.
    T* buffer = static_cast<T*>(CContainerStorage<Allocator>::Alloc(bytes));
    if (capacity < m_size) {
        ArrayDetail::Destroy(m_buffer + capacity, m_size - capacity);
        m_size = capacity;
    }
    ArrayDetail::Relocate(buffer, m_buffer, m_size);
    CContainerStorage<Allocator>::Free(m_buffer);
    m_buffer = buffer;
    m_capacity = capacity;
}

}  // namespace Kst
