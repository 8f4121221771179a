// The picture code on real windows: the GIF control in a parent of the
// progress window's size, the splash window with bitmap and GIF files
// (pixels read back from the window), its palette on a screen of 8 bits per
// pixel, and the session choosing the splash file.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "support/GifWriter.h"
#include "support/Screenshot.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"
#include "ui/GifBitmap.h"
#include "ui/GifControl.h"
#include "ui/GifPicture.h"
#include "ui/SplashWindow.h"
#include "ui/TvSetupDlg.h"

namespace {

// Reads the picture from the source folder, so that a test can decode it separately and compare it
// with what the control loaded as a resource.
std::string ProgramGif() { return tvtest::ReadFileBytes(tvtest::SourceDir() + L"\\resources\\tvsetup.gif"); }
std::wstring Picture(const wchar_t* name) { return tvtest::SourceDir() + L"\\tests\\standins\\pictures\\" + name; }

// A 32-bit top-down surface to draw into, filled with a marker colour.
struct Surface {
    int width, height;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    DWORD* bits = nullptr;
    // A pixel that still has this colour was not drawn on. The test pictures must not use it, or a
    // drawn pixel would count as missed.
    static const DWORD kMarker = 0x00FF00FF;
    Surface(int w, int h) : width(w), height(h) {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        // The negative height puts the top row first in memory. With four bytes per pixel the rows
        // need no padding, so At can index with y * width + x.
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<DWORD*>(p);
        for (int i = 0; i < w * h; ++i) bits[i] = kMarker;
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~Surface() {
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    DWORD At(int x, int y) const {
        // GDI may hold drawing calls back in a batch, so they must be finished before the memory
        // is read directly. The mask drops the top byte, which carries no colour.
        GdiFlush();
        return bits[y * width + x] & 0xFFFFFF;
    }
};

// Gives the pixel layout of the surface, 0x00RRGGBB. That is the reverse of RGB(), which the
// window tests compare with, so values of the two kinds must not be mixed: red 70, green 80, blue
// 90 is 0x46505A here.
DWORD Bgr(const RGBQUAD& c) { return (DWORD(c.rgbRed) << 16) | (DWORD(c.rgbGreen) << 8) | c.rgbBlue; }
DWORD Bgr(BYTE r, BYTE g, BYTE b) { return (DWORD(r) << 16) | (DWORD(g) << 8) | b; }

// A borderless parent whose client area has the given size.
HWND MakeParent(int w, int h, DWORD exStyle = 0) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"tv_test_parent";
    // From the second call on the class is already registered and this call fails, which does no
    // harm, so the result is not checked.
    RegisterClassW(&wc);
    // Without a border the window size is also the client size. ClicksReachTheWindowBelow relies
    // on the position 40, 40 for its screen point.
    return CreateWindowExW(exStyle, L"tv_test_parent", L"", WS_POPUP, 40, 40, w, h, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// The window text names the GIF resource to load. The size of 110 x 190 is only a start value,
// which the control replaces with one worked out from its parent.
HWND MakeControl(HWND parent, const wchar_t* text) {
    RegisterGifControlClass();
    return CreateWindowExW(0, L"tv_gif_class", text, WS_CHILD | WS_DISABLED, 0, 0, 110, 190, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// The control keeps the pointer to its GifControl in the window's user data, so the tests can look
// at the state behind a handle.
GifControl* StateOf(HWND control) { return reinterpret_cast<GifControl*>(GetWindowLongPtrW(control, GWLP_USERDATA)); }

// GetPixel reads what is on the screen, so the window has to be shown, painted and uncovered at
// this point.
COLORREF WindowPixel(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return c;
}

// Windows paint and handle timers only while their thread dispatches messages, so the tests call
// this before they look at pixels.
void Pump(DWORD ms) {
    DWORD start = GetTickCount();
    MSG msg;
    // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
    // current value of 0x10 give 32.
    while (GetTickCount() - start < ms) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Waits up to 10 ms for a message, so the loop neither spins at full load nor runs far
        // past its time.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

} // namespace

// --- GIF control ----------------------------------------------------------------

// In a parent of 498 x 356 pixels the control takes 164 x 301 (498 x 0.33,
// 356 / 8 x 6.85) and shows the program's picture pixel for pixel.
TEST(GifControl, SizesItselfFromItsParentAndShowsTheProgramsPicture) {
    HWND parent = MakeParent(498, 356);
    RECT client;
    GetClientRect(parent, &client);
    // The control derives its size from this client area, so the numbers below hold only if the
    // parent really has it.
    ASSERT_EQ(498, client.right);
    ASSERT_EQ(356, client.bottom);
    HWND control = MakeControl(parent, L"IDR_GIF1");
    ASSERT_NE(nullptr, control);
    GetClientRect(control, &client);
    EXPECT_EQ(164, client.right);
    // The height uses whole-number division: 356 / 8 is 44, and 44 x 6.85 is 301.4, cut to 301.
    // Dividing exactly would give 304.
    EXPECT_EQ(301, client.bottom);
    GifControl* state = StateOf(control);
    ASSERT_NE(nullptr, state);
    ASSERT_NE(nullptr, state->bitmap);
    EXPECT_EQ(164, state->pictureWidth);
    EXPECT_EQ(301, state->pictureHeight);

    std::string bytes = ProgramGif();
    GifDib dib;
    ASSERT_EQ(kGifOk, DecodeGifDib(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), dib));
    Surface s(164, 301);
    // Drawing into a surface in memory makes the comparison independent of whether the window is
    // visible.
    state->Draw(s.dc, 0, 0, 164, 301);
    // DIB rows are padded to a multiple of four bytes; 164 already is one, so the stride is 164.
    size_t stride = (164 + 3) & ~3;
    int wrong = 0;
    for (int y = 0; y < 301; ++y)
        for (int x = 0; x < 164; ++x) {
            // The DIB stores the bottom row first, so picture row 0 is DIB row 300. Each byte is
            // an index into the colour table.
            BYTE index = dib.pixels[static_cast<size_t>(300 - y) * stride + static_cast<size_t>(x)];
            // Counting gives one failure with a total, where a check per pixel could report up to
            // 49364 of them.
            if (s.At(x, y) != Bgr(dib.globalColors[index])) ++wrong;
        }
    EXPECT_EQ(0, wrong);
    // What scripts/make-pictures drew there: the arrow, the box, the band.
    EXPECT_EQ(Bgr(250, 250, 250), s.At(82, 100));
    EXPECT_EQ(Bgr(245, 180, 60), s.At(82, 180));
    EXPECT_EQ(Bgr(150, 190, 235), s.At(1, 270));
    // Destroying the parent takes the control with it, so state must not be used after this.
    DestroyWindow(parent);
}

TEST(GifControl, CopiesAtItsOwnSizeOrStretches) {
    std::vector<RGBQUAD> colors = {tvtest::Rgb(0, 0, 0), tvtest::Rgb(255, 0, 0), tvtest::Rgb(0, 0, 255),
                                   tvtest::Rgb(0, 255, 0)};
    // The width decides: 164 matches the target and is copied unscaled even at height 200, while
    // 100 x 100 is stretched to fill the rectangle.
    struct Row {
        WORD width, height;
    } rows[] = {{164, 301}, {164, 200}, {100, 100}};
    for (const Row& r : rows) {
        // Rows cycle through three colours; the left half differs from the right.
        std::vector<BYTE> px;
        // Row 4 gets index 1 + 4 % 3 = 2 on the left, which is blue, and index 1 on the right,
        // which is red. A shift or a vertical scaling would break the cycle, and a swap of the
        // sides would show as well.
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) px.push_back(static_cast<BYTE>(x < r.width / 2 ? 1 + y % 3 : 1));
        std::string gif = tvtest::GifPicture(r.width, r.height, px, colors);
        GifControl control;
        ASSERT_TRUE(control.LoadGif(reinterpret_cast<const BYTE*>(gif.data()), gif.size()));
        ASSERT_NE(nullptr, control.bitmap) << r.width << "x" << r.height;
        Surface s(164, 301);
        control.Draw(s.dc, 0, 0, 164, 301);
        if (r.width == 164) {
            // Unscaled: each row of the drawing is that row of the picture.
            for (int y = 0; y < r.height; ++y) {
                // Column 10 lies in the left half and column 150 in the right. The loop ends at
                // the picture's height, so for 164 x 200 it says nothing about the rows below.
                ASSERT_EQ(Bgr(colors[1 + y % 3]), s.At(10, y)) << r.height << " row " << y;
                ASSERT_EQ(Bgr(colors[1]), s.At(150, y)) << r.height << " row " << y;
            }
        } else {
            // Stretched over the whole rectangle.
            int marked = 0;
            for (int y = 0; y < 301; ++y)
                for (int x = 0; x < 164; ++x) marked += s.At(x, y) == Surface::kMarker;
            // A single marker pixel left would mean that the stretched picture did not cover the
            // rectangle.
            EXPECT_EQ(0, marked);
            EXPECT_EQ(Bgr(colors[1]), s.At(163, 150));
        }
    }
}

TEST(GifControl, NoPictureWhenTheResourceIsMissingOrBroken) {
    HWND parent = MakeParent(300, 200);
    HWND missing = MakeControl(parent, L"NO_SUCH_GIF");
    ASSERT_NE(nullptr, missing);
    // A missing resource still gives a window with its state; only the bitmap is null.
    EXPECT_EQ(nullptr, StateOf(missing)->bitmap);
    ShowWindow(parent, SW_SHOW);
    UpdateWindow(parent);  // paints without a picture
    GifControl broken;
    std::string gif = ProgramGif().substr(0, 500);
    // LoadGif returns true even for a GIF cut off after 500 bytes, so callers must look at bitmap
    // to learn whether there is a picture.
    EXPECT_TRUE(broken.LoadGif(reinterpret_cast<const BYTE*>(gif.data()), gif.size()));
    EXPECT_EQ(nullptr, broken.bitmap);
    HDC dc = GetDC(parent);
    // Drawing without a bitmap counts as success, so a paint handler needs no special case for it.
    EXPECT_TRUE(broken.Draw(dc, 0, 0, -1, -1));
    ReleaseDC(parent, dc);
    DestroyWindow(parent);
}

// The picture lets clicks through to the window under it.
TEST(GifControl, ClicksReachTheWindowBelow) {
    // The topmost style keeps other windows from covering the point tested below.
    HWND parent = MakeParent(498, 356, WS_EX_TOPMOST);
    HWND control = MakeControl(parent, L"IDR_GIF1");
    EnableWindow(control, TRUE);  // not even an enabled picture takes the click
    ShowWindow(parent, SW_SHOWNOACTIVATE);
    UpdateWindow(parent);
    // HTTRANSPARENT tells the system to go on to the window beneath, as long as it belongs to the
    // same thread.
    EXPECT_EQ(HTTRANSPARENT, SendMessageW(control, WM_NCHITTEST, 0, MAKELPARAM(60, 60)));
    // With the parent at 40, 40 this is client point 80, 150, well inside the control's 164 x 301.
    POINT pt = {40 + 80, 40 + 150};
    EXPECT_EQ(parent, WindowFromPoint(pt));
    DestroyWindow(parent);
}

// --- GIF picture -----------------------------------------------------------------

TEST(GifPicture, TransparentColourOfTheLastControlExtension) {
    std::vector<RGBQUAD> colors = {tvtest::Rgb(1, 2, 3), tvtest::Rgb(4, 5, 6), tvtest::Rgb(70, 80, 90),
                                   tvtest::Rgb(10, 11, 12)};
    tvtest::GifImageSpec image;
    image.width = 2;
    image.data = tvtest::EncodeRoots({1, 2}, 2);
    // 0x00008080 is what TransparentColor gives when no table entry applies. That includes index 9
    // of a table of four, although the picture still counts as transparent. With several control
    // extensions the last one wins: index 3, the colour 10, 11, 12, gives 0x000A0B0C.
    struct Row {
        const char* name;
        std::string blocks;
        bool transparent;
        DWORD color;
    } rows[] = {
        {"no control extension", tvtest::GifImageBlock(image), false, 0x00008080},
        // Entry 2 (70, 80, 90) in the byte order blue, green, red, 0.
        {"transparent index 2", tvtest::GifControlBlock(1, 0, 2) + tvtest::GifImageBlock(image), true, 0x0046505A},
        {"not transparent", tvtest::GifControlBlock(0, 0, 2) + tvtest::GifImageBlock(image), false, 0x00008080},
        {"index beyond the table", tvtest::GifControlBlock(1, 0, 9) + tvtest::GifImageBlock(image), true, 0x00008080},
        {"the last extension counts", tvtest::GifControlBlock(1, 0, 1) + tvtest::GifImageBlock(image) +
                                          tvtest::GifControlBlock(1, 0, 3) + tvtest::GifImageBlock(image),
         true, 0x000A0B0C},
    };
    for (const Row& r : rows) {
        GifPicture* picture = nullptr;
        // Each row has a new picture, so the transparency of one row cannot reach the next. Create
        // and Destroy belong together.
        GifPicture::Create(&picture);
        ASSERT_NE(nullptr, picture);
        std::string gif = tvtest::GifStream(2, 1, colors, r.blocks);
        EXPECT_TRUE(picture->Decode(reinterpret_cast<const BYTE*>(gif.data()), gif.size(), true)) << r.name;
        EXPECT_NE(nullptr, picture->Bitmap()) << r.name;
        EXPECT_EQ(r.transparent, picture->IsTransparent()) << r.name;
        EXPECT_EQ(r.color, picture->TransparentColor()) << r.name;
        GifPicture::Destroy(picture);
    }
}

TEST(GifPicture, DibBytesOrABitmapAndNothingFromAStreamThatDoesNotDecode) {
    std::vector<RGBQUAD> colors = {tvtest::Rgb(9, 8, 7), tvtest::Rgb(1, 2, 3)};
    // The two rows, 1 0 1 0 0 and 0 1 0 1 1, differ in each place, so a wrong row order cannot
    // pass unnoticed.
    std::vector<BYTE> px = {1, 0, 1, 0, 0, 1, 0, 1, 1, 1};
    std::string gif = tvtest::GifPicture(5, 2, px, colors);
    GifPicture* picture = nullptr;
    GifPicture::Create(&picture);
    // The last argument selects the result: false fills DibBytes and leaves the bitmap null, true
    // makes a bitmap.
    ASSERT_TRUE(picture->Decode(reinterpret_cast<const BYTE*>(gif.data()), gif.size(), false));
    EXPECT_EQ(nullptr, picture->Bitmap());
    const std::vector<BYTE>& dib = picture->DibBytes();
    size_t info = sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD);
    // The header of 40 bytes and two colours of 4 give 48. Each row of 5 pixels is padded to 8, so
    // the pixels take bytes 48 to 63, and 10 more bytes follow them, 74 in all.
    ASSERT_EQ(info + 10 + 16, dib.size());  // rows of 8 bytes
    const BITMAPINFOHEADER* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    EXPECT_EQ(5, h->biWidth);
    EXPECT_EQ(2, h->biHeight);
    EXPECT_EQ(8, h->biBitCount);
    EXPECT_EQ(2u, h->biClrUsed);
    EXPECT_EQ(16u, h->biSizeImage);
    EXPECT_EQ(9, dib[sizeof(BITMAPINFOHEADER) + 2]);  // red of entry 0
    // The first picture row is the last DIB row, right after the BITMAPINFO.
    EXPECT_EQ(std::vector<BYTE>(px.begin(), px.begin() + 5),
              std::vector<BYTE>(dib.begin() + static_cast<long>(info) + 8, dib.begin() + static_cast<long>(info) + 13));

    ASSERT_TRUE(picture->Decode(reinterpret_cast<const BYTE*>(gif.data()), gif.size(), true));
    HBITMAP bitmap = picture->Bitmap();
    ASSERT_NE(nullptr, bitmap);
    std::string broken = gif.substr(0, gif.size() - 6);
    // Six bytes less at the end make the decoding fail. The picture must then keep the same bitmap
    // handle as before, so code that still draws with it is not left with a deleted one.
    EXPECT_FALSE(picture->Decode(reinterpret_cast<const BYTE*>(broken.data()), broken.size(), true));
    EXPECT_EQ(bitmap, picture->Bitmap());
    GifPicture::Destroy(picture);

    GifPicture::Create(&picture);
    // LoadFile gives null alike for a missing file, for a folder and for a file that is no GIF, so
    // the caller cannot tell these cases apart.
    EXPECT_EQ(nullptr, GifPicture::LoadFile(picture, L"C:\\no\\such\\picture.gif"));
    EXPECT_EQ(nullptr, GifPicture::LoadFile(picture, tvtest::SourceDir().c_str()));
    EXPECT_EQ(nullptr, GifPicture::LoadFile(picture, Picture(L"splash16.bmp").c_str()));
    GifPicture::Destroy(picture);
}

// --- splash window ----------------------------------------------------------------

namespace {

struct SplashFixture {
    std::wstring dir;
    SetupSettings settings{GetModuleHandleW(nullptr)};
    // splash holds a pointer to settings, so settings must be declared first; members are
    // destroyed in reverse order, which ends the splash before the settings it uses.
    SplashWindow splash{&settings};
    explicit SplashFixture(const std::wstring& name) {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        dir = tvtest::MakeScratchDir(name + L"_" + std::to_wstring(GetCurrentProcessId()));
    }
    ~SplashFixture() { tvtest::RemoveTree(dir); }
    std::wstring Put(const std::wstring& name, const std::string& bytes) {
        tvtest::WriteFileBytes(dir + L"\\" + name, bytes);
        return dir + L"\\" + name;
    }
};

// The halves are whole numbers: a picture 300 wide on a desktop 1024 wide starts at (1024 - 300) /
// 2 = 362.
void ExpectCentred(HWND window, int w, int h) {
    RECT r, desktop;
    GetWindowRect(window, &r);
    GetClientRect(GetDesktopWindow(), &desktop);
    EXPECT_EQ((desktop.right - w) / 2, r.left);
    EXPECT_EQ((desktop.bottom - h) / 2, r.top);
    EXPECT_EQ(w, r.right - r.left);
    EXPECT_EQ(h, r.bottom - r.top);
}

} // namespace

TEST(SplashWindow, ABitmapCentredAtItsOwnSize) {
    SplashFixture f(L"splash_bmp");
    ASSERT_TRUE(f.splash.ShowSplashWindow(Picture(L"splash16.bmp").c_str()));
    HWND w = f.splash.Window();
    ASSERT_TRUE(IsWindow(w));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(0, GetWindowLongW(w, GWL_STYLE) & WS_CAPTION);
    // The tool window style keeps the splash off the taskbar.
    EXPECT_NE(0, GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    ExpectCentred(w, 300, 200);
    EXPECT_EQ(nullptr, f.splash.Palette());  // not an 8-bit screen
    Pump(200);
    // Any paint message still waiting is handled here, so the pixels read below are those of the
    // picture.
    UpdateWindow(w);
    // What scripts/make-pictures drew: the navy sky, the first colour band, the box.
    EXPECT_EQ(RGB(0, 0, 128), WindowPixel(w, 10, 60));
    EXPECT_EQ(RGB(128, 0, 0), WindowPixel(w, 5, 30));
    EXPECT_EQ(RGB(128, 128, 0), WindowPixel(w, 110, 120));
    EXPECT_EQ(RGB(255, 255, 255), WindowPixel(w, 150, 60));
    tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"splash_bitmap"), w);

    // A second picture replaces the first.
    ASSERT_TRUE(f.splash.ShowSplashWindow(Picture(L"splash24.bmp").c_str()));
    // The new picture comes in a new window and the old one is destroyed, so a handle kept from
    // before must not be used again.
    EXPECT_FALSE(IsWindow(w));
    ExpectCentred(f.splash.Window(), 120, 80);
    // Hide(false) only makes the window invisible and keeps its handle; Hide(true) destroys it and
    // sets Window() to null.
    f.splash.Hide(false);
    EXPECT_TRUE(IsWindow(f.splash.Window()));
    EXPECT_FALSE(IsWindowVisible(f.splash.Window()));
    // The handle is saved because Window() no longer returns it after the destruction.
    HWND second = f.splash.Window();
    f.splash.Hide(true);
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(nullptr, f.splash.Window());
}

TEST(SplashWindow, AGifCalledSetupBmpGoesThroughTheGifDecoder) {
    SplashFixture f(L"splash_gif");
    // The content decides how the file is read, not the extension: this one has a bitmap's name
    // and holds a GIF.
    std::wstring path = f.Put(L"Setup.bmp", ProgramGif());
    ASSERT_TRUE(f.splash.ShowSplashWindow(path.c_str()));
    ASSERT_TRUE(IsWindow(f.splash.Window()));
    ExpectCentred(f.splash.Window(), 164, 301);
    // The splash shows the very bitmap that the settings' picture owns, not a copy, so that
    // picture has to live as long as the window.
    EXPECT_EQ(f.settings.GetSplashPicture()->Bitmap(), f.splash.Picture());
    Pump(200);
    UpdateWindow(f.splash.Window());
    EXPECT_EQ(RGB(245, 180, 60), WindowPixel(f.splash.Window(), 82, 180));
    tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"splash_gif"), f.splash.Window());
}

