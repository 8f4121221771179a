// The launcher itself, but every restart it asks for is written to the file
// that TV_RESTART_RECORD names (one line per request) instead of restarting
// the prefix: the end-to-end tests of the restart and resume run it.
#include <windows.h>
#include "foundation/SystemFacts.h"
#include "launcher/Setup.h"

namespace {

void RecordRestart() {
    wchar_t path[1024] = L"";
    DWORD n = GetEnvironmentVariableW(L"TV_RESTART_RECORD", path, 1024);
    if (n == 0 || n >= 1024) return;
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    wchar_t line[32];
    int chars = wsprintfW(line, L"restart %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(chars * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(f);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t* commandLineTail, int showMode) {
    SetRestartFunction(RecordRestart);
    return SetupMain(instance, commandLineTail, showMode);
}
