// The mutation driver of the fuzzing program.
//
//   kestrel_fuzz <target|all> <seconds> <seed> <corpus folder> [<findings folder>]
//
// For each target: every file of <corpus folder>\<target> runs once as it is (the regression
// cases), then mutated inputs run until <seconds> have passed. A mutation stacks one to six
// edits (bit flips, interesting bytes and 32-bit values, inserted and deleted ranges, copied
// ranges, splices with another input, dictionary words) on an input from the pool, which starts
// as the corpus and takes in some of the mutants that ended in a result. The random generator is
// seeded, so a run with the same seed, corpus and duration repeats. A failing input is written to
// <findings folder> (default: the target's corpus folder) as <kind>-<hash>; a crash or a hang
// writes it before the process ends. Exit code 0 when no input failed.
#include "Fuzz.h"

#include "Alloc.h"
#include "Errors.h"
#include "KestrelWindows.h"
#include "StringAllocator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace KstFuzz {

namespace {

// --- Blocks of the current memory manager, counted for the leak check.
class CCountingManager : public Kst::IMemoryManager {
public:
    // The count rises after the default manager returns, so an allocation that ends in an
    // exception is not counted.
    void* Alloc(int size) override {
        void* block = Kst::GetDefaultMemoryManager()->Alloc(size);
        ++m_live;
        return block;
    }
    // The block goes back to the default manager, where Alloc got it, so the count is allocations
    // minus frees.
    void Free(const void* block) override {
        --m_live;
        Kst::GetDefaultMemoryManager()->Free(block);
    }
    // The absolute number means little, since blocks may stay alive between executions; RunOnce
    // compares the values before and after a run.
    long long Live() const { return m_live; }

private:
    // Atomic, so that blocks allocated or freed on another thread are counted correctly too.
    std::atomic<long long> m_live{0};
};

// Installed by wmain before the first target and taken out after the last one. It has static
// storage, so it stays alive for the whole run.
CCountingManager g_manager;

// --- The input being run, for the crash filter and the watchdog.
const CFuzzTarget* g_target = nullptr;
// Points at the caller's bytes and is set only while RunOnce works on them. Null means that there
// is nothing for SaveDying to write.
const TBytes* g_input = nullptr;
// Set by FuzzTarget before the target's first execution, because the crash, hang and terminate
// paths take no folder argument.
std::wstring g_findings;
std::atomic<long long> g_executionStart{0};  // GetTickCount64 of the running execution, 0 idle
// The limit holds for a whole RunOnce, including the second run of the leak check, because the
// start time is not renewed in between.
const unsigned long long kHangMilliseconds = 20000;

// Pairs of source file and line. RunOnceUnchecked empties the list before each run, so a target
// has to register its pairs every time.
std::vector<std::pair<std::wstring, int>> g_allowed;

// Xor and multiply byte by byte, in the manner of FNV-1a. Equal inputs give equal hashes, so an
// input that fails again with the same kind gets the same file name instead of piling up copies.
unsigned long long Hash(const TBytes& bytes) {
    unsigned long long hash = 1469598103934665603ull;
    for (std::uint8_t byte : bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// Writes the input under <findings>\<kind>-<hash>; returns the path. Only plain Win32 calls:
// also used while the process is dying.
std::wstring SaveInput(const char* kind, const TBytes& input) {
    wchar_t name[64];
    // The longest kind in use, "terminate", gives 9 + 1 + 16 = 26 characters, well within the 64
    // of the buffer.
    std::swprintf(name, 64, L"%hs-%016llx", kind, Hash(input));
    std::wstring path = g_findings + L"\\" + name;
    ::CreateDirectoryW(g_findings.c_str(), nullptr);
    // CREATE_ALWAYS replaces a file of the same name. If the file cannot be opened, nothing is
    // written and the path is returned all the same.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(file, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    return path;
}

// Shared by the crash filter, the watchdog and the terminate handler. Between executions g_input
// is null and nothing is saved.
void SaveDying(const char* kind) {
    if (g_input && g_target) {
        std::wstring path = SaveInput(kind, *g_input);
        std::fprintf(stdout, "kestrel_fuzz %s: %s, input saved as %ls\n", g_target->Name, kind,
                     path.c_str());
        // TerminateProcess does not flush the C runtime's buffers, so without this the message
        // could be lost when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
}

// The exception code and address are printed first, so they show up even when no input is running.
// The process then ends with exit code 3.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
    std::fprintf(stdout, "kestrel_fuzz: exception 0x%08lx at %p\n",
                 pointers->ExceptionRecord->ExceptionCode,
                 pointers->ExceptionRecord->ExceptionAddress);
    SaveDying("crash");
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

DWORD WINAPI Watchdog(void*) {
    for (;;) {
        ::Sleep(200);
        // Read once into a local: the main thread may set it back to 0 between the test and the
        // subtraction.
        long long start = g_executionStart.load();
        if (start != 0 && ::GetTickCount64() - static_cast<unsigned long long>(start) >
                              kHangMilliseconds) {
            SaveDying("hang");
            ::TerminateProcess(::GetCurrentProcess(), 4);
        }
    }
}

// --- Deterministic random numbers (xorshift64*).
class CRandom {
public:
    // A xorshift state of 0 would stay 0 for good. The added constant keeps seed 0 away from it.
    explicit CRandom(unsigned long long seed) : m_state(seed * 2654435761ull + 0x9E3779B97F4A7C15ull) {}
    // The three xorshift steps advance the state; the final multiplication shapes only the
    // returned value and is not stored.
    unsigned long long Next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 2685821657736338717ull;
    }
    // The result lies in 0..bound-1. A bound of 0 gives 0 and draws no number, which leaves the
    // sequence where it was.
    size_t Below(size_t bound) { return bound == 0 ? 0 : static_cast<size_t>(Next() % bound); }

private:
    unsigned long long m_state;
};

// Mutants grow (inserts outnumber deletions); beyond this they only slow the path and file
// targets down.
const size_t kMaxInputSize = 1024;

// Edits `input` in place, so it must not be an element of `pool`: the splice inserts a range of a
// pool entry into it. The pool must hold at least one entry. Edits that need existing bytes do
// nothing on an empty input.
void Mutate(TBytes& input, CRandom& random, const std::vector<TBytes>& pool,
            const std::vector<std::string>& dictionary) {
    static const std::uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0xEF, 0xBB, 0xBF,
                                          0xC0, 0xED, 0xF4, 0x0D, 0x0A, 0x0B, 0x0C, 0x20, 0x25,
                                          0x3D, 0x5B, 0x5D, 0x3B, 0x5C, 0x2F, 0x3A, 0x2E, 0x30};
    static const std::uint32_t kWords[] = {0u, 1u, 0x7Fu, 0xFEu, 0xFFu, 0x100u, 0x7FFFu,
                                           0xFFFFu, 0x3FFFFFFFu, 0x40000000u, 0x7FFFFFFFu,
                                           0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    const int edits = 1 + static_cast<int>(random.Below(6));
    for (int edit = 0; edit < edits; ++edit) {
        // Taken anew for each edit, because the edit before may have changed the length.
        const size_t size = input.size();
        switch (random.Below(9)) {
        case 0:  // flip a bit
            if (size)
                input[random.Below(size)] ^= static_cast<std::uint8_t>(1u << random.Below(8));
            break;
        case 1:  // an interesting byte
            if (size)
                input[random.Below(size)] = kBytes[random.Below(sizeof kBytes)];
            break;
        case 2: {  // a random byte inserted
            // Below(size + 1) can also return size, which appends; so this edit works on an empty
            // input as well.
            input.insert(input.begin() + static_cast<long>(random.Below(size + 1)),
                         static_cast<std::uint8_t>(random.Next()));
            break;
        }
        case 3:  // a range deleted
            if (size) {
                size_t at = random.Below(size);
                // The range stays inside the input: with 10 bytes and at = 8, min(2, 16) = 2, so
                // one or two bytes go.
                size_t count = 1 + random.Below(std::min<size_t>(size - at, 16));
                input.erase(input.begin() + static_cast<long>(at),
                            input.begin() + static_cast<long>(at + count));
            }
            break;
        case 4:  // a range copied elsewhere
            if (size) {
                size_t from = random.Below(size);
                size_t count = 1 + random.Below(std::min<size_t>(size - from, 32));
                // The piece is copied out first, because a vector must not insert a range of
                // itself.
                TBytes piece(input.begin() + static_cast<long>(from),
                             input.begin() + static_cast<long>(from + count));
                input.insert(input.begin() + static_cast<long>(random.Below(size + 1)),
                             piece.begin(), piece.end());
            }
            break;
        case 5: {  // an interesting 32-bit value, little- or big-endian, written over or inserted
            std::uint32_t word = kWords[random.Below(sizeof kWords / sizeof kWords[0])];
            std::uint8_t bytes[4];
            for (int i = 0; i < 4; ++i)
                bytes[i] = static_cast<std::uint8_t>(word >> (random.Below(2) ? 8 * i : 24 - 8 * i));
            // Overwriting needs four bytes from `at` on. With 10 bytes, at = 6 can be overwritten,
            // while at = 7 would end at 11, so the value is inserted instead.
            size_t at = random.Below(size + 1);
            if (random.Below(2) && at + 4 <= size)
                std::memcpy(input.data() + at, bytes, 4);
            else
                input.insert(input.begin() + static_cast<long>(at), bytes, bytes + 4);
            break;
        }
        case 6: {  // splice: a piece of another input
            const TBytes& other = pool[random.Below(pool.size())];
            if (!other.empty()) {
                size_t from = random.Below(other.size());
                // The piece may reach to the end of the other input, without the limits of 16 and
                // 32 used above; the cut at the end of Mutate bounds the total.
                size_t count = 1 + random.Below(other.size() - from);
                input.insert(input.begin() + static_cast<long>(random.Below(size + 1)),
                             other.begin() + static_cast<long>(from),
                             other.begin() + static_cast<long>(from + count));
            }
            break;
        }
        case 7:  // a dictionary word
            if (!dictionary.empty()) {
                const std::string& word = dictionary[random.Below(dictionary.size())];
                input.insert(input.begin() + static_cast<long>(random.Below(size + 1)),
                             word.begin(), word.end());
            }
            break;
        default:  // cut up to a quarter off the tail
            // For 8 bytes Below(3) removes 0, 1 or 2 of them; for fewer than 4 bytes nothing is
            // removed.
            input.resize(size - random.Below(size / 4 + 1));
            break;
        }
    }
    // Applied once after all edits, so the input may be longer for a while. Corpus files do not
    // pass through here and run at their full length.
    if (input.size() > kMaxInputSize)
        input.resize(kMaxInputSize);
}

// O_Exception stands for framework exceptions and for allowed internal errors. Neither is a
// failure, but only O_Result lets a mutant into the pool.
enum TOutcome { O_Result, O_Exception, O_Failure };

struct CStatistics {
    long long Executions = 0;
    long long Exceptions = 0;
    long long DocumentedInternalErrors = 0;
    long long Failures = 0;
    long long Bytes = 0;
};

// File and line must both match. The null test comes before the comparison, since a std::wstring
// must not be compared with a null pointer.
bool IsAllowed(const Kst::CInternalError& error) {
    for (const auto& allowed : g_allowed)
        if (allowed.second == error.GetLine() && error.GetFile() &&
            allowed.first == error.GetFile())
            return true;
    return false;
}

// Turns whatever the target throws into an outcome. The first matching handler wins, so
// CInternalError stands before the general CException. `failure` is filled just on the paths that
// reach the last return.
TOutcome RunOnceUnchecked(const CFuzzTarget& target, const TBytes& input, CStatistics& stats,
                          std::string& failure) {
    // Permissions given for the previous input must not forgive an error of this one.
    g_allowed.clear();
    try {
        target.Run(input.data(), input.size());
        return O_Result;
    } catch (Kst::CInternalError* error) {
        // The verdict and the message both read the error object, so they are made before it is
        // deleted.
        bool allowed = IsAllowed(*error);
        char text[200];
        std::snprintf(text, sizeof text, "internal error %ls, %d", error->GetFile(),
                      error->GetLine());
        delete error;
        if (allowed) {
            ++stats.DocumentedInternalErrors;
            return O_Exception;
        }
        failure = text;
    } catch (Kst::CException* error) {
        delete error;
        ++stats.Exceptions;
        return O_Exception;
    } catch (const CFuzzFailure& broken) {
        failure = broken.What;
    } catch (const std::exception& other) {
        failure = std::string("C++ exception: ") + other.what();
    } catch (...) {
        failure = "unknown exception";
    }
    return O_Failure;
}

// Wraps one execution: notes the input and start time for the crash filter and the watchdog, runs
// it, checks for a leak, clears the notes and records the outcome.
TOutcome RunOnce(const CFuzzTarget& target, const TBytes& input, CStatistics& stats) {
    g_input = &input;
    std::string failure;
    // Both baselines are taken right before the run, so that only what the target leaves behind
    // shows as a difference.
    const int stringBytes = Kst::GetStringAllocator().GetTotalSize();
    const long long blocks = g_manager.Live();
    g_executionStart = static_cast<long long>(::GetTickCount64());
    TOutcome outcome = RunOnceUnchecked(target, input, stats, failure);
    if (outcome != O_Failure && (Kst::GetStringAllocator().GetTotalSize() != stringBytes ||
                                 g_manager.Live() != blocks)) {
        // A first use may fill a cache once; a leak repeats.
        const int againBytes = Kst::GetStringAllocator().GetTotalSize();
        const long long againBlocks = g_manager.Live();
        // The repeat gets its own statistics, so that one input is not counted twice.
        CStatistics ignored;
        std::string ignoredFailure;
        RunOnceUnchecked(target, input, ignored, ignoredFailure);
        if (Kst::GetStringAllocator().GetTotalSize() != againBytes ||
            g_manager.Live() != againBlocks) {
            char text[160];
            std::snprintf(text, sizeof text, "leak: %d string bytes, %lld blocks",
                          Kst::GetStringAllocator().GetTotalSize() - againBytes,
                          g_manager.Live() - againBlocks);
            failure = text;
            outcome = O_Failure;
        }
    }
    const unsigned long long took =
        ::GetTickCount64() - static_cast<unsigned long long>(g_executionStart.load());
    // Ends the watch before the reporting and saving below, whose time does not belong to the
    // target.
    g_executionStart = 0;
    // Slowness is just reported; it changes neither the outcome nor the exit code.
    if (took > 1000) {
        std::printf("kestrel_fuzz %s: a slow input (%llu ms, %zu bytes)\n", target.Name, took,
                    input.size());
        std::fflush(stdout);
    }
    ++stats.Executions;
    stats.Bytes += static_cast<long long>(input.size());
    if (outcome == O_Failure) {
        ++stats.Failures;
        std::wstring path = SaveInput("failure", input);
        std::fprintf(stdout, "kestrel_fuzz %s: %s; input saved as %ls\n", target.Name,
                     failure.c_str(), path.c_str());
        std::fflush(stdout);
    }
    // The input belongs to the caller and may be gone soon, so the pointer must not outlive this
    // call.
    g_input = nullptr;
    return outcome;
}

// With the error_code form a missing folder gives an empty corpus instead of an exception.
std::vector<TBytes> LoadCorpus(const std::wstring& folder) {
    std::vector<TBytes> corpus;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // The order of a directory listing is not specified. Random numbers pick pool entries by
    // index, so a repeatable run needs a fixed order.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream stream(file, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(stream),
                            std::istreambuf_iterator<char>());
    }
    return corpus;
}

// Runs the corpus first, then mutants until the time is up. Returns true when none of these
// executions failed.
bool FuzzTarget(const CFuzzTarget& target, double seconds, unsigned long long seed,
                const std::wstring& corpusRoot, const std::wstring& findings) {
    g_target = &target;
    std::wstring name(target.Name, target.Name + std::strlen(target.Name));
    g_findings = findings.empty() ? corpusRoot + L"\\" + name : findings;
    std::vector<TBytes> pool = LoadCorpus(corpusRoot + L"\\" + name);
    // Taken before the placeholder below is added, so it counts real files, and the placeholder
    // itself is not run as a regression case.
    const size_t corpusSize = pool.size();
    if (pool.empty())
        pool.push_back(TBytes());
    CStatistics stats;
    for (size_t i = 0; i < corpusSize; ++i)
        RunOnce(target, pool[i], stats);
    CRandom random(seed);
    const auto start = std::chrono::steady_clock::now();
    // Kept in whole milliseconds: 0.5 gives 500. With 0 seconds the loop does not start and just
    // the corpus runs.
    const auto end = start + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        // The clock is read once per 16 executions, so a run may go past its end by the rest of a
        // batch.
        for (int batch = 0; batch < 16; ++batch) {
            // A copy, because Mutate changes it in place while the pool entry must stay as it is.
            TBytes input = pool[random.Below(pool.size())];
            Mutate(input, random, pool, target.Dictionary);
            // The second draw happens just after an O_Result, so the sequence of random numbers
            // depends on the outcomes too. One in eight such mutants is kept on average.
            if (RunOnce(target, input, stats) == O_Result && random.Below(8) == 0) {
                if (pool.size() < 512)
                    pool.push_back(std::move(input));
                else
                    pool[corpusSize + random.Below(pool.size() - corpusSize)] = std::move(input);
            }
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("kestrel_fuzz %s: %lld executions (%zu corpus files, %lld bytes on average) in "
                "%.1f s, %lld framework exceptions, %lld documented internal errors, %lld "
                "failures\n",
                target.Name, stats.Executions, corpusSize,
                stats.Executions ? stats.Bytes / stats.Executions : 0, elapsed, stats.Exceptions,
                stats.DocumentedInternalErrors, stats.Failures);
    std::fflush(stdout);
    // Cleared so that a crash between targets is not blamed on this one.
    g_target = nullptr;
    return stats.Failures == 0;
}

}  // namespace

// The exception is thrown by value and caught in RunOnceUnchecked. The caller builds `what` even
// when the condition holds.
void FuzzCheck(bool condition, const std::string& what) {
    if (!condition)
        throw CFuzzFailure{what};
}

void AllowInternalError(const wchar_t* file, int line) { g_allowed.emplace_back(file, line); }

// The folder is made once, on the first call. The process id in its name keeps fuzzers that run at
// the same time apart, and GetTempPathW already ends its path with a backslash.
const std::wstring& ScratchFolder() {
    static const std::wstring folder = [] {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        wchar_t name[MAX_PATH];
        std::swprintf(name, MAX_PATH, L"%lskestrel_fuzz_%lu\\", temp, ::GetCurrentProcessId());
        ::CreateDirectoryW(name, nullptr);
        return std::wstring(name);
    }();
    return folder;
}

}  // namespace KstFuzz

