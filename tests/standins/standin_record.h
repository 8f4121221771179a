#pragma once
// Shared by the stand-in DLLs: append one record line (UTF-16LE, fields
// separated by a tab) to the file named by TV_STANDIN_RECORD, and read the
// result to return from TV_STANDIN_RESULT (decimal, negative or 0x form).
#include <windows.h>
#include <cwchar>
#include <cstdlib>
#include <string>

namespace standin {

inline void Record(const std::wstring& line) {
    wchar_t path[1024] = L"";
    if (GetEnvironmentVariableW(L"TV_STANDIN_RECORD", path, 1024) == 0) return;
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    std::wstring text = line + L"\n";
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(f);
}

inline int Result() {
    wchar_t text[64] = L"";
    if (GetEnvironmentVariableW(L"TV_STANDIN_RESULT", text, 64) == 0) return 0;
    if (text[0] == L'-') return static_cast<int>(wcstol(text, nullptr, 10));
    return static_cast<int>(wcstoul(text, nullptr, 0));
}

inline std::wstring Text(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(L"(null)"); }
inline std::wstring Num(long long v) { return std::to_wstring(v); }

} // namespace standin
