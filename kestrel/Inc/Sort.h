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
// ranges. Ranges of 8 or fewer are finished by selection.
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

        // Hoare split around the pivot, which is followed when it is swapped. Afterwards
        // [low, right] holds nothing above the pivot and [left, high] nothing below it.
        T* left = low;
        T* right = high;
        for (;;) {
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
            do {
                --right;
            } while (right > middle && compare(*right, *middle) > 0);
            if (right < left)
                break;
            Swap(left, right);
            if (middle == right)
                middle = left;
        }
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
