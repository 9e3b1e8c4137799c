// Resource benchmarks: a message text through the resource base against LoadStringW of the same
// string from the same DLL.
#include "Benchmark.h"

#include "FileSystem.h"
#include "InterfaceLanguages.h"
#include "ResourceInfo.h"
#include "UnicodeString.h"

#include <cstdio>

namespace {

// The benchmark's resource DLL: the resource tests' fixture for prefix A and language 0, copied
// beside the program as "KestrelBench0.dll" by the build. Its message KST_SHARED has id 103.
const wchar_t kPrefix[] = L"KestrelBench";
const unsigned kSharedId = 103;
const int kLookups = 200000;

}  // namespace

KST_BENCHMARK(ResourceFindMessageText) {
    const Kst::CUnicodeString folder = Kst::FileSystem::GetModuleFolder();
    Kst::AddResourcePrefix(folder.Ptr(), kPrefix);
    Kst::InitializeResourceBase();
    const Kst::CUnicodeString name(L"KST_SHARED");
    Kst::CUnicodeString text;
    const HMODULE module = Kst::FindResourceModule(MAKEINTRESOURCEW(kSharedId), RT_STRING);
    if (Kst::GetCurrentLanguage() != 0 || !module || !Kst::FindMessageText(name, text)) {
        std::printf("ResourceFindMessageText: %ls%ls.dll not loaded\n", kPrefix, L"0");
    } else {
        wchar_t buffer[128];
        const KstBench::CTimes times = KstBench::TimeAlternately(
            [&] {
                for (int i = 0; i < kLookups; ++i)
                    Kst::FindMessageText(name, text);
                KstBench::Consume(text.Ptr());
            },
            [&] {
                for (int i = 0; i < kLookups; ++i)
                    ::LoadStringW(module, kSharedId, buffer, 128);
                KstBench::Consume(buffer);
            });
        KstBench::Report("message text 200,000 times", times, "LoadStringW, same DLL", 0.9);
    }
    Kst::DeinitializeResourceBase();
    Kst::RemoveResourcePrefix(kPrefix);
}