TEST(SplashWindow, NoWindowForWhatIsNoPicture) {
    SplashFixture f(L"splash_none");
    std::wstring text = f.Put(L"Setup.bmp", "not a picture at all\r\n");
    std::wstring cut = f.Put(L"cut.bmp", ProgramGif().substr(0, 100));
    // In turn: plain text, a GIF cut after 100 bytes, an empty path, a missing file and a folder.
    // None may leave a window behind, since the next path uses the same splash object.
    for (const std::wstring& path : {text, cut, std::wstring(), f.dir + L"\\missing.bmp", f.dir}) {
        EXPECT_FALSE(f.splash.ShowSplashWindow(path.c_str())) << std::string(path.begin(), path.end());
        EXPECT_EQ(nullptr, f.splash.Window());
    }
}

// On a screen of 8 bits per pixel (the test run's second screen; the ctest
// entry SplashEightBit.OnTheEightBitScreen starts this program there).
TEST(SplashEightBit, PaletteFromThePicture) {
    if (!getenv("TV_EXPECT_8BIT")) GTEST_SKIP() << "runs on the 8-bit screen (ctest SplashEightBit.OnTheEightBitScreen)";
    HDC screen = GetDC(nullptr);
    // The colour depth is the product of both values, as a display may spread its bits over
    // several planes.
    ASSERT_EQ(8, GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES));
    PALETTEENTRY system[256] = {};
    // Taken before a splash is shown, so that no palette of ours can have changed the entries
    // compared later.
    ASSERT_EQ(256u, GetSystemPaletteEntries(screen, 0, 256, system));
    ReleaseDC(nullptr, screen);
    SplashFixture f(L"splash_8bit");

    // A 24-bit bitmap: the halftone palette.
    ASSERT_TRUE(f.splash.ShowSplashWindow(Picture(L"splash24.bmp").c_str()));
    ASSERT_NE(nullptr, f.splash.Palette());
    {
        HDC dc = GetDC(nullptr);
        HPALETTE halftone = CreateHalftonePalette(dc);
        ReleaseDC(nullptr, dc);
        PALETTEENTRY want[256] = {}, got[256] = {};
        UINT n = GetPaletteEntries(halftone, 0, 256, want);
        // With zero entries the memcmp below would compare nothing and pass.
        ASSERT_GT(n, 0u);
        ASSERT_EQ(n, GetPaletteEntries(f.splash.Palette(), 0, 256, got));
        EXPECT_EQ(0, memcmp(want, got, n * sizeof(PALETTEENTRY)));
        DeleteObject(halftone);
    }
    Pump(200);
    tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"splash_8bit_24bit_bitmap"), f.splash.Window());

    // A 16-colour bitmap: its colours from entry 10, black up to 245, the
    // system's first and last ten at the ends.
    ASSERT_TRUE(f.splash.ShowSplashWindow(Picture(L"splash16.bmp").c_str()));
    PALETTEENTRY got[256] = {};
    ASSERT_EQ(256u, GetPaletteEntries(f.splash.Palette(), 0, 256, got));
    const BYTE colors16[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
                                  {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                  {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    // Colour i of the bitmap lands at entry 10 + i, so its red, colour 9, is at entry 19. The
    // sixteen colours fill entries 10 to 25.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(colors16[i][0], got[10 + i].peRed) << i;
        EXPECT_EQ(colors16[i][1], got[10 + i].peGreen) << i;
        EXPECT_EQ(colors16[i][2], got[10 + i].peBlue) << i;
        // This flag asks the system to give the colour an entry of its own and not to merge it
        // with an equal one already there.
        EXPECT_EQ(PC_NOCOLLAPSE, got[10 + i].peFlags) << i;
    }
    for (int i = 26; i < 246; ++i) EXPECT_EQ(0, got[i].peRed | got[i].peGreen | got[i].peBlue) << i;
    // These are the outer limits of the two ranges kept for the system, 0 to 9 and 246 to 255.
    for (int i : {0, 9, 246, 255}) {
        EXPECT_EQ(system[i].peRed, got[i].peRed) << i;
        EXPECT_EQ(system[i].peGreen, got[i].peGreen) << i;
        EXPECT_EQ(system[i].peBlue, got[i].peBlue) << i;
    }
    Pump(200);
    tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"splash_8bit_16_colours"), f.splash.Window());

    // A GIF of 256 colours: every entry is one of its colours.
    std::vector<RGBQUAD> colors;
    std::vector<BYTE> px;
    for (int i = 0; i < 256; ++i) {
        // Red equals the index, so each colour is unique and a shifted table would show: entry 100
        // is 100, 155, 50.
        colors.push_back(tvtest::Rgb(static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2)));
        px.push_back(static_cast<BYTE>(i));
    }
    std::wstring path = f.Put(L"Setup.bmp", tvtest::GifPicture(16, 16, px, colors));
    ASSERT_TRUE(f.splash.ShowSplashWindow(path.c_str()));
    ASSERT_EQ(256u, GetPaletteEntries(f.splash.Palette(), 0, 256, got));
    // There is no shift by ten here. 256 colours fill the palette, which leaves no place for the
    // system's own entries.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(i, got[i].peRed) << i;
        EXPECT_EQ(255 - i, got[i].peGreen) << i;
        EXPECT_EQ(PC_NOCOLLAPSE, got[i].peFlags) << i;
    }
}

