#pragma once
// The splash bitmap window: a borderless tool window exactly the size of the
// picture, centred on the desktop and painted with it. The picture is a
// Windows bitmap or a GIF under the same name ("Setup.bmp"); both load as
// DIB sections, so on a display of 8 bits per pixel the window can build a
// palette from the picture's own colour table. The window stays until the
// progress window hides or destroys it.
#include <windows.h>

class SetupSettings;

class SplashWindow {
public:
    explicit SplashWindow(SetupSettings* settings) : m_settings(settings) {}
    // Destroys the window, the bitmap it loaded and the palette.
    virtual ~SplashWindow();
    SplashWindow(const SplashWindow&) = delete;
    SplashWindow& operator=(const SplashWindow&) = delete;

    // Loads the picture (a bitmap file, else a GIF through the settings'
    // GifPicture) and shows the window (template 108). False, with no
    // window, when the path names nothing or no picture loads.
    bool ShowSplashWindow(const wchar_t* path);
    // Hides the window; with destroy it is destroyed as well.
    void Hide(bool destroy);
    void Destroy();

    HWND Window() const { return m_window; }
    HBITMAP Picture() const { return m_picture; }
    // None unless the screen has 8 bits per pixel.
    HPALETTE Palette() const { return m_palette; }

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void ReleasePicture();
    void Paint(HWND window) const;

    SetupSettings* m_settings;
    HWND m_window = nullptr;
    HBITMAP m_picture = nullptr;
    bool m_ownPicture = false;  // a GIF's bitmap belongs to the GifPicture
    HPALETTE m_palette = nullptr;
};

// The palette for a picture on an 8-bit screen: the halftone palette for a
// picture of more than 8 bits per pixel; otherwise the picture's colours
// (all 256 of a full table; else at most 236 from entry 10 on, between the
// system palette's first and last ten entries).
HPALETTE MakeSplashPalette(HBITMAP picture);
