// screenshot.exe <out.png|out.bmp> [window title]: saves the screen, or the
// rectangle of the first top-level window with that exact title, so that a
// reviewer can look at what a run shows on the test display.
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include "support/Screenshot.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fwprintf(stderr, L"usage: screenshot <out.png|out.bmp> [window title]\n");
        return 2;
    }
    HWND window = nullptr;
    if (argc > 2) {
        window = FindWindowW(nullptr, argv[2]);
        if (!window) {
            fwprintf(stderr, L"screenshot: no window titled \"%s\"\n", argv[2]);
            return 3;
        }
    }
    std::wstring path = argv[1];
    bool bmp = path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".bmp") == 0;
    bool ok = bmp ? tvtest::SaveScreenshotBmp(path, window) : tvtest::SaveScreenshotPng(path, window);
    if (!ok) {
        fwprintf(stderr, L"screenshot: could not write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
