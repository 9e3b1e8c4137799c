// The private block pool: 64 fixed entries from which the out-of-memory exception takes its
// storage, so that raising it never needs the heap.
//
// Each entry is an in-use byte followed by room for one CMemoryException (one pointer). The lowest
// free entry is taken first. When all 64 are in use the process shows "Not enough memory!"
// (unless the console flag is set) and aborts. Thread-safe: one lock guards the pool.
#pragma once

namespace Kst {

const int kPrivateBlockCount = 64;
// Room in each entry: a CMemoryException is its virtual table pointer.
const int kPrivateBlockSize = static_cast<int>(sizeof(void*));

// size must be kPrivateBlockSize (internal error otherwise).
void* AllocPrivateBlock(int size);
// Null is ignored; an address that is not an entry in use is an internal error and changes nothing.
void FreePrivateBlock(void* block);
// Entries in use, for diagnostics and tests.
int GetPrivateBlocksInUse();

}  // namespace Kst
