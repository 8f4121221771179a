#include <windows.h>

int SetupMain(HINSTANCE instance, wchar_t* cmdLine, int show);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t* cmdLine, int show) {
    return SetupMain(instance, cmdLine, show);
}
