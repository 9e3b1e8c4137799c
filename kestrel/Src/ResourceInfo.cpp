// The resource base: resource modules, message lookup, the language table and the interface
// languages.
//
// One process-wide base, guarded by the resource lock. The lock is left while DLLs are loaded,
// asked or freed (their start-up code may call back into the framework, and loading is slow);
// whoever leaves it re-checks what may have changed meanwhile. Collections of the languages in
// use are kept in a table indexed by language, so that a message lookup costs one TLS read, one
// lock and a walk over a few modules.
#include "ResourceInfo.h"

#include "InterfaceLanguages.h"

#include "CriticalSection.h"
#include "Errors.h"
#include "File.h"
#include "FileSystem.h"
#include "Framework.h"
#include "FrameworkModules.h"
#include "Message.h"
#include "Sort.h"
#include "ThreadObject.h"
#include "VersionInfo.h"

#include <utility>

namespace Kst {

namespace {

const wchar_t kSource[] = L"Src\\ResourceInfo";
const wchar_t kWrapperSource[] = L"Src\\Kestrel";

const wchar_t kLanguageNotSupportedText[] =
    L"The selected interface language ( %0 ) is not supported on the operating system.";
const wchar_t kMissingModulesText[] =
    L"For prefix '%0' resource modules for following languages: %1 are missing.";
const wchar_t kResourceDllDescription[] = L"Resource DLL";

// ---------------------------------------------------------------------------------------------
// The language table

constexpr CLanguageTableRow Row(int codePage, LANGID id, const wchar_t* name) {
    // Splits a LANGID as Windows packs it, with the primary language in the low 10 bits and the
    // sublanguage above: 0x0816 gives primary 0x16 and sublanguage 2.
    return CLanguageTableRow{codePage, static_cast<WORD>(id & 0x3FF), static_cast<WORD>(id >> 10),
                             name};
}
// Fills the indexes that have no language. The null name marks such a row.
constexpr CLanguageTableRow kEmptyRow = {0, 0, 0, nullptr};

// The position of a row is the language's index, the number found in DLL file names, in the bit
// sets and in the settings of threads. Rows therefore keep their places and gaps stay empty:
// moving a row would give existing DLLs another language.
const CLanguageTableRow kLanguageTable[kLanguageTableSize] = {
    Row(0, 0x0409, L"en-US"),          // 0
    Row(1251, 0x0419, L"ru-RU"),       // 1
    Row(1252, 0x0407, L"de-DE"),       // 2
    Row(1252, 0x040C, L"fr-FR"),       // 3
    Row(1251, 0x0422, L"uk-UA"),       // 4
    Row(1252, 0x040A, L"es-ES"),       // 5
    Row(1252, 0x0410, L"it-IT"),       // 6
    Row(1252, 0x0413, L"nl-NL"),       // 7
    Row(1252, 0x0406, L"da-DK"),       // 8
    Row(1252, 0x041D, L"sv-SE"),       // 9
    Row(1252, 0x040B, L"fi-FI"),       // 10
    Row(1252, 0x0414, L"nb-NO"),       // 11
    kEmptyRow,                         // 12
    Row(1252, 0x0816, L"pt-PT"),       // 13
    Row(1250, 0x041B, L"sk-SK"),       // 14
    Row(1250, 0x0415, L"pl-PL"),       // 15
    Row(1250, 0x0405, L"cs-CZ"),       // 16
    Row(1250, 0x040E, L"hu-HU"),       // 17
    Row(1257, 0x0427, L"lt-LT"),       // 18
    Row(1257, 0x0426, L"lv-LV"),       // 19
    Row(1257, 0x0425, L"et-EE"),       // 20
    Row(1252, 0x040F, L"is-IS"),       // 21
    Row(1253, 0x0408, L"el-GR"),       // 22
    Row(1251, 0x0402, L"bg-BG"),       // 23
    Row(1254, 0x041F, L"tr-TR"),       // 24
    Row(0, 0x0444, L"tt-RU"),          // 25
    Row(0, 0x0411, L"ja-JP"),          // 26
    Row(1252, 0x0416, L"pt-BR"),       // 27
    Row(1252, 0x0813, L"nl-BE"),       // 28
    Row(1255, 0x040D, L"he-IL"),       // 29
    kEmptyRow,                         // 30
    kEmptyRow,                         // 31
    kEmptyRow,                         // 32
    kEmptyRow,                         // 33
    Row(0, 0x0439, L"hi-IN"),          // 34
    Row(1251, 0x0C1A, L"sr-SP-Cyrl"),  // 35
    Row(1250, 0x041A, L"hr-HR"),       // 36
    Row(1250, 0x0418, L"ro-RO"),       // 37
    Row(1250, 0x0424, L"sl-SI"),       // 38
    Row(1252, 0x0403, L"ca-ES"),       // 39
    Row(1251, 0x042F, L"mk-MK"),       // 40
    kEmptyRow,                         // 41
    Row(1251, 0x043F, L"kk-KZ"),       // 42
    Row(1250, 0x081A, L"sr-SP-Latn"),  // 43
    kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow,             // 44-49
    kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow,  // 50-56
    kEmptyRow, kEmptyRow, kEmptyRow, kEmptyRow,                                   // 57-60
    Row(1256, 0x0401, L"ar-SA"),       // 61
    Row(1258, 0x042A, L"vi-VN"),       // 62
    Row(0, 0x0412, L"ko-KR"),          // 63
    Row(0, 0x0804, L"zh-CN"),          // 64
    Row(0, 0x0404, L"zh-TW"),          // 65
    kEmptyRow,                         // 66
    kEmptyRow,                         // 67
    kEmptyRow,                         // 68
    Row(0, 0x041E, L"th-TH"),          // 69
};

bool IsTableIndex(int language) { return language >= 0 && language < kLanguageTableSize; }

LANGID RowLangId(const CLanguageTableRow& row) {
    // The reverse of Row: sublanguage 2 and primary 0x16 give 0x0816 again.
    return static_cast<LANGID>((row.SubLanguage << 10) | row.PrimaryLanguage);
}

// ---------------------------------------------------------------------------------------------
// The base and its lock

CProcessCriticalSection& ResourceLock() {
    // Made on first use, because the executable is registered during static initialisation. It is
    // complete before the constructor of that registration ends, so it is also destroyed after it.
    static CProcessCriticalSection lock;
    return lock;
}

// Leaves the resource lock for a scope; the caller holds it exactly once.
class CResourceLockLeave {
public:
    // Leaving lowers the count of a recursive lock by one. A caller that held it twice would keep
    // other threads out all the same.
    CResourceLockLeave() { ResourceLock().Leave(); }
    // Runs on exceptions too, so that the caller's own lock object finds the lock held as it
    // expects. Locals declared after this object in the same scope are destroyed earlier, still
    // with the lock left.
    ~CResourceLockLeave() { ResourceLock().Enter(); }
    CResourceLockLeave(const CResourceLockLeave&) = delete;
    CResourceLockLeave& operator=(const CResourceLockLeave&) = delete;
};

using TModulePtr = CObjectPtr<CResourceModule>;
using TPrefixPtr = CObjectPtr<CResourcePrefix>;
using TCollectionPtr = CObjectPtr<CResourceModuleCollection>;

// The state behind all functions here, read and changed with the resource lock held. An empty slot
// in Collections means that the language is not in use. A filled one counts its users: one for the
// current language and one for each thread that chose the language for itself. A collection that
// loses its last user moves to Cache.
struct CResourceBase : public CAllocatedOn<ProcessHeap> {
    // True from start-up to shut-down. Prefixes and neutral modules may be registered outside that
    // time, but a language can be set only within it.
    bool Initialized = false;
    // -1 while there is none, as before start-up or while no language is available.
    int CurrentLanguage = -1;
    int DefaultLanguage = -1;
    // In order of registration. Lookups go from the last to the first, so a later prefix overrides
    // an earlier one.
    CArray<TPrefixPtr, ProcessHeap> Prefixes;
    CArray<CObjectPtr<CLanguage>, ProcessHeap> Languages;  // ascending by index
    TCollectionPtr Collections[kLanguageTableSize];         // the languages in use
    CArray<TModulePtr, ProcessHeap> NeutralModules;
    // The number of collections kept after their last use; 0 turns the cache off.
    int CacheSize = 0;
    CArray<TCollectionPtr, ProcessHeap> Cache;  // oldest first
};

// Made on first use (the executable registers itself during static initialisation) and never
// destroyed: lookups may still run in static destructors.
CResourceBase& Base() {
    static CResourceBase* const base = new CResourceBase;
    return *base;
}

// The calling thread's language, -1 when it has none. Never destroyed, like the base.
int& ThreadLanguage() {
    // The reference is to the calling thread's own number. Only that thread reads or writes it, so
    // it needs no lock.
    static CThreadObject<int>* const languages = new CThreadObject<int>(-1);
    return languages->Get();
}

// Lets go of a reference with the resource lock left: the last one frees a DLL.
template <class T>
void ReleaseUnlocked(CObjectPtr<T>& object) {
    if (!object)
        return;
    CResourceLockLeave leave;
    object = nullptr;
}

// Does the same for a whole array, leaving the lock once for all its objects.
template <class TArray>
void ReleaseAllUnlocked(TArray& objects) {
    if (objects.IsEmpty())
        return;
    CResourceLockLeave leave;
    objects.DeleteAll();
}

// A thread's own language goes before the current one. It is a parameter because callers read it
// before they enter the lock.
int LookupLanguageLocked(int threadLanguage) {
    return threadLanguage != -1 ? threadLanguage : Base().CurrentLanguage;
}

// Null for a language that is not in use and for an index outside the table, such as the -1 of no
// language. The pointer is not counted and holds only until the lock is next left.
CResourceModuleCollection* CollectionLocked(int language) {
    return IsTableIndex(language) ? Base().Collections[language].Get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Resource DLLs

// Loads one resource DLL the way framework libraries are loaded, without counting it in the
// module table. Null when it cannot be loaded; the last error then tells why.
TModulePtr LoadResourceDll(const CUnicodeString& path) {
    const CUnicodeString fullPath = ResolveLibraryPath(path.Ptr());
    if (fullPath.IsEmpty()) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return TModulePtr();
    }
    const HMODULE module = LoadResolvedLibrary(fullPath);
    if (!module)
        return TModulePtr();
    // The module object takes over the library reference and gives it back in its destructor.
    return TModulePtr(new CResourceModule(module, RMK_ResourceDll));
}

bool IsResourceDll(const CUnicodeString& path) {
    return CFileVersionInfo(path).GetString(L"FileDescription").CompareNoCase(
               kResourceDllDescription) == 0;
}

// Done once per prefix and start-up: the languages whose DLLs lie in the prefix's folder.
void ScanPrefixLocked(CResourcePrefix& prefix) {
    // The flag is cleared again at shut-down, so the next start-up may scan anew.
    if (!Assert(!prefix.Scanned, kSource, 395))
        return;
    prefix.Languages.ClearAll();
    prefix.DllNames.DeleteAll();
    // One place for each table index; an empty name means that no DLL was found for it.
    prefix.DllNames.SetSize(kLanguageTableSize);
    CArray<CUnicodeString> names;
    FileSystem::FindFileNames(prefix.Folder, names, prefix.Name + L"*.dll");
    for (const CUnicodeString& name : names) {
        const CUnicodeString title = FileSystem::GetFileTitle(name);
        // With the prefix "Viewer", the file "Viewer13.dll" has the title "Viewer13", and the
        // rest, "13", becomes language 13. "Viewer.dll" has nothing after the prefix and is
        // skipped here; "ViewerTools.dll" is dropped below because "Tools" is no number.
        if (title.Length() <= prefix.Name.Length())
            continue;
        int language = -1;
        if (!title.Mid(prefix.Name.Length()).ParseInt(language) || !IsTableIndex(language))
            continue;
        // The last of the tests, because it has to read the file itself.
        if (!IsResourceDll(FileSystem::MergePath(prefix.Folder, name)))
            continue;
        // "Viewer1.dll" and "Viewer01.dll" both stand for language 1; the plain spelling wins.
        const CUnicodeString plainName = FileSystem::GetDllFileName(
            (prefix.Name + IntToString(language)).Ptr());
        if (!prefix.Languages.Has(language) ||
            FileSystem::ComparePaths(name, plainName) == 0)
            prefix.DllNames[language] = name;
        prefix.Languages.Set(language);
    }
    prefix.Scanned = true;
}

// For each prefix of a copy, the path of its DLL for `language`, or "" when it has none. Made
// under the lock, so that the work done with the lock left reads nothing a scan may change.
CArray<CUnicodeString> DllPathsLocked(const CArray<TPrefixPtr>& prefixes, int language) {
    CArray<CUnicodeString> paths;
    // A prefix without the language still gets a place, so that paths and prefixes keep the same
    // positions.
    for (const TPrefixPtr& prefix : prefixes)
        paths.Add(prefix->Languages.Has(language) ? prefix->GetDllPath(language)
                                                  : CUnicodeString());
    return paths;
}

// The order counts as well as the names, since it decides which module answers first. A prefix
// that only moved to the end is therefore a change.
bool SamePrefixes(const CArray<TPrefixPtr>& copy, const CArray<TPrefixPtr, ProcessHeap>& now) {
    if (copy.Size() != now.Size())
        return false;
    for (int i = 0; i < copy.Size(); ++i)
        if (copy[i]->Name.CompareNoCase(now[i]->Name) != 0)
            return false;
    return true;
}

CArray<TPrefixPtr> CopyPrefixesLocked() {
    // The copy holds references, so a prefix removed by another thread lives on while the work
    // goes on without the lock.
    CArray<TPrefixPtr> copy;
    for (const TPrefixPtr& prefix : Base().Prefixes)
        copy.Add(prefix);
    return copy;
}

// (Re)loads the DLLs of a collection, one per prefix that has its language, reusing the modules
// it holds already. Called and returning with the lock held once; left while loading. When the
// prefixes changed meanwhile the work is done again.
void LoadCollectionModulesLocked(CResourceModuleCollection& collection) {
    const int language = collection.Language;
    for (;;) {
        CArray<TPrefixPtr> prefixes = CopyPrefixesLocked();
        const CArray<CUnicodeString> paths = DllPathsLocked(prefixes, language);
        // Holds the present modules, so that they cannot be freed while the lock is left, even
        // when another thread reloads the same collection.
        CArray<TModulePtr> old;
        for (const TModulePtr& module : collection.Modules)
            old.Add(module);
        CArray<TModulePtr, ProcessHeap> fresh;
        {
            CResourceLockLeave leave;
            for (const CUnicodeString& path : paths) {
                if (path.IsEmpty())
                    continue;
                const CUnicodeString fileName = FileSystem::GetFileName(path);
                TModulePtr module;
                for (const TModulePtr& candidate : old) {
                    // Compared by file name: a DLL that is still wanted is kept instead of being
                    // loaded again, and the texts already found in it stay known.
                    if (FileSystem::ComparePaths(candidate->GetFileName(), fileName) == 0) {
                        module = candidate;
                        break;
                    }
                }
                if (!module)
                    module = LoadResourceDll(path);
                // A DLL that fails to load is reported and left out, and the collection works with
                // the others. The box appears while the lock is left, so other threads can go on.
                if (module)
                    fresh.Add(module);
                else
                    ShowMessage(ERR_CANT_LOAD_DLL.Format(path).Ptr(), MB_SYSTEMMODAL | MB_ICONERROR);
            }
        }
        // Only a result that fits the present prefixes is swapped in. When another thread added a
        // prefix during the load, the list is one longer, the new modules are dropped and the next
        // round includes the added prefix.
        const bool unchanged = SamePrefixes(prefixes, Base().Prefixes);
        if (unchanged)
            std::swap(collection.Modules, fresh);
        {
            // After a swap `fresh` holds the collection's former modules, otherwise those just
            // loaded. Dropping them may free DLLs, so the lock is left once more.
            CResourceLockLeave leave;
            fresh.DeleteAll();
            old.DeleteAll();
        }
        if (unchanged)
            return;
    }
}

// Brings the collections in use in line with the prefixes. Cached ones are left alone, as
// AcquireCollectionLocked reloads them when they come back into use.
void ReloadCollectionsLocked() {
    for (int language = 0; language < kLanguageTableSize; ++language) {
        // A counted copy, because the slot may be emptied by another thread while the lock is left
        // during the load.
        TCollectionPtr collection = Base().Collections[language];
        if (collection)
            LoadCollectionModulesLocked(*collection);
        ReleaseUnlocked(collection);
    }
}

// Walks the modules from the last to the first; the first that answers wins.
template <class TModules, class TTest>
bool FindInModules(const TModules& modules, TTest test) {
    // Modules stand in the order in which they or their prefixes were registered, so the latest
    // registration overrides earlier ones.
    for (int i = modules.Size() - 1; i >= 0; --i)
        if (test(*modules[i]))
            return true;
    return false;
}

// The modules of the language go before the neutral ones, so a translated text hides a neutral
// text of the same name. A null collection leaves the neutral modules alone to answer.
bool FindTextLocked(const CUnicodeString& name, CResourceModuleCollection* collection,
                    CUnicodeString& text) {
    auto ask = [&](const CResourceModule& module) { return module.FindMessageText(name, text); };
    if (collection && FindInModules(collection->Modules, ask))
        return true;
    return FindInModules(Base().NeutralModules, ask);
}

// ---------------------------------------------------------------------------------------------
// Languages

int FindLanguageLocked(int language) {
    // A binary search that returns the position in the list, not the language. With the languages
    // 0, 1 and 13, a search for 13 looks at position 1, then at position 2, and returns 2.
    const CArray<CObjectPtr<CLanguage>, ProcessHeap>& languages = Base().Languages;
    int low = 0;
    int high = languages.Size() - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int index = languages[middle]->Index;
        if (index == language)
            return middle;
        if (index < language)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

// Asks the prefixes (last to first) for the names of the languages that have none yet.
void FillLanguageNamesLocked(const CArray<TPrefixPtr>& prefixes) {
    // Holds indexes, not references into the list, because the list may change while the lock is
    // left.
    CArray<int> missing;
    for (const CObjectPtr<CLanguage>& language : Base().Languages)
        if (language->Name.IsEmpty())
            missing.Add(language->Index);
    if (missing.IsEmpty() || prefixes.IsEmpty())
        return;
    // paths[m][p] is the DLL of prefix p for the language missing[m], or empty.
    CArray<CArray<CUnicodeString>> paths;
    for (int language : missing)
        paths.Add(DllPathsLocked(prefixes, language));

    CArray<CUnicodeString> names;
    {
        CResourceLockLeave leave;
        const CUnicodeString nameMessage(CURRENT_LANGUAGE_NAME.GetName());
        for (int m = 0; m < missing.Size(); ++m) {
            CUnicodeString name;
            for (int p = prefixes.Size() - 1; p >= 0; --p) {
                if (paths[m][p].IsEmpty())
                    continue;
                // Loaded for this one question and freed at the end of the pass, still with the
                // lock left. The first prefix with a non-empty name ends the search.
                TModulePtr module = LoadResourceDll(paths[m][p]);
                if (module && module->FindMessageText(nameMessage, name) && !name.IsEmpty())
                    break;
                name.Empty();
            }
            // Added even when it is empty, so that names[m] belongs to missing[m].
            names.Add(name);
        }
    }
    for (int m = 0; m < missing.Size(); ++m) {
        // Looked up anew: while the lock was left, a shut-down may have emptied the list or
        // another thread may have filled in the name.
        const int position = FindLanguageLocked(missing[m]);
        if (position >= 0 && !names[m].IsEmpty() && Base().Languages[position]->Name.IsEmpty())
            Base().Languages[position]->Name = names[m];
    }
}

// Scans what is not scanned; the list and the default are made once per start-up.
void UpdateLanguagesLocked() {
    CResourceBase& base = Base();
    for (const TPrefixPtr& prefix : base.Prefixes)
        if (!prefix->Scanned)
            ScanPrefixLocked(*prefix);
    // A prefix added later is scanned above but does not change which languages are offered.
    if (!base.Languages.IsEmpty())
        return;
    CDynamicBitSet available;
    if (!base.Prefixes.IsEmpty()) {
        for (int language = 0; language < kLanguageTableSize; ++language) {
            // A language is offered only when each prefix has it, since otherwise the texts of
            // some prefix would be missing. Prefixes with the languages 0, 1, 2 and 0, 2 give a
            // list of 0 and 2.
            bool everywhere = true;
            for (const TPrefixPtr& prefix : base.Prefixes)
                everywhere = everywhere && prefix->Languages.Has(language);
            if (everywhere)
                available.Set(language);
        }
    }
    // The ascending walk gives the sorted list that the binary search in FindLanguageLocked relies
    // on.
    for (int language = 0; language < kLanguageTableSize; ++language)
        if (available.Has(language))
            base.Languages.Add(CObjectPtr<CLanguage>(new CLanguage(language)));
    // Becomes -1 when nothing is available, for example while there is no prefix.
    base.DefaultLanguage =
        ChooseDefaultLanguage(available, ::GetSystemDefaultLangID(), ::GetACP());
}

// Under DF_CheckAllResourceModulesExistance: one box listing, for each prefix from `from` on,
// the languages some other prefix has and it lacks.
void CheckResourceModulesLocked(int from) {
    if (!IsDebugFlagSet(DF_CheckAllResourceModulesExistance))
        return;
    const CArray<TPrefixPtr, ProcessHeap>& prefixes = Base().Prefixes;
    CUnicodeString text;
    // Start-up passes 0 and covers all prefixes; adding a prefix passes the last position and
    // covers just that one.
    for (int i = from < 0 ? 0 : from; i < prefixes.Size(); ++i) {
        CUnicodeString missing;
        for (int language = 0; language < kLanguageTableSize; ++language) {
            if (prefixes[i]->Languages.Has(language))
                continue;
            // A language that no prefix has is not worth a report. With prefix A at 0, 1 and
            // prefix B at 0, 1, 2, the line for A names 2 and B gets no line.
            bool elsewhere = false;
            for (const TPrefixPtr& other : prefixes)
                elsewhere = elsewhere || other->Languages.Has(language);
            if (!elsewhere)
                continue;
            if (!missing.IsEmpty())
                missing += L", ";
            missing += IntToString(language);
        }
        if (!missing.IsEmpty())
            text += CUnicodeString(kMissingModulesText).SubstituteParams(prefixes[i]->Name, missing) +
                    L"\n";
    }
    if (text.IsEmpty())
        return;
    // The text is complete by now. The box may stay open for long, and lookups of other threads
    // must go on meanwhile.
    CResourceLockLeave leave;
    ShowMessage(text.Ptr(), MB_SYSTEMMODAL | MB_ICONERROR);
}

TCollectionPtr TakeFromCacheLocked(int language) {
    CArray<TCollectionPtr, ProcessHeap>& cache = Base().Cache;
    for (int i = 0; i < cache.Size(); ++i) {
        if (cache[i]->Language == language) {
            TCollectionPtr collection = cache[i];
            // Taken out of the cache, so that the same collection does not stand there and in a
            // slot at once.
            cache.DeleteAt(i);
            return collection;
        }
    }
    return TCollectionPtr();
}

// Keeps a collection that lost its last user, so that a switch back to its language can reuse the
// loaded DLLs. A full cache drops its oldest entry: with size 2 and the languages 1 and 2 inside,
// handing in 4 drops 1.
void HandToCacheLocked(TCollectionPtr collection) {
    CResourceBase& base = Base();
    if (base.CacheSize <= 0) {
        ReleaseUnlocked(collection);
        return;
    }
    TCollectionPtr oldest;
    if (base.Cache.Size() >= base.CacheSize) {
        oldest = base.Cache[0];
        base.Cache.DeleteAt(0);
    }
    base.Cache.Add(collection);
    ReleaseUnlocked(oldest);
}

// Adds one user to the language, from its slot, from the cache or with a new collection.
// ReleaseCollectionLocked takes that user away again.
void AcquireCollectionLocked(int language) {
    CResourceBase& base = Base();
    if (CResourceModuleCollection* inUse = CollectionLocked(language)) {
        ++inUse->UseCount;
        return;
    }
    TCollectionPtr collection = TakeFromCacheLocked(language);
    if (!collection)
        collection = TCollectionPtr(new CResourceModuleCollection(language));
    // The collection is in no slot yet, so other threads cannot find it while its DLLs are being
    // loaded.
    collection->UseCount = 1;
    // A cached collection may predate prefix changes: reloading reuses what still fits.
    LoadCollectionModulesLocked(*collection);
    if (CResourceModuleCollection* loadedMeanwhile = CollectionLocked(language)) {
        // Another thread brought the language into use while the lock was left.
        ++loadedMeanwhile->UseCount;
        ReleaseUnlocked(collection);
        return;
    }
    base.Collections[language] = collection;
}

void ReleaseCollectionLocked(int language) {
    // Covers -1 as well.
    if (!IsTableIndex(language))
        return;
    TCollectionPtr& slot = Base().Collections[language];
    if (!slot)
        return;  // released by a shut-down since
    if (slot->UseCount < 2) {
        // The caller was the last user. The slot is emptied before the collection is handed on,
        // because the lock may be left in there and no other thread should find a collection on
        // its way out.
        TCollectionPtr collection = slot;
        slot = nullptr;
        HandToCacheLocked(collection);
    } else {
        --slot->UseCount;
    }
}

// Moves `target` (the current language or the calling thread's) to `language`, bringing the
// new language's collection into use and releasing the old one.
void SetLanguageLocked(int& target, int language) {
    CResourceBase& base = Base();
    if (!Assert(base.Initialized, kSource, 1036))
        return;
    // -1 means no language and needs no test.
    if (language != -1 && !IsLanguageInstalled(language)) {
        const CUnicodeString text =
            CUnicodeString(kLanguageNotSupportedText).SubstituteParams(IntToString(language));
        {
            CResourceLockLeave leave;
            ShowMessage(text.Ptr(), MB_OK);
        }
        // A target that already has a language keeps it. Only one without a language goes on, with
        // the default in place of the refused choice.
        if (target != -1)
            return;
        if (!Assert(base.DefaultLanguage != -1, kSource, 1043))
            return;
        language = base.DefaultLanguage;
    }
    // Also catches a fallback to the default that is already set.
    if (language == target)
        return;
    // The new language comes into use before the old one is let go, so lookups still find the old
    // texts while DLLs are being loaded.
    if (language != -1)
        AcquireCollectionLocked(language);
    // Read only now, because the lock may have been left above and another thread may have changed
    // the current language. The use to release is that of the value replaced here.
    const int old = target;
    target = language;
    if (old != -1)
        ReleaseCollectionLocked(old);
}

// ---------------------------------------------------------------------------------------------
// The executable is a neutral module from static initialisation to static destruction.

class CFrameworkModuleRegistration {
public:
    CFrameworkModuleRegistration() {
        m_module = GetFrameworkModuleChecked();
        // RMK_Permanent keeps the module object from freeing the executable's handle.
        if (m_module)
            RegisterResourceModule(m_module, RMK_Permanent);
    }
    ~CFrameworkModuleRegistration() {
        // A program may have unregistered it already; static destruction must not fail then.
        if (m_module && IsResourceModule(m_module))
            UnregisterResourceModule(m_module);
    }
    CFrameworkModuleRegistration(const CFrameworkModuleRegistration&) = delete;
    CFrameworkModuleRegistration& operator=(const CFrameworkModuleRegistration&) = delete;

private:
    HMODULE m_module = nullptr;
};

// Its constructor runs during static initialisation. This works because the lock and the base make
// themselves on first use.
const CFrameworkModuleRegistration s_frameworkModuleRegistration;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The language table

const CLanguageTableRow& GetLanguageTableRow(int language) {
    // An index outside the table fails the check and gives the empty row, whose name is null.
    if (!Assert(IsTableIndex(language), kSource, 120))
        return kEmptyRow;
    return kLanguageTable[language];
}

bool IsLanguageInstalled(int language) {
    if (!Assert(IsTableIndex(language), kSource, 120))
        return false;
    const LANGID id = RowLangId(kLanguageTable[language]);
    // Asks Windows whether the locale is installed; whether resource DLLs exist for the language
    // plays no part.
    return ::IsValidLocale(MAKELCID(id, SORT_DEFAULT), LCID_INSTALLED) != 0;
}

LANGID GetLanguageId(int language) {
    if (!Assert(IsTableIndex(language), kSource, 156))
        return 0;
    return RowLangId(kLanguageTable[language]);
}

// Tries an exact match first and then the main variant of the same primary language. 0x0C07 is not
// in the table, but its primary part 7 leads to de-DE at index 2, whose sublanguage is 1. The
// result is -1 when neither search finds a row.
int FindLanguageByLangId(LANGID id) {
    if (id == 0)
        return -1;
    const WORD primary = static_cast<WORD>(id & 0x3FF);
    const WORD sub = static_cast<WORD>(id >> 10);
    // Empty rows have primary language 0 as well; they never match.
    for (int i = 0; i < kLanguageTableSize; ++i)
        if (kLanguageTable[i].Name && kLanguageTable[i].PrimaryLanguage == primary &&
            kLanguageTable[i].SubLanguage == sub)
            return i;
    for (int i = 0; i < kLanguageTableSize; ++i)
        if (kLanguageTable[i].Name && kLanguageTable[i].PrimaryLanguage == primary &&
            kLanguageTable[i].SubLanguage <= 1)
            return i;
    return -1;
}

CUnicodeString GetLanguageLocaleName(int language) {
    if (!Assert(IsTableIndex(language), kSource, 165))
        return CUnicodeString();
    // Looked up at run time: older systems lack it and use the table's names.
    using TLcidToLocaleName = int(WINAPI*)(LCID, LPWSTR, int, DWORD);
    // Looked up once; the answer, null included, is kept for the life of the process.
    static const TLcidToLocaleName lcidToLocaleName = reinterpret_cast<TLcidToLocaleName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"),
                                                 "LCIDToLocaleName")));
    if (!lcidToLocaleName)
        return CUnicodeString(kLanguageTable[language].Name);
    wchar_t buffer[85];
    const LCID locale = MAKELCID(RowLangId(kLanguageTable[language]), SORT_DEFAULT);
    const int length = lcidToLocaleName(locale, buffer, 85, 0);
    // A locale that the system cannot name gives an empty text after the check; the table's name
    // serves only where the function itself is absent.
    if (!AssertLastError(length > 0, kSource, 178))
        return CUnicodeString();
    return CUnicodeString(buffer);
}

