// Started fresh by the tests: was the DLL search already hardened when
// wmain began? The program calls nothing that hardens it; only the
// foundation's start-up can have done so.
// Exit codes: 0 safe search mode is permanent (turning it off fails);
// 1 it could be turned off; 2 the system lacks the switch.
#include <windows.h>

#include "foundation/SystemFacts.h"

int wmain() {
    typedef BOOL(WINAPI * SetSearchPathModeFn)(DWORD);
    auto setMode = reinterpret_cast<SetSearchPathModeFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetSearchPathMode")));
    if (!setMode) return 2;
    int answer = setMode(BASE_SEARCH_PATH_DISABLE_SAFE_SEARCHMODE) ? 1 : 0;
    // Uses the system facts, as the launcher does, so they are linked in.
    IsAdmin();
    return answer;
}
