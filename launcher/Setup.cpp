#include "launcher/Setup.h"

HINSTANCE g_Instance = nullptr;
SetupSettings* g_Settings = nullptr;
wchar_t g_TempFolder[1024] = {0};
DWORD g_ResultCode = 0;
const wchar_t g_MsiExecName[] = L"MSIEXEC.EXE";

int SetupMain(HINSTANCE, wchar_t*, int) { return 0; }