// ---------------------------------------------------------------------------------------------
// CResourceModule and CResourcePrefix

namespace {

BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    // TRUE asks for the next language, so that all of them are counted.
    return TRUE;
}

// Whether the block of the string table that holds string `id` exists in exactly one language.
bool HasOneStringTable(HMODULE module, unsigned id) {
    int languages = 0;
    // Strings are stored in blocks of 16, numbered from 1. String 100 gives 100 / 16 = 6, plus 1,
    // so it lies in block 7 with the strings 96 to 111.
    const WORD block = static_cast<WORD>((static_cast<WORD>(id) >> 4) + 1);
    ::EnumResourceLanguagesW(module, RT_STRING, MAKEINTRESOURCEW(block), CountLanguage,
                             reinterpret_cast<LONG_PTR>(&languages));
    // A failed enumeration leaves the count at 0, and the text is then searched for at each lookup
    // instead of being remembered.
    return languages == 1;
}

}  // namespace

// Each entry point is looked up only when the one before it was found. A module without
// GetResourceID finds no messages but can still offer its other resources.
CResourceModule::CResourceModule(HMODULE module, int kind) : m_module(module), m_kind(kind) {
    if (!Assert(module != nullptr, kSource, 317))
        return;
    m_fileName = FileSystem::GetFileName(FileSystem::GetModuleFileName(module));
    auto lookUp = [module](const char* name) {
        return reinterpret_cast<void*>(::GetProcAddress(module, name));
    };
    m_getResourceId = reinterpret_cast<TGetResourceID>(lookUp("GetResourceID"));
    if (m_getResourceId)
        m_numberOfMessages = reinterpret_cast<TNumberOfMessages>(lookUp("NumberOfMessages"));
    if (m_numberOfMessages)
        m_getMessageName = reinterpret_cast<TGetMessageName>(lookUp("GetMessageName"));
}

