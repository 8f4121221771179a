// inivalue SECTION KEY
// Prints (UTF-8) "[" + the value GetSetupIniValue finds for this program + "]" and
// exits 0, so tests can run copies of it with a setup stream appended or a
// loose Setup.INI beside it.
#include "foundation/SetupUtils.h"
#include "launcher/SetupIniValue.h"

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    wchar_t value[1024];
    GetSetupIniValue(argv[1], argv[2], value, 1024);
    std::wstring text = std::wstring(L"[") + value + L"]";
    char bytes[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes, 4096, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, n > 0 ? n : 0, &written, nullptr);
    return 0;
}
