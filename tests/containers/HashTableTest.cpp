// Hash sets: bucket counts, collision groups, rebuild-versus-growth, node pooling, short text
// keys on one chain.
#include "HashTable.h"
#include "AnsiString.h"
#include "UnicodeString.h"

#include "ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace Kst;
using namespace KstContainerTest;
using KstTest::CTextsOnOneChain;
using KstTest::TextsOnOneChain;

namespace {

// Every key in one chain.
struct CConstantHash {
    // With the same hash for all keys, a larger bucket count cannot shorten the chain, so growing
    // the table has to help in another way: by making room for more overflow groups.
    static unsigned Hash(int) { return 7; }
    static bool Equal(int left, int right) { return left == right; }
};

// Equal by id only, so that Add can show which copy it keeps.
struct CTaggedKey {
    int id;
    char tag;
    // Leaves the tag out, just as operator== does. Keys that compare equal must hash alike, or a
    // lookup could search a different bucket and miss the stored key.
    unsigned HashKey() const { return static_cast<unsigned>(id); }
    bool operator==(const CTaggedKey& other) const { return id == other.id; }
};

}  // namespace

// The requested count is rounded up to the next bucket count of a fixed series: 31 stays 31, 32
// gives 53 and 54 gives 97. The index array is made by the first Add, not by the constructor, and
// with a single key it has no overflow group, so its size equals the bucket count.
TEST(HashTable, InitialBucketCount) {
    const struct {
        int initialCount, buckets;
    } rows[] = {{0, 31}, {31, 31}, {32, 53}, {49, 53}, {53, 53}, {54, 97}, {400, 769}};
    for (const auto& row : rows) {
        CHashTable<int> table(row.initialCount);
        EXPECT_EQ(0, table.BucketCount()) << "nothing before the first key";
        table.Add(1);
        EXPECT_EQ(row.buckets, table.BucketCount()) << "initial count " << row.initialCount;
        EXPECT_EQ(row.buckets, table.IndexSize()) << "initial count " << row.initialCount;
    }
}

// NextBucketCount returns the entry that follows its argument. 1610612741 is the last one, since
// about twice as many would not fit in an int, so asking for its successor must raise an error
// rather than return a number.
TEST(HashTable, BucketCountsPastTheTableAreAnInternalError) {
    EXPECT_EQ(97, HashDetail::NextBucketCount(53));
    EXPECT_EQ(1610612741, HashDetail::NextBucketCount(805306457));
    ExpectInternalError(L"Src\\HashTable", 88,
                        [] { HashDetail::NextBucketCount(1610612741); });
}

TEST(HashTable, AddKeepsTheFirstEqualKey) {
    CHashTable<CTaggedKey> table;
    // Add returns the key held by the table, not the one passed in. The second call finds id 5
    // present and drops its own copy, so the tag stays 'a' and the size stays 1.
    EXPECT_EQ('a', table.Add({5, 'a'}).tag);
    EXPECT_EQ('a', table.Add({5, 'b'}).tag);
    EXPECT_EQ(1, table.Size());
    EXPECT_TRUE(table.Has({5, 'z'}));
    EXPECT_FALSE(table.Has({6, 'a'}));
}

// Keys 7 + 31k share bucket 7 of a 31-bucket table: the bucket links to a group of three nodes
// and a link, which leads to a second group.
TEST(HashTable, CollidingKeysAreFoundAndDeleted) {
    const int chain[] = {7, 38, 69, 100, 131, 162};
    // Each position in the chain is deleted once, from a fresh table, so that the first and last
    // nodes and those next to the link word between the groups are all covered.
    for (int deleted : chain) {
        CHashTable<int> table;
        for (int key : chain)
            table.Add(key);
        ASSERT_EQ(31, table.BucketCount());
        // Six keys at three nodes a group fill two groups. A group takes four words, three nodes
        // and a link, which gives the 8 words after the buckets.
        ASSERT_EQ(31 + 8, table.IndexSize()) << "two overflow groups";
        EXPECT_FALSE(table.Has(193)) << "same bucket, absent";

        EXPECT_TRUE(table.Delete(deleted));
        EXPECT_FALSE(table.Delete(deleted));
        for (int key : chain)
            EXPECT_EQ(key != deleted, table.Has(key)) << "key " << key << ", deleted " << deleted;

        table.Add(deleted);  // refills the emptied word
        EXPECT_EQ(31 + 8, table.IndexSize()) << "deleted " << deleted;
        for (int key : chain)
            EXPECT_TRUE(table.Has(key)) << "key " << key << ", deleted " << deleted;
    }
}