CResourceModule::~CResourceModule() {
    // Each kind except RMK_Permanent owns one library reference, given back here. The places kept
    // in m_foundTexts lie inside the library and end with it.
    if (m_module && m_kind != RMK_Permanent)
        ::FreeLibrary(m_module);
}

// Fills m_foundTexts although it is const, and has no lock for that. Modules shared between
// threads are therefore asked under the resource lock; those asked with the lock left were loaded
// by the caller for itself.
bool CResourceModule::FindMessageText(const CUnicodeString& name, CUnicodeString& text) const {
    if (!m_getResourceId)
        return false;
    const unsigned id = m_getResourceId(name.Ptr());
    // An id of 0 means that the module does not know the message.
    if (id == 0)
        return false;
    // Every message shown passes here: the text is copied straight out of the mapped string
    // table (a buffer size of 0 asks LoadStringW for a pointer to it), into the caller's buffer
    // when that is large enough. An empty or missing string takes the general path.
    if (const auto* found = m_foundTexts.Lookup(id)) {
        // Copied by length, since strings in a string table are stored without a terminator.
        text.Assign(found->Value().Text, found->Value().Length);
        return true;
    }
    const wchar_t* resource = nullptr;
    const int length = ::LoadStringW(m_module, id, reinterpret_cast<wchar_t*>(&resource), 0);
    if (length > 0 && resource) {
        // The system's search for the string table costs most of a lookup, and its answer stays
        // where it is while the module is loaded. Unless the table is there in more than one
        // language, which the search picks by the thread's interface language: then every
        // lookup searches.
        if (HasOneStringTable(m_module, id))
            m_foundTexts.Set(id, CStringPlace{resource, length});
        text.Assign(resource, length);
        return true;
    }
    // Loaded into a text of its own, so that `text` stays unchanged when this fails.
    CUnicodeString loaded;
    if (!loaded.LoadString(m_module, id))
        return false;
    text = loaded;
    return true;
}

