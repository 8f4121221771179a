// exitwith CODE [--marker FILE] [--wait-event NAME] [--timeout MS] [--probe-handle VALUE]
// A child for launch tests: writes FILE (and the file named by the variable
// TVTEST_EXITWITH_MARKER) with its command line to show that it ran, waits
// for the named event (at most MS, default 30000; none when the event no
// longer exists) or, without an event, sleeps MS when --timeout is given, then
// exits with CODE (decimal or 0x hexadecimal, the whole 32 bits). With --probe-handle it exits with CODE + 1
// when VALUE is an open handle in this process (it was inherited).
#include <windows.h>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 0x7F;
    DWORD code = wcstoul(argv[1], nullptr, 0);
    std::wstring marker, event;
    DWORD timeout = 30000;
    bool sleepAlone = false;
    unsigned long long probe = 0;
    bool haveProbe = false;
    for (int i = 2; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--marker" && i + 1 < argc) marker = argv[++i];
        else if (a == L"--wait-event" && i + 1 < argc) event = argv[++i];
        else if (a == L"--timeout" && i + 1 < argc) { timeout = wcstoul(argv[++i], nullptr, 10); sleepAlone = true; }
        else if (a == L"--probe-handle" && i + 1 < argc) { probe = wcstoull(argv[++i], nullptr, 10); haveProbe = true; }
    }
    wchar_t envMarker[1024];
    DWORD n = GetEnvironmentVariableW(L"TVTEST_EXITWITH_MARKER", envMarker, 1024);
    for (const std::wstring& file : {marker, std::wstring(n && n < 1024 ? envMarker : L"")}) {
        if (file.empty()) continue;
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const wchar_t* cmd = GetCommandLineW();
            DWORD written = 0;
            WriteFile(h, cmd, static_cast<DWORD>(wcslen(cmd) * sizeof(wchar_t)), &written, nullptr);
            CloseHandle(h);
        }
    }
    if (!event.empty()) {
        HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, event.c_str());
        if (e) { // no event (the test is already done with it): end at once
            WaitForSingleObject(e, timeout);
            CloseHandle(e);
        }
    } else if (sleepAlone) {
        Sleep(timeout);
    }
    if (haveProbe) {
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(probe));
        DWORD flags = 0;
        if (GetHandleInformation(h, &flags)) ++code;
    }
    return static_cast<int>(code);
}
