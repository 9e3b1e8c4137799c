// Lookup of message texts and resources in the resource modules.
//
// Messages (Message.h) ask here for the wording of a message name in the calling thread's
// interface language, and message boxes for the module that holds an icon. While no resource
// module is registered every lookup finds nothing: messages then show by name.
//
// Thread safety: every function may be called from any thread; the resource base has its own
// lock, taken inside these calls.
#pragma once

#include "KestrelWindows.h"
#include "Array.h"
#include "UnicodeString.h"

namespace Kst {

// The text of message `name` in the calling thread's lookup language (its own language if set,
// else the process language), then in the language-neutral modules. False when no module
// defines it; `text` is then untouched.
bool FindMessageText(const CUnicodeString& name, CUnicodeString& text);
// The same for an explicit language index.
bool FindMessageText(const CUnicodeString& name, int language, CUnicodeString& text);

// Every message name the lookup language's modules and the neutral modules define, sorted
// ordinally, each once. `names` is emptied first.
void GetAllMessageNames(CArray<CUnicodeString>& names);

// The module that holds resource `name` of `type`, or null.
HMODULE FindResourceModule(const wchar_t* name, const wchar_t* type);

}  // namespace Kst