// Adds nothing unless the module offers both its count and its names. Names that other modules
// have too are not sorted out here; GetAllMessageNames does that.
void CResourceModule::AddMessageNames(CArray<CUnicodeString>& names) const {
    if (!m_numberOfMessages || !m_getMessageName)
        return;
    const int count = m_numberOfMessages();
    for (int i = 0; i < count; ++i)
        if (const wchar_t* name = m_getMessageName(i))
            names.Add(CUnicodeString(name));
}

bool CResourceModule::HasResource(const wchar_t* name, const wchar_t* type) const {
    if (type == RT_STRING) {
        // A room of two characters: enough to tell a present, non-empty string.
        wchar_t buffer[2];
        // A string has no resource of its own, as it lies in a block with others, so FindResourceW
        // cannot find it by its id. `name` carries that id as a number here.
        const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
        return ::LoadStringW(m_module, id, buffer, 2) != 0;
    }
    return ::FindResourceW(m_module, name, type) != nullptr;
}

// Prefers the spelling found by the scan, such as "Viewer01.dll". Without one it builds the plain
// name, "Viewer1.dll" for language 1, whether or not such a file exists.
CUnicodeString CResourcePrefix::GetDllPath(int language) const {
    if (language >= 0 && language < DllNames.Size() && !DllNames[language].IsEmpty())
        return FileSystem::MergePath(Folder, DllNames[language]);
    return FileSystem::MergePath(Folder,
                                 FileSystem::GetDllFileName((Name + IntToString(language)).Ptr()));
}

