// Bucket counts of the hash tables.
#include "HashTable.h"

namespace Kst {
namespace HashDetail {

namespace {

// Primes roughly doubling, each far from a power of two, so that hash values with regular low
// bits still spread over the buckets.
const int kBucketCounts[] = {
    31,       53,       97,        193,       389,       769,        1543,
    3079,     6151,     12289,     24593,     49157,     98317,      196613,
    393241,   786433,   1572869,   3145739,   6291469,   12582917,   25165843,
    50331653, 100663319, 201326611, 402653189, 805306457, 1610612741};

int FirstBucketCountAbove(int count) {
    for (int buckets : kBucketCounts) {
        if (buckets > count)
            return buckets;
    }
    InternalError(0, L"", L"", L"Src\\HashTable", 88, 0);
    return 0x7FFFFFFF;
}

}  // namespace

int BucketCountFor(int requested) {
    return requested <= 0 ? kBucketCounts[0] : FirstBucketCountAbove(requested - 1);
}

int NextBucketCount(int current) {
    return FirstBucketCountAbove(current);
}

}  // namespace HashDetail
}  // namespace Kst
