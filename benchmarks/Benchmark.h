// A small benchmark harness: each benchmark times our code and a baseline in the same run and
// prints both figures with their ratio (baseline time / our time, so above 1 means ours is faster).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace KstBench {

// Seconds taken by one call of work, best of a few repetitions to damp noise.
double TimeBest(const std::function<void()>& work, int repetitions = 5);

// Prints "<name>: ours <t> ms, baseline <t> ms (<baseline name>), ratio <r> [target >= <min>]".
void Report(const std::string& name, double ourSeconds, const std::string& baselineName,
            double baselineSeconds, double targetRatio = 0);

using BenchmarkFunction = void (*)();
struct CRegistration {
    CRegistration(const char* name, BenchmarkFunction function);
};

// Keeps the optimiser from removing a result.
void Consume(const void* value);

}  // namespace KstBench

// Registers a benchmark function: KST_BENCHMARK(StringCopy) { ... }
#define KST_BENCHMARK(name)                                              \
    static void name();                                                  \
    static KstBench::CRegistration name##Registration(#name, &name);    \
    static void name()
