// Faults under the structured-exception guard, with or without a translator
// in force. An exception that nobody handles reaches the top-level filter,
// which exits with 0x5E000000 | the low 16 bits of its code.
#include <windows.h>
#include <wchar.h>

#include "foundation/SehGuard.h"

static LONG WINAPI TopLevel(EXCEPTION_POINTERS* p) {
    ExitProcess(0x5E000000u | (p->ExceptionRecord->ExceptionCode & 0xFFFF));
}

static UINT Fault() {
    volatile int* volatile p = nullptr;
    *p = 1;
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&TopLevel);
    if (argc < 2) return 2;
    if (!wcscmp(argv[1], L"unguarded")) {
        tv::RunSehGuarded(&Fault);
        return 1; // not reached
    }
    if (!wcscmp(argv[1], L"guarded")) return int(tv::CallMsiGuarded(&Fault, UINT(ERROR_MOD_NOT_FOUND)));
    return 2;
}
