// Owning pointer arrays: deletion of removed objects and the range checks of DeleteAt.
#include "PointerArray.h"

#include "ContainerTestSupport.h"

#include <gtest/gtest.h>

using namespace Kst;
using namespace KstContainerTest;

// Exercises an array that owns the objects its pointers refer to. DeleteAt, a smaller size and the
// destructor delete the objects they drop, whereas DetachAt hands one to the caller, and a counter
// of live objects confirms each case. The second test checks that bad arguments are refused before
// anything is deleted.
TEST(PointerArray, RemovedObjectsAreDeleted) {
    CTracked::s_live = 0;
    {
        CPointerArray<CTracked> array;
        for (int i = 0; i < 10; ++i)
            array.Add(new CTracked(i));
        // Removes the objects 2, 3 and 4, so 5 moves up to index 2.
        array.DeleteAt(2, 3);
        EXPECT_EQ(7, CTracked::s_live);
        EXPECT_EQ(7, array.Size());
        EXPECT_EQ(5, array[2]->value);
        array.DeleteAt(7, 0);  // start at the end, nothing to delete
        EXPECT_EQ(7, array.Size());
        CTracked* kept = array.DetachAt(0);
        EXPECT_EQ(6, array.Size());
        delete kept;
        // Growing from 6 to 8 fills the new places with null pointers, which the later cut to 2
        // must also accept.
        array.SetSize(8);
        EXPECT_EQ(nullptr, array[7]);
        array.SetSize(2);
        EXPECT_EQ(2, CTracked::s_live);
    }
    EXPECT_EQ(0, CTracked::s_live);
}

TEST(PointerArray, RangeChecks) {
    const struct {
        // The array has 5 elements. Start 6 fails even with a count of 0, though a start equal to
        // the size is allowed. Start 4 with count 2 would end at 6, one past the last valid end.
        int start, count, line;
    } rows[] = {{-1, 1, 486}, {6, 0, 487}, {0, -1, 488}, {4, 2, 489}, {0, 6, 489}};
    for (const auto& row : rows) {
        CTracked::s_live = 0;
        CPointerArray<CTracked> array;
        for (int i = 0; i < 5; ++i)
            array.Add(new CTracked(i));
        ExpectInternalError(L"Inc\\PointerArray", row.line,
                            [&] { array.DeleteAt(row.start, row.count); },
                            "start " + std::to_string(row.start) + ", count " +
                                std::to_string(row.count));
        EXPECT_EQ(5, array.Size());
        EXPECT_EQ(5, CTracked::s_live);
    }
    CPointerArray<CTracked> array;
    ExpectInternalError(L"Inc\\PointerArray", 449, [&] { array.SetSize(-1); });
}
