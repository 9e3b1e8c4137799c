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
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
        for (int i = 0; i < kKeys; ++i) {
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
        double ours = KstBench::TimeBest(
            [&] {
                Kst::CMap<Kst::CUnicodeString, int> map;
                for (int i = 0; i < kKeys; ++i)
                    map.GetOrAdd(keys.ours[i]) = i;
                KstBench::Consume(&map);
            },
            3);
        double baseline = KstBench::TimeBest(
            [&] {
                std::unordered_map<std::wstring, int> map;
                for (int i = 0; i < kKeys; ++i)
                    map[keys.standard[i]] = i;
                KstBench::Consume(&map);
            },
            3);
        KstBench::Report("map: insert 1,000,000 string keys", ours,
                         "std::unordered_map<wstring>", baseline);
    }
    {
        Kst::CMap<Kst::CUnicodeString, int> map;
        std::unordered_map<std::wstring, int> standardMap;
        for (int i = 0; i < kKeys; ++i) {
            map.GetOrAdd(keys.ours[i]) = i;
            standardMap[keys.standard[i]] = i;
        }
        long long sum = 0;
        double ours = KstBench::TimeBest(
            [&] {
                for (const Kst::CUnicodeString& key : keys.oursLookup)
                    sum += map.Lookup(key)->Value();
            },
            5);
        double baseline = KstBench::TimeBest(
            [&] {
                for (const std::wstring& key : keys.standardLookup)
                    sum += standardMap.find(key)->second;
            },
            5);
        KstBench::Consume(&sum);
        KstBench::Report("map: look up 1,000,000 string keys", ours,
                         "std::unordered_map<wstring>", baseline, 1.0);
    }
}

KST_BENCHMARK(ArrayAppend) {
    const int count = 10000000;
    double ours = KstBench::TimeBest([&] {
        Kst::CArray<int> array;
        for (int i = 0; i < count; ++i)
            array.Add(i);
        KstBench::Consume(array.GetPtr());
    });
    double baseline = KstBench::TimeBest([&] {
        std::vector<int> vector;
        for (int i = 0; i < count; ++i)
            vector.push_back(i);
        KstBench::Consume(vector.data());
    });
    KstBench::Report("array: append 10,000,000 ints", ours, "std::vector<int>", baseline);
}

KST_BENCHMARK(SortIntegers) {
    const int count = 1000000;
    std::vector<int> input(count);
    std::mt19937 random(11);
    for (int& value : input)
        value = static_cast<int>(random());
    std::vector<int> items;
    double ours = KstBench::TimeBest([&] {
        items = input;
        Kst::Sort(items.data(), count,
                  [](int left, int right) { return left < right ? -1 : left > right ? 1 : 0; });
        KstBench::Consume(items.data());
    });
    const bool sorted = std::is_sorted(items.begin(), items.end());
    double baseline = KstBench::TimeBest([&] {
        items = input;
        std::sort(items.begin(), items.end());
        KstBench::Consume(items.data());
    });
    KstBench::Report(sorted ? "sort 1,000,000 ints" : "sort 1,000,000 ints (WRONG RESULT)", ours,
                     "std::sort", baseline, 0.7);
}
