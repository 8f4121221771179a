// Calls a function of tvdelayed.dll through delay loading, with the
// launcher's delay-load hook in force. The library is not in the system
// folder; the test plants a copy beside this program.
// Exit codes: 10 the planted library answered (the load searched beside the
// program); 126 delay loading reported that the library could not be
// loaded; 2 the launcher's hook is not the one in force.
#include <windows.h>
#include <delayimp.h>
#include "foundation/DelayLoad.h"

extern "C" int TvDelayedValue(void);

namespace {

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode == VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND))
        ExitProcess(126);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

int wmain() {
    if (__pfnDliNotifyHook2 != DelayLoadNotifyHook) return 2;
    AddVectoredExceptionHandler(1, OnException);
    return TvDelayedValue();
}
