// Asks for the removal of its own folder through the command processor.
// Arguments: the folder to pass as the run's temporary folder; "whole" when
// the run made that folder (it then goes with all it holds); a time in ms to
// stay alive afterwards.
// Exit code 0 when the command processor was started, 1 when refused, 3 when
// something in the folder went while this program was still running.
#include "foundation/FileSystem.h"
#include <cwchar>
#include <string>

namespace {

int CountItems(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do {
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) ++n;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return n;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    bool whole = argc > 2 && wcscmp(argv[2], L"whole") == 0;
    DWORD linger = argc > 3 ? wcstoul(argv[3], nullptr, 10) : 0;
    int before = CountItems(argv[1]);
    if (!DeleteSelfViaCmd(zString(argv[1]), whole))
        return 1;
    if (linger) {
        Sleep(linger);
        if (CountItems(argv[1]) < before) return 3;
    }
    return 0;
}
