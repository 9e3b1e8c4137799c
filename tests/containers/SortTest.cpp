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

// Checks Sort for its result, its number of comparisons and the places it gives to equal elements.
// std::sort supplies the expected values, but says nothing about ties, so PlainSort repeats the
// same algorithm in simple form as the reference for those. CRecordingCompare logs the compared
// values to show which path ran: selection for up to eight elements, partitioning for more. The
// comparisons return a negative number, zero or a positive number.
int CompareInts(const int& left, const int& right) {
    return left < right ? -1 : left > right ? 1 : 0;
}

// Records the values of every comparison made.
struct CRecordingCompare {
    // Held by pointer so that copies of the functor write to one log, and so that the const call
    // operator can add to it.
    std::vector<std::pair<int, int>>* calls;
    int operator()(int left, int right) const {
        calls->push_back({left, right});
        return CompareInts(left, right);
    }
};

// The sort done the plain way, one element at a time: median of three, the Hoare scan from both
// ends following the pivot, the smaller part first, selection for 8 or fewer. The order it leaves
// equal elements in is the order Sort must leave them in.
template <class T, class TCompare>
void PlainSort(T* items, int count, TCompare compare) {
    // Ranges put off for later, both ends inclusive. As the smaller part is handled first, each
    // range still waiting leaves less than half as many elements to work on, so the stack stays
    // near log2(count) entries.
    std::vector<std::pair<T*, T*>> pending;
    T* low = items;
    T* high = items + count - 1;
    for (;;) {
        if (high - low + 1 <= 8) {
            if (high - low + 1 == 2) {
                if (compare(*high, *low) < 0)
                    std::swap(*low, *high);
            } else if (high - low + 1 == 3) {
                if (compare(low[1], low[0]) < 0)
                    std::swap(low[0], low[1]);
                // After this exchange the new middle element may be less than the first, hence the
                // third comparison. 3 2 1 becomes 2 3 1, then 2 1 3, then 1 2 3.
                if (compare(low[2], low[1]) < 0) {
                    std::swap(low[1], low[2]);
                    if (compare(low[1], low[0]) < 0)
                        std::swap(low[0], low[1]);
                }
            } else {
                // Moves the largest element to the end and shortens the range by one. The strict
                // comparison picks the first of several equal largest ones, which is part of the
                // order to reproduce. A range of one or no element does not enter the loop.
                for (T* last = high; last > low; --last) {
                    T* largest = low;
                    for (T* item = low + 1; item <= last; ++item) {
                        if (compare(*item, *largest) > 0)
                            largest = item;
                    }
                    std::swap(*largest, *last);
                }
            }
            if (pending.empty())
                return;
            low = pending.back().first;
            high = pending.back().second;
            pending.pop_back();
            continue;
        }
        T* middle = low + (high - low) / 2;
        // Orders the first, middle and last elements so that the median becomes the pivot at
        // middle. The outer two are then on their proper sides, and both scans can begin by
        // stepping past them.
        if (compare(*middle, *low) < 0)
            std::swap(*low, *middle);
        if (compare(*high, *middle) < 0) {
            std::swap(*middle, *high);
            if (compare(*middle, *low) < 0)
                std::swap(*low, *middle);
        }
        T* left = low;
        T* right = high;
        for (;;) {
            // Scans up to the pivot and, once there, on past it, so that the pivot is never
            // compared with itself. Elements equal to it are passed over too, and the scan may end
            // at high + 1.
            if (middle > left) {
                do {
                    ++left;
                } while (left < middle && compare(*left, *middle) <= 0);
            }
            if (middle <= left) {
                do {
                    ++left;
                } while (left <= high && compare(*left, *middle) <= 0);
            }
            // Scans down to an element not greater than the pivot, stopping at the pivot itself at
            // the latest while it is still above it.
            do {
                --right;
            } while (right > middle && compare(*right, *middle) > 0);
            if (right < left)
                break;
            std::swap(*left, *right);
            // The pivot is followed by address, so an exchange that moves it must update middle.
            // The upward scan never rests on the pivot, so it can only have been at right.
            if (middle == right)
                middle = left;
        }
        // Steps back down over elements equal to the pivot, first above it and then below it. They
        // are already in their final places and belong to neither part. If all elements are equal,
        // right reaches low while left is past high, so no part is left and one pass is enough.
        ++right;
        if (middle < right) {
            do {
                --right;
            } while (right > middle && compare(*right, *middle) == 0);
        }
        if (middle >= right) {
            do {
                --right;
            } while (right > low && compare(*right, *middle) == 0);
        }
        // Puts off the larger part and goes on with the smaller. A part with fewer than two
        // elements is dropped, and if that is the smaller one, the next range comes from the
        // stack.
        if (right - low >= high - left) {
            if (low < right)
                pending.push_back({low, right});
            if (left < high) {
                low = left;
                continue;
            }
        } else {
            if (left < high)
                pending.push_back({left, high});
            if (low < right) {
                high = right;
                continue;
            }
        }
        if (pending.empty())
            return;
        low = pending.back().first;
        high = pending.back().second;
        pending.pop_back();
    }
}

