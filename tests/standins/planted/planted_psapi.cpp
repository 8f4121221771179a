#include <windows.h>

// Answers with a marker that the real function never gives.
extern "C" __declspec(dllexport) BOOL WINAPI EnumProcesses(DWORD* ids, DWORD bytes, DWORD* needed) {
    if (needed)
        *needed = 0;
    SetLastError(0xC0FFEE);
    return FALSE;
}
