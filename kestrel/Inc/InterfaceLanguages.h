// Interface languages: which languages exist, which one the process and each thread use.
//
// Languages are indexes of the language table (ResourceInfo.h): 0 "en-US", 1 "ru-RU", 2
// "de-DE", ...; -1 is none. A language is available when every registered resource prefix has a
// DLL for it; the list of available languages and the default language are computed once per
// framework start-up (InitializeResourceBase, called by InitializeFramework):
//
//   default language  of the available languages whose locale the system has installed, the
//                     first (lowest index) whose primary language is that of the system's default
//                     language; else the first whose code page is the ANSI code page; else the
//                     first installed one; else the first available one; -1 when none is
//                     available.
//
// Start-up makes the default the process's current language. A thread may choose a language of
// its own (SetThreadLanguage); lookups of that thread then use it instead of the current one.
// Each language in use has one collection of loaded DLLs, shared by the process and all threads
// that use it and counted; when the last user lets go it is released (its DLLs freed), or kept
// in a small first-in first-out cache while SetLanguageCacheSize allows (0 by default).
//
// Without prefixes there is no language: the list is empty, the default and the current
// language are -1, and only the neutral modules are searched.
//
// Failures: asking for languages before start-up or after shut-down, and choosing a language
// that is not available, are internal errors ("Src\ResourceInfo" with the lines below). A
// language whose locale the system lacks is refused with a message box and the previous
// language stays.
//
// Thread safety: everything runs under the resource lock, which is left while DLLs are loaded,
// asked or freed. A thread's language is changed only by that thread.
#pragma once

#include "KestrelWindows.h"
#include "DynamicBitSet.h"
#include "UnicodeString.h"

namespace Kst {

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down (InitializeFramework and DeinitializeFramework call these)

// Scans the registered prefixes, builds the language list and the default language, reports
// missing DLLs under DF_CheckAllResourceModulesExistance, makes the default current and asks the
// DLLs for the languages' names. A second call without shut-down is an internal error (line
// 475).
void InitializeResourceBase();
// Clears the calling thread's language, the list, the current and the default language; every
// prefix is to be scanned again; frees the neutral modules of kind RMK_Released and every
// collection. Nothing when not initialised.
void DeinitializeResourceBase();
// Whether InitializeResourceBase has run and DeinitializeResourceBase not since.
bool IsResourceBaseInitialized();

// ---------------------------------------------------------------------------------------------
// The language list (internal errors before start-up: lines 751, 759)

int GetLanguageCount();
// The language at `position` (0 <= position < GetLanguageCount()).
int GetLanguage(int position);
// The position of `language` in the list, or -1.
int FindLanguage(int language);
bool IsLanguageAvailable(int language);
// The language's display name (the text of CURRENT_LANGUAGE_NAME in its DLLs), or its index in
// decimal when no DLL names it. A language not in the list is an internal error (line 785).
CUnicodeString GetLanguageName(int language);
// The language chosen at start-up, -1 when none.
int GetDefaultLanguage();
// Asks the prefixes for the names still missing.
void UpdateLanguageNames();

// The default choice applied to a set of languages, with the system's values passed in; the
// start-up uses GetSystemDefaultLangID() and GetACP().
int ChooseDefaultLanguage(const CDynamicBitSet& languages, LANGID systemLanguage,
                          unsigned ansiCodePage);

// ---------------------------------------------------------------------------------------------
// Current and thread language

// The process's language (internal error before start-up, line 689).
int GetCurrentLanguage();
// `language` must be in the list (line 697). A language whose locale is not installed shows
// "The selected interface language ( <index> ) is not supported on the operating system." and
// keeps the language there was.
void SetCurrentLanguage(int language);
// The calling thread's language, or the current language when the thread has none.
int GetThreadLanguage();
// -1 clears the thread's language; any other value must be in the list (line 714). Otherwise as
// SetCurrentLanguage. Changing languages before start-up is an internal error (line 1036).
void SetThreadLanguage(int language);

// How many released collections are kept for reuse; a negative size is an internal error (line
// 731). Shrinking releases the oldest ones.
int GetLanguageCacheSize();
void SetLanguageCacheSize(int size);

// The languages that have a loaded collection, ascending, and the use count of one (0 when it
// has none); the cached ones are not counted.
void GetLanguagesInUse(CArray<int>& languages);
int GetLanguageUseCount(int language);
// The languages of the cached collections, oldest first.
void GetCachedLanguages(CArray<int>& languages);

}  // namespace Kst
