// Arrays with inline storage: when the heap is used and when the elements move back inline.
#include "FastArray.h"

#include "ContainerTestSupport.h"

#include <gtest/gtest.h>

using namespace Kst;
using namespace KstContainerTest;

// Follows arrays with room for N elements inside the object as they move to the heap and back. A
// counting memory manager, in force for the scope of its CUseManager, shows when blocks are taken
// and returned, and a counter of live objects shows that each change of buffer constructs and
// destroys elements in balance.
TEST(FastArray, InlineUntilFullThenGrowsByHalfOrN) {
    CCountingManager manager;
    CUseManager use(&manager);
    CFastArray<int, 512> array;
    EXPECT_EQ(512, array.Capacity());
    array.SetSize(512);
    EXPECT_TRUE(array.IsInline());
    EXPECT_EQ(0, manager.allocations);

    array.SetSize(600);
    EXPECT_EQ(1024, array.Capacity()) << "512 + max(512, 256)";
    EXPECT_FALSE(array.IsInline());
    array.SetSize(1100);
    EXPECT_EQ(1536, array.Capacity()) << "1024 + max(512, 512)";
    array.SetSize(1600);
    EXPECT_EQ(2304, array.Capacity()) << "1536 + 768";
    EXPECT_EQ(3, manager.allocations);
    EXPECT_EQ(1, manager.live);
}

TEST(FastArray, ShrinkingTheCapacityMovesTheElementsBackInline) {
    CCountingManager manager;
    CUseManager use(&manager);
    CFastArray<int, 512> array;
    for (int i = 0; i < 600; ++i)
        array.Add(i);
    array.SetSize(90);
    // 100 elements fit in the 512 inline places, so the heap block is given up and the capacity
    // reads 512 rather than the 100 asked for.
    array.SetCapacity(100);
    EXPECT_TRUE(array.IsInline());
    EXPECT_EQ(512, array.Capacity());
    EXPECT_EQ(array.GetPtr(), reinterpret_cast<int*>(&array)) << "the inline buffer comes first";
    EXPECT_EQ(0, manager.live);
    ASSERT_EQ(90, array.Size());
    for (int i = 0; i < 90; ++i)
        ASSERT_EQ(i, array[i]);

    array.SetCapacity(700);
    EXPECT_EQ(700, array.Capacity()) << "exact";
    EXPECT_EQ(89, array[89]);
    // A negative capacity has to be refused before anything changes, hence the second look at 700
    // afterwards.
    ExpectInternalError(L"Inc\\FastArray", 660, [&] { array.SetCapacity(-1); });
    EXPECT_EQ(700, array.Capacity());
}

TEST(FastArray, ElementLifetimeAcrossBuffers) {
    CTracked::s_live = 0;
    {
        CFastArray<CTracked, 4> array;
        for (int i = 0; i < 10; ++i)
            array.Add(CTracked(i));
        array.Add(array[2]);  // the source lives in the buffer being replaced
        EXPECT_EQ(2, array[10].value);
        EXPECT_EQ(11, CTracked::s_live);
        CFastArray<CTracked, 4> copy(array);
        EXPECT_EQ(22, CTracked::s_live);
        array.SetCapacity(2);  // drops all but 4 (the inline size)
        EXPECT_EQ(4, array.Size());
        // The 4 elements left in array plus the 11 of copy, which has storage of its own and is
        // not affected by the shrinking.
        EXPECT_EQ(15, CTracked::s_live);
        array.FreeBuffer();
        EXPECT_EQ(11, CTracked::s_live);
    }
    EXPECT_EQ(0, CTracked::s_live);
}
