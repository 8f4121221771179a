/*
 * Shows a still picture in a child window. The window procedure creates a GifControl on WM_CREATE,
 * keeps it in GWLP_USERDATA and deletes it on WM_DESTROY. The GIF is decoded once, at creation, by
 * way of LoadResourceGif and LoadGif; each WM_PAINT then only draws the finished bitmap. A picture
 * that cannot be loaded does not stop the window from being created.
 */
#include "ui/GifControl.h"
#include <new>
#include "ui/GifBitmap.h"
#include "ui/PictureHolders.h"

namespace {

// The control's share of its parent's client area.
const double kWidthFactor = 0.33;
const double kHeightFactor = 6.85;  // per eighth of the parent's height

GifControl* State(HWND window) { return reinterpret_cast<GifControl*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

LRESULT OnCreate(HWND window, const CREATESTRUCTW* create) {
    GifControl* state = new (std::nothrow) GifControl();
    // Answering WM_CREATE with -1 makes the window creation fail.
    if (!state) return -1;
    // Stored before SetWindowPos shows the window, since that call sends messages back into the
    // window procedure. Draw copes with a state that has no bitmap yet.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    RECT parent = {};
    if (create->hwndParent) GetClientRect(create->hwndParent, &parent);
    int parentWidth = parent.right - parent.left, parentHeight = parent.bottom - parent.top;
    state->width = static_cast<int>(parentWidth * kWidthFactor);
    // The division by 8 is a whole-number one: a parent 405 high gives 50, and 50 * 6.85 = 342.5
    // is cut to 342.
    state->height = static_cast<int>((parentHeight / 8) * kHeightFactor);
    SetWindowPos(window, nullptr, 0, 0, state->width, state->height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);
    wchar_t name[256] = {};
    GetWindowTextW(window, name, 256);
    state->LoadResourceGif(create->hInstance, name, L"GIF");
    return 0;
}

}  // namespace

GifControl::~GifControl() {
    if (bitmap) DeleteObject(bitmap);
}

bool GifControl::LoadResourceGif(HMODULE module, const wchar_t* name, const wchar_t* type) {
    if (!name || !*name) return true;
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return true;
    DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (bytes && size) LoadGif(bytes, size);
    return true;
}

bool GifControl::LoadGif(const BYTE* bytes, size_t size) {
    GifDib dib;
    // The new bitmap is made before the old one is deleted, so a failed decode or creation leaves
    // the present picture and its sizes in place.
    if (DecodeGifDib(bytes, size, dib) != kGifOk) return true;
    HBITMAP made = CreateGifDibSection(dib);
    if (!made) return true;
    if (bitmap) DeleteObject(bitmap);
    bitmap = made;
    pictureWidth = dib.width;
    pictureHeight = dib.height;
    return true;
}

bool GifControl::Draw(HDC dc, int x, int y, int w, int h) const {
    if (!bitmap) return true;
    if (w == -1) w = pictureWidth;
    if (h == -1) h = pictureHeight;
    MemoryDcHolder memory(dc);
    if (!memory.Get() || !memory.SelectBitmap(bitmap)) return true;
    if (w != pictureWidth && h != pictureHeight) {
        // The mode belongs to the caller's device context, so the previous one is put back after
        // the stretch.
        int previous = SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);  // halftoning needs it set after the mode
        StretchBlt(dc, x, y, w, h, memory.Get(), 0, 0, pictureWidth, pictureHeight, SRCCOPY);
        SetStretchBltMode(dc, previous);
    } else {
        BitBlt(dc, x, y, w, h, memory.Get(), 0, 0, SRCCOPY);
    }
    return true;
}

LRESULT CALLBACK GifControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    case WM_PAINT: {
        PaintHolder paint(window);
        if (const GifControl* state = State(window)) state->Draw(paint.Get(), 0, 0, state->width, state->height);
        return 0;
    }
    case WM_NCHITTEST:
        return HTTRANSPARENT;  // clicks reach the progress window
    case WM_DESTROY:
        // Without a state, as after a failed creation, this deletes null, which does nothing.
        // Zeroing the slot keeps later messages from reaching the deleted object.
        delete State(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Has to run before the first window of the class is created. The class has no background brush,
// so the system does not erase the area before Draw fills it.
void RegisterGifControlClass() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = GifControlWndProc;
    wc.lpszClassName = L"tv_gif_class";
    RegisterClassW(&wc);
}
