// An owning pointer.
//
// CPtrOwner<T> holds at most one object created with new and deletes it when the owner is
// destroyed or given another object. Moving passes ownership; copying is not allowed.
// Dereferencing an empty owner (operator->, operator*, Ptr()) is an internal error; IsNull()
// asks first. Not thread-safe.
#pragma once

#include "Errors.h"

namespace Kst {

template <class T>
class CPtrOwner {
public:
    CPtrOwner() : m_ptr(nullptr) {}
    explicit CPtrOwner(T* object) : m_ptr(object) {}
    CPtrOwner(CPtrOwner&& other) noexcept : m_ptr(other.Detach()) {}
    CPtrOwner& operator=(CPtrOwner&& other) noexcept {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    CPtrOwner(const CPtrOwner&) = delete;
    CPtrOwner& operator=(const CPtrOwner&) = delete;
    ~CPtrOwner() { delete m_ptr; }

    bool IsNull() const { return m_ptr == nullptr; }

    // The object; an empty owner is an internal error (null is returned when it does not throw).
    T* operator->() const {
        Assert(m_ptr != nullptr, L"Inc\\PtrOwner", 203);
        return m_ptr;
    }
    // The object; an empty owner is an internal error.
    T& operator*() const {
        Assert(m_ptr != nullptr, L"Inc\\PtrOwner", 219);
        return *m_ptr;
    }
    // The object; an empty owner is an internal error (null is returned when it does not throw).
    T* Ptr() const {
        Assert(m_ptr != nullptr, L"Inc\\PtrOwner", 226);
        return m_ptr;
    }
    // The object or null, without a check.
    T* SafePtr() const { return m_ptr; }

    // Deletes the current object and takes `object` (which may be null).
    void Reset(T* object = nullptr) {
        if (object == m_ptr)
            return;
        T* old = m_ptr;
        m_ptr = object;
        delete old;
    }
    // Gives up the object without deleting it.
    T* Detach() {
        T* object = m_ptr;
        m_ptr = nullptr;
        return object;
    }

private:
    T* m_ptr;
};

}  // namespace Kst
