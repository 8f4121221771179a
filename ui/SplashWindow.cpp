/*
 * Shows a picture in a dialog window of its own size, centred on the desktop. ShowSplashWindow
 * loads the picture first, then drops the old window and picture, builds a palette if the screen
 * needs one and creates the dialog. The dialog procedure sizes the window from the picture and
 * paints it whenever the background is erased. The picture and palette must outlive the window, so
 * the window is destroyed before they are released.
 */
#include "ui/SplashWindow.h"
#include <vector>
#include "foundation/FileSystem.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "ui/GifPicture.h"
#include "ui/PictureHolders.h"

namespace {

const UINT kSystemEntries = 10;   // reserved at each end of the system palette
const UINT kPictureEntries = 236; // what remains between them

int ScreenBitsPerPixel() {
    WindowDcHolder screen(nullptr);
    return GetDeviceCaps(screen.Get(), BITSPIXEL) * GetDeviceCaps(screen.Get(), PLANES);
}

}  // namespace

HPALETTE MakeSplashPalette(HBITMAP picture) {
    BITMAP bm = {};
    if (!picture || !GetObjectW(picture, sizeof bm, &bm)) return nullptr;
    WindowDcHolder screen(nullptr);
    // Pictures of more than 8 bits per pixel have no colour table to copy from.
    if (bm.bmPlanes * bm.bmBitsPixel > 8) return CreateHalftonePalette(screen.Get());

    RGBQUAD colors[256] = {};
    UINT count = 0;
    {
        // GetDIBColorTable needs the bitmap selected into a device context. The block ends that
        // selection at once, since a bitmap can be selected into only one context at a time and
        // Paint selects it again.
        MemoryDcHolder memory(screen.Get());
        if (memory.Get() && memory.SelectBitmap(picture)) count = GetDIBColorTable(memory.Get(), 0, 256, colors);
    }
    // LOGPALETTE already contains one entry, so 255 more make 256. Entries that are not filled
    // below stay black.
    std::vector<BYTE> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY), 0);
    LOGPALETTE* palette = reinterpret_cast<LOGPALETTE*>(block.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = 256;
    PALETTEENTRY* entries = palette->palPalEntry;
    auto put = [](PALETTEENTRY& e, const RGBQUAD& c) {
        e.peRed = c.rgbRed;
        e.peGreen = c.rgbGreen;
        e.peBlue = c.rgbBlue;
        e.peFlags = PC_NOCOLLAPSE;
    };
    if (count == 256) {
        for (UINT i = 0; i < 256; ++i) put(entries[i], colors[i]);
    } else {
        // A picture of 16 colours fills entries 10 to 25; a table of 236 or more would fill 10 to
        // 245. Entries 0 to 9 and 246 to 255 then come from the system palette.
        UINT n = count < kPictureEntries ? count : kPictureEntries;
        for (UINT i = 0; i < n; ++i) put(entries[kSystemEntries + i], colors[i]);
        GetSystemPaletteEntries(screen.Get(), 0, kSystemEntries, entries);
        GetSystemPaletteEntries(screen.Get(), 256 - kSystemEntries, kSystemEntries, entries + 256 - kSystemEntries);
    }
    return CreatePalette(palette);
}

SplashWindow::~SplashWindow() {
    Destroy();
    ReleasePicture();
}

void SplashWindow::ReleasePicture() {
    // Only a bitmap loaded here is deleted; one that came from the GifPicture is left to it.
    if (m_picture && m_ownPicture) DeleteObject(m_picture);
    m_picture = nullptr;
    m_ownPicture = false;
    if (m_palette) DeleteObject(m_palette);
    m_palette = nullptr;
}

bool SplashWindow::ShowSplashWindow(const wchar_t* path) {
    if (!path || !*path || !PathExists(zString(path), PathFile | PathFolder)) return false;
    HBITMAP picture = static_cast<HBITMAP>(
        LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    bool own = picture != nullptr;
    if (!picture && m_settings) picture = GifPicture::LoadFile(m_settings->GetSplashPicture(), path);
    // Returns before the current window is touched, so a failed load leaves it standing.
    if (!picture) return false;

    // A second picture replaces the first, window and all.
    Destroy();
    ReleasePicture();
    m_picture = picture;
    m_ownPicture = own;
    if (ScreenBitsPerPixel() == 8) m_palette = MakeSplashPalette(m_picture);

    HINSTANCE instance = m_settings ? m_settings->GetInstance() : GetModuleHandleW(nullptr);
    // WM_INITDIALOG runs inside this call and reads m_picture, which is why the picture is set
    // before.
    m_window = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_SPLASH), nullptr, DialogProc,
                                  reinterpret_cast<LPARAM>(this));
    SetForegroundWindow(m_window);
    return true;
}

void SplashWindow::Hide(bool destroy) {
    if (m_window) ShowWindow(m_window, SW_HIDE);
    if (destroy) Destroy();
}

void SplashWindow::Destroy() {
    if (m_window) DestroyWindow(m_window);
    m_window = nullptr;
}

void SplashWindow::Paint(HWND window) const {
    BITMAP bm = {};
    GetObjectW(m_picture, sizeof bm, &bm);
    WindowDcHolder dc(window);
    MemoryDcHolder memory(dc.Get());
    if (m_palette) {
        // Makes the next RealizePalette map all colours afresh, once for the window and once for
        // the memory context. The holders put the old palettes and bitmap back, the memory context
        // first.
        UnrealizeObject(m_palette);
        dc.SelectPaletteOnce(m_palette, FALSE);
        RealizePalette(dc.Get());
        UnrealizeObject(m_palette);
        memory.SelectPaletteOnce(m_palette, FALSE);
        RealizePalette(memory.Get());
    }
    if (memory.SelectBitmap(m_picture)) BitBlt(dc.Get(), 0, 0, bm.bmWidth, bm.bmHeight, memory.Get(), 0, 0, SRCCOPY);
}

INT_PTR CALLBACK SplashWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SplashWindow* self = reinterpret_cast<SplashWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        self = reinterpret_cast<SplashWindow*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        BITMAP bm = {};
        if (self && self->m_picture) GetObjectW(self->m_picture, sizeof bm, &bm);
        RECT desktop = {};
        GetClientRect(GetDesktopWindow(), &desktop);
        // On a desktop of 1920 by 1080 a picture of 500 by 300 is placed at 710, 390.
        int x = (desktop.right - desktop.left - bm.bmWidth) / 2;
        int y = (desktop.bottom - desktop.top - bm.bmHeight) / 2;
        MoveWindow(window, x, y, bm.bmWidth, bm.bmHeight, TRUE);
        return FALSE;
    }
    case WM_ERASEBKGND:
        if (!self || !self->m_picture) return FALSE;
        self->Paint(window);
        // A dialog procedure passes the message's own result through DWLP_MSGRESULT; TRUE says
        // that the background is done.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    return FALSE;
}