// --- the session's splash -------------------------------------------------------------

namespace {

// A session over a Setup.INI; with streamFiles its setup stream is a copy of
// a test program carrying those entries, loaded as the session's module.
struct SplashSession {
    std::wstring dir, temp;
    SetupSettings settings{GetModuleHandleW(nullptr)};
    HMODULE module = nullptr;
    Session* session = nullptr;

    SplashSession(const std::wstring& name, const std::string& ini,
                  const std::vector<std::pair<std::wstring, std::string>>& streamFiles = {}) {
        dir = tvtest::MakeScratchDir(name + L"_" + std::to_wstring(GetCurrentProcessId()));
        temp = dir + L"\\temp";
        CreateDirectoryW(temp.c_str(), nullptr);
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", ini);
        HINSTANCE instance = GetModuleHandleW(nullptr);
        // Without stream files the session runs on this test program's own module.
        if (!streamFiles.empty()) {
            std::vector<tvtest::PackEntry> entries;
            for (const auto& f : streamFiles) {
                tvtest::PackEntry e;
                e.name = f.first;
                e.data = f.second;
                entries.push_back(e);
            }
            std::wstring packed = dir + L"\\packed.exe";
            // A program linked without a symbol table: the stream starts where its image ends.
            EXPECT_TRUE(tvtest::WriteImageWithStream(tvtest::BinDir() + L"inivalue.exe", packed,
                                                     tvtest::BuildStream(entries)));
            // The packed program is loaded into this process only as a module that the session can
            // read; its main function does not run.
            module = LoadLibraryW(packed.c_str());
            EXPECT_NE(nullptr, module);
            instance = module;
        }
        // The settings pointer and the temporary folder are globals, so only one SplashSession may
        // exist at a time; the destructor clears them for the next test.
        g_Settings = &settings;
        lstrcpynW(g_TempFolder, temp.c_str(), 1024);
        session = new Session(instance, &settings);
        // The kind is 1 when the files come from the setup stream and 2 when they lie loose in the
        // setup folder.
        session->SetMediaKind(streamFiles.empty() ? 2 : 1);
        session->SetSetupFolder(dir.c_str());
        IniFile& f = session->GetSetupIni();
        // Load reads from the path set here, so the order of these two calls matters.
        f.SetPath((dir + L"\\Setup.INI").c_str());
        f.Load();
    }
    ~SplashSession() {
        // The session goes first because it was built on the module and the settings. The module
        // must be freed before the folder is removed, since Windows does not delete a file that is
        // still loaded.
        delete session;
        if (module) FreeLibrary(module);
        g_Settings = nullptr;
        g_TempFolder[0] = 0;
        g_SetupFolder[0] = 0;
        tvtest::RemoveTree(dir);
    }
};

} // namespace

