// launchprobe wait|nowait|shell PROGRAM-OR-COMMANDLINE [PARAMETERS]
// Runs the launcher's launch helpers from wherever this copy lies, so tests
// can plant programs beside it. Prints the answer and the result code, exits
// with the answer.
#include "foundation/LaunchHelpers.h"
#include "launcher/Setup.h"

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 0x7E;
    std::wstring mode = argv[1];
    g_ResultCode = 77;
    DWORD answer = 0;
    if (mode == L"wait") answer = LaunchAndWait(argv[2], 1);
    else if (mode == L"nowait") answer = LaunchNoWait(argv[2], 1);
    else if (mode == L"shell") answer = ShellExecuteAndWait(argv[2], argc > 3 ? argv[3] : L"", 1, nullptr);
    else return 0x7E;
    wprintf(L"answer %lu result %lu\n", static_cast<unsigned long>(answer),
            static_cast<unsigned long>(g_ResultCode));
    return static_cast<int>(answer);
}
