// String benchmarks: CUnicodeString against std::wstring doing the same job.
#include "Benchmark.h"

#include "UnicodeString.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// Sizes both vectors of copies; the report label spells out the 100,000 by hand, so the two have
// to change together.
const int kCopies = 100000;

}  // namespace

KST_BENCHMARK(StringCopy1000Characters) {
    const Kst::CUnicodeString source(L'x', 1000);
    const std::wstring standardSource(1000, L'x');
    // Both sets of destination strings are built before the timing starts, so constructing the
    // vectors is not part of either result.
    std::vector<Kst::CUnicodeString> copies(kCopies);
    std::vector<std::wstring> standardCopies(kCopies);
    double ours = KstBench::TimeBest([&] {
        for (Kst::CUnicodeString& copy : copies)
            copy = source;
        KstBench::Consume(copies[kCopies / 2].Ptr());
        // Emptying is part of the timed job, and it makes each round start from empty strings
        // again.
        for (Kst::CUnicodeString& copy : copies)
            copy.Empty();
    });
    double baseline = KstBench::TimeBest([&] {
        for (std::wstring& copy : standardCopies)
            copy = standardSource;
        KstBench::Consume(standardCopies[kCopies / 2].c_str());
        // Swapping with an empty temporary gives the buffer up. clear() would keep the capacity,
        // and later rounds would then copy without allocating.
        for (std::wstring& copy : standardCopies)
            std::wstring().swap(copy);
    });
    KstBench::Report("copy a 1,000-character string 100,000 times", ours, "std::wstring",
                     baseline, 10);
}

KST_BENCHMARK(StringAppendCharacter) {
    // The growth rule (exact pool sizes up to 57 characters, then a fifth of the length more) is
    // fixed: more steps than the standard string's doubling. Reported, no goal.
    const int count = 1000000;
    const KstBench::CTimes times = KstBench::TimeAlternately(
        [&] {
            Kst::CUnicodeString text;
            for (int i = 0; i < count; ++i)
                text += static_cast<wchar_t>(L'a' + i % 26);
            KstBench::Consume(text.Ptr());
        },
        [&] {
            std::wstring text;
            for (int i = 0; i < count; ++i)
                text += static_cast<wchar_t>(L'a' + i % 26);
            KstBench::Consume(text.c_str());
        });
    KstBench::Report("append one character 1,000,000 times", times, "std::wstring");
}

KST_BENCHMARK(StringFindNoCase) {
    // 1 MB of text (512K UTF-16 units) with the pattern only at the very end.
    const int units = 512 * 1024;
    Kst::CUnicodeString text;
    wchar_t* chars = text.GetBuffer(units);
    // Every 64th unit is a space and the rest run from A to W: i = 63 gives a space, i = 64 gives
    // S (64 % 23 = 18). No slash occurs, so the pattern cannot match before the tail.
    for (int i = 0; i < units; ++i)
        chars[i] = static_cast<wchar_t>(i % 64 == 63 ? L' ' : L'A' + i % 23);
    const wchar_t tail[] = L"/Uninstall";
    // The array counts its terminating null, so 11 elements give a length of 10.
    const int tailLength = static_cast<int>(sizeof(tail) / sizeof(tail[0])) - 1;
    // Overwrites the last 10 units, which puts the only match at index 524,278.
    std::copy(tail, tail + tailLength, chars + units - tailLength);
    text.SetLength(units);
    const std::wstring standardText(text.Ptr(), static_cast<size_t>(text.Length()));
    // Differs from the tail in case, so only a search that ignores case finds it.
    const wchar_t* pattern = L"/UNINSTALL";

    int found = 0;
    double ours = KstBench::TimeBest([&] { found = text.FindNoCase(pattern); });
    size_t standardFound = 0;
    double baseline = KstBench::TimeBest([&] {
        // The copy is made inside the timed job because lower-casing works in place and each round
        // needs the original text.
        std::wstring lowerText = standardText;
        std::transform(lowerText.begin(), lowerText.end(), lowerText.begin(),
                       [](wchar_t ch) { return static_cast<wchar_t>(std::towlower(ch)); });
        std::wstring lowerPattern(pattern);
        std::transform(lowerPattern.begin(), lowerPattern.end(), lowerPattern.begin(),
                       [](wchar_t ch) { return static_cast<wchar_t>(std::towlower(ch)); });
        standardFound = lowerText.find(lowerPattern);
    });
    // The results live outside the lambdas and are consumed once, after both timings.
    KstBench::Consume(&found);
    KstBench::Consume(&standardFound);
    KstBench::Report("FindNoCase over 1 MB of text", ours,
                     "lower-cased std::wstring copies + find", baseline, 0.8);
}
