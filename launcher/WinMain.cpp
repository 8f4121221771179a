/*
 * Passes the process start to SetupMain, whose result becomes the exit code.
 */
#include "launcher/Setup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t* commandLineTail, int showMode) {
    return SetupMain(instance, commandLineTail, showMode);
}
