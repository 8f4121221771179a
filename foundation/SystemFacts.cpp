/*
 * Asks Windows about the running system, looking up newer entry points by name so that the program
 * still starts where they are absent. The version, processor and WOW64 tests each make a new
 * query; what is kept between calls is the stack of redirection states and the replacement restart
 * function. String lookup goes from a list of languages to a resource block and then to one
 * counted string inside it, while the restart and the administrator test work on the token of the
 * process or thread.
 */
#include "foundation/SystemFacts.h"
#include "foundation/DelayLoad.h"
#include "foundation/FileSystem.h"
#include "foundation/zpath.h"
#include <rpc.h>
#include <deque>

namespace {

// Before wWinMain: the launcher's own code must not load anything from the
// current folder.
struct DllSearchHardening {
    // HardenDllSearchPath uses kernel calls and no other static object, so it does not matter in
    // which order the program's static initializers run.
    DllSearchHardening() { HardenDllSearchPath(); }
} g_DllSearchHardening;

// Previous redirection states handed back by Wow64DisableWow64FsRedirection.
std::deque<PVOID>& RedirectionStack() {
    static std::deque<PVOID> stack;
    return stack;
}

bool GetVersionInfo(OSVERSIONINFOW& info) {
    ZeroMemory(&info, sizeof(info));
    // GetVersionExW reads this size to learn which structure it was given and fails when it is not
    // set.
    info.dwOSVersionInfoSize = sizeof(info);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return GetVersionExW(&info) != FALSE;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// Reads a short text value of at most `bytes` bytes; false when it does not
// fit or cannot be read.
bool ReadShortValue(HKEY root, const wchar_t* subkey, const wchar_t* value, wchar_t* text,
                    DWORD bytes) {
    RegKeyHolder key;
    if (RegOpenKeyExW(root, subkey, 0, KEY_ALL_ACCESS, key.Receive()) != ERROR_SUCCESS)
        return false;
    DWORD size = bytes;
    DWORD type = 0;
    if (RegQueryValueExW(key.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
        ERROR_SUCCESS)
        return false;
    // text must have room for one character beyond `bytes`: a full 10-byte value puts this
    // terminator at index 5. Registry data need not end in a NUL, so one is added here.
    text[size / sizeof(wchar_t)] = 0;
    return true;
}

} // namespace

void HardenDllSearchPath() {
    HMODULE kernel = GetModuleHandleW(L"KERNEL32");
    if (!kernel)
        return;
    typedef BOOL(WINAPI * SetDllDirectoryFn)(LPCWSTR);
    typedef BOOL(WINAPI * SetSearchPathModeFn)(DWORD);
    auto setDllDirectory = reinterpret_cast<SetDllDirectoryFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
    if (setDllDirectory)
        setDllDirectory(L"");
    auto setSearchPathMode = reinterpret_cast<SetSearchPathModeFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetSearchPathMode")));
    if (setSearchPathMode)
        setSearchPathMode(0x8001);   // safe search mode, permanent
}

zString& GetSystemPath(zString& out, const zString& name) {
    out = zpath::Combine(GetSystemFolder(0), name);
    return out;
}

zString& FormatUuid(zString& out, GUID guid) {
    RPC_WSTR text = nullptr;
    if (UuidToStringW(&guid, &text) != RPC_S_OK || !text) {
        out = L"";
        return out;
    }
    out = reinterpret_cast<const wchar_t*>(text);
    // The text belongs to the RPC run time and must go back through RpcStringFreeW, which is done
    // once out holds its own copy.
    RpcStringFreeW(&text);
    out.MakeUpper();
    return out;
}

zString& NewGuidString(zString& out) {
    GUID guid;
    // Any status other than RPC_S_OK counts as failure, including the one for a UUID that is
    // unique on this machine only.
    if (UuidCreate(&guid) != RPC_S_OK) {
        out = L"";
        return out;
    }
    return FormatUuid(out, guid);
}

zString& GetInstalledProductName(zString& out, const zString& productCode) {
    wchar_t buffer[260];
    // Counted in characters with the terminator, so names of up to 259 characters fit; a longer
    // one makes the query fail and is not returned cut short.
    DWORD size = 260;
    buffer[0] = 0;
    if (tv::msi::MsiGetProductInfoW(productCode.c_str(), L"InstalledProductName", buffer, &size) ==
        ERROR_SUCCESS)
        out = buffer;
    else
        out = L"";
    return out;
}

DWORD GetPlatformId() {
    OSVERSIONINFOW info;
    // The 0 for a failed query is neither the 9x nor the NT constant, so IsPlatformWindows and
    // IsPlatformNT are then both false.
    return GetVersionInfo(info) ? info.dwPlatformId : 0;
}

DWORD GetOsMajorVersion() {
    OSVERSIONINFOW info;
    return GetVersionInfo(info) ? info.dwMajorVersion : 0;
}

bool IsPlatformWindows() { return GetPlatformId() == VER_PLATFORM_WIN32_WINDOWS; }

bool IsPlatformNT() { return GetPlatformId() == VER_PLATFORM_WIN32_NT; }

bool IsNt5OrLater() {
    OSVERSIONINFOW info;
    return GetVersionInfo(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           info.dwMajorVersion >= 5;
}

void GetNativeSysInfo(SYSTEM_INFO* info) {
    typedef void(WINAPI * Fn)(LPSYSTEM_INFO);
    // Under WOW64, GetSystemInfo describes the emulated 32-bit processor; the native call
    // describes the real one, which the two tests below depend on.
    if (Fn native = Kernel32<Fn>("GetNativeSystemInfo"))
        native(info);
    else
        GetSystemInfo(info);
}

bool IsIA64System() {
    SYSTEM_INFO info;
    GetNativeSysInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

bool IsAMD64System() {
    SYSTEM_INFO info;
    GetNativeSysInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

bool Is64BitOs() { return IsIA64System() || IsAMD64System(); }

BOOL IsWow64() {
    typedef BOOL(WINAPI * Fn)(HANDLE, PBOOL);
    Fn isWow64 = Kernel32<Fn>("IsWow64Process");
    BOOL wow64 = FALSE;
    if (isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64)
        return TRUE;
    return FALSE;
}

// Actions nest: two calls with 0 push two states, and the next two calls with 1 hand them back in
// reverse order. A process outside WOW64 gets false with nothing changed.
bool Wow64FsRedirection(int action) {
    if (!IsWow64())
        return false;
    typedef BOOL(WINAPI * DisableFn)(PVOID*);
    typedef BOOL(WINAPI * RevertFn)(PVOID);
    typedef BOOLEAN(WINAPI * EnableFn)(BOOLEAN);
    auto disable = Kernel32<DisableFn>("Wow64DisableWow64FsRedirection");
    auto revert = Kernel32<RevertFn>("Wow64RevertWow64FsRedirection");
    std::deque<PVOID>& stack = RedirectionStack();
    if (disable && revert) {
        if (action == 0) {
            PVOID old = nullptr;
            BOOL ok = disable(&old);
            // Pushed even when the call failed, so that the matching restore takes off this entry
            // and not one that belongs to an outer call.
            stack.push_back(old);
            return ok != FALSE;
        }
        if (!stack.empty()) {
            BOOL ok = revert(stack.back());
            stack.pop_back();
            return ok != FALSE;
        }
    }
    // Reached when the disable and revert pair is incomplete, or when a restore finds the stack
    // empty. Here action 0 passes FALSE and any other value TRUE.
    auto enable = Kernel32<EnableFn>("Wow64EnableWow64FsRedirection");
    if (!enable)
        return false;
    return enable(action ? TRUE : FALSE) != FALSE;
}

LANGID GetUserInterfaceLanguageFromRegistry() {
    // Room for 10 bytes and a terminator.
    wchar_t text[6] = {0};
    // The second key is read only if the first fails. Ten bytes hold four hexadecimal digits and a
    // NUL, as in 0409; an eight-digit value with its NUL needs 18 bytes, does not fit and counts
    // as unread.
    bool read = ReadShortValue(HKEY_USERS, L".Default\\Control Panel\\desktop\\ResourceLocale",
                               nullptr, text, 10) ||
                ReadShortValue(HKEY_USERS, L".DEFAULT\\Control Panel\\International", L"Locale",
                               text, 10);
    if (!read)
        return 0x409;
    return static_cast<LANGID>(wcstol(text, nullptr, 16) & 0xFFFF);
}

LANGID GetUserInterfaceLanguage() {
    typedef LANGID(WINAPI * Fn)();
    HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
    Fn get = kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(
                          GetProcAddress(kernel, "GetSystemDefaultUILanguage")))
                    : nullptr;
    if (get)
        return get();
    return GetUserInterfaceLanguageFromRegistry();
}

void StringResourceLanguages(int language, LANGID (&order)[4]) {
    order[0] = static_cast<LANGID>(language);
    // Keeps the ten primary-language bits and sets sublanguage 1: Austrian German, 0xC07, becomes
    // 0x407.
    order[1] = static_cast<LANGID>((language & 0x3FF) | 0x400);
    order[2] = 0x400;
    order[3] = 0;
}

bool ReadStringFromBlock(zString& out, HRSRC block, UINT id, HMODULE module) {
    if (!block)
        return false;
    HGLOBAL loaded = LoadResource(module, block);
    const WORD* p = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    if (!p)
        return false;
    // The block's size bounds the walk: a damaged block must not make us read
    // past its end.
    DWORD words = SizeofResource(module, block) / sizeof(WORD);
    const WORD* end = p + words;
    // A block holds 16 strings, each a length word followed by that many characters without a NUL;
    // an empty slot is a single zero word. The low four bits of id say how many to step over.
    for (UINT i = 0; i < (id & 15); ++i) {
        if (p >= end)
            return false;
        p += 1 + *p;
    }
    // A zero length means that there is no string under this id, and the counted text must end
    // within the block. Either failure leaves out untouched, so the next language can be tried.
    if (p >= end || *p == 0 || p + 1 + *p > end)
        return false;
    out = zString(reinterpret_cast<const wchar_t*>(p + 1), *p);
    return true;
}

bool FindStringResource(zString& out, UINT id, int language, HMODULE module) {
    LANGID order[4];
    StringResourceLanguages(language, order);
    // Blocks are numbered from 1: id 1000 is in block 63 (62 + 1), at slot 8.
    LPCWSTR block = MAKEINTRESOURCEW((id >> 4) + 1);
    for (LANGID lang : order) {
        HRSRC found = FindResourceExW(module, RT_STRING, block, lang);
        if (found && ReadStringFromBlock(out, found, id, module))
            return true;
    }
    return false;
}

namespace {
RestartFunction g_restartReplacement = nullptr;
}

RestartFunction SetRestartFunction(RestartFunction replacement) {
    RestartFunction previous = g_restartReplacement;
    g_restartReplacement = replacement;
    return previous;
}

void RebootSystem() {
    if (g_restartReplacement) {
        g_restartReplacement();
        return;
    }
    if (IsPlatformNT()) {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
            TOKEN_PRIVILEGES privileges;
            privileges.PrivilegeCount = 1;
            privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
            if (LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege",
                                      &privileges.Privileges[0].Luid))
                AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
            CloseHandle(token);
        }
    }
    ExitWindowsEx(EWX_REBOOT, 0xFFFF);
}

BOOL IsTokenInGroup(BOOL administrators, BOOL honourDenyOnly) {
    HandleHolder token;
    // An impersonating thread's own token takes precedence. ERROR_NO_TOKEN means that the thread
    // is not impersonating and leads on to the process token; ERROR_CALL_NOT_IMPLEMENTED means a
    // system without tokens, where the answer is TRUE.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, token.Receive())) {
        DWORD error = GetLastError();
        if (error == ERROR_CALL_NOT_IMPLEMENTED)
            return TRUE;
        if (error != ERROR_NO_TOKEN)
            return FALSE;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
            return GetLastError() == ERROR_CALL_NOT_IMPLEMENTED ? TRUE : FALSE;
    }
    DWORD size = 0;
    // The first call only asks for the size, so the expected outcome is a failure with
    // ERROR_INSUFFICIENT_BUFFER; anything else ends the test.
    if (GetTokenInformation(token.Get(), TokenGroups, nullptr, 0, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return FALSE;
    LocalMemHolder buffer(LocalAlloc(LPTR, size));
    if (!buffer.Get())
        return FALSE;
    if (!GetTokenInformation(token.Get(), TokenGroups, buffer.Get(), size, &size))
        return FALSE;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SidHolder group;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  administrators ? DOMAIN_ALIAS_RID_ADMINS
                                                 : DOMAIN_ALIAS_RID_POWER_USERS,
                                  0, 0, 0, 0, 0, 0, group.Receive()))
        return FALSE;
    const TOKEN_GROUPS* groups = static_cast<const TOKEN_GROUPS*>(buffer.Get());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        // The first matching entry decides. A deny-only entry serves to refuse access but not to
        // grant it, as in the filtered token of an administrator who is not elevated under UAC.
        if (EqualSid(groups->Groups[i].Sid, group.Get())) {
            if (honourDenyOnly && (groups->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY))
                return FALSE;
            return TRUE;
        }
    }
    return FALSE;
}

bool IsAdmin() {
    // The Windows 9x family knows no administrators.
    if (GetVersion() & 0x80000000)
        return true;
    return IsTokenInGroup(TRUE, TRUE) != FALSE;
}
