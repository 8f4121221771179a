/* A DLL without DllRegisterServer and DllUnregisterServer. */
#include <windows.h>

__declspec(dllexport) int TvNoEntryMarker(void) { return 1; }