// A table for 49 keys has 53 buckets and room for 7 overflow groups. Seven buckets with two keys
// each use all groups; some are then deleted (the groups stay), and a new colliding pair needs
// an eighth group. With fewer than 12 keys stored the table is rebuilt with 53 buckets (which
// compacts the overflow area); with 12 or more it grows to 97.
TEST(HashTable, RebuildOrGrowWhenTheOverflowAreaIsFull) {
    // The stored count at the failing Add is 14 keys less the deletions plus key 10: three
    // deletions leave 12, four leave 11, on either side of the limit. After a rebuild one group
    // remains for each bucket that still has two keys: with four deletions these are three old
    // pairs and the pair 10 and 63, so 4 * 4 words. With 97 buckets no two of these keys collide,
    // so there is no group at all.
    const struct {
        int deletions, storedAtFailure, buckets, indexSize;
    } rows[] = {{3, 12, 97, 97}, {4, 11, 53, 53 + 4 * 4}, {7, 8, 53, 53 + 4}};
    for (const auto& row : rows) {
        CHashTable<int> table(49);
        for (int bucket = 0; bucket < 7; ++bucket) {
            table.Add(bucket);
            table.Add(bucket + 53);
        }
        ASSERT_EQ(53 + 28, table.IndexSize());
        // Removes the partner 53 + i and leaves key i behind. Its bucket keeps the group although
        // one key would not need it, and that is the space a rebuild wins back.
        for (int i = 0; i < row.deletions; ++i)
            table.Delete(i + 53);
        table.Add(10);
        ASSERT_EQ(row.storedAtFailure, table.Size());
        table.Add(63);  // collides with 10 and finds no group left

        EXPECT_EQ(row.buckets, table.BucketCount()) << row.deletions << " deletions";
        EXPECT_EQ(row.indexSize, table.IndexSize()) << row.deletions << " deletions";
        for (int bucket = 0; bucket < 7; ++bucket) {
            EXPECT_TRUE(table.Has(bucket));
            EXPECT_EQ(bucket >= row.deletions, table.Has(bucket + 53)) << bucket + 53;
        }
        EXPECT_TRUE(table.Has(10));
        EXPECT_TRUE(table.Has(63));
    }
}

// Text keys are compared several bytes at a time; two keys of one chain that differ in a single
// character stay two keys, whatever their length and the position of the difference.
template <class TText, class TChar>
void ExpectTextsOnOneChainApart() {
    for (const CTextsOnOneChain<TChar>& row : TextsOnOneChain<TChar>()) {
        const TText first(row.first.c_str(), static_cast<int>(row.first.size()));
        const TText second(row.second.c_str(), static_cast<int>(row.second.size()));
        ASSERT_EQ(first.HashKey() % 31, second.HashKey() % 31) << row.name;
        CHashTable<TText> table;
        table.Add(first);
        EXPECT_TRUE(Chars(table.Add(second)) == row.second) << row.name;
        ASSERT_EQ(31, table.BucketCount()) << row.name;
        EXPECT_EQ(2, table.Size()) << row.name;
        const TText* found[] = {table.Find(first), table.Find(second)};
        ASSERT_TRUE(found[0] && found[1]) << row.name;
        EXPECT_TRUE(Chars(*found[0]) == row.first) << row.name;
        EXPECT_TRUE(Chars(*found[1]) == row.second) << row.name;
    }
}

TEST(HashTable, ShortTextKeysOnOneChainStayApart) {
    ExpectTextsOnOneChainApart<CUnicodeString, wchar_t>();
    ExpectTextsOnOneChainApart<CAnsiString, char>();
}

TEST(HashTable, ManyKeysAgainstAReferenceSet) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(12345);
    CHashTable<int> table;
    std::set<int> reference;
    for (int i = 0; i < 50000; ++i) {
        const int key = static_cast<int>(random() % 200000) - 100000;
        // About one step in four deletes. erase returns the number of keys removed, so Delete must
        // also agree when the key is absent.
        if (random() % 4 == 0) {
            EXPECT_EQ(reference.erase(key) == 1, table.Delete(key)) << "key " << key;
        } else {
            reference.insert(key);
            table.Add(key);
        }
    }
    ASSERT_EQ(static_cast<int>(reference.size()), table.Size());
    // Goes through the whole range the keys were drawn from, so absent keys are looked up as well
    // as stored ones.
    for (int key = -100000; key < 100000; ++key)
        ASSERT_EQ(reference.count(key) == 1, table.Has(key)) << "key " << key;
    // Membership alone would not notice an iteration that stops early or skips nodes, so the
    // visits are counted too.
    int visited = 0;
    for (const auto& node : table) {
        EXPECT_EQ(1u, reference.count(node.Key()));
        ++visited;
    }
    EXPECT_EQ(table.Size(), visited);
}

TEST(HashTable, OneLongChainGrowsTheTable) {
    CHashTable<int, CurrentMemoryManager, CConstantHash> table;
    for (int key = 0; key < 200; ++key)
        table.Add(key);
    for (int key = 0; key < 200; ++key)
        ASSERT_TRUE(table.Has(key)) << "key " << key;
    EXPECT_FALSE(table.Has(200));
    // Lack of groups drives the growth here, not the number of buckets in use, which is one. 200
    // keys at three a group need 67 groups, and at one group per 8 buckets that takes more than
    // 500 buckets.
    EXPECT_GT(table.BucketCount(), 200) << "200 keys need 67 groups: B / 8 of them";
}

