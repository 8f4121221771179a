#pragma once
// Registering and unregistering a COM server file by its kind: an
// executable (started with /REGSERVER or /UNREGSERVER), a type library, a
// DLL or an OCX; for the whole machine or, on Windows 2000 and later, for
// the current user only (HKEY_CLASSES_ROOT redirected to the user's
// "Software\Classes" for the one registration). Each clears the library's
// error record, records the file as its text, and leaves a failure's code
// in g_LastErrorCode: a Win32 error, or an HRESULT from the server or the
// type-library calls. Main thread; never two registrations at once (the
// redirection holds for the whole process).
#include <windows.h>
#include "foundation/zString.h"

// By the extension: ".exe" (not per user), ".tlb", ".dll" or ".ocx", in any
// case. Anything else, or an empty path: false.
bool SelfRegister(const zString& path, bool registerIt, bool perUser);

// Runs the program with " /REGSERVER" or " /UNREGSERVER" and waits 5 s at
// most; true when it was started and ended within that time.
bool RegisterExeServer(const zString& path, bool registerIt);

bool RegisterTypeLibrary(const zString& path, bool registerIt, bool perUser);

// The DLL's own entry point; only when the DLL has none, its embedded type
// library instead. A failing entry point keeps its HRESULT.
bool RegisterDll(const zString& path, bool registerIt, bool perUser);
bool RegisterDllServer(const zString& path, bool registerIt, bool perUser);

// Redirects HKEY_CLASSES_ROOT to HKEY_CURRENT_USER "Software\Classes"
// (opened, never created). True, and overridden := true, when the
// redirection is in force; on failure overridden is left as it was.
bool OverrideClassesRoot(bool& overridden);
