#pragma once
// Pictures of what is on the test display, for tests and for reviewers who
// want to see the windows: BitBlt of the screen (or of one window's own
// device context, so other windows on the display cannot cover it) into a
// 24-bit bitmap, written as BMP or PNG.
#include <windows.h>
#include <string>

namespace tvtest {

// Saves the whole screen, or the rectangle of window, as a PNG file.
bool SaveScreenshotPng(const std::wstring& path, HWND window = nullptr);
// The same as a BMP file.
bool SaveScreenshotBmp(const std::wstring& path, HWND window = nullptr);
// build/x86_64/screenshots\<name>.png (the folder is created).
std::wstring ScreenshotPath(const std::wstring& name);

}  // namespace tvtest
