// A growable array with inline storage for N elements.
//
// CFastArray<T, N, Allocator> behaves as CArray but starts with a buffer of N elements inside the
// object, so that small contents (text buffers, short lists) need no heap. Beyond N elements the
// buffer comes from the allocation policy; when the capacity falls back to N or less the
// elements move back into the inline buffer. The capacity is never below N.
//
// Growth: by max(N, capacity / 2), at least by what is missing. Elements move bitwise, as in
// CArray. Out of memory raises the memory exception and leaves the array unchanged.
// Not thread-safe; the owner locks.
#pragma once

#include "Array.h"

namespace Kst {

template <class T, int N, class Allocator = CurrentMemoryManager>
class CFastArray {
    static_assert(N > 0, "the inline buffer holds at least one element");

public:
    CFastArray() : m_size(0), m_capacity(N), m_buffer(Inline()) {}
    CFastArray(const CFastArray& other);
    CFastArray& operator=(const CFastArray& other);
    ~CFastArray() { FreeBuffer(); }

    int Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    int Capacity() const { return m_capacity; }
    bool IsInline() const { return m_buffer == Inline(); }

    // Unchecked.
    T& operator[](int index) { return m_buffer[index]; }
    const T& operator[](int index) const { return m_buffer[index]; }
    T& Last() { return m_buffer[m_size - 1]; }
    const T& Last() const { return m_buffer[m_size - 1]; }

    // The buffer in use (inline or allocated); valid until the next change of capacity.
    T* GetPtr() { return m_buffer; }
    const T* GetPtr() const { return m_buffer; }

    T* begin() { return m_buffer; }
    T* end() { return m_buffer + m_size; }
    const T* begin() const { return m_buffer; }
    const T* end() const { return m_buffer + m_size; }

    // Appends a copy; `value` may be an element of this array. Returns the new index.
    int Add(const T& value);
    // Destroys `count` elements from `index` and closes the gap. Unchecked.
    void DeleteAt(int index, int count = 1);
    void DeleteAll() { SetSize(0); }

    // As CArray::SetSize.
    void SetSize(int size);
    // Sets exactly this capacity; N or less means the inline buffer. Elements beyond the new
    // capacity are destroyed. A negative capacity is an internal error.
    void SetCapacity(int capacity);
    // Destroys the elements and goes back to the inline buffer.
    void FreeBuffer();

private:
    T* Inline() { return reinterpret_cast<T*>(m_inline); }
    const T* Inline() const { return reinterpret_cast<const T*>(m_inline); }
    void Reserve(int needed);
    void Reallocate(int capacity);

    alignas(T) unsigned char m_inline[N * sizeof(T)];
    int m_size;
    int m_capacity;
    T* m_buffer;
};

// ----------------------------------------------------------------------------------------------
// Implementation

template <class T, int N, class Allocator>
CFastArray<T, N, Allocator>::CFastArray(const CFastArray& other) : CFastArray() {
    *this = other;
}

template <class T, int N, class Allocator>
CFastArray<T, N, Allocator>& CFastArray<T, N, Allocator>::operator=(const CFastArray& other) {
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

template <class T, int N, class Allocator>
int CFastArray<T, N, Allocator>::Add(const T& value) {
    if (m_size == m_capacity) {
        // `value` may live in the buffer about to be replaced.
        alignas(T) unsigned char copy[sizeof(T)];
        new (copy) T(value);
        try {
            Reserve(m_size + 1);
        } catch (...) {
            reinterpret_cast<T*>(copy)->~T();
            throw;
        }
        if (m_size == m_capacity) {
            reinterpret_cast<T*>(copy)->~T();
            return m_size - 1;
        }
        std::memcpy(static_cast<void*>(m_buffer + m_size), copy, sizeof(T));
        return m_size++;
    }
    new (m_buffer + m_size) T(value);
    return m_size++;
}

template <class T, int N, class Allocator>
void CFastArray<T, N, Allocator>::DeleteAt(int index, int count) {
    ArrayDetail::Destroy(m_buffer + index, count);
    ArrayDetail::Relocate(m_buffer + index, m_buffer + index + count, m_size - index - count);
    m_size -= count;
}

template <class T, int N, class Allocator>
void CFastArray<T, N, Allocator>::SetSize(int size) {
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

template <class T, int N, class Allocator>
void CFastArray<T, N, Allocator>::SetCapacity(int capacity) {
    if (!Assert(capacity >= 0, L"Inc\\FastArray", 660))
        return;
    Reallocate(capacity);
}

template <class T, int N, class Allocator>
void CFastArray<T, N, Allocator>::FreeBuffer() {
    ArrayDetail::Destroy(m_buffer, m_size);
    m_size = 0;
    if (!IsInline())
        CContainerStorage<Allocator>::Free(m_buffer);
    m_buffer = Inline();
    m_capacity = N;
}

template <class T, int N, class Allocator>
void CFastArray<T, N, Allocator>::Reserve(int needed) {
    if (needed > m_capacity)
        Reallocate(ArrayDetail::GrownCapacity(m_capacity, needed, N));
}

template <class T, int N, class Allocator>
void CFastArray<T, N, Allocator>::Reallocate(int capacity) {
    if (capacity < N)
        capacity = N;
    if (capacity == m_capacity)
        return;
    T* buffer = Inline();
    if (capacity > N) {
        const size_t bytes = ArrayDetail::BufferBytes(capacity, sizeof(T));
        if (bytes == 0)
            return;
        buffer = static_cast<T*>(CContainerStorage<Allocator>::Alloc(bytes));
    }
    if (capacity < m_size) {
        ArrayDetail::Destroy(m_buffer + capacity, m_size - capacity);
        m_size = capacity;
    }
    // Only one of the two buffers is inline here, so the ranges do not overlap.
    ArrayDetail::Relocate(buffer, m_buffer, m_size);
    if (!IsInline())
        CContainerStorage<Allocator>::Free(m_buffer);
    m_buffer = buffer;
    m_capacity = capacity;
}

}  // namespace Kst
