// The virtual memory manager and the private block pool.
#include "PrivateAllocators.h"

#include "Alloc.h"
#include "CriticalSection.h"
#include "Errors.h"
#include "Framework.h"

#include <cstdlib>

namespace Kst {

// ---------------------------------------------------------------------------------------------
// CVirtualMemoryManager

void* CVirtualMemoryManager::Alloc(int size) {
    // A null address lets MEM_COMMIT reserve and commit in one call. A size of 0 or less becomes
    // 1, and the system rounds up to whole pages, so each block takes at least one page.
    void* block = ::VirtualAlloc(nullptr, size > 0 ? static_cast<SIZE_T>(size) : 1, MEM_COMMIT,
                                 PAGE_READWRITE);
    if (!block)
        ThrowMemoryException();
    return block;
}

void CVirtualMemoryManager::Free(const void* block) {
    // MEM_RELEASE demands a size of 0 and the address that Alloc returned; the whole block goes
    // back at once.
    AssertLastError(::VirtualFree(const_cast<void*>(block), 0, MEM_RELEASE) != FALSE,
                    L"Src\\PrivateAllocators", 130);
}

// ---------------------------------------------------------------------------------------------
// Private block pool

namespace {

struct CPrivateEntry {
    // Either 0 or 1: GetPrivateBlocksInUse adds these flags up to get its count.
    unsigned char inUse;
    alignas(void*) unsigned char storage[kPrivateBlockSize];
};

// Static storage starts zeroed, so each entry is free from the beginning without start-up code.
CPrivateEntry s_entries[kPrivateBlockCount];
// Initialised and deleted by the memory initializer, around every other process-wide object.
CRITICAL_SECTION s_poolLock;

[[noreturn]] void PoolExhausted() {
    if (!IsConsoleMode())
        ::MessageBoxW(nullptr, L"Not enough memory!", L"Kestrel", MB_SYSTEMMODAL | MB_ICONERROR);
    std::abort();
}

}  // namespace

void InitializePrivateBlockPool() { ::InitializeCriticalSection(&s_poolLock); }
void DeinitializePrivateBlockPool() { ::DeleteCriticalSection(&s_poolLock); }

// Takes the first free entry, so the search may pass over the whole pool. A full pool does not
// return to the caller: PoolExhausted ends the process.
void* AllocPrivateBlock(int size) {
    if (!Assert(size == kPrivateBlockSize, L"Src\\PrivateAllocators", 270))
        return nullptr;
    {
        CCriticalSectionLock lock(s_poolLock);
        for (CPrivateEntry& entry : s_entries) {
            if (!entry.inUse) {
                entry.inUse = 1;
                return entry.storage;
            }
        }
    }
    // Called with the lock already left, so the message box does not hold up threads that free
    // blocks.
    PoolExhausted();
}

void FreePrivateBlock(void* block) {
    if (!block)
        return;
    bool known = false;
    bool wasInUse = false;
    {
        CCriticalSectionLock lock(s_poolLock);
        for (CPrivateEntry& entry : s_entries) {
            // Only the start of an entry's storage matches; a pointer into the middle of a block
            // counts as unknown.
            if (entry.storage == block) {
                known = true;
                wasInUse = entry.inUse != 0;
                entry.inUse = 0;
                break;
            }
        }
    }
    // The checks run outside the lock: reporting them may raise a memory exception.
    if (Assert(known, L"Src\\PrivateAllocators", 314))
        Assert(wasInUse, L"Src\\PrivateAllocators", 308);
}

int GetPrivateBlocksInUse() {
    CCriticalSectionLock lock(s_poolLock);
    int count = 0;
    for (const CPrivateEntry& entry : s_entries)
        count += entry.inUse;
    return count;
}

}  // namespace Kst
