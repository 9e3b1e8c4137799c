// The resource base: resource modules, message texts and the interface-language table.
//
// Every user-visible text is a message name (Message.h) whose wording lives in resource modules:
// DLLs that carry a string table and export three functions, one DLL per product component
// ("prefix") and interface language. A prefix registers a folder; its DLLs there are named
//
//     <prefix><language index>.dll        e.g. "Viewer0.dll" (en-US), "Viewer02.dll" (de-DE)
//
// (leading zeros allowed; 70 and up, or anything but digits after the prefix, is ignored) and
// count only when the "FileDescription" of their version resource is "Resource DLL" (letter case
// ignored). Exports of a resource DLL:
//
//     unsigned GetResourceID(const wchar_t* messageName)  string id of the message, 0 if none
//     int NumberOfMessages()                              messages the DLL defines
//     const wchar_t* GetMessageName(int index)            0 <= index < NumberOfMessages()
//
// Besides the per-language DLLs there are neutral modules, searched for every language after
// the language's own DLLs: the executable registers itself during static initialisation (kind
// RMK_Permanent), other modules may be added with RegisterResourceModule. Lookups walk the
// language's DLLs from the prefix registered last to the first, then the neutral modules from the
// one registered last, so later registrations take precedence.
//
// Which languages exist and which one the process and each thread use is decided by the
// interface languages (InterfaceLanguages.h); until the framework has started up no language is
// in use and lookups search the neutral modules only. Without any prefix (the normal case of a
// program without resource DLLs) every message lookup finds nothing, and messages show by name.
//
// Failures: misuse (an unregistered prefix or module, a null handle or path, an index outside
// the language table) is an internal error. A resource DLL that cannot be loaded while a
// language's DLLs are loaded is reported in a system-modal box (ERR_CANT_LOAD_DLL with its path)
// and left out; the other DLLs still load.
//
// Thread safety: one lock, the resource lock, guards the whole base; every function may be
// called from any thread. The lock is left while DLLs are loaded, asked or freed.
#pragma once

#include "KestrelWindows.h"
#include "Alloc.h"
#include "Array.h"
#include "DynamicBitSet.h"
#include "Map.h"
#include "Object.h"
#include "UnicodeString.h"

namespace Kst {

// ---------------------------------------------------------------------------------------------
// The interface-language table
//
// A language index 0 to 69 names a row; -1 stands for no language. Rows 12, 30-33, 41, 44-60 and
// 66-68 are empty (all fields 0, no name).

const int kLanguageTableSize = 70;

struct CLanguageTableRow {
    int CodePage;           // ANSI code page, 0 for none
    WORD PrimaryLanguage;
    WORD SubLanguage;
    const wchar_t* Name;    // locale name ("en-US"); null for an empty row
};

// The row of `language`; an index outside 0..69 is an internal error ("Src\ResourceInfo", 120)
// and gives an empty row.
const CLanguageTableRow& GetLanguageTableRow(int language);

// Whether the system has the row's locale installed (IsValidLocale with LCID_INSTALLED). An
// index outside 0..69 is an internal error (line 120) and gives false.
bool IsLanguageInstalled(int language);
// (sublanguage << 10) | primary language of the row; index check as above (line 156).
LANGID GetLanguageId(int language);
// The first row with the same primary and sublanguage; else the first row with the same
// primary language and sublanguage 0 or 1; else -1. 0 gives -1.
int FindLanguageByLangId(LANGID id);
// The locale name the system gives the row's LANGID (LCIDToLocaleName, where kernel32 has it;
// a failure is an internal error, line 178), otherwise the row's name. Index check: line 165.
CUnicodeString GetLanguageLocaleName(int language);

// ---------------------------------------------------------------------------------------------
// The objects of the resource base. All are reference counted (Object.h) and live on the
// process heap; the base holds them, and callers see them only through the functions below.

// Kinds of resource modules.
enum TResourceModuleKind : int {
    RMK_Released = 0,     // registered; freed (FreeLibrary) when unregistered or at shut-down
    RMK_Permanent = 1,    // registered; stays across shut-down and is never freed here
    RMK_ResourceDll = 2,  // a resource DLL loaded by the base; freed when released
};

// One loaded module that supplies resources, with the three exports (each null when missing;
// the second and third are looked up only when the one before exists).
class CResourceModule : public IObject, public CAllocatedOn<ProcessHeap> {
public:
    using TGetResourceID = unsigned (*)(const wchar_t* messageName);
    using TNumberOfMessages = int (*)();
    using TGetMessageName = const wchar_t* (*)(int index);