// ---------------------------------------------------------------------------------------------
// Prefixes

void AddResourcePrefix(const wchar_t* folder, const wchar_t* prefix) {
    CMemoryManagerSwitch defaultManager;
    const CUnicodeString name(prefix);
    const CUnicodeString folderText(folder);
    CCriticalSectionLock lock(ResourceLock());
    CResourceBase& base = Base();
    TPrefixPtr entry;
    for (int i = 0; i < base.Prefixes.Size(); ++i) {
        // Names are compared without case. A known entry is taken out and appended again below,
        // which makes it the first to be asked; its scan result stays.
        if (base.Prefixes[i]->Name.CompareNoCase(name) == 0) {
            entry = base.Prefixes[i];
            base.Prefixes.DeleteAt(i);
            break;
        }
    }
    if (!entry)
        entry = TPrefixPtr(new CResourcePrefix(folderText, name));
    base.Prefixes.Add(entry);
    // Before start-up the entry alone is enough, as InitializeResourceBase scans all prefixes.
    if (!base.Initialized)
        return;

    // The scan has to come first: the check and the reload both read the languages it finds.
    UpdateLanguagesLocked();
    CheckResourceModulesLocked(base.Prefixes.Size() - 1);
    ReloadCollectionsLocked();
    // True when the base started with no language on offer. The first one that becomes available
    // is then set here.
    if (base.CurrentLanguage == -1 && base.DefaultLanguage != -1)
        SetLanguageLocked(base.CurrentLanguage, base.DefaultLanguage);
    if (entry->Languages.Count() > 0) {
        // Only the DLLs of this prefix are asked for names that are still missing.
        CArray<TPrefixPtr> only;
        only.Add(entry);
        FillLanguageNamesLocked(only);
    }
}

