/*
 * Loads the message DLL as data, formats its message 1 with two fixed strings and compares the
 * whole result, line ends included.
 */
#include "AppTestSupport.h"

#include <string>

// Event Viewer shows an event of the utility through message 1 of KstEventSrc.dll: both
// insertion strings, the caption first.
TEST(EventMessageFileTest, EventOneShowsCaptionAndText) {
    HMODULE messages = ::LoadLibraryExW((VmAooTest::AppFolder() + L"/KstEventSrc.dll").c_str(),
                                        nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, messages);
    const wchar_t* strings[] = {L"Orvan Vellum OpenOffice Configuration Utility",
                                L"ERR_AOO_ZIP_FAILED ff  "};
    wchar_t* text = nullptr;
    // With the argument-array flag the last parameter is read as an array of string pointers,
    // hence the cast; with the allocate flag the function stores its own buffer's address in
    // `text`, which LocalFree must release.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
            FORMAT_MESSAGE_ALLOCATE_BUFFER,
        messages, 1, 0, reinterpret_cast<wchar_t*>(&text), 0,
        reinterpret_cast<va_list*>(const_cast<wchar_t**>(strings)));
    ASSERT_NE(0u, length) << "error " << ::GetLastError();
    EXPECT_EQ(L"Orvan Vellum OpenOffice Configuration Utility\r\nERR_AOO_ZIP_FAILED ff  \r\n",
              std::wstring(text, length));
    ::LocalFree(text);
    ::FreeLibrary(messages);
}
