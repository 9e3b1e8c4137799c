// Growable arrays: growth rule, element lifetime, bitwise relocation, allocation policies.
#include "Array.h"
#include "ContainerTestSupport.h"

#include <gtest/gtest.h>


using namespace Kst;

using namespace KstContainerTest;

// The header only declares this counter; it needs exactly one definition in the test program.
int CTracked::s_live = 0;

TEST(Array, GrowthSteps) {
    CArray<int> array;
    EXPECT_EQ(0, array.Capacity());
    EXPECT_EQ(nullptr, array.GetPtr());
    // Capacity seen after each append: first 8, then +max(8, k/2).
    const struct {
        // From 8 the step is max(8, 4) = 8, giving 16, then max(8, 8) = 8, giving 24. After that
        // half the capacity wins: 24 + 12 = 36 and 36 + 18 = 54.
        int appends, capacity;
    } rows[] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}, {24, 24}, {25, 36}, {37, 54}};
    int appended = 0;
    // The append counts are running totals, so each row adds only what is missing since the row
    // before.
    for (const auto& row : rows) {
        while (appended < row.appends)
            array.Add(appended++);
        EXPECT_EQ(row.capacity, array.Capacity()) << "after " << row.appends << " appends";
    }
    for (int i = 0; i < array.Size(); ++i)
        ASSERT_EQ(i, array[i]);
}

TEST(Array, SetSizeGrowsAtLeastToTheNeed) {
    CArray<int> array;
    // Three elements still get the minimum step of 8.
    array.SetSize(3);
    EXPECT_EQ(8, array.Capacity());
    array.SetSize(100);  // 8 + max(8, 4) is too little: takes the whole shortfall
    EXPECT_EQ(100, array.Capacity());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(0, array[i]) << "new elements of a plain type are zero";
    array.SetSize(10);
    EXPECT_EQ(10, array.Size());
    EXPECT_EQ(100, array.Capacity()) << "shrinking the size keeps the buffer";
}

TEST(Array, ElementLifetime) {
    // The counter is static and shared by all tests, so it starts from a known value.
    CTracked::s_live = 0;
    {
        CArray<CTracked> array;
        // Each temporary is gone by the end of its statement, so only the array's own elements
        // remain counted.
        for (int i = 0; i < 20; ++i)
            array.Add(CTracked(i));
        EXPECT_EQ(20, CTracked::s_live) << "relocation neither copies nor destroys";
        array.SetSize(5);
        EXPECT_EQ(5, CTracked::s_live);
        array.SetSize(7);
        EXPECT_EQ(-1, array[6].value) << "default-constructed";
        // The values 0 1 2 3 4 -1 -1 become 0 3 4 -1 -1.
        array.DeleteAt(1, 2);
        EXPECT_EQ(5, CTracked::s_live);
        EXPECT_EQ(3, array[1].value);
        array.InsertAt(0, CTracked(42));
        EXPECT_EQ(42, array[0].value);
        EXPECT_EQ(0, array[1].value);
        // A capacity below the size cuts off the tail: of 42 0 3 4 -1 -1 the first three stay and
        // the others are destroyed.
        array.SetCapacity(3);
        EXPECT_EQ(3, array.Size());
        EXPECT_EQ(3, CTracked::s_live);
        CArray<CTracked> copy(array);
        EXPECT_EQ(6, CTracked::s_live);
        EXPECT_EQ(3, copy[2].value);
    }
    EXPECT_EQ(0, CTracked::s_live);
}

TEST(Array, AddOfOwnElementSurvivesGrowth) {
    // The manager is declared first so that it is destroyed last, after the array has returned its
    // buffer to it.
    CCountingManager manager;  // scribbles over freed buffers
    CUseManager use(&manager);
    CArray<int> array;
    for (int i = 0; i < 8; ++i)
        array.Add(i);
    // The array must be full, or the next append would not replace the buffer and the test would
    // prove nothing.
    ASSERT_EQ(array.Size(), array.Capacity());
    array.Add(array[3]);  // the source lives in the buffer being replaced
    EXPECT_EQ(3, array[8]);
}

TEST(Array, SetCapacityAndFreeBuffer) {
    CArray<int> array;
    for (int i = 0; i < 10; ++i)
        array.Add(i);
    // An explicit capacity is taken exactly, here down from 16 to 11, without the growth rule.
    array.SetCapacity(11);
    EXPECT_EQ(11, array.Capacity());
    EXPECT_EQ(10, array.Size());
    EXPECT_EQ(9, array[9]);
    array.FreeBuffer();
    EXPECT_EQ(0, array.Size());
    EXPECT_EQ(0, array.Capacity());
    EXPECT_EQ(nullptr, array.GetPtr());
}

TEST(Array, BufferReturnsToTheManagerThatAllocatedIt) {
    CCountingManager manager;
    CArray<int> array;
    {
        CUseManager use(&manager);
        array.Add(1);
    }
    // The default manager is current again, but the buffer of 8 still belongs to this one.
    EXPECT_EQ(1, manager.live);
    // One element is already there, so the eighth append is the ninth element and forces the new
    // buffer.
    for (int i = 0; i < 8; ++i)
        array.Add(i);  // regrown under the default manager
    EXPECT_EQ(0, manager.live) << "the old buffer went back to its own manager";
}

TEST(Array, OtherPolicies) {
    CArray<int, ProcessHeap> processHeap;
    CArray<int, RuntimeHeap> runtimeHeap;
    for (int i = 0; i < 100; ++i) {
        processHeap.Add(i);
        runtimeHeap.Add(i);
    }
    EXPECT_EQ(99, processHeap[99]);
    EXPECT_EQ(99, runtimeHeap[99]);
}

TEST(Array, CapacityBeyond32BitsOfBytesIsAnInternalError) {
    CArray<int> array;
    // 0x40000000 elements of 4 bytes are exactly 2^32 bytes, which would wrap to 0 in 32 bits. The
    // doubles below reach the same limit with 0x20000000 elements of 8 bytes.
    ExpectInternalError(L"Inc\\Array", 882, [&] { array.SetCapacity(0x40000000); });
    EXPECT_EQ(0, array.Capacity());
    CArray<double> doubles;
    doubles.Add(1.5);
    ExpectInternalError(L"Inc\\Array", 882, [&] { doubles.SetSize(0x20000000); });
    // The refused request must leave the array as it was, with its one element and first buffer.
    EXPECT_EQ(1, doubles.Size());
    EXPECT_EQ(8, doubles.Capacity());
}

TEST(Array, OutOfMemoryKeepsTheContents) {
    CCountingManager manager;
    CUseManager use(&manager);
    CArray<int> array;
    for (int i = 0; i < 8; ++i)
        array.Add(i);
    // The array is full at 8 of 8, so the next append has to ask for memory and meets the failure.
    manager.failNext = true;
    try {
        array.Add(8);
        ADD_FAILURE() << "no memory exception";
    } catch (CMemoryException* error) {
        // The exception is thrown as a pointer, so whoever catches it must delete it.
        delete error;
    }
    ASSERT_EQ(8, array.Size());
    EXPECT_EQ(8, array.Capacity());
    EXPECT_EQ(7, array[7]);
}
