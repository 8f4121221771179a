// Stands in for the system's msiexec.exe in tests: appends the exact command
// line it was started with to the file named by TV_MSIEXEC_RECORD (UTF-16LE,
// one line per start) and exits with TV_MSIEXEC_EXIT (default 0; decimal or
// 0x hexadecimal, all 32 bits). Installed over system32\msiexec.exe and
// selected per process with WINEDLLOVERRIDES=msiexec.exe=n.
#include <windows.h>
#include <cwchar>
#include <cstdlib>

int wmain(int, wchar_t**) {
    wchar_t path[1024] = L"";
    if (GetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", path, 1024) > 0) {
        HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            const wchar_t* cmd = GetCommandLineW();
            DWORD written = 0;
            WriteFile(f, cmd, static_cast<DWORD>(wcslen(cmd) * sizeof(wchar_t)), &written, nullptr);
            WriteFile(f, L"\n", sizeof(wchar_t), &written, nullptr);
            CloseHandle(f);
        }
    }
    wchar_t code[64] = L"";
    DWORD exitCode = 0;
    if (GetEnvironmentVariableW(L"TV_MSIEXEC_EXIT", code, 64) > 0)
        exitCode = static_cast<DWORD>(wcstoul(code, nullptr, 0));
    ExitProcess(exitCode);
}
