// INI benchmarks on one file of 1,000 sections of 10 keys, as CIniFile saves it: lookups in a
// loaded CIniFile against the system's GetPrivateProfileStringW on the same file, and loading
// against reading the file's lines alone.
#include "Benchmark.h"

#include "FileSystem.h"
#include "IniFile.h"
#include "KestrelWindows.h"
#include "TempFile.h"
#include "TextTools.h"

#include <vector>

namespace {

const int kSections = 1000;
const int kKeysPerSection = 10;
const int kLookups = 5000;

Kst::CUnicodeString SectionName(int section) {
    return Kst::Format(L"Section%04d", section);
}

Kst::CUnicodeString KeyName(int key) { return Kst::Format(L"Key%02d", key); }

// The benchmark file in a temporary folder of its own, deleted with it.
class CBenchmarkIni {
public:
    CBenchmarkIni() : m_folder(Kst::CreateTempFolder(L"ini")) {
        m_path = Kst::FileSystem::MergePath(m_folder, L"Benchmark.ini");
        Kst::CIniFile ini(m_path, Kst::IFM_IgnoreErrors);
        for (int section = 0; section < kSections; ++section) {
            for (int key = 0; key < kKeysPerSection; ++key)
                ini.SetValue(SectionName(section), KeyName(key),
                             Kst::Format(L"C:\\Program Files\\Value %d.%d", section, key));
        }
        ini.Save();
    }
    ~CBenchmarkIni() { Kst::ReleaseTempFolder(m_folder); }
    CBenchmarkIni(const CBenchmarkIni&) = delete;
    CBenchmarkIni& operator=(const CBenchmarkIni&) = delete;

    const Kst::CUnicodeString& Path() const { return m_path; }

private:
    Kst::CUnicodeString m_folder;
    Kst::CUnicodeString m_path;
};

struct CLookup {
    Kst::CUnicodeString Section;
    Kst::CUnicodeString Key;
};

// Lookups spread over the whole file in a fixed pseudo-random order.
std::vector<CLookup> MakeLookups() {
    std::vector<CLookup> lookups;
    lookups.reserve(kLookups);
    unsigned state = 12345;
    for (int i = 0; i < kLookups; ++i) {
        state = state * 1103515245u + 12345u;
        const int section = static_cast<int>((state >> 8) % kSections);
        const int key = static_cast<int>((state >> 4) % kKeysPerSection);
        lookups.push_back({SectionName(section), KeyName(key)});
    }
    return lookups;
}

}  // namespace

KST_BENCHMARK(IniGetValue) {
    CBenchmarkIni file;
    const std::vector<CLookup> lookups = MakeLookups();
    Kst::CIniFile ini(file.Path(), Kst::IFM_MustExist);
    ini.Load();
    const Kst::CUnicodeString none;

    double ours = KstBench::TimeBest([&] {
        int found = 0;
        for (const CLookup& lookup : lookups)
            found += ini.GetValue(lookup.Section, lookup.Key, none).Length();
        KstBench::Consume(&found);
    });
    double baseline = KstBench::TimeBest(
        [&] {
            wchar_t buffer[256];
            int found = 0;
            for (const CLookup& lookup : lookups)
                found += static_cast<int>(::GetPrivateProfileStringW(
                    lookup.Section.Ptr(), lookup.Key.Ptr(), L"", buffer, 256, file.Path().Ptr()));
            KstBench::Consume(&found);
        },
        3);
    KstBench::Report("INI GetValue, 5,000 lookups in 10,000 keys", ours,
                     "GetPrivateProfileStringW", baseline, 10);
}

KST_BENCHMARK(IniLoad) {
    CBenchmarkIni file;
    // Each run takes milliseconds: more rounds than usual keep a busy machine's noise out of the
    // best times.
    const KstBench::CTimes times = KstBench::TimeAlternately(
        [&] {
            Kst::CIniFile ini(file.Path(), Kst::IFM_MustExist);
            ini.Load();
            KstBench::Consume(&ini);
        },
        [&] {
            Kst::CArray<Kst::CUnicodeString> lines;
            Kst::ReadTextLines(file.Path(), lines, CP_ACP);
            KstBench::Consume(lines.GetPtr());
        },
        25);
    KstBench::Report("INI load, 1,000 sections of 10 keys", times, "ReadTextLines of the file",
                     0.9);
}
