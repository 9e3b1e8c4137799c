// Memory files: a CBaseFile whose contents live in one growable memory block.
//
// A memory file carries data that only passes through memory, most often objects serialized with
// an archive (Archive.h) to copy, clone or compare them. It reports the text of MSG_MEMORY_FILE
// as its file name.
//
// Growth: the block grows to hold position + count bytes, rounded up to the growth granularity
// (1024 bytes by default) and at least by half of the current capacity. Bytes between the old
// length and a position written or set beyond it read as zeros. Positions and lengths fit in a
// signed 32-bit value.
//
// Ownership: the file owns its block from construction. Close (and Abort) frees the block and
// leaves an empty file that may be written again; the destructor frees a block still owned.
// CMemoryFileEx<Allocator> takes its blocks from an allocation policy of Alloc.h
// (CurrentMemoryManager, RuntimeHeap or ProcessHeap);
// CMemoryFile uses the calling thread's current memory manager, whose blocks remember their
// manager, so a memory file may be freed under another current manager.
//
// Failure: a seek to a negative position, or one beyond 32 bits, throws CFileException cause 9
// (ERR_FILE_BAD_SEEK) and leaves the position at 0. Exhausted memory raises the memory
// exception. Misuse (a null buffer, a negative count or length, an unknown seek origin, a growth
// granularity below 1) is an internal error.
//
// Thread safety: a memory file belongs to one thread at a time.
#pragma once

#include "Alloc.h"
#include "BaseFile.h"

#include <cstdint>

namespace Kst {

template <class Allocator>
class CMemoryFileEx : public CBaseFile {
public:
    // Empty and owning, granularity 1024; nothing is allocated before the first write.
    CMemoryFileEx();
    // Frees the block when the file owns it.
    ~CMemoryFileEx() override;

    // The text of MSG_MEMORY_FILE.
    CUnicodeString GetFileName() const override;
    // Copies up to `count` bytes from the position; 0 at or beyond the length.
    int Read(void* buffer, int count) override;
    // Writes at the position, growing the block as needed; the length grows to the new
    // position when it passes it.
    void Write(const void* buffer, int count) override;
    std::int64_t GetPosition() const override { return m_position; }
    // Origins 0, 1 and 2; the result may lie beyond the length.
    std::int64_t Seek(std::int64_t distance, TSeekOrigin origin) override;
    // Grows the block when needed; a position beyond the new length is pulled back to it.
    void SetLength(std::int64_t length) override;
    std::int64_t GetLength() const override { return m_length; }
    // Close.
    void Abort() override;
    // Nothing to do.
    void Flush() override;
    // Frees an owned block and empties the file; on a file that does not own its block, nothing.
    void Close() override;

    // The contents (GetLength() bytes); null while nothing was allocated. Valid until the next
    // write, SetLength or Close.
    const unsigned char* GetData() const { return m_data; }
    int GetCapacity() const { return m_capacity; }
    int GetGranularity() const { return m_granularity; }
    // Takes effect at the next growth, where a value below 1 is an internal error.
    void SetGranularity(int granularity) { m_granularity = granularity; }
    bool IsOwningBlock() const { return m_owning; }

protected:
    // Frees a block from ReallocBlock.
    virtual void FreeBlock(unsigned char* block);
    // A new block of `newSize` bytes holding the first `oldSize` bytes of `block`, which it
    // frees (a null block is allowed with oldSize 0). A new size not larger than the old one is
    // an internal error (the old block is returned).
    virtual unsigned char* ReallocBlock(unsigned char* block, int oldSize, int newSize);

private:
    // Makes the capacity at least `size` bytes.
    void Reserve(std::int64_t size);
    // Zeros the bytes from the length up to `end`, which grow the contents without being
    // written.
    void ZeroGap(int end);

    unsigned char* m_data;
    int m_capacity;
    int m_length;
    int m_granularity;
    int m_position;
    bool m_owning;
};

extern template class CMemoryFileEx<CurrentMemoryManager>;
extern template class CMemoryFileEx<RuntimeHeap>;
extern template class CMemoryFileEx<ProcessHeap>;

// The memory file of the framework: blocks from the thread's current memory manager.
class CMemoryFile : public CMemoryFileEx<CurrentMemoryManager> {
public:
    CMemoryFile() = default;
};

}  // namespace Kst
