// The one way windows.h enters the framework.
//
// Fixes the Windows version the headers describe (mingw-w64 picks its own otherwise), keeps the
// min/max macros away from the standard library, and removes the generic A/W macros whose names
// collide with framework functions. Framework code calls the explicit ...W functions.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7
#endif
#ifndef WINVER
#define WINVER _WIN32_WINNT
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>

#undef LoadString
#undef DeleteFile
#undef CopyFile
#undef MoveFile
#undef CreateFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef GetClassName
#undef SearchPath
#undef GetModuleFileName
#undef GetTempPath
#undef GetTempFileName
#undef CreateDirectory
#undef RemoveDirectory
#undef FindResource
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef FormatMessage
#undef GetUserName
#undef GetComputerName
#undef ReportEvent
#undef MessageBox
#undef GetObject
#undef Yield
#undef RegisterClass
#undef UnregisterClass
