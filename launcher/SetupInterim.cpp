#include "launcher/SetupInterim.h"
#include <objbase.h>
#include "foundation/Log.h"
#include "launcher/Setup.h"

namespace interim {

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


} // namespace interim
