// An array of pointers that owns the objects it points to.
//
// CPointerArray<T, Allocator> is a CArray<T*> whose elements are owned: removing an element
// (DeleteAt, DeleteAll, SetSize below the size, destruction) deletes the object. Null elements
// are allowed. Not copyable. Range checks of DeleteAt and SetSize are internal errors; the
// operation is then abandoned. Not thread-safe; the owner locks.
#pragma once

#include "Array.h"

namespace Kst {

template <class T, class Allocator = CurrentMemoryManager>
class CPointerArray {
public:
    CPointerArray() = default;
    CPointerArray(const CPointerArray&) = delete;
    CPointerArray& operator=(const CPointerArray&) = delete;
    ~CPointerArray() { DeleteAll(); }

    int Size() const { return m_pointers.Size(); }
    bool IsEmpty() const { return m_pointers.IsEmpty(); }
    int Capacity() const { return m_pointers.Capacity(); }

    // Unchecked.
    T* operator[](int index) const { return m_pointers[index]; }
    T* Last() const { return m_pointers.Last(); }
    T* const* GetPtr() const { return m_pointers.GetPtr(); }
    T* const* begin() const { return m_pointers.begin(); }
    T* const* end() const { return m_pointers.end(); }

    // Takes ownership of `object`, also when growing fails (it is deleted then). Returns the
    // new index.
    int Add(T* object);
    // Deletes the objects from `start` to start + count - 1 and closes the gap. Requires
    // 0 <= start <= Size(), count >= 0 and start + count <= Size().
    void DeleteAt(int start, int count = 1);
    void DeleteAll() { DeleteAt(0, Size()); }
    // Gives up ownership of one element and removes it. Unchecked.
    T* DetachAt(int index);

    // Below the size deletes the objects beyond it; above it appends nulls. A negative size is
    // an internal error.
    void SetSize(int size);
    // As CArray; capacity below the size deletes the objects beyond it.
    void SetCapacity(int capacity);
    // Deletes every object and returns the buffer.
    void FreeBuffer();

private:
    void DeleteObjects(int start, int count);

    CArray<T*, Allocator> m_pointers;
};

// ----------------------------------------------------------------------------------------------
// Implementation

template <class T, class Allocator>
int CPointerArray<T, Allocator>::Add(T* object) {
    try {
        return m_pointers.Add(object);
    } catch (...) {
        delete object;
        throw;
    }
}

template <class T, class Allocator>
void CPointerArray<T, Allocator>::DeleteAt(int start, int count) {
    const wchar_t* const file = L"Inc\\PointerArray";
    if (!Assert(start >= 0, file, 486) || !Assert(start <= Size(), file, 487) ||
        !Assert(count >= 0, file, 488) || !Assert(start <= Size() - count, file, 489))
        return;
    DeleteObjects(start, count);
    m_pointers.DeleteAt(start, count);
}

template <class T, class Allocator>
T* CPointerArray<T, Allocator>::DetachAt(int index) {
    T* object = m_pointers[index];
    m_pointers.DeleteAt(index, 1);
    return object;
}

template <class T, class Allocator>
void CPointerArray<T, Allocator>::SetSize(int size) {
    if (!Assert(size >= 0, L"Inc\\PointerArray", 449))
        return;
    if (size < Size())
        DeleteObjects(size, Size() - size);
    m_pointers.SetSize(size);
}

template <class T, class Allocator>
void CPointerArray<T, Allocator>::SetCapacity(int capacity) {
    if (capacity >= 0 && capacity < Size()) {
        DeleteObjects(capacity, Size() - capacity);
        m_pointers.SetSize(capacity);
    }
    m_pointers.SetCapacity(capacity);
}

template <class T, class Allocator>
void CPointerArray<T, Allocator>::FreeBuffer() {
    DeleteObjects(0, Size());
    m_pointers.FreeBuffer();
}

template <class T, class Allocator>
void CPointerArray<T, Allocator>::DeleteObjects(int start, int count) {
    // Each slot is cleared before its object is deleted, so that a destructor that looks at
    // this array never meets a dangling pointer.
    for (int i = start; i < start + count; ++i) {
        T* object = m_pointers[i];
        m_pointers[i] = nullptr;
        delete object;
    }
}

}  // namespace Kst
