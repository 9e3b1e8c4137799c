// Settings benchmarks: a cached setting against reading the same value from the registry.
#include "Benchmark.h"

#include "KestrelWindows.h"
#include "Setup.h"

namespace {

const wchar_t kKey[] = L"Software\\KestrelTests\\kestrel_benchmarks.Setup";
const int kReads = 100000;
// Each registry read is a round trip to the registry server: fewer of them, scaled up.
const int kBaselineReads = 5000;

}  // namespace

KST_BENCHMARK(SetupCachedIntGet) {
    Kst::CCacheSetup<int> setting(kKey, L"Value", 0, Kst::SR_CurrentUser);
    setting.Set(1234);
    volatile int sum = 0;
    double ours = KstBench::TimeBest([&] {
        for (int i = 0; i < kReads; ++i)
            sum = sum + setting.Get();
    });
    double baseline = KstBench::TimeBest([&] {
        for (int i = 0; i < kBaselineReads; ++i) {
            HKEY key = nullptr;
            if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            wchar_t text[64];
            DWORD size = sizeof(text);
            DWORD type = 0;
            if (::RegQueryValueExW(key, L"Value", nullptr, &type, reinterpret_cast<BYTE*>(text),
                                   &size) == ERROR_SUCCESS)
                sum = sum + text[0];
            ::RegCloseKey(key);
        }
    }, 1) * (kReads / kBaselineReads);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    KstBench::Report("read a cached int setting 100,000 times", ours,
                     "RegOpenKeyExW + RegQueryValueExW + RegCloseKey", baseline, 10);
}
