// A growable set of non-negative integers, kept as bits.
//
// Bit i is bit i mod 32 of word i / 32 of an array of 32-bit words that grows on demand (new
// words are zero). Bits beyond the end read as clear. The words come from the thread's current
// memory manager. Not thread-safe; the owner locks.
#pragma once

#include "Array.h"

#include <cstdint>

namespace Kst {

class CDynamicBitSet {
public:
    CDynamicBitSet() = default;

    // Grows the word array to bit / 32 + 1 words when the bit lies beyond it. `bit` >= 0.
    void Set(int bit);
    // Clearing a bit beyond the end does nothing.
    void Clear(int bit);
    bool Has(int bit) const;
    // Clears every bit; keeps the words.
    void ClearAll();

    // Number of set bits.
    int Count() const;
    // The highest set bit, or -1.
    int FindLast() const;
    // The highest set bit below `bit`, or -1.
    int FindPrevious(int bit) const;

    // Words in use (each 32 bits).
    int WordCount() const { return m_words.Size(); }

private:
    void Grow(int wordCount);

    CArray<std::uint32_t> m_words;
};

}  // namespace Kst
