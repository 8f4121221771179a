#pragma once
// Facts about the running system and small acts on it: platform and
// version, 64-bit and WOW64 (with a stack of redirection states), the UI
// language, GUID text, strings from the string table with language
// fallbacks, the administrator test and the system restart.
#include <windows.h>
#include "foundation/zString.h"

// An entry of kernel32 looked up by name: functions that newer systems added
// are called only where they exist.
inline FARPROC Kernel32Proc(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? GetProcAddress(kernel, name) : nullptr;
}

template <class Fn>
Fn Kernel32(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(Kernel32Proc(name)));
}

// Removes the current folder from the DLL search path and makes safe search
// mode permanent. Runs once from a static initializer of this library; may be
// called again (it does nothing new).
void HardenDllSearchPath();

// The system folder joined with `name`.
zString& GetSystemPath(zString& out, const zString& name);

// A new GUID as 36 upper-case hexadecimal characters in the 8-4-4-4-12 form,
// no braces.
zString& NewGuidString(zString& out);
zString& FormatUuid(zString& out, GUID guid);

// The installed product's name from the Windows Installer; empty when the
// query fails.
zString& GetInstalledProductName(zString& out, const zString& productCode);

DWORD GetPlatformId();      // 0 when the version cannot be read
DWORD GetOsMajorVersion();  // 0 when the version cannot be read
bool IsPlatformWindows();   // the Windows 9x family
bool IsPlatformNT();
bool IsNt5OrLater();

void GetNativeSysInfo(SYSTEM_INFO* info);
bool IsIA64System();
bool IsAMD64System();
bool Is64BitOs();
BOOL IsWow64();

// action 0: turn file-system redirection off and remember the previous
// state; any other action: go back to the state remembered last (or, with
// nothing remembered, turn redirection on).
bool Wow64FsRedirection(int action);

LANGID GetUserInterfaceLanguage();
// The fallback of GetUserInterfaceLanguage for systems without
// GetSystemDefaultUILanguage: the locale values under HKEY_USERS.
LANGID GetUserInterfaceLanguageFromRegistry();

// Looks `id` up in the string table of `module` in `language`, then its
// primary language with SUBLANG_DEFAULT, then 0x400, then LANG_NEUTRAL.
// False (out unchanged) when no language has a non-empty entry.
bool FindStringResource(zString& out, UINT id, int language, HMODULE module);
bool ReadStringFromBlock(zString& out, HRSRC block, UINT id, HMODULE module);
// The languages FindStringResource tries, in order.
void StringResourceLanguages(int language, LANGID (&order)[4]);

// Enables the shutdown privilege and asks for a restart, or calls the
// replacement set with SetRestartFunction instead (tests never restart the
// machine they run on).
void RebootSystem();
using RestartFunction = void (*)();
// Installs a replacement for the real restart (nullptr: the real one again)
// and returns the one it replaces.
RestartFunction SetRestartFunction(RestartFunction replacement);

// Whether the user is an administrator: a deny-only Administrators group
// does not count.
bool IsAdmin();
// Whether the thread's (else the process's) token holds Administrators
// (TRUE) or Power Users (FALSE); with honourDenyOnly a deny-only group does
// not count.
BOOL IsTokenInGroup(BOOL administrators, BOOL honourDenyOnly);