void RemoveResourcePrefix(const wchar_t* prefix) {
    const CUnicodeString name(prefix);
    if (!Assert(!name.IsEmpty(), kSource, 677))
        return;
    CMemoryManagerSwitch defaultManager;
    CCriticalSectionLock lock(ResourceLock());
    CResourceBase& base = Base();
    TPrefixPtr removed;
    for (int i = 0; i < base.Prefixes.Size(); ++i) {
        if (base.Prefixes[i]->Name.CompareNoCase(name) == 0) {
            removed = base.Prefixes[i];
            base.Prefixes.DeleteAt(i);
            break;
        }
    }
    if (!Assert(removed.Get() != nullptr, kSource, 679))
        return;
    // The removed prefix yields no path any more, so its modules drop out of the collections in
    // use, while those of the other prefixes are kept.
    ReloadCollectionsLocked();
}

bool HasResourcePrefix(const wchar_t* prefix) {
    const CUnicodeString name(prefix);
    CCriticalSectionLock lock(ResourceLock());
    for (const TPrefixPtr& entry : Base().Prefixes)
        if (entry->Name.CompareNoCase(name) == 0)
            return true;
    return false;
}

void GetResourcePrefixes(CArray<CUnicodeString>& names) {
    names.DeleteAll();
    CCriticalSectionLock lock(ResourceLock());
    for (const TPrefixPtr& entry : Base().Prefixes)
        names.Add(entry->Name);
}

// Returns a copy, which stays valid without the lock. An unknown prefix and one that is not
// scanned yet both give an empty set.
CDynamicBitSet GetPrefixLanguages(const wchar_t* prefix) {
    const CUnicodeString name(prefix);
    CCriticalSectionLock lock(ResourceLock());
    for (const TPrefixPtr& entry : Base().Prefixes)
        if (entry->Name.CompareNoCase(name) == 0)
            return entry->Languages;
    return CDynamicBitSet();
}

// ---------------------------------------------------------------------------------------------
// Neutral modules

void RegisterResourceModule(HMODULE module, int kind) {
    if (!Assert(module != nullptr, kWrapperSource, 415))
        return;
    CMemoryManagerSwitch defaultManager;
    // Built before the lock is entered, since the constructor asks the system for the file name
    // and the entry points.
    TModulePtr entry(new CResourceModule(module, kind));
    TModulePtr previous;
    CCriticalSectionLock lock(ResourceLock());
    CArray<TModulePtr, ProcessHeap>& modules = Base().NeutralModules;
    for (int i = 0; i < modules.Size(); ++i) {
        // Registering a module again replaces its entry: the new kind applies, and the module
        // moves to the end, where lookups begin.
        if (modules[i]->GetHandle() == module) {
            previous = modules[i];
            modules.DeleteAt(i);
            break;
        }
    }
    modules.Add(entry);
    ReleaseUnlocked(previous);
}

void RegisterResourceModule(const wchar_t* path, int kind) {
    if (!Assert(path != nullptr, kWrapperSource, 427))
        return;
    const HMODULE module = LoadFrameworkLibrary(path);
    // The module table's reference ends when the framework's modules are terminated, which comes
    // before the resource base is released at shut-down. The registration takes a reference of
    // its own: texts can still be looked up in between, and each owner frees only its own.
    HMODULE registered = nullptr;
    // The flag makes the system take the argument as an address inside the module, which a module
    // handle is. The call adds one reference to the library.
    if (!module || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                         reinterpret_cast<LPCWSTR>(module), &registered)) {
        // Read at once, before other calls can change it.
        const DWORD error = ::GetLastError();
        ThrowMessage(ERR_CANT_LOAD_DLL, path, GetLastErrorText(error).Ptr());
        return;
    }
    try {
        RegisterResourceModule(registered, kind);
    } catch (...) {
        ::FreeLibrary(registered);
        throw;
    }
}

void UnregisterResourceModule(HMODULE module) {
    CCriticalSectionLock lock(ResourceLock());
    CArray<TModulePtr, ProcessHeap>& modules = Base().NeutralModules;
    TModulePtr removed;
    for (int i = 0; i < modules.Size(); ++i) {
        if (modules[i]->GetHandle() == module) {
            removed = modules[i];
            modules.DeleteAt(i);
            break;
        }
    }
    // Only neutral modules can be unregistered; a module of a language collection is not found
    // here.
    if (!Assert(removed.Get() != nullptr, kSource, 670))
        return;
    // Released by hand, because `removed` was declared after the lock object and would otherwise
    // let go of the module with the lock still held.
    ReleaseUnlocked(removed);
}

bool IsResourceModule(HMODULE module) {
    if (!module)
        return false;
    CCriticalSectionLock lock(ResourceLock());
    CResourceBase& base = Base();
    for (const TModulePtr& entry : base.NeutralModules)
        if (entry->GetHandle() == module)
            return true;
    // Collections in use count, cached ones do not.
    for (const TCollectionPtr& collection : base.Collections)
        if (collection)
            for (const TModulePtr& entry : collection->Modules)
                if (entry->GetHandle() == module)
                    return true;
    return false;
}

