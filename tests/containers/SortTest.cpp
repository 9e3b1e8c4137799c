// In-place sorting: results against std::sort, the two paths, and the comparison check.
#include "Sort.h"

#include "ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Kst;
using namespace KstContainerTest;

namespace {

int CompareInts(const int& left, const int& right) {
    return left < right ? -1 : left > right ? 1 : 0;
}

// Records the values of every comparison made.
struct CRecordingCompare {
    std::vector<std::pair<int, int>>* calls;
    int operator()(int left, int right) const {
        calls->push_back({left, right});
        return CompareInts(left, right);
    }
};

}  // namespace

TEST(Sort, MatchesStdSortOnManyShapes) {
    std::mt19937 random(99);
    const char* shapes[] = {"random", "few values", "ascending", "descending", "organ pipe"};
    for (int count : {0, 1, 2, 3, 4, 7, 8, 9, 10, 16, 17, 33, 100, 1000, 10007}) {
        for (int shape = 0; shape < 5; ++shape) {
            std::vector<int> items(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                switch (shape) {
                    case 0: items[i] = static_cast<int>(random()); break;
                    case 1: items[i] = static_cast<int>(random() % 3); break;
                    case 2: items[i] = i; break;
                    case 3: items[i] = -i; break;
                    default: items[i] = std::min(i, count - i); break;
                }
            }
            std::vector<int> expected = items;
            std::sort(expected.begin(), expected.end());
            Sort(items.data(), count, CompareInts);
            ASSERT_EQ(expected, items) << count << " elements, " << shapes[shape];
        }
    }
}

TEST(Sort, EightElementsTakeTheSelectionPath) {
    // Selection compares 7 + 6 + ... + 1 pairs whatever the order.
    for (const std::vector<int>& input :
         {std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}, std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1},
          std::vector<int>{5, 1, 8, 3, 7, 2, 6, 4}}) {
        std::vector<int> items = input;
        std::vector<std::pair<int, int>> calls;
        Sort(items.data(), 8, CRecordingCompare{&calls});
        EXPECT_EQ(28u, calls.size());
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
    }
}

TEST(Sort, NineElementsTakeThePartitionPath) {
    // The first three comparisons order the first, middle and last elements.
    std::vector<int> items = {50, 11, 12, 13, 90, 14, 15, 16, 70};
    std::vector<std::pair<int, int>> calls;
    Sort(items.data(), 9, CRecordingCompare{&calls});
    ASSERT_GE(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        for (int value : {calls[i].first, calls[i].second})
            EXPECT_TRUE(value == 50 || value == 90 || value == 70) << "comparison " << i;
    }
    EXPECT_EQ((std::vector<int>{11, 12, 13, 14, 15, 16, 50, 70, 90}), items);
}

TEST(Sort, ShortRangesAndTheComparisonCheck) {
    int (*none)(const int&, const int&) = nullptr;
    int one[] = {4};
    Sort(one, 0, none);  // no comparison needed
    Sort(one, 1, none);
    int two[] = {2, 1};
    ExpectInternalError(L"Inc\\Sort", 38, [&] { Sort(two, 2, none); });
    EXPECT_EQ(2, two[0]);
    CArray<int> array;
    array.Add(2);
    array.Add(1);
    ExpectInternalError(L"Inc\\Sort", 247, [&] { Sort(array, none); });
    Sort(array, CompareInts);
    EXPECT_EQ(1, array[0]);

    std::vector<std::pair<int, int>> calls;
    Sort(two, 2, CRecordingCompare{&calls});
    EXPECT_EQ(1u, calls.size()) << "two elements: one comparison";
    EXPECT_EQ(1, two[0]);
}

TEST(Sort, OwningElementsSurviveTheSwaps) {
    // Each element owns a count on its object: a swap that copied or dropped one would show in
    // the use counts.
    std::mt19937 random(7);
    CArray<std::shared_ptr<int>> items;
    for (int i = 0; i < 200; ++i)
        items.Add(std::make_shared<int>(static_cast<int>(random() % 1000)));
    Sort(items, [](const std::shared_ptr<int>& left, const std::shared_ptr<int>& right) {
        return CompareInts(*left, *right);
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(1, items[i].use_count()) << i;
        if (i > 0) {
            ASSERT_LE(*items[i - 1], *items[i]) << i;
        }
    }
}
