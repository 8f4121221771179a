// Smallest form (see GifControl.h).
#include "ui/GifControl.h"

LRESULT CALLBACK GifControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterGifControlClass() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = GifControlWndProc;
    wc.lpszClassName = L"tv_gif_class";
    RegisterClassW(&wc);
}
