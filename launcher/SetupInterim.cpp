#include "launcher/SetupInterim.h"
#include <objbase.h>
#include "foundation/Log.h"
#include "launcher/Setup.h"

namespace interim {

ArgumentList::ArgumentList(const wchar_t* line) {
    const wchar_t* p = line ? line : L"";
    while (*p) {
        while (*p == L' ') ++p;
        if (!*p) break;
        const wchar_t* start = p;
        bool quoted = false;
        while (*p && (quoted || *p != L' ')) {
            if (*p == L'"') quoted = !quoted;
            ++p;
        }
        m_args.push_back(zString(start, static_cast<unsigned>(p - start)));
        m_consumed.push_back(0);
    }
}

ArgumentList::~ArgumentList() {}

bool ArgumentList::FindSwitch(const wchar_t* name, BSTR* value, bool requireEmptyValue, bool mark) {
    const unsigned n = static_cast<unsigned>(wcslen(name));
    for (size_t i = 0; i < m_args.size(); ++i) {
        const zString& a = m_args[i];
        if (a.empty() || (a[0] != L'/' && a[0] != L'-')) continue;
        if (a.length() - 1 < n) continue;
        bool same = true;
        for (unsigned k = 0; k < n; ++k)
            if (!tv::char_traitsi::eq(a[1 + k], name[k])) same = false;
        if (!same) continue;
        const wchar_t* rest = a.c_str() + 1 + n;
        unsigned restLen = a.length() - 1 - n;
        if (requireEmptyValue && restLen != 0) continue;
        if (value) *value = SysAllocStringLen(rest, restLen);
        m_consumed[i] = mark ? 1 : 0;
        return true;
    }
    return false;
}

void ArgumentList::Remaining(BSTR* out) const {
    zString r;
    bool any = false;
    for (size_t i = 0; i < m_args.size(); ++i) {
        if (m_consumed[i]) continue;
        if (any) r += L' ';
        r += m_args[i];
        any = true;
    }
    *out = any ? SysAllocStringLen(r.c_str(), r.length()) : nullptr;
}

DWORD GetOsMajorVersion() {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info)) return 0;
    return info.dwMajorVersion;
}

bool IsAdmin() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
    FreeSid(admins);
    return member != FALSE;
}

namespace {

zString NewGuidFolder() {
    wchar_t temp[MAX_PATH + 1] = {0};
    DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n > MAX_PATH) return zString();
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) return zString();
    wchar_t text[64] = {0};
    if (!StringFromGUID2(guid, text, 64)) return zString();
    zString path(temp);
    if (path.LastChar() != L'\\') path += L'\\';
    path += text; // "{...}" in upper case
    if (!CreateDirectoryW(path.c_str(), nullptr)) return zString();
    path += L'\\';
    return path;
}

} // namespace

zString CreatePrivateTempFolder() { return NewGuidFolder(); }

zString CreateTempName(bool asFile, const zString& extension, const zString& folder) {
    (void)extension;
    (void)folder;
    if (asFile) return zString(); // only the folder form is used by the entry
    return NewGuidFolder();
}

namespace {

void FillStartup(STARTUPINFOW& si, int show) {
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show ? SW_SHOWNORMAL : SW_HIDE);
}

} // namespace

BOOL LaunchNoWait(const wchar_t* commandLine, int show, const wchar_t* applicationName) {
    zString buffer(commandLine);
    STARTUPINFOW si;
    FillStartup(si, show);
    PROCESS_INFORMATION pi = {};
    LogF(L"utils", 0, L"Attempting to launch (no wait): %s", buffer.c_str());
    auto lock = buffer.GetBuffer(buffer.length());
    BOOL ok = CreateProcessW(applicationName, *buffer.GetBSTR(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                             nullptr, nullptr, &si, &pi);
    buffer.ReleaseBuffer(lock);
    LogF(L"utils", 0, L"Launch result %d", ok);
    if (ok) {
        WaitForInputIdle(pi.hProcess, 1000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return ok;
}

DWORD LaunchAndWait(const wchar_t* commandLine, int show, const wchar_t* applicationName) {
    zString buffer(commandLine);
    STARTUPINFOW si;
    FillStartup(si, show);
    PROCESS_INFORMATION pi = {};
    LogF(L"utils", 0, L"Attempting to launch: %s", buffer.c_str());
    auto lock = buffer.GetBuffer(buffer.length());
    BOOL ok = CreateProcessW(applicationName, *buffer.GetBSTR(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                             nullptr, nullptr, &si, &pi);
    buffer.ReleaseBuffer(lock);
    if (!ok) return 0xCCCCCCCC;
    CloseHandle(pi.hThread);
    for (;;) {
        DWORD w = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, INFINITE, QS_ALLINPUT);
        if (w != WAIT_OBJECT_0 + 1) break;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) &&
            (msg.message == WM_CLOSE || msg.message == WM_QUERYENDSESSION || msg.message == WM_QUIT))
            break;
    }
    DWORD code = 0;
    BOOL got = GetExitCodeProcess(pi.hProcess, &code);
    g_ResultCode = code;
    CloseHandle(pi.hProcess);
    LogF(L"utils", 0, L"Launch result %d, exit code %d", got, code);
    return code;
}

void GetSetupIniValue(const wchar_t* section, const wchar_t* key, wchar_t* out, DWORD size) {
    if (!out || size == 0) return;
    out[0] = 0;
    wchar_t module[MAX_PATH + 1] = {0};
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    zString ini(module);
    unsigned p = ini.ReverseFind(L'\\');
    if (p == zString::npos) return;
    ini = ini.Mid(0, p + 1) + L"Setup.INI";
    GetPrivateProfileStringW(section, key, L"", out, size, ini.c_str());
}

bool HasSetupStream(const wchar_t* path) {
    (void)path;
    return false;
}

} // namespace interim
