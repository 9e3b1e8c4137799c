// Hash maps: values, lookups, the checks of Get, string keys (short ones on one chain too).
#include "Map.h"
#include "AnsiString.h"
#include "UnicodeString.h"

#include "ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kst;
using namespace KstContainerTest;
using KstTest::CTextsOnOneChain;
using KstTest::TextsOnOneChain;

// The steps build on one another: after the deletions, key 9 with value 7 is the sole entry left,
// and the sums at the end count on it.
TEST(Map, GetOrAddLookupSetDelete) {
    CMap<int, int> map;
    EXPECT_EQ(nullptr, map.Lookup(4));
    EXPECT_EQ(0, map.GetOrAdd(4)) << "added with a zero value";
    // GetOrAdd hands back a reference to the stored value, so the addition changes the map itself:
    // 0 + 5 is what Get(4) returns below.
    map.GetOrAdd(4) += 5;
    map.Set(9, 90);
    map.Set(9, 91);
    EXPECT_EQ(2, map.Size());
    EXPECT_EQ(5, map.Get(4));
    EXPECT_EQ(91, map.Get(9));
    CMap<int, int>::CNode* node = map.Lookup(9);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(9, node->Key());
    node->Value() = 7;
    EXPECT_EQ(7, map.Get(9));

    // The flag starts as the opposite of the expected answer, so Add has to write it. The later
    // call for key 12 starts from false in the same way.
    bool added = true;
    CMap<int, int>::CNode* same = map.Add(9, added);
    EXPECT_FALSE(added);
    EXPECT_EQ(node, same);
    CMap<int, int>::CNode* fresh = map.Add(12, added);
    ASSERT_NE(nullptr, fresh);
    EXPECT_TRUE(added);
    EXPECT_EQ(0, fresh->Value()) << "added with a zero value";
    EXPECT_TRUE(map.Delete(12));

    EXPECT_TRUE(map.Delete(4));
    EXPECT_FALSE(map.Has(4));
    EXPECT_EQ(1, map.Size());

    int keys = 0, values = 0;
    for (int key = 100; key < 400; ++key)
        map.Set(key, 2 * key);
    for (const auto& entry : map) {
        keys += entry.Key();
        values += entry.Value();
    }
    // Keys 100 to 399 form 150 pairs that each add up to 499, so the keys sum to 9 + 74850. Their
    // values are doubled, giving 7 + 149700. A skipped or repeated node would shift these sums.
    EXPECT_EQ(9 + (100 + 399) * 150, keys);
    EXPECT_EQ(7 + (100 + 399) * 300, values);
}

TEST(Map, GetOfAnAbsentKeyIsAnInternalError) {
    CMap<int, int> map;
    // An empty map and an absent key fail at different checks, reported as 434 and 442, so both
    // cases are needed.
    ExpectInternalError(L"Inc\\Map", 434, [&] { map.Get(1); }, "empty map");
    map.Set(1, 10);
    map.Set(32, 20);  // same bucket as 1 in 31 buckets
    // 63 is 2 * 31 + 1, so it falls into the bucket of 1 and 32. Get must walk past two unequal
    // keys before it gives up.
    ExpectInternalError(L"Inc\\Map", 442, [&] { map.Get(63); }, "absent key");
    EXPECT_EQ(2, map.Size());
}

TEST(Map, ValuesAreDestroyed) {
    // The counter is static and shared by the tests of this program that use CTracked, so it is
    // zeroed before counting.
    CTracked::s_live = 0;
    {
        CMap<int, CTracked> map;
        for (int key = 0; key < 50; ++key)
            map.GetOrAdd(key).value = key;
        EXPECT_EQ(50, CTracked::s_live);
        EXPECT_EQ(-1, map.GetOrAdd(50).value) << "default-constructed value";
        // Key 50 raised the count to 51, and this deletion brings it back to 50.
        map.Delete(3);
        EXPECT_EQ(50, CTracked::s_live);
        map.DeleteAll();
        EXPECT_EQ(0, CTracked::s_live);
        // Leaves one value in the map, so that the destructor has something to destroy.
        map.GetOrAdd(1);
    }
    EXPECT_EQ(0, CTracked::s_live);
}

TEST(Map, StringKeysAndValues) {
    CMap<CUnicodeString, int> counts;
    for (int i = 0; i < 3000; ++i)
        counts.GetOrAdd(CUnicodeString((L"key" + std::to_wstring(i % 1000)).c_str()))++;
    EXPECT_EQ(1000, counts.Size());
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(3, counts.Get(CUnicodeString((L"key" + std::to_wstring(i)).c_str()))) << i;
    // One absent name is longer than a stored key and the other is a prefix of all of them, so a
    // comparison that stops early would show.
    EXPECT_FALSE(counts.Has(CUnicodeString(L"key1000")));
    EXPECT_FALSE(counts.Has(CUnicodeString(L"key")));

    CMap<int, CUnicodeString> names;
    EXPECT_TRUE(names.GetOrAdd(1).IsEmpty()) << "a new string value is empty";
    names.Set(2, CUnicodeString(L"two"));
    EXPECT_TRUE(names.Get(2) == L"two");
}

// Keys of one chain that differ in a single character keep their own values (see the hash
// table's test of such keys).
template <class TText, class TChar>
void ExpectTextKeysOnOneChainApart() {
    for (const CTextsOnOneChain<TChar>& row : TextsOnOneChain<TChar>()) {
        const TText first(row.first.c_str(), static_cast<int>(row.first.size()));
        const TText second(row.second.c_str(), static_cast<int>(row.second.size()));
        CMap<TText, int> map;
        map.Set(first, 1);
        map.Set(second, 2);
        // The pairs are known to share a chain at 31 buckets. In a larger table they might part,
        // and the lookups below would no longer test the key comparison.
        ASSERT_EQ(31, map.BucketCount()) << row.name;
        EXPECT_EQ(2, map.Size()) << row.name;
        EXPECT_EQ(1, map.Get(first)) << row.name;
        EXPECT_EQ(2, map.Get(second)) << row.name;
    }
}

TEST(Map, ShortTextKeysOnOneChainKeepTheirValues) {
    ExpectTextKeysOnOneChainApart<CUnicodeString, wchar_t>();
    ExpectTextKeysOnOneChainApart<CAnsiString, char>();
}