bool IsResourceModule(const wchar_t* moduleName) {
    // The system finds loaded modules only, so a DLL that is not loaded gives a null handle and
    // false. A null name stands for the executable.
    return IsResourceModule(::GetModuleHandleW(moduleName));
}

void GetNeutralResourceModules(CArray<HMODULE>& modules) {
    modules.DeleteAll();
    CCriticalSectionLock lock(ResourceLock());
    for (const TModulePtr& entry : Base().NeutralModules)
        modules.Add(entry->GetHandle());
}

// ---------------------------------------------------------------------------------------------
// Lookups

HMODULE FindResourceModule(const wchar_t* name, const wchar_t* type) {
    // Gives null when no module has the resource. The handle is not counted, so it is good only
    // while the module stays loaded.
    const int threadLanguage = ThreadLanguage();
    CCriticalSectionLock lock(ResourceLock());
    HMODULE found = nullptr;
    auto test = [&](const CResourceModule& module) {
        if (!module.HasResource(name, type))
            return false;
        found = module.GetHandle();
        return true;
    };
    CResourceModuleCollection* collection = CollectionLocked(LookupLanguageLocked(threadLanguage));
    if (collection && FindInModules(collection->Modules, test))
        return found;
    FindInModules(Base().NeutralModules, test);
    return found;
}

void SaveResourceToFile(const wchar_t* name, const wchar_t* type, const CUnicodeString& path) {
    // Held to the end and entered a second time by FindResourceModule. Otherwise another thread
    // could unregister the module, and it could be unloaded while its bytes are being written.
    CCriticalSectionLock lock(ResourceLock());
    const HMODULE module = FindResourceModule(name, type);
    if (!module) {
        ThrowMessage(ERR_CANT_LOAD_RESOURCE);
        return;
    }
    const HRSRC resource = ::FindResourceW(module, name, type);
    if (!resource) {
        ThrowMessage(ERR_CANT_LOAD_RESOURCE);
        return;
    }
    const HGLOBAL data = ::LoadResource(module, resource);
    if (!data) {
        ThrowMessage(ERR_CANT_LOAD_RESOURCE);
        return;
    }
    const DWORD size = ::SizeofResource(module, resource);
    const void* bytes = ::LockResource(data);
    if (!Assert(size >= 1 && bytes != nullptr, kSource, 950))
        return;
    CFile file(path, OF_Create | OF_ShareRead | OF_Write);
    file.Write(bytes, static_cast<int>(size));
    file.Close();
}

bool FindMessageText(const CUnicodeString& name, CUnicodeString& text) {
    // Read before the lock is entered, as the number belongs to this thread.
    const int threadLanguage = ThreadLanguage();
    CCriticalSectionLock lock(ResourceLock());
    return FindTextLocked(name, CollectionLocked(LookupLanguageLocked(threadLanguage)), text);
}

bool FindMessageText(const CUnicodeString& name, int language, CUnicodeString& text) {
    CCriticalSectionLock lock(ResourceLock());
    // For a language in use the loaded modules answer, followed by the neutral ones.
    if (CResourceModuleCollection* collection = CollectionLocked(language))
        return FindTextLocked(name, collection, text);
    if (language >= 0) {
        // Not in use: its DLLs are loaded for this question only.
        const CArray<CUnicodeString> paths = DllPathsLocked(CopyPrefixesLocked(), language);
        CUnicodeString found;
        bool isFound = false;
        {
            CResourceLockLeave leave;
            for (int i = paths.Size() - 1; i >= 0 && !isFound; --i) {
                if (paths[i].IsEmpty())
                    continue;
                // Freed at the end of each pass, still with the lock left.
                TModulePtr module = LoadResourceDll(paths[i]);
                isFound = module && module->FindMessageText(name, found);
            }
        }
        if (isFound) {
            text = found;
            return true;
        }
    }
    // Reached when the language's own DLLs had no answer or the index is negative; only the
    // neutral modules are left to ask.
    return FindTextLocked(name, nullptr, text);
}

void GetAllMessageNames(CArray<CUnicodeString>& names) {
    names.DeleteAll();
    const int threadLanguage = ThreadLanguage();
    {
        CCriticalSectionLock lock(ResourceLock());
        CResourceBase& base = Base();
        if (CResourceModuleCollection* collection =
                CollectionLocked(LookupLanguageLocked(threadLanguage)))
            for (int i = collection->Modules.Size() - 1; i >= 0; --i)
                collection->Modules[i]->AddMessageNames(names);
        for (const TModulePtr& module : base.NeutralModules)
            module->AddMessageNames(names);
    }
    // Several modules may name the same message. Sorting works on the caller's list alone, so the
    // lock is no longer needed.
    SortUnique(names, [](const CUnicodeString& left, const CUnicodeString& right) {
        return left.Compare(right);
    });
}

// ---------------------------------------------------------------------------------------------
// Interface languages: start-up and shut-down

void InitializeResourceBase() {
    CMemoryManagerSwitch defaultManager;
    CCriticalSectionLock lock(ResourceLock());
    CResourceBase& base = Base();
    if (!Assert(!base.Initialized, kSource, 475))
        return;
    // Set first, since SetLanguageLocked refuses to work without it.
    base.Initialized = true;
    UpdateLanguagesLocked();
    CheckResourceModulesLocked(0);
    // Without a default nothing is on offer yet; AddResourcePrefix then sets the language when a
    // prefix brings one.
    if (base.DefaultLanguage != -1)
        SetLanguageLocked(base.CurrentLanguage, base.DefaultLanguage);
    // Needs the list that UpdateLanguagesLocked made.
    FillLanguageNamesLocked(CopyPrefixesLocked());
}

void DeinitializeResourceBase() {
    CMemoryManagerSwitch defaultManager;
    CCriticalSectionLock lock(ResourceLock());
    CResourceBase& base = Base();
    if (!base.Initialized)
        return;
    int& threadLanguage = ThreadLanguage();
    // Only the calling thread's choice can be reset here. Other threads keep their number, and the
    // test for an empty slot in ReleaseCollectionLocked allows for that.
    if (threadLanguage != -1) {
        const int old = threadLanguage;
        threadLanguage = -1;
        ReleaseCollectionLocked(old);
    }
    // From here on no thread can bring a language into use, also while the lock is left below.
    base.Initialized = false;
    base.Languages.DeleteAll();
    base.CurrentLanguage = -1;
    base.DefaultLanguage = -1;
    // The prefixes stay registered and lose only their scan results, so the next start-up reads
    // the folders afresh.
    for (const TPrefixPtr& prefix : base.Prefixes) {
        Assert(prefix->Scanned, kSource, 439);
        prefix->Scanned = false;
        prefix->Languages.ClearAll();
        prefix->DllNames.DeleteAll();
    }
    // Collects the references while slots and cache are emptied under one hold of the lock. They
    // are let go together at the end, when the lock can be left.
    CArray<TCollectionPtr> released;
    for (TCollectionPtr& collection : base.Collections) {
        if (collection)
            released.Add(collection);
        collection = nullptr;
    }
    for (const TCollectionPtr& collection : base.Cache)
        released.Add(collection);
    base.Cache.DeleteAll();
    for (int i = 0; i < base.NeutralModules.Size();) {
        // Modules of the other kinds stay registered, the executable among them, and go on
        // answering lookups after shut-down.
        if (base.NeutralModules[i]->GetKind() != RMK_Released) {
            ++i;
            continue;
        }
        TModulePtr module = base.NeutralModules[i];
        base.NeutralModules.DeleteAt(i);
        ReleaseUnlocked(module);
        i = 0;  // the list may have changed while the lock was left
    }
    ReleaseAllUnlocked(released);
}