TEST(SessionSplash, TheFileTheSessionChooses) {
    // logo is 300 pixels wide and small is 120, so the width of the splash shown tells which file
    // was chosen.
    const std::string logo = tvtest::ReadFileBytes(Picture(L"splash16.bmp"));
    const std::string small = tvtest::ReadFileBytes(Picture(L"splash24.bmp"));
    // The keys are language ids in hexadecimal without a prefix: 0x0409 looks for 409. Setup.bmp
    // is used when the language has no key, but not when its key names a file that is no picture.
    struct Row {
        const char* name;
        std::string ini;
        std::vector<std::pair<std::wstring, std::string>> loose, stream;
        LANGID language;
        bool silent;
        int width;  // of the splash shown; 0: none
    } rows[] = {
        {"type 0, the language's own file", "[Setup.bmp]\r\nType=0\r\n409=logo.bmp\r\n", {{L"logo.bmp", logo}}, {},
         0x0409, false, 300},
        {"type 0, a language without a key falls back to Setup.bmp", "[Setup.bmp]\r\n409=logo.bmp\r\n",
         {{L"logo.bmp", logo}, {L"Setup.bmp", small}}, {}, 0x0407, false, 120},
        {"type 0, nothing there", "[Setup.bmp]\r\n409=logo.bmp\r\n", {}, {}, 0x0409, false, 0},
        {"a key names a file that is no picture", "[Setup.bmp]\r\n409=logo.bmp\r\n", {{L"logo.bmp", "text"}}, {},
         0x0409, false, 0},
        {"type 1, from the setup stream", "[Setup.bmp]\r\nType=1\r\n407=de.bmp\r\n", {}, {{L"de.bmp", small}}, 0x0407,
         false, 120},
        {"type 1, Setup.bmp from the stream", "[Setup.bmp]\r\nType=1\r\n", {}, {{L"Setup.bmp", logo}}, 0x0409, false,
         300},
        {"silent runs show none", "[Setup.bmp]\r\n409=logo.bmp\r\n", {{L"logo.bmp", logo}}, {}, 0x0409, true, 0},
        // Another type names no file: the path stays empty and nothing shows.
        {"type 2", "[Setup.bmp]\r\nType=2\r\n", {{L"Setup.bmp", logo}}, {}, 0x0409, false, 0},
    };
    for (const Row& r : rows) {
        SplashSession s(L"session_splash", r.ini, r.stream);
        // The loose files are written after the session exists and before ShowSplash, which is
        // when they are looked for.
        for (const auto& f : r.loose) tvtest::WriteFileBytes(s.dir + L"\\" + f.first, f.second);
        s.settings.SetLanguage(r.language);
        s.settings.SetSilent(r.silent);
        EXPECT_EQ(r.width != 0, s.session->ShowSplash()) << r.name;
        HWND w = s.session->GetSplashWindow()->Window();
        if (r.width) {
            ASSERT_TRUE(IsWindow(w)) << r.name;
            RECT rc;
            GetWindowRect(w, &rc);
            EXPECT_EQ(r.width, rc.right - rc.left) << r.name;
        } else {
            EXPECT_EQ(nullptr, w) << r.name;
        }
    }
}

