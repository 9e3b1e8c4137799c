// The fuzzing program: one target per parser of the framework, fed by a deterministic mutation
// driver (FuzzMain.cpp) over the seed corpus in tests/fuzz/corpus/<target>/.
//
// A target takes arbitrary bytes and must end either in a result or in a framework exception
// (CException*, which the driver deletes). The driver counts as a failure: a CInternalError that
// the target does not declare a documented misuse, any other C++ exception, a broken invariant
// (FuzzCheck, for example a lost round trip), a leak (string-allocator bytes or blocks of the
// current memory manager left behind), a crash (saved by the unhandled-exception filter) and a
// hang (saved by the watchdog).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KstFuzz {

using TBytes = std::vector<std::uint8_t>;

struct CFuzzTarget {
    const char* Name;
    void (*Run)(const std::uint8_t* data, size_t size);
    // Words that mutations insert: tokens of the target's syntax.
    std::vector<std::string> Dictionary;
};

// Every target, in a fixed order.
const std::vector<CFuzzTarget>& Targets();

// A broken invariant: the driver records the input as a failure.
struct CFuzzFailure {
    std::string What;
};
// Throws CFuzzFailure{what} when `condition` is false.
void FuzzCheck(bool condition, const std::string& what);

// Internal errors of these source texts and lines are documented outcomes of bad input, not
// faults: the target calls this before the code that may raise them and the driver forgives
// them for the current execution.
void AllowInternalError(const wchar_t* file, int line);

// A scratch folder of this process (created on first use, with a trailing "\"), for targets that
// need files.
const std::wstring& ScratchFolder();

}  // namespace KstFuzz
