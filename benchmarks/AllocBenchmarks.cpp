// Memory benchmarks: the string allocator against the runtime heap.
#include "Benchmark.h"

#include "StringAllocator.h"

#include <cstdlib>
#include <vector>

// Times a million 24-byte allocations, then their release in the same order, through the string
// allocator and afterwards through malloc and free. The best time of each side goes into the
// report, with a goal ratio of 1.5.
KST_BENCHMARK(StringAllocator24ByteBlocks) {
    const int count = 1000000;
    std::vector<void*> blocks(count);
    double ours = KstBench::TimeBest([&] {
        Kst::CStringAllocator& allocator = Kst::GetStringAllocator();
        // The value left by the last Alloc serves every Free, since all the requests ask for 24
        // bytes.
        int blockSize = 0;
        for (int i = 0; i < count; ++i)
            blocks[i] = allocator.Alloc(24, blockSize);
        KstBench::Consume(blocks[count / 2]);
        for (int i = 0; i < count; ++i)
            allocator.Free(blocks[i], blockSize);
    });
    double baseline = KstBench::TimeBest([&] {
        for (int i = 0; i < count; ++i)
            blocks[i] = std::malloc(24);
        KstBench::Consume(blocks[count / 2]);
        for (int i = 0; i < count; ++i)
            std::free(blocks[i]);
    });
    KstBench::Report("alloc+free 1,000,000 x 24 bytes", ours, "malloc/free", baseline, 1.5);
}
