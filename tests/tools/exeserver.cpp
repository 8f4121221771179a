// A stand-in for a program that registers itself: appends its command line
// to the file named by TV_EXESERVER_RECORD (UTF-16, one line per start),
// then sleeps TV_EXESERVER_SLEEP milliseconds (default 0) and exits with 0.
#include <windows.h>
#include <cwchar>

int wmain() {
    wchar_t record[1024], sleep[32];
    DWORD n = GetEnvironmentVariableW(L"TV_EXESERVER_RECORD", record, 1024);
    if (n && n < 1024) {
        HANDLE h = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const wchar_t* cmd = GetCommandLineW();
            DWORD written = 0;
            WriteFile(h, cmd, static_cast<DWORD>(wcslen(cmd) * sizeof(wchar_t)), &written, nullptr);
            WriteFile(h, L"\n", sizeof(wchar_t), &written, nullptr);
            CloseHandle(h);
        }
    }
    n = GetEnvironmentVariableW(L"TV_EXESERVER_SLEEP", sleep, 32);
    if (n && n < 32) Sleep(wcstoul(sleep, nullptr, 10));
    return 0;
}