// The id is the position before sorting. It tells elements with equal keys apart, which the key
// alone could not do.
struct CKeyed {
    int key;
    int id;
};

// Must ignore the id: if it took part, no two elements would be equal and there would be no ties
// to check.
int CompareKeys(const CKeyed& left, const CKeyed& right) {
    return CompareInts(left.key, right.key);
}

}  // namespace

TEST(Sort, MatchesStdSortOnManyShapes) {
    std::mt19937 random(99);
    const char* shapes[] = {"random", "few values", "ascending", "descending", "organ pipe"};
    // The counts lie on both sides of the limit between 8 and 9 elements, and include 0 and 1,
    // where there is nothing to compare.
    for (int count : {0, 1, 2, 3, 4, 7, 8, 9, 10, 16, 17, 33, 100, 1000, 10007}) {
        for (int shape = 0; shape < 5; ++shape) {
            std::vector<int> items(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                switch (shape) {
                    case 0: items[i] = static_cast<int>(random()); break;
                    case 1: items[i] = static_cast<int>(random() % 3); break;
                    case 2: items[i] = i; break;
                    case 3: items[i] = -i; break;
                    // Rises and then falls: for 10 elements 0 1 2 3 4 5 4 3 2 1.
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
    // 90 is compared with 50, then 70 with 90. These two change places, so 70 is in the middle and
    // is compared with 50. The other values are all below 20 and would stand out here.
    for (int i = 0; i < 3; ++i) {
        for (int value : {calls[i].first, calls[i].second})
            EXPECT_TRUE(value == 50 || value == 90 || value == 70) << "comparison " << i;
    }
    EXPECT_EQ((std::vector<int>{11, 12, 13, 14, 15, 16, 50, 70, 90}), items);
}

TEST(Sort, ShortRangesAndTheComparisonCheck) {
    // A typed null pointer, because a plain nullptr would not tell the template what kind of
    // comparison it stands for.
    int (*none)(const int&, const int&) = nullptr;
    int one[] = {4};
    Sort(one, 0, none);  // no comparison needed
    Sort(one, 1, none);
    int two[] = {2, 1};
    // Two elements are the fewest that need a comparison, so this is where a missing one must be
    // reported, with the elements left as they were.
    ExpectInternalError(L"Inc\\Sort", 38, [&] { Sort(two, 2, none); });
    EXPECT_EQ(2, two[0]);
    CArray<int> array;
    array.Add(2);
    array.Add(1);
    // The overload for arrays makes a check of its own, reported from a different place than that
    // for a pointer and a count.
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

TEST(Sort, LeavesEqualElementsWhereThePlainScanLeavesThem) {
    // Sort finds the pairs to exchange a block at a time; the pairs, and so the order of equal
    // elements, must be those of the plain scan. Sizes from one block split up to many blocks with
    // remainders; keys from all equal to all different, in runs, random and reversed.
    std::mt19937 random(3);
    for (int count : {9, 17, 40, 257, 258, 300, 1000, 5003, 100000}) {
        for (int distinct : {1, 2, 3, 50, 1000, 1 << 30}) {
            for (int shape = 0; shape < 4; ++shape) {
                std::vector<CKeyed> items(static_cast<size_t>(count));
                for (int i = 0; i < count; ++i) {
                    // Length of a run of equal keys. For 1000 elements and 50 keys it is 1000 / 50
                    // + 1 = 21, which gives the keys 0 to 47. With one key the run is longer than
                    // the array, so all are equal, and with at least as many keys as elements it
                    // is 1, so all differ.
                    const int runs = i / (distinct < count ? count / distinct + 1 : 1);
                    switch (shape) {
                        case 0: items[i].key = static_cast<int>(random() % distinct); break;
                        case 1: items[i].key = runs; break;
                        case 2: items[i].key = -runs; break;
                        default: items[i].key = std::min(i, count - i) % distinct; break;
                    }
                    items[i].id = i;
                }
                std::vector<CKeyed> expected = items;
                PlainSort(expected.data(), count, CompareKeys);
                Sort(items.data(), count, CompareKeys);
                for (int i = 0; i < count; ++i) {
                    // Comparing ids rather than keys shows that each element, not just an equal
                    // one, is in the expected place.
                    ASSERT_EQ(expected[i].id, items[i].id)
                        << count << " elements, " << distinct << " keys, shape " << shape
                        << ", position " << i;
                }
            }
        }
    }
}
