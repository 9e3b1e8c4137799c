// Thread objects: one record of a fixed type per thread.
//
// A CThreadObject<T> is a static object that hands every thread its own T, created on the
// thread's first Get() from the object's initial value and found again in constant time through
// one TLS slot that all thread objects share: the slot holds the thread's array of records,
// indexed by the object's index (assigned on the object's first use). Records of threads that
// have ended are discarded lazily, by the next Get() of the same object that creates a record,
// or by PurgeEndedThreads(). Discarding frees the record only; nothing the payload refers to is
// released.
//
// Records and arrays live on the process heap, so they do not depend on any thread's current
// memory manager. Creating a record raises the out-of-memory exception when the heap is
// exhausted.
//
// Thread safety: Get() from any thread; its fast path reads only the calling thread's own array
// and takes no lock. A thread must not use another thread's record.
#pragma once

#include "KestrelWindows.h"
#include "CriticalSection.h"
#include "Errors.h"

#include <new>

namespace Kst {

// The machinery shared by all thread objects.
namespace ThreadSlots {

// A new object index; indexes are never reused.
int AllocateObjectIndex();
// The calling thread's record for `index`, or null. Keeps the thread's last error.
void* GetSlot(int index);
// Stores the calling thread's record for `index`, creating or growing the thread's array.
// Nothing is stored when no TLS slot could be allocated at start-up.
void SetSlot(int index, void* record);

// Blocks on the process heap.
void* AllocRecord(size_t size);
void FreeRecord(void* record);
// A handle of the calling thread usable from other threads (internal error on failure: null).
HANDLE DuplicateCurrentThread();
// Whether the thread behind `thread` has ended; a failed query is an internal error (false).
bool HasThreadEnded(HANDLE thread);
void CloseThread(HANDLE thread);
// The capacity for `needed` entries in an array of `capacity`: grows by the largest of 8, half
// the capacity and the shortfall. More than 0x3FFFFFFF entries is an internal error that raises
// the out-of-memory exception when it returns.
int GrowCapacity(int capacity, int needed);

}  // namespace ThreadSlots

template <class T>
class CThreadObject {
public:
    CThreadObject() : CThreadObject(T()) {}
    explicit CThreadObject(const T& initialValue);
    // Frees every record left; threads must no longer use them.
    ~CThreadObject();
    CThreadObject(const CThreadObject&) = delete;
    CThreadObject& operator=(const CThreadObject&) = delete;

    // The calling thread's record, created from the initial value when missing. The reference
    // stays valid until the thread has ended and a later purge of this object has discarded it.
    T& Get();

    // Discards the records of threads that have ended.
    void PurgeEndedThreads();

    // Records held, one per thread that asked and has not been purged.
    int GetRecordCount();

private:
    struct CRecord {
        T Payload;
        HANDLE Thread;  // owned; closed when the record is discarded
    };

    int AssignIndex();
    CRecord* CreateRecord(int index);
    void DestroyRecord(CRecord* record);

    volatile LONG m_index;
    CCriticalSection m_lock;
    CRecord** m_records;
    int m_count;
    int m_capacity;
    T m_initialValue;
};

template <class T>
CThreadObject<T>::CThreadObject(const T& initialValue)
    : m_index(-1), m_records(nullptr), m_count(0), m_capacity(0), m_initialValue(initialValue) {}

template <class T>
CThreadObject<T>::~CThreadObject() {
    for (int i = 0; i < m_count; ++i)
        DestroyRecord(m_records[i]);
    if (m_records)
        ThreadSlots::FreeRecord(m_records);
}

template <class T>
T& CThreadObject<T>::Get() {
    int index = static_cast<int>(m_index);
    if (index < 0)
        index = AssignIndex();
    if (void* record = ThreadSlots::GetSlot(index))
        return static_cast<CRecord*>(record)->Payload;
    return CreateRecord(index)->Payload;
}

template <class T>
void CThreadObject<T>::PurgeEndedThreads() {
    CCriticalSectionLock lock(m_lock);
    for (int i = m_count - 1; i >= 0; --i) {
        CRecord* record = m_records[i];
        if (!record->Thread || !ThreadSlots::HasThreadEnded(record->Thread))
            continue;
        DestroyRecord(record);
        for (int j = i + 1; j < m_count; ++j)
            m_records[j - 1] = m_records[j];
        --m_count;
    }
}

template <class T>
int CThreadObject<T>::GetRecordCount() {
    CCriticalSectionLock lock(m_lock);
    return m_count;
}

template <class T>
int CThreadObject<T>::AssignIndex() {
    CCriticalSectionLock lock(m_lock);
    if (m_index < 0)
        m_index = ThreadSlots::AllocateObjectIndex();
    return static_cast<int>(m_index);
}

template <class T>
typename CThreadObject<T>::CRecord* CThreadObject<T>::CreateRecord(int index) {
    PurgeEndedThreads();

    CRecord* record = new (ThreadSlots::AllocRecord(sizeof(CRecord))) CRecord{m_initialValue, nullptr};
    try {
        record->Thread = ThreadSlots::DuplicateCurrentThread();
        ThreadSlots::SetSlot(index, record);
    } catch (...) {
        DestroyRecord(record);
        throw;
    }

    CCriticalSectionLock lock(m_lock);
    if (m_count == m_capacity) {
        // The thread's slot already refers to the record, so it must not be freed here; when the
        // array cannot grow the record just stays out of the purge.
        int capacity = ThreadSlots::GrowCapacity(m_capacity, m_count + 1);
        auto records = static_cast<CRecord**>(ThreadSlots::AllocRecord(sizeof(CRecord*) * capacity));
        for (int i = 0; i < m_count; ++i)
            records[i] = m_records[i];
        if (m_records)
            ThreadSlots::FreeRecord(m_records);
        m_records = records;
        m_capacity = capacity;
    }
    m_records[m_count++] = record;
    return record;
}

template <class T>
void CThreadObject<T>::DestroyRecord(CRecord* record) {
    if (record->Thread)
        ThreadSlots::CloseThread(record->Thread);
    record->~CRecord();
    ThreadSlots::FreeRecord(record);
}

// Creates the shared TLS slot and the registry of per-thread arrays before any static object of
// a translation unit that includes this header, and frees them after the last one.
class CThreadSlotInitializer {
public:
    CThreadSlotInitializer();
    ~CThreadSlotInitializer();
};
static CThreadSlotInitializer s_threadSlotInitializer;

}  // namespace Kst
