// deferreddelete [--made] [--add FILE]... [--folder FOLDER]... [--runs N]
// Takes its own folder as the run's temporary folder, enters itself and the
// given files and folders in the deletion list (with --made, also that the
// run made the folder), then runs deferred deletion N times (default 1).
// Exits with 100 + the result of the last run.
#include "foundation/FileSystem.h"
#include "launcher/DeleteAction.h"
#include "launcher/Setup.h"
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self);
    folder.resize(folder.find_last_of(L'\\'));
    wcscpy(g_TempFolder, folder.c_str());
    DeleteAction().AddFile(self);
    int runs = 1;
    for (int i = 1; i < argc; i += 2) {
        std::wstring a = argv[i];
        if (a == L"--made") {
            DeleteAction().RecordFolderCreated();
            --i;
            continue;
        }
        if (i + 1 >= argc) break;
        if (a == L"--add") DeleteAction().AddFile(argv[i + 1]);
        else if (a == L"--folder") DeleteAction().AddFolder(argv[i + 1]);
        else if (a == L"--runs") runs = _wtoi(argv[i + 1]);
    }
    int result = 0;
    for (int r = 0; r < runs; ++r) {
        DeleteAction action;
        result = action.Run(GetModuleHandleW(nullptr));
    }
    // As the program's entry does at its end.
    StartRequestedDeleteSelf();
    return 100 + result;
}
