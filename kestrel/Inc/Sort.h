// In-place sorting.
//
// Sort(items, count, compare) orders `count` elements by `compare(a, b)`, which returns a
// negative number when a goes before b, zero when either order will do and a positive number
// otherwise. The sort is not stable, allocates nothing and moves elements by bitwise swaps (the
// same relocation rule as CArray). `compare` may be a function pointer or any callable object;
// a null function pointer is an internal error when there is more than one element.
//
// Method: ranges of more than 8 elements are split around the median of their first, middle and
// last elements; the smaller part is sorted next and the larger one waits on a fixed stack of 32
// ranges. Ranges of 8 or fewer are finished by selection. The split exchanges the same pairs of
// elements as the plain Hoare scan from both ends; it only finds them by comparing a block of
// elements with the pivot at a time, so the result, equal elements included, does not depend on
// how the pairs were found. Working space is on the stack (about 3 KiB).
#pragma once

#include "Array.h"

#include <cstring>
#include <type_traits>

namespace Kst {

namespace SortDetail {

template <class T>
inline void Swap(T* a, T* b) {
    alignas(T) unsigned char temporary[sizeof(T)];
    std::memcpy(temporary, static_cast<void*>(a), sizeof(T));
    std::memcpy(static_cast<void*>(a), static_cast<void*>(b), sizeof(T));
    std::memcpy(static_cast<void*>(b), temporary, sizeof(T));
}

// Puts *a, *b, *c in order with three comparisons.
template <class T, class TCompare>
inline void OrderThree(T* a, T* b, T* c, TCompare& compare) {
    if (compare(*b, *a) < 0)
        Swap(a, b);
    if (compare(*c, *b) < 0) {
        Swap(b, c);
        if (compare(*b, *a) < 0)
            Swap(a, b);
    }
}

// Selection: for each end position from the last down, the largest of the elements up to it
// is swapped there.
template <class T, class TCompare>
void SortShort(T* first, T* last, TCompare& compare) {
    const long long count = last - first + 1;
    if (count == 2) {
        if (compare(*last, *first) < 0)
            Swap(first, last);
        return;
    }
    if (count == 3) {
        OrderThree(first, first + 1, last, compare);
        return;
    }
    for (; last > first; --last) {
        T* largest = first;
        for (T* item = first + 1; item <= last; ++item) {
            if (compare(*item, *largest) > 0)
                largest = item;
        }
        if (largest != last)
            Swap(largest, last);
    }
}

// The split's first phase works on blocks of this many elements from each end.
const int kBlock = 128;
// The positions left between the pairs found by blocks are classified in one piece of at most
// this many: what two partly used blocks and the gap between them can leave.
const int kMaxRest = 4 * kBlock;

// Marks in `bigs` the elements of [first, first + count) that go after the pivot (compare above
// 0). The pivot itself never does. One pass without branches on the outcome, so that a split of
// random data does not pay a mispredicted jump for every other element.
template <class T, class TCompare>
inline void MarkAscending(T* first, int count, const T* pivot, unsigned char* bigs,
                          TCompare& compare) {
    for (int i = 0; i < count; ++i)
        bigs[i] = compare(first[i], *pivot) > 0;
    if (pivot >= first && pivot < first + count)
        bigs[pivot - first] = 0;
}

// The same for the elements last, last - 1, ..., last - count + 1.
template <class T, class TCompare>
inline void MarkDescending(T* last, int count, const T* pivot, unsigned char* bigs,
                           TCompare& compare) {
    for (int i = 0; i < count; ++i)
        bigs[i] = compare(*(last - i), *pivot) > 0;
    if (pivot <= last && pivot > last - count)
        bigs[last - pivot] = 0;
}

// Splits [low, high] (more than 8 elements, first, middle and last in order) around the pivot
// at `middle`, as the Hoare scan does: the left scan stops at each element above the pivot, the
// right scan at each one not above it (the pivot included), and while they have not crossed the
// two are exchanged; the pivot is followed when it is exchanged. On return `middle` is where the
// pivot is and `left`, `right` are where the scans stopped when they crossed.
//
// The k-th element the left scan stops at is the k-th element above the pivot counted from the
// left, and likewise from the right, since an exchange only touches the two positions the scans
// stand on. So the pairs can be taken from blocks marked in advance: first blocks of kBlock from
// each end, then the rest between the last pair in one piece.
template <class T, class TCompare>
void Split(T* low, T* high, T*& middle, T*& left, T*& right, TCompare& compare) {
    // The last pair exchanged (low and high before the first).
    T* lastBig = low;
    T* lastSmall = high;
    unsigned char marks[kMaxRest];

    // Blocks from both ends while two fit between them. The offsets of a block's unused candidates
    // stay for the next round, when a fresh block comes in on the other side.
    unsigned char bigOffsets[kBlock];
    unsigned char smallOffsets[kBlock];
    int bigCount = 0, smallCount = 0, bigStart = 0, smallStart = 0;
    T* nextLeft = low + 1;    // first element no left block has marked
    T* nextRight = high - 1;  // last element no right block has marked
    T* leftBlock = nextLeft;
    T* rightBlock = nextRight;
    while (nextRight - nextLeft + 1 >= 2 * kBlock) {
        if (bigCount == 0) {
            bigStart = 0;
            leftBlock = nextLeft;
            MarkAscending(leftBlock, kBlock, middle, marks, compare);
            for (int i = 0; i < kBlock; ++i) {
                bigOffsets[bigCount] = static_cast<unsigned char>(i);
                bigCount += marks[i];
            }
            nextLeft += kBlock;
        }
        if (smallCount == 0) {
            smallStart = 0;
            rightBlock = nextRight;
            MarkDescending(rightBlock, kBlock, middle, marks, compare);
            for (int i = 0; i < kBlock; ++i) {
                smallOffsets[smallCount] = static_cast<unsigned char>(i);
                smallCount += 1 - marks[i];
            }
            nextRight -= kBlock;
        }
        const int pairs = bigCount < smallCount ? bigCount : smallCount;
        for (int j = 0; j < pairs; ++j) {
            T* big = leftBlock + bigOffsets[bigStart + j];
            T* small = rightBlock - smallOffsets[smallStart + j];
            Swap(big, small);
            if (small == middle)
                middle = big;
        }
        if (pairs > 0) {
            lastBig = leftBlock + bigOffsets[bigStart + pairs - 1];
            lastSmall = rightBlock - smallOffsets[smallStart + pairs - 1];
        }
        bigCount -= pairs;
        smallCount -= pairs;
        bigStart += pairs;
        smallStart += pairs;
    }

    // The rest lies strictly between `after` and `before`. Left of the current left block nothing
    // is above the pivot any more: every earlier block was used up, its candidates exchanged. So
    // the rest starts at the last pair or at that block, whichever is later, and behind the block
    // when it is used up too (low itself is not above the pivot either). Likewise on the right,
    // where only elements above the pivot are left. The rest is thus at most a block on each side
    // and the gap between them, fewer than kMaxRest elements, and the unused candidates of a block
    // are simply marked again.
    T* const after = bigCount == 0 ? nextLeft - 1 : (lastBig > leftBlock - 1 ? lastBig : leftBlock - 1);
    T* const before =
        smallCount == 0 ? nextRight + 1 : (lastSmall < rightBlock + 1 ? lastSmall : rightBlock + 1);
    T* const first = after + 1;
    const int count = static_cast<int>(before - first);
    unsigned short bigs[kMaxRest];
    unsigned short smalls[kMaxRest];
    MarkAscending(first, count, middle, marks, compare);
    int bigsFound = 0, smallsFound = 0;
    for (int i = 0; i < count; ++i) {
        bigs[bigsFound] = static_cast<unsigned short>(i);
        bigsFound += marks[i];
    }
    for (int i = count - 1; i >= 0; --i) {
        smalls[smallsFound] = static_cast<unsigned short>(i);
        smallsFound += 1 - marks[i];
    }
    const int candidates = bigsFound < smallsFound ? bigsFound : smallsFound;
    int k = 0;
    for (; k < candidates && bigs[k] < smalls[k]; ++k) {
        T* big = first + bigs[k];
        T* small = first + smalls[k];
        Swap(big, small);
        if (small == middle)
            middle = big;
    }

    // The final round of the scans, which crosses. Between the last pair (or `after` and
    // `before`, which bound the rest with an element not above and one above the pivot) the left
    // scan stops at the next element above the pivot, else at the pair's right position, which
    // holds one since the exchange, and the right scan at the next element not above the pivot,
    // else at the pair's left position. (Without any pair the plain scan may run on past the last
    // element when that one equals the pivot; stopping on it leaves it alone in the right part,
    // which sorts it to the same place.)
    T* const pairLeft = k > 0 ? first + bigs[k - 1] : after;
    T* const pairRight = k > 0 ? first + smalls[k - 1] : before;
    left = k < bigsFound && first + bigs[k] < pairRight ? first + bigs[k] : pairRight;
    right = k < smallsFound && first + smalls[k] > pairLeft ? first + smalls[k] : pairLeft;
}

template <class T, class TCompare>
void SortRange(T* items, int count, TCompare& compare) {
    if (count < 2)
        return;
    // Pending ranges, larger parts only: each is at least twice the one sorted after it, so 32
    // entries cover any int count.
    T* lows[32];
    T* highs[32];
    int pending = 0;
    T* low = items;
    T* high = items + count - 1;
    for (;;) {
        if (high - low + 1 <= 8) {
            SortShort(low, high, compare);
            if (pending == 0)
                return;
            --pending;
            low = lows[pending];
            high = highs[pending];
            continue;
        }
        T* middle = low + (high - low) / 2;
        OrderThree(low, middle, high, compare);

        // Afterwards [low, right] holds nothing above the pivot and [left, high] nothing below
        // it.
        T* left;
        T* right;
        Split(low, high, middle, left, right, compare);

        // Elements equal to the pivot next to it need no further sorting.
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

        // Sort the smaller part next; push the larger.
        if (right - low >= high - left) {
            if (low < right) {
                lows[pending] = low;
                highs[pending] = right;
                ++pending;
            }
            if (left < high) {
                low = left;
                continue;
            }
        } else {
            if (left < high) {
                lows[pending] = left;
                highs[pending] = high;
                ++pending;
            }
            if (low < right) {
                high = right;
                continue;
            }
        }
        if (pending == 0)
            return;
        --pending;
        low = lows[pending];
        high = highs[pending];
    }
}

template <class TCompare>
bool IsMissing(const TCompare& compare) {
    if constexpr (std::is_pointer<TCompare>::value)
        return compare == nullptr;
    else
        return false;
}

}  // namespace SortDetail

template <class T, class TCompare>
void Sort(T* items, int count, TCompare compare) {
    if (count > 1 && !Assert(!SortDetail::IsMissing(compare), L"Inc\\Sort", 38))
        return;
    SortDetail::SortRange(items, count, compare);
}

// Sorts the elements of an array.
template <class T, class Allocator, class TCompare>
void Sort(CArray<T, Allocator>& items, TCompare compare) {
    if (items.Size() > 1 && !Assert(!SortDetail::IsMissing(compare), L"Inc\\Sort", 247))
        return;
    SortDetail::SortRange(items.GetPtr(), items.Size(), compare);
}

// Sorts the elements of an array and keeps the first of every run that `compare` finds equal.
template <class T, class Allocator, class TCompare>
void SortUnique(CArray<T, Allocator>& items, TCompare compare) {
    Sort(items, compare);
    int kept = 0;
    for (int i = 0; i < items.Size(); ++i) {
        if (kept > 0 && compare(items[kept - 1], items[i]) == 0)
            continue;
        if (kept != i)
            items[kept] = items[i];
        ++kept;
    }
    items.SetSize(kept);
}

}  // namespace Kst
