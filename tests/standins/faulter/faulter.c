/* Entry points that fail the way a broken system library would. */
#include <windows.h>

/* Writes through a null pointer. */
__declspec(dllexport) UINT __stdcall FaultWrite(void) {
    volatile int* volatile p = 0;
    *p = 42;
    return 0;
}

/* Raises the given structured exception. */
__declspec(dllexport) UINT __stdcall RaiseCode(DWORD code) {
    RaiseException(code, 0, 0, 0);
    return 0;
}

/* Calls back into the caller a few frames deep, so that whatever the
   callback raises travels through this module's frames. */
static UINT Deeper(UINT (*callback)(void*), void* context, int depth) {
    volatile char pad[64];
    pad[0] = (char)depth;
    if (depth > 0) return Deeper(callback, context, depth - 1) + pad[0] - pad[0];
    return callback(context);
}

__declspec(dllexport) UINT __stdcall CallBack(UINT (*callback)(void*), void* context) {
    return Deeper(callback, context, 3);
}
