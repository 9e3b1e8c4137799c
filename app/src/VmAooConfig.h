// The Orvan Vellum OpenOffice Configuration Utility: the steps of its two run modes.
//
// The utility is the elevated helper a converter product's setup runs to deploy a private
// OpenOffice 4 beside the product for converters that run as LocalSystem. Without a switch it
// installs:
//
//     ReadModuleList               the converter executables named in VmAooModules.ini
//     ExtractOpenOffice            old OpenOffice4 folder removed, OpenOffice4.exe run hidden
//     CreateServiceProfileSettings registrymodifications.xcu in LocalSystem's OpenOffice profile
//     RegisterInstallPath          HKLM\SOFTWARE\OpenOffice\UNO\InstallPath, two values
//     WriteConverterConfigs        <executable>.config from VmAooConverter.exe.config, each
//
// With "/uninstall" or "-uninstall" anywhere in its command line it only removes the OpenOffice4
// folder. Every path is built from the installation folder: the utility's own folder, with a
// trailing backslash.
//
// Failures: every step throws a framework exception by pointer (Errors.h) and ends the
// installation at once; what earlier steps wrote stays. RunUtility reports the first one to
// the Application event log under the utility's title and returns -2.
//
// Threads: the utility runs on one thread; nothing here is meant for another.
#pragma once

#include "Kestrel.h"

