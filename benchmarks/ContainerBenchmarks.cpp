// Container benchmarks: CMap, CArray and Sort against the standard library doing the same job.
#include "Benchmark.h"

#include "Array.h"
#include "Map.h"
#include "Sort.h"
#include "UnicodeString.h"

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Compares the map, the array and the sort with their standard counterparts, giving both sides
// equal input. Each benchmark prepares its shared data first, then hands two lambdas to
// TimeAlternately, which runs them in turn and keeps the best time of each. Whatever a lambda
// builds or copies, and the destruction of its local containers, therefore counts towards its
// time.
const int kKeys = 1000000;

// "key" and a number, as both string types; the lookup keys are separate copies in shuffled
// order, so that no lookup is helped by sharing the stored key's buffer or by insertion order.
struct CKeySet {
    std::vector<Kst::CUnicodeString> ours, oursLookup;
    std::vector<std::wstring> standard, standardLookup;

    CKeySet() {
        std::vector<int> order(kKeys);
        for (int i = 0; i < kKeys; ++i)
            order[i] = i;
        // The fixed seed repeats the same order in every run of one build, so figures from
        // different runs stay comparable.
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
        for (int i = 0; i < kKeys; ++i) {
            // Distinct indices give distinct keys: i = 2 gives "key15838". The LL suffix is needed
            // because the last product, 999,999 * 7919 = 7,918,992,081, does not fit in 32 bits.
            const std::wstring text = L"key" + std::to_wstring(i * 7919LL);
            standard.push_back(text);
            ours.push_back(Kst::CUnicodeString(text.c_str()));
        }
        for (int i : order) {
            standardLookup.push_back(standard[i]);
            oursLookup.push_back(Kst::CUnicodeString(standard[i].c_str()));
        }
    }
};

}  // namespace

KST_BENCHMARK(MapOfStrings) {
    const CKeySet keys;
    {
        const KstBench::CTimes times = KstBench::TimeAlternately(
            [&] {
                // Each round starts with an empty map, so every key is a real insertion and the
                // growth of the table is measured too.
                Kst::CMap<Kst::CUnicodeString, int> map;
                for (int i = 0; i < kKeys; ++i)
                    map.GetOrAdd(keys.ours[i]) = i;
                KstBench::Consume(&map);
            },
            [&] {
                std::unordered_map<std::wstring, int> map;
                for (int i = 0; i < kKeys; ++i)
                    map[keys.standard[i]] = i;
                KstBench::Consume(&map);
            },
            3);
        KstBench::Report("map: insert 1,000,000 string keys", times, "std::unordered_map<wstring>");
    }
    {
        Kst::CMap<Kst::CUnicodeString, int> map;
        std::unordered_map<std::wstring, int> standardMap;
        for (int i = 0; i < kKeys; ++i) {
            map.GetOrAdd(keys.ours[i]) = i;
            standardMap[keys.standard[i]] = i;
        }
        // Adding up the found values and consuming the sum afterwards keeps the lookups from being
        // optimised away. One pass adds 499,999,500,000, too much for a 32-bit int.
        long long sum = 0;
        const KstBench::CTimes times = KstBench::TimeAlternately(
            [&] {
                // Every lookup key equals an inserted one, so the result is used without a test
                // for a miss.
                for (const Kst::CUnicodeString& key : keys.oursLookup)
                    sum += map.Lookup(key)->Value();
            },
            [&] {
                for (const std::wstring& key : keys.standardLookup)
                    sum += standardMap.find(key)->second;
            });
        KstBench::Consume(&sum);
        KstBench::Report("map: look up 1,000,000 string keys", times, "std::unordered_map<wstring>",
                         1.3);
    }
}

KST_BENCHMARK(ArrayAppend) {
    // The growth rule (half the capacity, at least 8) is fixed: more, smaller steps than the
    // vector's doubling. Reported, no goal.
    const int count = 10000000;
    const KstBench::CTimes times = KstBench::TimeAlternately(
        [&] {
            // No capacity is reserved on either side, since the cost of growing is what is
            // compared.
            Kst::CArray<int> array;
            for (int i = 0; i < count; ++i)
                array.Add(i);
            KstBench::Consume(array.GetPtr());
        },
        [&] {
            std::vector<int> vector;
            for (int i = 0; i < count; ++i)
                vector.push_back(i);
            KstBench::Consume(vector.data());
        },
        5);
    KstBench::Report("array: append 10,000,000 ints", times, "std::vector<int>");
}

KST_BENCHMARK(SortIntegers) {
    const int count = 1000000;
    std::vector<int> input(count);
    std::mt19937 random(11);
    for (int& value : input)
        value = static_cast<int>(random());
    std::vector<int> items;
    std::vector<int> standardItems;
    const KstBench::CTimes times = KstBench::TimeAlternately(
        [&] {
            // The sort works in place, so each round must restore the unsorted input first;
            // without this, later rounds would time sorted data. Both sides pay for the copy.
            items = input;
            // The comparison yields -1, 0 or 1 by testing, not by subtracting: the values span the
            // whole int range, where a difference could overflow.
            Kst::Sort(items.data(), count,
                      [](int left, int right) { return left < right ? -1 : left > right ? 1 : 0; });
            KstBench::Consume(items.data());
        },
        [&] {
            standardItems = input;
            std::sort(standardItems.begin(), standardItems.end());
            KstBench::Consume(standardItems.data());
        });
    // Both vectors still hold their last round's output, so std::sort's result checks ours. A
    // mismatch shows in the printed name only.
    const bool sorted = items == standardItems;
    KstBench::Report(sorted ? "sort 1,000,000 ints" : "sort 1,000,000 ints (WRONG RESULT)", times,
                     "std::sort", 1.0);
}