bool IsResourceBaseInitialized() {
    CCriticalSectionLock lock(ResourceLock());
    return Base().Initialized;
}

// ---------------------------------------------------------------------------------------------
// Interface languages: the list

int GetLanguageCount() {
    CCriticalSectionLock lock(ResourceLock());
    Assert(Base().Initialized, kSource, 751);
    return Base().Languages.Size();
}

// Turns a position in the list into a table index. With the languages 0, 1 and 13, position 2
// gives 13; a position outside the list fails the check and gives -1.
int GetLanguage(int position) {
    CCriticalSectionLock lock(ResourceLock());
    const CResourceBase& base = Base();
    if (!Assert(base.Initialized && position >= 0 && position < base.Languages.Size(), kSource,
                759))
        return -1;
    return base.Languages[position]->Index;
}

// The reverse of GetLanguage: the position of a language, or -1 when it is not on offer.
int FindLanguage(int language) {
    CCriticalSectionLock lock(ResourceLock());
    return FindLanguageLocked(language);
}

bool IsLanguageAvailable(int language) { return FindLanguage(language) != -1; }

CUnicodeString GetLanguageName(int language) {
    CCriticalSectionLock lock(ResourceLock());
    const int position = FindLanguageLocked(language);
    if (!Assert(position != -1, kSource, 785))
        return CUnicodeString();
    const CUnicodeString& name = Base().Languages[position]->Name;
    // Without a name the index serves as text, "13" for language 13, so a list on screen has no
    // blank line.
    return name.IsEmpty() ? IntToString(language) : name;
}

// -1 before start-up and while no language is available.
int GetDefaultLanguage() {
    CCriticalSectionLock lock(ResourceLock());
    return Base().DefaultLanguage;
}

void UpdateLanguageNames() {
    CMemoryManagerSwitch defaultManager;
    CCriticalSectionLock lock(ResourceLock());
    // Asks only for names that are still missing; known ones stay as they are.
    FillLanguageNamesLocked(CopyPrefixesLocked());
}

// Prefers an installed language with the system's primary language, then one with its ANSI code
// page, then the first installed, then the first at all; an empty set gives -1. Within each step
// the lowest index wins. With 0, 1 and 4 available and installed, system language 0x0411 and code
// page 1251, no row has primary 0x11, rows 1 and 4 both have 1251, and the result is 1.
int ChooseDefaultLanguage(const CDynamicBitSet& languages, LANGID systemLanguage,
                          unsigned ansiCodePage) {
    const WORD systemPrimary = static_cast<WORD>(systemLanguage & 0x3FF);
    int first = -1;
    int firstInstalled = -1;
    int samePrimary = -1;
    int sameCodePage = -1;
    for (int language = 0; language < kLanguageTableSize; ++language) {
        if (!languages.Has(language))
            continue;
        if (first == -1)
            first = language;
        // Languages that the system does not support count only for `first`, the last resort.
        if (!IsLanguageInstalled(language))
            continue;
        if (firstInstalled == -1)
            firstInstalled = language;
        const CLanguageTableRow& row = kLanguageTable[language];
        if (samePrimary == -1 && row.PrimaryLanguage == systemPrimary)
            samePrimary = language;
        if (sameCodePage == -1 && row.CodePage == static_cast<int>(ansiCodePage))
            sameCodePage = language;
    }
    if (samePrimary != -1)
        return samePrimary;
    if (sameCodePage != -1)
        return sameCodePage;
    return firstInstalled != -1 ? firstInstalled : first;
}

// ---------------------------------------------------------------------------------------------
// Interface languages: current and thread language, cache

int GetCurrentLanguage() {
    CCriticalSectionLock lock(ResourceLock());
    Assert(Base().Initialized, kSource, 689);
    return Base().CurrentLanguage;
}

void SetCurrentLanguage(int language) {
    CMemoryManagerSwitch defaultManager;
    CCriticalSectionLock lock(ResourceLock());
    // Refuses -1 too, as the list has no such entry: a thread can give up its language, the
    // process cannot.
    if (!Assert(FindLanguageLocked(language) != -1, kSource, 697))
        return;
    SetLanguageLocked(Base().CurrentLanguage, language);
}

int GetThreadLanguage() {
    // The thread's own choice needs no lock; only the fallback to the current language does.
    const int threadLanguage = ThreadLanguage();
    if (threadLanguage != -1)
        return threadLanguage;
    CCriticalSectionLock lock(ResourceLock());
    return Base().CurrentLanguage;
}

void SetThreadLanguage(int language) {
    CMemoryManagerSwitch defaultManager;
    int& threadLanguage = ThreadLanguage();
    CCriticalSectionLock lock(ResourceLock());
    // -1 is allowed and lets the thread follow the current language again.
    if (language != -1 && !Assert(FindLanguageLocked(language) != -1, kSource, 714))
        return;
    SetLanguageLocked(threadLanguage, language);
}

int GetLanguageCacheSize() {
    CCriticalSectionLock lock(ResourceLock());
    return Base().CacheSize;
}

void SetLanguageCacheSize(int size) {
    if (!Assert(size >= 0, kSource, 731))
        return;
    CCriticalSectionLock lock(ResourceLock());
    CResourceBase& base = Base();
    base.CacheSize = size;
    // Both sizes are read anew in each round, because the lock is left during the release and
    // other threads may change the cache meanwhile.
    while (base.Cache.Size() > base.CacheSize) {
        TCollectionPtr oldest = base.Cache[0];
        base.Cache.DeleteAt(0);
        ReleaseUnlocked(oldest);
    }
}

// Lists the languages in ascending order, cached ones not included.
void GetLanguagesInUse(CArray<int>& languages) {
    languages.DeleteAll();
    CCriticalSectionLock lock(ResourceLock());
    for (int language = 0; language < kLanguageTableSize; ++language)
        if (Base().Collections[language])
            languages.Add(language);
}

// With language 1 as the current one and two threads that chose it for themselves, the result is
// 3. A language not in use gives 0.
int GetLanguageUseCount(int language) {
    CCriticalSectionLock lock(ResourceLock());
    CResourceModuleCollection* collection = CollectionLocked(language);
    return collection ? collection->UseCount : 0;
}

// Oldest first, which is the order in which a full cache drops them.
void GetCachedLanguages(CArray<int>& languages) {
    languages.DeleteAll();
    CCriticalSectionLock lock(ResourceLock());
    for (const TCollectionPtr& collection : Base().Cache)
        languages.Add(collection->Language);
}

}  // namespace Kst
