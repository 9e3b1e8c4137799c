// Growable bit sets: growth, counting and searching downwards.
#include "DynamicBitSet.h"

#include <gtest/gtest.h>

#include <set>

using namespace Kst;

// Exercises bit sets that grow on demand. Setting a bit extends the storage just to the 32-bit
// word that holds it, while reading or clearing a bit past the end is accepted. The second test
// compares counting and the downward search with a std::set.
TEST(DynamicBitSet, SetGrowsToTheWordOfTheBit) {
    CDynamicBitSet bits;
    EXPECT_FALSE(bits.Has(0));
    EXPECT_FALSE(bits.Has(100000)) << "beyond the end reads clear";
    bits.Set(31);
    EXPECT_EQ(1, bits.WordCount());
    bits.Set(32);
    EXPECT_EQ(2, bits.WordCount());
    // Bit 200 lies in word 200 / 32 = 6, so seven words are needed, the untouched ones between
    // included.
    bits.Set(200);
    EXPECT_EQ(7, bits.WordCount());
    bits.Set(5);
    EXPECT_EQ(7, bits.WordCount());
    EXPECT_TRUE(bits.Has(31) && bits.Has(32) && bits.Has(200) && bits.Has(5));
    EXPECT_FALSE(bits.Has(30) || bits.Has(33) || bits.Has(199) || bits.Has(201));
    bits.Clear(32);
    bits.Clear(5000);
    EXPECT_FALSE(bits.Has(32));
    EXPECT_EQ(3, bits.Count());
}

TEST(DynamicBitSet, CountAndSearchAgainstAReferenceSet) {
    // Bits chosen at word and byte boundaries.
    const std::set<int> members = {0, 1, 7, 8, 15, 31, 32, 63, 64, 95, 127, 128, 200, 255, 1000};
    CDynamicBitSet bits;
    EXPECT_EQ(-1, bits.FindLast());
    EXPECT_EQ(0, bits.Count());
    for (int bit : members)
        bits.Set(bit);
    EXPECT_EQ(static_cast<int>(members.size()), bits.Count());
    EXPECT_EQ(1000, bits.FindLast());
    for (int bit = 0; bit <= 1100; ++bit) {
        // lower_bound gives the first member at or above bit, so the one before it is the greatest
        // member strictly below: 7 for bit 8, none and so -1 for bit 0.
        auto below = members.lower_bound(bit);
        const int expected = below == members.begin() ? -1 : *--below;
        ASSERT_EQ(expected, bits.FindPrevious(bit)) << "below " << bit;
    }
    bits.ClearAll();
    EXPECT_EQ(-1, bits.FindLast());
    EXPECT_EQ(0, bits.Count());
}