TEST(HashTable, NodesComeFromPooledBlocksAndAreReused) {
    CCountingManager manager;
    CUseManager use(&manager);
    {
        CHashTable<int> table(49);
        // Keys 0 to 48 each get a bucket of their own among 53, so no overflow group is involved.
        // The first node block has room for the 49 keys asked for, and the next key needs another
        // block.
        for (int key = 0; key < 49; ++key)
            table.Add(key);
        EXPECT_EQ(2, manager.allocations) << "the index array and one node block";
        table.Add(49);
        EXPECT_EQ(3, manager.allocations) << "a second node block";

        // DeleteAll empties the table but keeps the index array and the node blocks. The 50 keys
        // that follow take the 50 nodes just freed, which is why the allocation count stays at 3.
        table.DeleteAll();
        EXPECT_EQ(0, table.Size());
        EXPECT_FALSE(table.Has(3));
        EXPECT_EQ(53, table.BucketCount());
        for (int key = 100; key < 150; ++key)
            table.Add(key);
        EXPECT_EQ(3, manager.allocations) << "freed nodes are taken first";
        EXPECT_TRUE(table.Has(149));
    }
    EXPECT_EQ(0, manager.live);
}

TEST(HashTable, ResetReturnsTheMemoryAndSizesTheTableAfresh) {
    CCountingManager manager;
    CUseManager use(&manager);
    CHashTable<int> table;
    for (int key = 0; key < 500; ++key)
        table.Add(key);
    table.Prefetch(7);  // changes nothing
    EXPECT_EQ(500, table.Size());
    // Unlike DeleteAll, Reset gives the memory back, and its argument sets the size the table
    // takes when the next key arrives.
    table.Reset(49);
    EXPECT_EQ(0, manager.live) << "index and node blocks returned";
    EXPECT_EQ(0, table.Size());
    EXPECT_FALSE(table.Has(3));
    // The table has no index array at this point, and Prefetch must cope with that.
    table.Prefetch(3);
    // Now as a table constructed for 49 keys: 53 buckets and room for 49 nodes in one block.
    const int allocations = manager.allocations;
    // 53 is prime, so 49 successive multiples of 7 fall into different buckets. No overflow group
    // is needed and the two allocations can be counted exactly.
    for (int key = 0; key < 49; ++key)
        table.Add(key * 7);
    EXPECT_EQ(53, table.BucketCount());
    EXPECT_EQ(allocations + 2, manager.allocations) << "the index array and one node block";
    EXPECT_TRUE(table.Has(48 * 7));
}

TEST(HashTable, DestructionAndDeleteAllDestroyKeys) {
    struct CTrackedHash {
        static unsigned Hash(const CTracked& key) { return static_cast<unsigned>(key.value); }
        static bool Equal(const CTracked& left, const CTracked& right) {
            return left.value == right.value;
        }
    };
    CTracked::s_live = 0;
    {
        CHashTable<CTracked, CurrentMemoryManager, CTrackedHash> table;
        // Of the 100 keys 40 are repeats. Their temporaries must be destroyed without leaving a
        // copy in the table, so 60 objects stay alive.
        for (int i = 0; i < 100; ++i)
            table.Add(CTracked(i % 60));
        EXPECT_EQ(60, CTracked::s_live);
        table.Delete(CTracked(5));
        EXPECT_EQ(59, CTracked::s_live);
        table.DeleteAll();
        EXPECT_EQ(0, CTracked::s_live);
        table.Add(CTracked(1));
        table.Add(CTracked(2));
        table.Reset(0);
        EXPECT_EQ(0, CTracked::s_live);
        // Leaves one key in the table so that the destructor has something to destroy.
        table.Add(CTracked(1));
    }
    EXPECT_EQ(0, CTracked::s_live);
}

TEST(HashTable, OutOfMemoryLeavesTheTableUnchanged) {
    CCountingManager manager;
    CUseManager use(&manager);
    CHashTable<int> table;
    int failures = 0;
    for (int key = 0; key < 2000; ++key) {
        // Makes the next allocation fail. An Add that needs no memory succeeds all the same, and
        // the flag then stays set until it is cleared below.
        manager.failNext = true;
        try {
            table.Add(key * 31);  // long chains: groups, rebuilds and node blocks all allocate
        } catch (CMemoryException* error) {
            // The exception is thrown as a pointer, so the handler has to delete it.
            delete error;
            ++failures;
            // A failed Add must leave exactly the keys added before: neither the new key nor a
            // half-finished rebuild may show.
            ASSERT_EQ(key, table.Size());
            ASSERT_FALSE(table.Has(key * 31));
            for (int earlier = 0; earlier < key; ++earlier)
                ASSERT_TRUE(table.Has(earlier * 31)) << "key " << earlier * 31;
        }
        manager.failNext = false;
        // Adds the key if the first attempt failed and finds it present if that succeeded. Either
        // way the table holds key + 1 keys when the next round begins.
        table.Add(key * 31);
    }
    // Guards against a run in which hardly any Add allocated and the checks in the handler were
    // skipped.
    EXPECT_GT(failures, 10);
    EXPECT_EQ(2000, table.Size());
}
