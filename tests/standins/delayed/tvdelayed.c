/* The planted library: its one function tells that it was loaded. */
#include <windows.h>

__declspec(dllexport) int TvDelayedValue(void) { return 10; }
