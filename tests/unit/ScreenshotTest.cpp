/*
 * Takes pictures of a window of one known colour and picks both files apart by hand, so the checks
 * do not depend on the code that wrote them. Red, green and blue differ, which exposes swapped
 * channels, and the pixel read lies in the middle of the 64 by 48 window.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>
#include <string>
#include "support/Screenshot.h"
#include "support/TestProcess.h"

namespace {

// The popup style leaves no frame and topmost keeps ordinary windows from covering it, so the
// brush colour fills the picture. The caller deletes the brush, after the window.
HWND ShowColouredWindow(COLORREF colour, HBRUSH& brush) {
    brush = CreateSolidBrush(colour);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush;
    wc.lpszClassName = L"tvtest_colour";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(WS_EX_TOPMOST, L"tvtest_colour", L"colour", WS_POPUP | WS_VISIBLE, 100, 80, 64, 48,
                             nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(w);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return w;
}

// PNG numbers are big-endian; the BYTE casts keep a char above 0x7F from being sign-extended.
unsigned Be32(const std::string& s, size_t at) {
    return (unsigned(BYTE(s[at])) << 24) | (unsigned(BYTE(s[at + 1])) << 16) | (unsigned(BYTE(s[at + 2])) << 8) |
           unsigned(BYTE(s[at + 3]));
}

}  // namespace

// The picture of a window shows that window's pixels, in both formats.
TEST(Screenshot, CapturesAWindowAsBmpAndPng) {
    HBRUSH brush;
    HWND w = ShowColouredWindow(RGB(200, 30, 60), brush);
    ASSERT_NE(nullptr, w);
    std::wstring dir = tvtest::MakeScratchDir(L"screenshot");
    ASSERT_TRUE(tvtest::SaveScreenshotBmp(dir + L"\\w.bmp", w));
    ASSERT_TRUE(tvtest::SaveScreenshotPng(dir + L"\\w.png", w));
    DestroyWindow(w);
    DeleteObject(brush);

    std::string bmp = tvtest::ReadFileBytes(dir + L"\\w.bmp");
    ASSERT_GT(bmp.size(), 54u);
    const BITMAPINFOHEADER* ih = reinterpret_cast<const BITMAPINFOHEADER*>(bmp.data() + sizeof(BITMAPFILEHEADER));
    EXPECT_EQ(64, ih->biWidth);
    EXPECT_EQ(48, ih->biHeight);
    // Rows of 64 * 3 = 192 bytes need no padding to a multiple of 4; each pixel is stored blue
    // first.
    const BYTE* px = reinterpret_cast<const BYTE*>(bmp.data()) + 54 + 24 * 192 + 32 * 3;  // row 24, column 32
    EXPECT_EQ(60, px[0]);
    EXPECT_EQ(30, px[1]);
    EXPECT_EQ(200, px[2]);

    std::string png = tvtest::ReadFileBytes(dir + L"\\w.png");
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), png.substr(0, 8));
    EXPECT_EQ("IHDR", png.substr(12, 4));
    EXPECT_EQ(64u, Be32(png, 16));
    EXPECT_EQ(48u, Be32(png, 20));
    size_t idat = png.find("IDAT");
    ASSERT_NE(std::string::npos, idat);
    unsigned len = Be32(png, idat - 4);
    // Each row has a filter byte before its pixels: 48 * 193 = 9,264 bytes.
    std::string raw(48 * (64 * 3 + 1), 0);
    uLongf rawLen = raw.size();
    ASSERT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(&raw[0]), &rawLen,
                               reinterpret_cast<const Bytef*>(png.data() + idat + 4), len));
    ASSERT_EQ(raw.size(), rawLen);
    // The plain colour stands here only if the row's filter is 0, none.
    const BYTE* rgb = reinterpret_cast<const BYTE*>(raw.data()) + 24 * (64 * 3 + 1) + 1 + 32 * 3;
    EXPECT_EQ(200, rgb[0]);
    EXPECT_EQ(30, rgb[1]);
    EXPECT_EQ(60, rgb[2]);
    tvtest::RemoveTree(dir);
}