namespace {

// Errors go into a variable that nobody reads: a folder that cannot be removed does not change the
// result.
void RemoveScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(KstFuzz::ScratchFolder(), error);
}

}  // namespace

// Returns 0 when no input failed, 1 after a failure, and 2 for too few arguments or an unknown
// target. Codes 3, 4 and 5 come from the crash, hang and terminate paths.
int wmain(int argc, wchar_t** argv) {
    using namespace KstFuzz;
    if (argc < 5) {
        std::fprintf(stderr, "usage: kestrel_fuzz <target|all> <seconds> <seed> <corpus folder> "
                             "[<findings folder>]\n");
        return 2;
    }
    const std::wstring which = argv[1];
    // Text that is not a number becomes 0, which runs the corpus alone.
    const double seconds = std::wcstod(argv[2], nullptr);
    const unsigned long long seed = std::wcstoull(argv[3], nullptr, 10);
    const std::wstring corpusRoot = argv[4];
    const std::wstring findings = argc > 5 ? argv[5] : L"";

    ::SetUnhandledExceptionFilter(CrashFilter);
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::set_terminate([] {
        SaveDying("terminate");
        ::TerminateProcess(::GetCurrentProcess(), 5);
    });
    ::CloseHandle(::CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr));
    Kst::SetCurrentMemoryManager(&g_manager);

    bool passed = true;
    bool found = false;
    for (const CFuzzTarget& target : Targets()) {
        std::wstring name(target.Name, target.Name + std::strlen(target.Name));
        if (which != L"all" && which != name)
            continue;
        found = true;
        // FuzzTarget stands to the left of &&, so the remaining targets still run after one has
        // failed.
        passed = FuzzTarget(target, seconds, seed, corpusRoot, findings) && passed;
    }
    Kst::SetCurrentMemoryManager(nullptr);
    RemoveScratchFolder();
    if (!found) {
        std::fprintf(stderr, "kestrel_fuzz: no target %ls\n", which.c_str());
        return 2;
    }
    return passed ? 0 : 1;
}
