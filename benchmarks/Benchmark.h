// A small benchmark harness: each benchmark times our code and a baseline in the same run and
// prints both figures with their ratio (baseline time / our time, so above 1 means ours is faster).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace KstBench {

// Seconds taken by one call of work, best of a few repetitions to damp noise.
double TimeBest(const std::function<void()>& work, int repetitions = 5);

struct CTimes {
    double Ours;
    double Baseline;
};
// The best time of each of two jobs, run alternately `rounds` times each: on a machine shared
// with other work both meet the same busy and quiet moments, so their ratio holds up better than
// that of two separate series.
CTimes TimeAlternately(const std::function<void()>& ours, const std::function<void()>& baseline,
                       int rounds = 7);

// Prints "<name>: ours <t> ms, baseline <t> ms (<baseline name>), ratio <r>" and the goal:
// "goal >= <min> ok|MISSED", or "goal: report" for a row that has none.
void Report(const std::string& name, double ourSeconds, const std::string& baselineName,
            double baselineSeconds, double goalRatio = 0);
void Report(const std::string& name, const CTimes& times, const std::string& baselineName,
            double goalRatio = 0);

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
