// The shared TLS slot of the thread objects and the per-thread record arrays.
#include "ThreadObject.h"

#include "Framework.h"

namespace Kst {

namespace {

// The TLS value of a thread: its records, indexed by object index (null: not used yet). The
// arrays are chained so that they can be freed at process end; a thread's array is not freed
// when the thread ends, because nothing tells us when it does.
struct CSlotArray {
    CSlotArray* Next;
    int Count;
    int Capacity;
    void** Entries;
};

int s_initializerCount = 0;
bool s_registryReady = false;
DWORD s_slot = TLS_OUT_OF_INDEXES;
int s_nextObjectIndex = 0;
CSlotArray* s_arrays = nullptr;

// Never deleted: thread objects that outlive the last initializer still take it.
CProcessCriticalSection& RegistryLock() {
    static CProcessCriticalSection lock;
    return lock;
}

// Normally run by the first initializer; a thread object used during static initialisation from
// a file that does not include ThreadObject.h may get here first. Static initialisation runs on
// one thread, so no lock is needed.
void EnsureRegistry() {
    if (s_registryReady)
        return;
    s_registryReady = true;
    RegistryLock();  // created with the slot
    s_slot = ::TlsAlloc();
    if (s_slot == TLS_OUT_OF_INDEXES)
        DebugTrace(L"Not enough TLS indices\n");
}

const int kMaxEntries = 0x3FFFFFFF;
const int kMaxCapacity = 0x7FFFFFFF;

}  // namespace

CThreadSlotInitializer::CThreadSlotInitializer() {
    if (s_initializerCount++ == 0)
        EnsureRegistry();
}

CThreadSlotInitializer::~CThreadSlotInitializer() {
    if (--s_initializerCount != 0)
        return;
    CCriticalSectionLock lock(RegistryLock());
    for (CSlotArray* array = s_arrays; array;) {
        CSlotArray* next = array->Next;
        if (array->Entries)
            ThreadSlots::FreeRecord(array->Entries);
        ThreadSlots::FreeRecord(array);
        array = next;
    }
    s_arrays = nullptr;
    if (s_slot != TLS_OUT_OF_INDEXES)
        ::TlsFree(s_slot);
    // Thread objects that outlive us (the never-destroyed ones) keep working without the fast
    // path; the lock stays for them.
    s_slot = TLS_OUT_OF_INDEXES;
}

namespace ThreadSlots {

int AllocateObjectIndex() {
    EnsureRegistry();
    CCriticalSectionLock lock(RegistryLock());
    return s_nextObjectIndex++;
}

void* GetSlot(int index) {
    if (s_slot == TLS_OUT_OF_INDEXES)
        return nullptr;
    // TlsGetValue clears the last error on success; callers may be about to report one.
    DWORD lastError = ::GetLastError();
    auto array = static_cast<CSlotArray*>(::TlsGetValue(s_slot));
    ::SetLastError(lastError);
    if (!array || index >= array->Count)
        return nullptr;
    return array->Entries[index];
}

void SetSlot(int index, void* record) {
    if (s_slot == TLS_OUT_OF_INDEXES)
        return;
    DWORD lastError = ::GetLastError();
    auto array = static_cast<CSlotArray*>(::TlsGetValue(s_slot));
    if (!array) {
        array = static_cast<CSlotArray*>(AllocRecord(sizeof(CSlotArray)));
        *array = CSlotArray{nullptr, 0, 0, nullptr};
        ::TlsSetValue(s_slot, array);
        CCriticalSectionLock lock(RegistryLock());
        array->Next = s_arrays;
        s_arrays = array;
    }
    if (index >= array->Count) {
        if (index >= array->Capacity) {
            int capacity = GrowCapacity(array->Capacity, index + 1);
            auto entries = static_cast<void**>(AllocRecord(sizeof(void*) * capacity));
            for (int i = 0; i < array->Count; ++i)
                entries[i] = array->Entries[i];
            if (array->Entries)
                FreeRecord(array->Entries);
            array->Entries = entries;
            array->Capacity = capacity;
        }
        for (int i = array->Count; i <= index; ++i)
            array->Entries[i] = nullptr;
        array->Count = index + 1;
    }
    array->Entries[index] = record;
    ::SetLastError(lastError);
}

void* AllocRecord(size_t size) {
    void* block = ::HeapAlloc(::GetProcessHeap(), 0, size ? size : 1);
    if (!block)
        ThrowMemoryException();
    return block;
}

void FreeRecord(void* record) { ::HeapFree(::GetProcessHeap(), 0, record); }

HANDLE DuplicateCurrentThread() {
    HANDLE process = ::GetCurrentProcess();
    HANDLE thread = nullptr;
    BOOL duplicated = ::DuplicateHandle(process, ::GetCurrentThread(), process, &thread, 0, FALSE,
                                        DUPLICATE_SAME_ACCESS);
    if (!AssertLastError(duplicated != FALSE, L"Inc\\ThreadObject", 112))
        return nullptr;
    return thread;
}

bool HasThreadEnded(HANDLE thread) {
    DWORD exitCode = 0;
    if (!AssertLastError(::GetExitCodeThread(thread, &exitCode) != FALSE, L"Inc\\ThreadObject", 221))
        return false;
    return exitCode != STILL_ACTIVE;
}

void CloseThread(HANDLE thread) {
    DWORD lastError = ::GetLastError();
    ::CloseHandle(thread);
    ::SetLastError(lastError);
}

int GrowCapacity(int capacity, int needed) {
    if (needed <= capacity)
        return capacity;
    int grow = capacity / 2;
    if (grow < 8)
        grow = 8;
    if (grow < needed - capacity)
        grow = needed - capacity;
    int newCapacity = capacity > kMaxCapacity - grow ? kMaxCapacity : capacity + grow;
    if (newCapacity > kMaxEntries) {
        if (!Assert(needed <= kMaxEntries, L"Inc\\Array", 882))
            ThrowMemoryException();
        newCapacity = kMaxEntries;
    }
    return newCapacity;
}

}  // namespace ThreadSlots

}  // namespace Kst
