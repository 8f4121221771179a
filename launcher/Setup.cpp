#include <windows.h>

int SetupMain(HINSTANCE, wchar_t*, int) { return 0; }