// With the splash shown the progress window hides it at the hand-over and
// destroys it at the end.
TEST(SessionSplash, TheProgressWindowHidesAndDestroysIt) {
    // The progress window's state is static and outlives a test, so it is reset both before and
    // after.
    TvSetupDlg::ResetForTests();
    SplashSession s(L"session_splash_progress", "[Setup.bmp]\r\n409=logo.bmp\r\n[Startup]\r\nSplashTime=0\r\n");
    tvtest::WriteFileBytes(s.dir + L"\\logo.bmp", tvtest::ReadFileBytes(Picture(L"splash16.bmp")));
    s.settings.SetLanguage(0x0409);
    ASSERT_TRUE(s.session->ShowSplash());
    // Kept from the start, because the checks below need the handle after the splash has been
    // destroyed.
    HWND splash = s.session->GetSplashWindow()->Window();
    TvSetupDlg::Create(GetModuleHandleW(nullptr), s.session, 1000, true);
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    Pump(300);
    tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"splash_with_small_progress"));
    TvSetupDlg::Hide();
    // Hiding must leave the window in place, invisible; only Destroy ends it.
    EXPECT_TRUE(IsWindow(splash));
    EXPECT_FALSE(IsWindowVisible(splash));
    TvSetupDlg::Destroy();
    EXPECT_FALSE(IsWindow(splash));
    TvSetupDlg::ResetForTests();
}
