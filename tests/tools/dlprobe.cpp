// Runs from a folder that also holds a planted psapi.dll: binds psapi through
// the launcher's loader and reports where it came from.
// Exit codes: 0 system copy used and planted one not loaded; 1 binding
// failed; 2 the loaded module is not the system folder's; 3 the planted
// library is loaded; 4 the planted function answered.
#include "foundation/DelayLoad.h"
#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self);
    folder.resize(folder.rfind(L'\\') + 1);
    std::wstring planted = folder + L"psapi.dll";

    // /bare: a bare-name load, as a naive program would do it (the control:
    // 10 when the planted library is what that gets).
    if (argc > 1 && lstrcmpW(argv[1], L"/bare") == 0) {
        HMODULE bare = LoadLibraryW(L"psapi.dll");
        wchar_t path[MAX_PATH] = L"";
        if (bare)
            GetModuleFileNameW(bare, path, MAX_PATH);
        wprintf(L"%s\n", path);
        return lstrcmpiW(path, planted.c_str()) == 0 ? 10 : 11;
    }

    DWORD ids[256], needed = 0;
    SetLastError(0);
    BOOL ok = tv::psapi::EnumProcesses(ids, sizeof(ids), &needed);
    if (!ok && GetLastError() == 0xC0FFEE)
        return 4;
    if (!tv::dl::IsLoaded(tv::dl::Psapi))
        return 1;
    wchar_t loaded[MAX_PATH];
    GetModuleFileNameW(tv::dl::Module(tv::dl::Psapi), loaded, MAX_PATH);
    if (lstrcmpiW(loaded, tv::dl::LibraryPath(tv::dl::Psapi).c_str()) != 0) {
        fwprintf(stderr, L"loaded %s\n", loaded);
        return 2;
    }
    if (GetModuleHandleW(planted.c_str()))
        return 3;
    return 0;
}
