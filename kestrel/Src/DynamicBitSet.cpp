// Growable bit set.
#include "DynamicBitSet.h"

namespace Kst {

namespace {

// Per byte value: the number of set bits, and the highest set bit (-1 for zero). Built at
// compile time, so that bit sets used by static initialisers find them ready.
struct CByteTables {
    signed char bitCount[256];
    signed char highestBit[256];

    constexpr CByteTables() : bitCount(), highestBit() {
        bitCount[0] = 0;
        highestBit[0] = -1;
        for (int value = 1; value < 256; ++value) {
            bitCount[value] = static_cast<signed char>(bitCount[value >> 1] + (value & 1));
            highestBit[value] = static_cast<signed char>(highestBit[value >> 1] + 1);
        }
    }
};

constexpr CByteTables s_tables;

// The highest set bit of the low `bitCount` bits of `word` (1..32), or -1.
int HighestBitBelow(std::uint32_t word, int bitCount) {
    if (bitCount < 32)
        word &= (std::uint32_t(1) << bitCount) - 1;
    for (int byte = 3; byte >= 0; --byte) {
        const unsigned value = (word >> (byte * 8)) & 0xFF;
        if (value != 0)
            return byte * 8 + s_tables.highestBit[value];
    }
    return -1;
}

}  // namespace

void CDynamicBitSet::Set(int bit) {
    const int word = bit / 32;
    if (word >= m_words.Size())
        Grow(word + 1);
    if (word < m_words.Size())
        m_words[word] |= std::uint32_t(1) << (bit % 32);
}

void CDynamicBitSet::Clear(int bit) {
    const int word = bit / 32;
    if (word < m_words.Size())
        m_words[word] &= ~(std::uint32_t(1) << (bit % 32));
}

bool CDynamicBitSet::Has(int bit) const {
    const int word = bit / 32;
    return word < m_words.Size() && (m_words[word] >> (bit % 32) & 1) != 0;
}

void CDynamicBitSet::ClearAll() {
    for (std::uint32_t& word : m_words)
        word = 0;
}

int CDynamicBitSet::Count() const {
    int count = 0;
    for (std::uint32_t word : m_words) {
        for (; word != 0; word >>= 8)
            count += s_tables.bitCount[word & 0xFF];
    }
    return count;
}

int CDynamicBitSet::FindLast() const {
    return FindPrevious(m_words.Size() * 32);
}

int CDynamicBitSet::FindPrevious(int bit) const {
    if (bit <= 0)
        return -1;
    int word = bit / 32;
    int bitsInWord = bit % 32;
    if (word >= m_words.Size()) {
        word = m_words.Size();
        bitsInWord = 0;
    }
    // The partial word first, then whole words downwards.
    if (bitsInWord > 0) {
        const int found = HighestBitBelow(m_words[word], bitsInWord);
        if (found >= 0)
            return word * 32 + found;
    }
    while (--word >= 0) {
        const int found = HighestBitBelow(m_words[word], 32);
        if (found >= 0)
            return word * 32 + found;
    }
    return -1;
}

void CDynamicBitSet::Grow(int wordCount) {
    if (!Assert(wordCount > m_words.Size(), L"Inc\\DynamicBitSet", 543))
        return;
    m_words.SetSize(wordCount);
}

}  // namespace Kst
