// exitwith CODE [--marker FILE] [--wait-event NAME] [--timeout MS] [--gui]
// A child for launch tests: optionally writes FILE (to show that it ran),
// optionally waits for the named event (at most MS, default 30000) or, with
// --gui, pumps a message loop that never goes idle-ready, then exits with CODE
// (decimal or 0x hexadecimal, the whole 32 bits).
#include <windows.h>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 0x7F;
    DWORD code = wcstoul(argv[1], nullptr, 0);
    std::wstring marker, event;
    DWORD timeout = 30000;
    for (int i = 2; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--marker" && i + 1 < argc) marker = argv[++i];
        else if (a == L"--wait-event" && i + 1 < argc) event = argv[++i];
        else if (a == L"--timeout" && i + 1 < argc) timeout = wcstoul(argv[++i], nullptr, 10);
    }
    if (!marker.empty()) {
        HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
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
        if (e) {
            WaitForSingleObject(e, timeout);
            CloseHandle(e);
        } else {
            Sleep(timeout);
        }
    }
    return static_cast<int>(code);
}
