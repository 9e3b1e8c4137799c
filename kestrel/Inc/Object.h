// Reference-counted framework objects.
//
// IObject is the base of every framework object that is shared by counted references rather than
// owned by one creator. The count is atomic; the object deletes itself through its virtual
// destructor when the last reference goes, so the deleting code is that of the module that
// created the object. A new object starts with a count of 0: the first CObjectPtr that holds it
// takes the first reference.
//
// CObjectPtr<T> holds one counted reference (or none) and releases it when it lets go. Copies of a
// pointer take references of their own.
//
// Serialize is the first virtual operation of every object: archives (Archive.h) store and load
// objects through it. A class that is stored must override it; the default is an internal error.
//
// Thread safety: AddRef and Release may be called from any thread. A CObjectPtr itself belongs to
// one thread at a time, like any value.
#pragma once

#include "Errors.h"
#include "KestrelWindows.h"

#include <utility>

namespace Kst {

class CArchive;

class IObject {
public:
    // Stores the object into a storing archive, or loads it from a loading one
    // (archive.IsStoring()). Not overridden: an internal error.
    virtual void Serialize(CArchive& /*archive*/) { Assert(false, L"Inc\\Object", 52); }

    void AddRef() const { ::InterlockedIncrement(&m_referenceCount); }
    // Deletes the object when this was the last reference.
    void Release() const {
        if (::InterlockedDecrement(&m_referenceCount) == 0)
            delete this;
    }
    // A snapshot; other threads may change it at once.
    LONG GetReferenceCount() const { return m_referenceCount; }

protected:
    IObject() : m_referenceCount(0) {}
    // A copy is a new object: it starts unreferenced.
    IObject(const IObject&) : m_referenceCount(0) {}
    IObject& operator=(const IObject&) { return *this; }
    virtual ~IObject() = default;

private:
    mutable volatile LONG m_referenceCount;
};

// One counted reference to a T derived from IObject, or null.
template <class T>
class CObjectPtr {
public:
    CObjectPtr() noexcept : m_object(nullptr) {}
    CObjectPtr(std::nullptr_t) noexcept : m_object(nullptr) {}
    // Takes a reference of its own to `object` (which may be null or a new object with count 0).
    explicit CObjectPtr(T* object) : m_object(object) {
        if (m_object)
            m_object->AddRef();
    }
    CObjectPtr(const CObjectPtr& other) : CObjectPtr(other.m_object) {}
    CObjectPtr(CObjectPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    template <class U>
    CObjectPtr(const CObjectPtr<U>& other) : CObjectPtr(static_cast<T*>(other.Get())) {}
    ~CObjectPtr() {
        if (m_object)
            m_object->Release();
    }

    CObjectPtr& operator=(CObjectPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    T* Get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    // Lets go of the reference without releasing it; the caller now owns it.
    T* Detach() noexcept {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

private:
    T* m_object;
};

template <class T, class U>
bool operator==(const CObjectPtr<T>& left, const CObjectPtr<U>& right) {
    return left.Get() == right.Get();
}
template <class T, class U>
bool operator!=(const CObjectPtr<T>& left, const CObjectPtr<U>& right) {
    return left.Get() != right.Get();
}

}  // namespace Kst
