// Stands in for the system's msiexec.exe in tests: appends the exact command
// line it was started with to the file named by TV_MSIEXEC_RECORD (UTF-16LE,
// one line per start) and exits with TV_MSIEXEC_EXIT (default 0; decimal or
// 0x hexadecimal, all 32 bits). Installed over system32\msiexec.exe and
// selected per process with WINEDLLOVERRIDES=msiexec.exe=n.
//
// Copied under other names it stands in for redistributables too: then
// TV_EXIT_<NAME> (its file name without extension, upper case, e.g.
// TV_EXIT_TVNETFX) chooses the exit code before TV_MSIEXEC_EXIT, and
// TV_RECORDER_FOLDERS names a file that gets one line per start: its own
// file name, its folder, the current folder and the files beside it
// (sorted, separated by "|"), tab-separated. TV_RECORDER_PARENT names a
// file that gets one line per start: the path of the program that started
// it and the files beside that program, the same way (a launcher's copy in
// its temporary folder shows what was put there).
#include <windows.h>
#include <tlhelp32.h>
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void AppendLine(const wchar_t* path, const std::wstring& line) {
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    std::wstring text = line + L"\n";
    DWORD written = 0;
    WriteFile(f, text.c_str(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(f);
}

std::wstring Env(const std::wstring& name) {
    wchar_t value[1024] = L"";
    DWORD n = GetEnvironmentVariableW(name.c_str(), value, 1024);
    return (n > 0 && n < 1024) ? std::wstring(value) : std::wstring();
}

std::wstring FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(fd.cFileName);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    std::sort(files.begin(), files.end());
    std::wstring list;
    for (const auto& f : files) list += (list.empty() ? L"" : L"|") + f;
    return list;
}

std::wstring ParentImage() {
    DWORD parent = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return std::wstring();
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof(pe);
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe))
        if (pe.th32ProcessID == GetCurrentProcessId()) parent = pe.th32ParentProcessID;
    CloseHandle(snap);
    HANDLE process = parent ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent) : nullptr;
    if (!process) return std::wstring();
    wchar_t image[1024] = L"";
    DWORD size = 1024;
    std::wstring path = QueryFullProcessImageNameW(process, 0, image, &size) ? std::wstring(image, size) : L"";
    CloseHandle(process);
    return path;
}

} // namespace

int wmain(int, wchar_t**) {
    wchar_t path[1024] = L"";
    if (GetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", path, 1024) > 0) AppendLine(path, GetCommandLineW());

    wchar_t module[1024] = L"";
    DWORD n = GetModuleFileNameW(nullptr, module, 1024);
    std::wstring self(module, n < 1024 ? n : 0);
    size_t slash = self.rfind(L'\\');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : self.substr(0, slash);
    std::wstring name = slash == std::wstring::npos ? self : self.substr(slash + 1);
    std::wstring stem = name.substr(0, name.rfind(L'.'));
    for (auto& c : stem) c = static_cast<wchar_t>(towupper(c));

    std::wstring folders = Env(L"TV_RECORDER_FOLDERS");
    if (!folders.empty()) {
        wchar_t current[1024] = L"";
        GetCurrentDirectoryW(1024, current);
        AppendLine(folders.c_str(), name + L"\t" + folder + L"\t" + current + L"\t" + FilesIn(folder));
    }
    std::wstring parentRecord = Env(L"TV_RECORDER_PARENT");
    if (!parentRecord.empty()) {
        std::wstring parent = ParentImage();
        size_t cut = parent.rfind(L'\\');
        AppendLine(parentRecord.c_str(),
                   parent + L"\t" + (cut == std::wstring::npos ? std::wstring() : FilesIn(parent.substr(0, cut))));
    }

    std::wstring code = Env(L"TV_EXIT_" + stem);
    if (code.empty()) code = Env(L"TV_MSIEXEC_EXIT");
    DWORD exitCode = code.empty() ? 0 : static_cast<DWORD>(wcstoul(code.c_str(), nullptr, 0));
    ExitProcess(exitCode);
}