    // A null module is an internal error ("Src\ResourceInfo", 317).
    CResourceModule(HMODULE module, int kind);
    ~CResourceModule() override;

    HMODULE GetHandle() const { return m_module; }
    int GetKind() const { return m_kind; }
    // Name and extension of the module's path.
    const CUnicodeString& GetFileName() const { return m_fileName; }

    TGetResourceID GetResourceIdFunction() const { return m_getResourceId; }
    TNumberOfMessages GetNumberOfMessagesFunction() const { return m_numberOfMessages; }
    TGetMessageName GetMessageNameFunction() const { return m_getMessageName; }

    // The text of `name` when the module defines it.
    bool FindMessageText(const CUnicodeString& name, CUnicodeString& text) const;
    // Appends the names the module defines (nothing without both name exports).
    void AddMessageNames(CArray<CUnicodeString>& names) const;
    // Whether the module holds resource `name` of `type` (for RT_STRING `name` is the string id
    // and the string must not be empty).
    bool HasResource(const wchar_t* name, const wchar_t* type) const;

private:
    // Where LoadStringW found a string: in the module's string table, mapped with the module.
    struct CStringPlace {
        const wchar_t* Text;
        int Length;
    };

    HMODULE m_module;
    int m_kind;
    CUnicodeString m_fileName;
    TGetResourceID m_getResourceId = nullptr;
    TNumberOfMessages m_numberOfMessages = nullptr;
    TGetMessageName m_getMessageName = nullptr;
    // The message texts found so far, by string id (see FindMessageText). Used only under the
    // resource lock, or by the one thread that loaded the module for a single question.
    mutable CMap<unsigned, CStringPlace, ProcessHeap> m_foundTexts;
};

// One product component whose resource DLLs lie in one folder. Names compare without case.
class CResourcePrefix : public IObject, public CAllocatedOn<ProcessHeap> {
public:
    CResourcePrefix(const CUnicodeString& folder, const CUnicodeString& name)
        : Folder(folder), Name(name) {}
    ~CResourcePrefix() override = default;

    // The path of the DLL for `language` in Folder: the file the scan found for it (which may
    // spell the index with leading zeros), else Name + language in decimal + ".dll".
    CUnicodeString GetDllPath(int language) const;

    const CUnicodeString Folder;
    const CUnicodeString Name;
    bool Scanned = false;
    CDynamicBitSet Languages;  // languages with a resource DLL, filled by the scan
    // The file names the scan found, indexed by language; empty where none was found.
    CArray<CUnicodeString, ProcessHeap> DllNames;
};

// An available interface language and its display name (empty until found).
class CLanguage : public IObject, public CAllocatedOn<ProcessHeap> {
public:
    explicit CLanguage(int index) : Index(index) {}
    ~CLanguage() override = default;

    const int Index;
    CUnicodeString Name;
};

// The loaded resource DLLs of one language, at most one per prefix, in prefix order.
class CResourceModuleCollection : public IObject, public CAllocatedOn<ProcessHeap> {
public:
    explicit CResourceModuleCollection(int language) : Language(language) {}
    ~CResourceModuleCollection() override = default;

