#pragma once
// The picture control of the large progress window: window class
// "tv_gif_class". At creation it sizes itself from its parent (a third of
// the parent's width, 6.85 eighths of its height), decodes the GIF resource
// its window text names (type "GIF", from the creating module) and shows the
// first image scaled to its own size. It does not animate, and clicks go
// through it to the window below.
#include <windows.h>

// RegisterClassW of "tv_gif_class"; a second registration fails harmlessly.
void RegisterGifControlClass();
LRESULT CALLBACK GifControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The state of one control, kept in its GWLP_USERDATA.
class GifControl {
public:
    ~GifControl();
    // The resource's bytes through LoadGif; a missing resource leaves no picture.
    bool LoadResourceGif(HMODULE module, const wchar_t* name, const wchar_t* type);
    // Decodes the first image into the control's bitmap; a stream that does
    // not decode leaves no picture. True either way.
    bool LoadGif(const BYTE* bytes, size_t size);
    // The picture into (x, y, width, height): stretched with halftoning when
    // both sizes differ from the picture's, else copied unscaled and cut.
    // -1 stands for the picture's own width or height.
    bool Draw(HDC dc, int x, int y, int width, int height) const;

    int width = 0, height = 0;  // the control's, fixed at creation
    HBITMAP bitmap = nullptr;
    int pictureWidth = 0, pictureHeight = 0;
};
