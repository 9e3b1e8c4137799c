// Message and resource lookup.
//
// No resource module can be registered yet, so every lookup finds nothing: messages show by
// name, and icon variants of message boxes have no module to take an icon from.
#include "ResourceLookup.h"

namespace Kst {

bool FindMessageText(const CUnicodeString&, CUnicodeString&) { return false; }

bool FindMessageText(const CUnicodeString&, int, CUnicodeString&) { return false; }

void GetAllMessageNames(CArray<CUnicodeString>& names) { names.DeleteAll(); }

HMODULE FindResourceModule(const wchar_t*, const wchar_t*) { return nullptr; }

}  // namespace Kst