    const int Language;
    int UseCount = 1;
    CArray<CObjectPtr<CResourceModule>, ProcessHeap> Modules;
};

// ---------------------------------------------------------------------------------------------
// Prefixes

// Registers the prefix `prefix` with the folder of its DLLs. A prefix registered already moves
// to the end (its folder stays). Once the framework has started, the prefix is scanned at once,
// its missing DLLs are reported under DF_CheckAllResourceModulesExistance, the languages in use
// reload their DLLs, the default language becomes current if none was, and language names
// missing so far are asked from the new prefix.
void AddResourcePrefix(const wchar_t* folder, const wchar_t* prefix);
// Removes a prefix; an empty name (line 677) or one not registered (line 679) is an internal
// error. The languages in use reload their DLLs.
void RemoveResourcePrefix(const wchar_t* prefix);
// Compared without case.
bool HasResourcePrefix(const wchar_t* prefix);

// The prefixes' names, in registration order (the last registered last).
void GetResourcePrefixes(CArray<CUnicodeString>& names);
// The languages found for `prefix` by its scan (clear before the scan). A prefix that is not
// registered gives an empty set.
CDynamicBitSet GetPrefixLanguages(const wchar_t* prefix);

// ---------------------------------------------------------------------------------------------
// Neutral modules

// Registers `module` (kind RMK_Released or RMK_Permanent) as a neutral module. A module
// registered already moves to the end: it is searched first. A null module is an internal error
// ("Src\Kestrel", 415). With RMK_Released the base owns one load of the module.
void RegisterResourceModule(HMODULE module, int kind);
// Loads `path` with LoadFrameworkLibrary (FrameworkModules.h) and registers it; a failed load
// throws ERR_CANT_LOAD_DLL with the path and the system's text of the error. Null is an internal
// error ("Src\Kestrel", 427). The framework's module table and the registration each hold a
// load of their own: the table's goes when the framework's modules are terminated, the
// registration's with its entry (an RMK_Permanent one keeps the module loaded).
void RegisterResourceModule(const wchar_t* path, int kind);
// Removes the neutral entry of `module` (freeing it when it is of kind RMK_Released); a module
// that is not registered is an internal error (line 670).
void UnregisterResourceModule(HMODULE module);
// Whether the module is a neutral module or one of the DLLs of a language in use.
bool IsResourceModule(HMODULE module);
// The same for a loaded module found by name (GetModuleHandleW); not loaded gives false.
bool IsResourceModule(const wchar_t* moduleName);
// The neutral modules' handles, in registration order.
void GetNeutralResourceModules(CArray<HMODULE>& modules);

// ---------------------------------------------------------------------------------------------
// Lookups

// The module that holds resource `name` of `type` (a named type or MAKEINTRESOURCE(number)):
// the lookup language's DLLs, then the neutral modules. For RT_STRING, `name` is
// MAKEINTRESOURCE(string id) and an empty string does not count. Null when none holds it.
HMODULE FindResourceModule(const wchar_t* name, const wchar_t* type);
// Writes the bytes of resource `name` of `type` to `path` (created or truncated, others may
// read; hidden and system attributes of an existing file stay). A resource that cannot be found
// or loaded throws ERR_CANT_LOAD_RESOURCE; file errors throw their CFileException.
void SaveResourceToFile(const wchar_t* name, const wchar_t* type, const CUnicodeString& path);

// The text of message `name` in the calling thread's lookup language (its own language if set,
// else the process language), then in the neutral modules. False when no module defines it;
// `text` is then untouched.
bool FindMessageText(const CUnicodeString& name, CUnicodeString& text);
// The same for an explicit language index. A language not in use is asked from its DLLs loaded
// for the call and freed again.
bool FindMessageText(const CUnicodeString& name, int language, CUnicodeString& text);

// Every message name the lookup language's DLLs and the neutral modules define, sorted
// ordinally, each once. `names` is emptied first.
void GetAllMessageNames(CArray<CUnicodeString>& names);

}  // namespace Kst
