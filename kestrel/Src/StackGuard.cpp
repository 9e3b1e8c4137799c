// The stack guard of every program built on the framework with GCC (-fstack-protector-strong,
// see kestrel/CMakeLists.txt): the value each protected function copies into its frame on entry
// and compares on return, the function called when the copy was overwritten, and the one the
// checked copy functions of _FORTIFY_SOURCE call when a copy would overflow its target.
//
// GCC's libssp provides the same three, but it seeds the guard in a constructor from
// CryptAcquireContextA and CryptGenRandom: that loads the cryptographic provider and what it
// needs (cryptsp, rsaenh, bcrypt, ...) by name before the program's own code runs, so before a
// program such as the utility can restrict the library search to System32, and Windows looks
// for such libraries beside the program first. Defined here, libssp's own object is never
// linked: the guard is seeded from kernel32's counters and clocks and the process's randomised
// addresses, which loads nothing, as the Microsoft compiler's runtime seeds its security cookie.
//
// This file is compiled without stack protection (kestrel/CMakeLists.txt): the constructor that
// seeds the guard must not check its own frame against the value it changes. Other compilers
// bring their own guard (MSVC's /GS cookie) and compile nothing here.
#include "KestrelWindows.h"

#include <cstdint>

#if defined(__MINGW32__) && defined(__GNUC__) && !defined(__clang__)

extern "C" {

// Names and types as GCC's code generation expects them (a pointer-sized guard).
extern void* __stack_chk_guard;
[[noreturn]] void __stack_chk_fail();
[[noreturn]] void __stack_chk_fail_local();
[[noreturn]] void __chk_fail();

// Before the constructor below runs, every protected function sees this same value on entry
// and on return, so frames of earlier constructors check consistently. GCC initialises it
// statically (it lies in .data), so no later initialiser can overwrite the seeded guard.
void* __stack_chk_guard = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x2B992DDFA232ULL));

}  // extern "C"

namespace {

// A bijective mixer (the SplitMix64 finaliser): every input bit reaches every output bit, so
// that sources which differ only in their low bits still give unrelated guards.
std::uint64_t Mix(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ULL;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBULL;
    value ^= value >> 31;
    return value;
}

std::uint64_t AddressBits(const void* address) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
}

// A process differs from every other one in its identifiers, the moment it starts (in 100 ns
// steps and in the performance counter's much finer ones) and, with ASLR, in where its image,
// its stack and its heap lie.
__attribute__((constructor(101))) void SeedStackGuard() {
    FILETIME now = {};
    ::GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter = {};
    ::QueryPerformanceCounter(&counter);
    const std::uint64_t ids = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) |
                              ::GetCurrentThreadId();
    const int onTheStack = 0;
    std::uint64_t seed =
        Mix((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    seed = Mix(seed ^ static_cast<std::uint64_t>(counter.QuadPart));
    seed = Mix(seed ^ ids);
    seed = Mix(seed ^ ::GetTickCount64());
    seed = Mix(seed ^ AddressBits(&onTheStack));
    seed = Mix(seed ^ AddressBits(&__stack_chk_guard));
    seed = Mix(seed ^ AddressBits(::GetProcessHeap()));
    // A 32-bit guard takes both halves.
    std::uintptr_t guard =
        static_cast<std::uintptr_t>(sizeof(std::uintptr_t) == 8 ? seed : seed ^ (seed >> 32));
    if (guard == 0 || guard == reinterpret_cast<std::uintptr_t>(__stack_chk_guard))
        guard = static_cast<std::uintptr_t>(Mix(seed + 1));
    __stack_chk_guard = reinterpret_cast<void*>(guard);
}

// The process's stack or a buffer was overwritten: nothing in it can be trusted, so it ends at
// once. The trap raises EXCEPTION_ILLEGAL_INSTRUCTION, which ends the process by the system's
// unhandled-exception path (a registered filter, such as a crash-dump writer, still runs).
[[noreturn]] void Stop(const char* message) {
    ::OutputDebugStringA(message);
    __builtin_trap();
}

}  // namespace

extern "C" {

void __stack_chk_fail() { Stop("*** stack smashing detected ***: terminated\n"); }

void __stack_chk_fail_local() { __stack_chk_fail(); }

void __chk_fail() { Stop("*** buffer overflow detected ***: terminated\n"); }

}  // extern "C"

#endif
