// An optional value.
//
// COptional<T> holds a flag and room for one T, constructed only while the flag is set. Reading
// the value of an empty optional is an internal error. Not thread-safe.
#pragma once

#include "Errors.h"

#include <new>
#include <utility>

namespace Kst {

template <class T>
class COptional {
public:
    COptional() : m_isValid(false) {}
    COptional(const T& value) : m_isValid(false) { Set(value); }
    COptional(const COptional& other) : m_isValid(false) {
        if (other.m_isValid)
            Set(*other.Ptr());
    }
    COptional& operator=(const COptional& other) {
        if (this != &other) {
            if (other.m_isValid)
                Set(*other.Ptr());
            else
                Reset();
        }
        return *this;
    }
    COptional& operator=(const T& value) {
        Set(value);
        return *this;
    }
    ~COptional() { Reset(); }

    bool IsValid() const { return m_isValid; }

    // The value; an empty optional is an internal error.
    T& Value() {
        Assert(m_isValid, L"Inc\\Optional", 233);
        return *Ptr();
    }
    const T& Value() const {
        Assert(m_isValid, L"Inc\\Optional", 233);
        return *Ptr();
    }
    // The value, or `fallback` when empty.
    const T& ValueOr(const T& fallback) const { return m_isValid ? *Ptr() : fallback; }

    // Stores a copy of `value`, replacing any value held.
    void Set(const T& value) {
        if (m_isValid) {
            *Ptr() = value;
        } else {
            new (m_storage) T(value);
            m_isValid = true;
        }
    }
    // Destroys the value held, if any.
    void Reset() {
        if (m_isValid) {
            m_isValid = false;
            Ptr()->~T();
        }
    }

private:
    T* Ptr() { return reinterpret_cast<T*>(m_storage); }
    const T* Ptr() const { return reinterpret_cast<const T*>(m_storage); }

    bool m_isValid;
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace Kst
