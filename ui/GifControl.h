#pragma once
// Smallest form of the GIF picture control until the GIF decoder is built:
// the window class "tv_gif_class" exists (so the large progress template can
// be created), paints nothing and lets clicks through to its parent.
#include <windows.h>

// RegisterClassW of "tv_gif_class"; a second registration fails harmlessly.
void RegisterGifControlClass();
LRESULT CALLBACK GifControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