namespace VmAoo {

// ---------------------------------------------------------------------------------------------
// Entry and run modes (VmAooConfig.cpp)

enum TRunMode { RM_Install, RM_Remove };

// Remove when the argument text holds "/uninstall" or "-uninstall" in any letter case, anywhere
// (also inside a longer word); install otherwise.
TRunMode GetRunMode(const Kst::CUnicodeString& arguments);

// The utility's main function: event-log handler, title, framework start-up, the run mode,
// framework shut-down. Only `arguments` (the command line without the program path) is used.
// 0: done; -1: the framework did not start; -2: a failure was reported to the event log.
int RunUtility(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR arguments, int showCommand);

// The installation sequence, in the order of the table above; throws at the first failure.
void Install();
// Removal: RemoveOpenOfficeFolder beside the executable. Never fails.
void Uninstall();

// ---------------------------------------------------------------------------------------------
// Extraction and removal (OpenOfficeExtraction.cpp)

// The extractor's wait limit: ten minutes. The tests build a copy of the utility with a limit of
// a few seconds, to see the timeout happen.
#ifdef VMAOO_EXTRACTION_WAIT_LIMIT
const DWORD kExtractionWaitLimit = VMAOO_EXTRACTION_WAIT_LIMIT;
#else
const DWORD kExtractionWaitLimit = 600000;
#endif

// Deletes an old OpenOffice4 folder in `installFolder` (read-only files included), runs
// OpenOffice4.exe from there hidden, waits for it and checks that it exited with 0. Throws the
// CFileException of the deletion, ERR_AOO_ZIP_CANNOT_START when the folder survived it, the
// CLastErrorException of a program that cannot be started (CMemoryException for
// out-of-memory), ERR_AOO_ZIP_TIMEOUT when it runs too long (it is left running) and
// ERR_AOO_ZIP_FAILED for a non-zero exit code. The three messages are reported by name, followed
// by their parameters: no resource module defines them.
void ExtractOpenOffice(const Kst::CUnicodeString& installFolder);
// The same with another wait limit in milliseconds, for tests of the timeout.
void ExtractOpenOffice(const Kst::CUnicodeString& installFolder, DWORD waitLimit);

// Deletes the OpenOffice4 folder in `installFolder` when there is one; a failure is swallowed
// and may leave a partly deleted folder.
void RemoveOpenOfficeFolder(const Kst::CUnicodeString& installFolder);

// ---------------------------------------------------------------------------------------------
// Service profile and install path (ServiceProfile.cpp)

// The folder Windows is installed in, as the system names it (GetSystemWindowsDirectoryW; the
// shared one on a terminal server): "C:\Windows" on a standard machine. Throws a CFileException
// with an empty path when the system call fails.
Kst::CUnicodeString GetSystemWindowsFolder();

// The LocalSystem profile's OpenOffice user folder below `windowsFolder`: below its SysWOW64
// for a 32-bit process on 64-bit Windows, else below its System32 ("C:\Windows" gives
// C:\Windows\System32\config\systemprofile\AppData\Roaming\OpenOffice\4\user).
Kst::CUnicodeString GetServiceProfileFolder(const Kst::CUnicodeString& windowsFolder,
                                            bool isWow64);

// Places registrymodifications.xcu into the LocalSystem profile's OpenOffice user folder
// (created when missing): a copy of the file of that name in `installFolder` when there is one,
// else the embedded AOO_REGISTRATION_STUB. Throws the CFileException of the folder, the copy or
// the write; a missing or empty resource is an internal error.
void CreateServiceProfileSettings(const Kst::CUnicodeString& installFolder);

// Writes the bytes of resource `resourceName` of type "RT_BINARY", taken from the resource
// module that holds it, to `targetPath` (created or truncated). A resource that cannot be
// found, is empty or cannot be loaded is an internal error (src\AooSettingsCreator); a file
// error throws its CFileException.
void WriteBinaryResource(const wchar_t* resourceName, const Kst::CUnicodeString& targetPath);

// The OpenOffice program folder below `installFolder`, without a trailing backslash.
Kst::CUnicodeString GetProgramFolder(const Kst::CUnicodeString& installFolder);

// Stores the program folder as the default value and as "OpenOffice 4.1.11" of
// HKLM\SOFTWARE\OpenOffice\UNO\InstallPath (created when missing; the 32-bit view under WOW64).
// Throws ERR_CANT_WRITE_TO_REGISTRY when the key or a value cannot be written.
void RegisterInstallPath(const Kst::CUnicodeString& installFolder);

// ---------------------------------------------------------------------------------------------
// Converter configuration files (ConverterConfigs.cpp)

// The key names of section "ExeModules" of VmAooModules.ini in `installFolder`, in the INI
// map's order; "OfficeRelayConverter.exe" alone when there is no such file. A list that cannot
// be read counts as empty; a malformed line throws ERR_BAD_INI_FILE.
Kst::CArray<Kst::CUnicodeString> ReadModuleList(const Kst::CUnicodeString& installFolder);

// WriteConverterConfig for every module in list order (a bare file name lies beside the
// utility, any other entry is used as written), then for OpenOffice4\program\soffice.exe. The
// first failure ends the loop.
void WriteConverterConfigs(const Kst::CUnicodeString& installFolder,
                           const Kst::CArray<Kst::CUnicodeString>& modules);

// Writes `modulePath` + ".config" from the template VmAooConverter.exe.config in
// `installFolder`, with every "INSTALLDIR" replaced by the folder in forward slashes (no
// trailing slash, except for a drive root), escaped for XML (EscapeXmlText): UTF-8 with
// byte-order mark, CR LF after every line. Throws the CFileException of reading the template or
// writing the file.
void WriteConverterConfig(const Kst::CUnicodeString& installFolder,
                          const Kst::CUnicodeString& modulePath);

// The text that replaces "INSTALLDIR": `installFolder` without its trailing backslash, with
// forward slashes ("D:\Apps\Tool\" gives "D:/Apps/Tool", "D:\" gives "D:/").
Kst::CUnicodeString GetInstallDirText(const Kst::CUnicodeString& installFolder);

// `text` with the five characters XML reserves written as entities: & &amp;, ' &apos;,
// " &quot;, < &lt;, > &gt;. Text without them comes back unchanged.
Kst::CUnicodeString EscapeXmlText(const Kst::CUnicodeString& text);

}  // namespace VmAoo
