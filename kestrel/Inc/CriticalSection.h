// Critical sections and the scope that holds one.
//
// Two owners of a Win32 CRITICAL_SECTION, both initialised by their constructor and both
// recursive (the thread that holds one may enter it again; every Enter needs its Leave):
//
//   CCriticalSection         deletes the section in its destructor. For locks that belong to an
//                            object: a member of the string allocator, of a thread object.
//   CProcessCriticalSection  never deletes the section (its destructor does nothing, so a static
//                            one registers no destructor at all). For process-wide locks that
//                            static destructors may take in any order: make it a function-local
//                            static, created on first use, and hand it out through an accessor.
//
// CCriticalSectionLock enters a section for the lifetime of a scope:
//
//     CCriticalSection& Lock();
//     ...
//     CCriticalSectionLock lock(Lock());
//
// Neither owner can be copied or moved: the section must stay at the address it was
// initialised at. Using an owner after its destructor ran is undefined.
#pragma once

#include "KestrelWindows.h"

#include <type_traits>

namespace Kst {

// What both owners share; not used on its own.
class CCriticalSectionBase {
public:
    CCriticalSectionBase(const CCriticalSectionBase&) = delete;
    CCriticalSectionBase& operator=(const CCriticalSectionBase&) = delete;

    // Blocks until the calling thread holds the section.
    void Enter() { ::EnterCriticalSection(&m_section); }
    void Leave() { ::LeaveCriticalSection(&m_section); }

    // The raw section, for calls that need one (e.g. SleepConditionVariableCS).
    CRITICAL_SECTION& GetSection() { return m_section; }

protected:
    CCriticalSectionBase() { ::InitializeCriticalSection(&m_section); }
    // Trivial on purpose: CProcessCriticalSection relies on it.
    ~CCriticalSectionBase() = default;

    CRITICAL_SECTION m_section;
};

// A critical section deleted with its owner.
class CCriticalSection : public CCriticalSectionBase {
public:
    CCriticalSection() = default;
    ~CCriticalSection() { ::DeleteCriticalSection(&m_section); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
};

// A critical section that is never deleted; meant for function-local statics.
class CProcessCriticalSection : public CCriticalSectionBase {
public:
    CProcessCriticalSection() = default;
    CProcessCriticalSection(const CProcessCriticalSection&) = delete;
    CProcessCriticalSection& operator=(const CProcessCriticalSection&) = delete;
};
static_assert(std::is_trivially_destructible<CProcessCriticalSection>::value,
              "a process critical section must survive static destruction");

// Holds a section from construction to destruction. The section must outlive the scope.
class CCriticalSectionLock {
public:
    explicit CCriticalSectionLock(CCriticalSectionBase& section) : m_section(section.GetSection()) {
        ::EnterCriticalSection(&m_section);
    }
    // For a section whose initialisation and deletion its owner manages by hand.
    explicit CCriticalSectionLock(CRITICAL_SECTION& section) : m_section(section) {
        ::EnterCriticalSection(&m_section);
    }
    ~CCriticalSectionLock() { ::LeaveCriticalSection(&m_section); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

}  // namespace Kst
