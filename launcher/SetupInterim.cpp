/*
 * Reads one value through the Windows profile API from the "Setup.INI" beside the launcher,
 * leaving an empty string when that path cannot be built.
 */
#include "launcher/SetupInterim.h"
#include <objbase.h>
#include "foundation/Log.h"
#include "launcher/Setup.h"

namespace interim {

void GetSetupIniValue(const wchar_t* section, const wchar_t* key, wchar_t* out, DWORD size) {
    if (!out || size == 0) return;
    out[0] = 0;
    wchar_t module[MAX_PATH + 1] = {0};
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    zString ini(module);
    unsigned p = ini.ReverseFind(L'\\');
    if (p == zString::npos) return;
    // Keeps the backslash: "C:\a\setup.exe" has p = 4 and becomes "C:\a\Setup.INI".
    ini = ini.Mid(0, p + 1) + L"Setup.INI";
    GetPrivateProfileStringW(section, key, L"", out, size, ini.c_str());
}


} // namespace interim
