// Runs every registered benchmark, or those whose name contains the first argument.
#include "Benchmark.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace KstBench {

namespace {
// Gathers benchmarks in a registry while static objects are constructed; main then runs the
// matching ones in registry order. A benchmark calls the timing functions here, which keep the
// smallest elapsed time in seconds, and passes the results to Report, which prints milliseconds,
// ratio and goal. A missed goal changes only the printed text, not the exit code.
struct CEntry {
    const char* name;
    BenchmarkFunction function;
};
// The local static is built at the first call, so a registration in another source file can add to
// it whichever file's statics are initialised first.
std::vector<CEntry>& Registry() {
    static std::vector<CEntry> entries;
    return entries;
}
volatile const void* s_sink;
}  // namespace

CRegistration::CRegistration(const char* name, BenchmarkFunction function) {
    Registry().push_back({name, function});
}

void Consume(const void* value) { s_sink = value; }

double TimeBest(const std::function<void()>& work, int repetitions) {
    // Larger than any real time, so the first repetition replaces it.
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed.count() < best)
            best = elapsed.count();
    }
    return best;
}

CTimes TimeAlternately(const std::function<void()>& ours, const std::function<void()>& baseline,
                       int rounds) {
    CTimes best = {1e30, 1e30};
    for (int i = 0; i < rounds; ++i) {
        const double oursNow = TimeBest(ours, 1);
        const double baselineNow = TimeBest(baseline, 1);
        if (oursNow < best.Ours)
            best.Ours = oursNow;
        if (baselineNow < best.Baseline)
            best.Baseline = baselineNow;
    }
    return best;
}

void Report(const std::string& name, double ourSeconds, const std::string& baselineName,
            double baselineSeconds, double goalRatio) {
    // For example, 0.002 s against a baseline of 0.003 s gives 1.50. A measured time of zero gives
    // ratio 0 instead of a division by zero.
    double ratio = ourSeconds > 0 ? baselineSeconds / ourSeconds : 0;
    std::printf("%-44s ours %10.3f ms   %-34s %10.3f ms   ratio %6.2f", name.c_str(),
                ourSeconds * 1000, baselineName.c_str(), baselineSeconds * 1000, ratio);
    if (goalRatio > 0)
        std::printf("   goal >= %.2f %s", goalRatio, ratio >= goalRatio ? "ok" : "MISSED");
    else
        std::printf("   goal: report");
    std::printf("\n");
    std::fflush(stdout);
}

void Report(const std::string& name, const CTimes& times, const std::string& baselineName,
            double goalRatio) {
    Report(name, times.Ours, baselineName, times.Baseline, goalRatio);
}

}  // namespace KstBench

int main(int argc, char** argv) {
    const char* filter = argc > 1 ? argv[1] : "";
    std::printf("Kestrel benchmarks (ratio = baseline time / our time)\n");
    // The match is a case-sensitive substring: "Sort" selects SortIntegers.
    for (const auto& entry : KstBench::Registry())
        if (std::strstr(entry.name, filter))
            entry.function();
    return 0;
}
