/*
 * Copies the pixels of the screen or of one window into memory and writes them as a picture file.
 * Grab does the GDI work and delivers bottom-up rows in blue, green, red order. The BMP writer
 * stores that buffer unchanged behind two headers; the PNG writer turns the rows over, swaps the
 * colours, compresses with zlib and frames the result with Chunk. When Grab fails, both return
 * false without writing a file.
 */
#include "support/Screenshot.h"
#include "support/TestProcess.h"
#include <zlib.h>
#include <cstdio>
#include <vector>

namespace tvtest {
namespace {

struct Capture {
    int width = 0, height = 0;
    std::vector<BYTE> bgr;  // bottom-up rows, 4-byte aligned, as GetDIBits gives them
    int stride = 0;
};

bool Grab(HWND window, Capture& out) {
    // Without a window this is the primary display, starting at 0,0.
    RECT r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (window && !GetWindowRect(window, &r)) return false;
    out.width = r.right - r.left;
    out.height = r.bottom - r.top;
    if (out.width <= 0 || out.height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, out.width, out.height);
    HGDIOBJ old = SelectObject(mem, bmp);
    // A window is copied from its own device context (Wine keeps each
    // window's pixels), so windows of tests running at the same time on the
    // display do not cover it.
    HDC source = window ? GetWindowDC(window) : screen;
    // A right-to-left window's DC is mirrored; the picture shows what is on screen.
    if (window) SetLayout(source, 0);
    // A window's device context has its origin at the window's own corner, so the screen position
    // in r must not be added.
    int x = window ? 0 : r.left, y = window ? 0 : r.top;
    bool ok = BitBlt(mem, 0, 0, out.width, out.height, source, x, y, SRCCOPY) != 0;
    if (window) ReleaseDC(window, source);
    // GetDIBits requires that the bitmap is not selected into a device context.
    SelectObject(mem, old);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = out.width;
    // A positive height asks for the bottom row first, the order both writers count on.
    bi.bmiHeader.biHeight = out.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    // Rounds the row up to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
    out.stride = (out.width * 3 + 3) & ~3;
    out.bgr.assign(static_cast<size_t>(out.stride) * out.height, 0);
    // The result is the number of rows copied, so a partial copy counts as failure. The cleanup
    // below runs in either case.
    ok = ok && GetDIBits(mem, bmp, 0, out.height, out.bgr.data(), &bi, DIB_RGB_COLORS) == out.height;
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

// Highest byte first, as PNG stores its numbers: 258 becomes 00 00 01 02.
void Be32(std::string& s, uLong v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, but the checksum covers type and data, so the two are joined
// first. The type must have four characters.
void Chunk(std::string& png, const char* type, const std::string& data) {
    Be32(png, static_cast<uLong>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    Be32(png, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

}  // namespace

bool SaveScreenshotBmp(const std::wstring& path, HWND window) {
    Capture c;
    if (!Grab(window, c)) return false;
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    ih.biSize = sizeof ih;
    ih.biWidth = c.width;
    ih.biHeight = c.height;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biCompression = BI_RGB;
    ih.biSizeImage = static_cast<DWORD>(c.bgr.size());
    fh.bfType = 0x4D42;
    // The pixels follow the two headers directly, at 14 + 40 = 54 bytes.
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + ih.biSizeImage;
    std::string bytes(reinterpret_cast<const char*>(&fh), sizeof fh);
    bytes.append(reinterpret_cast<const char*>(&ih), sizeof ih);
    bytes.append(reinterpret_cast<const char*>(c.bgr.data()), c.bgr.size());
    return WriteFileBytes(path, bytes);
}

bool SaveScreenshotPng(const std::wstring& path, HWND window) {
    Capture c;
    if (!Grab(window, c)) return false;
    // Top-down RGB rows, each behind filter byte 0.
    std::vector<Bytef> raw;
    raw.reserve(static_cast<size_t>(c.width * 3 + 1) * c.height);
    for (int y = c.height - 1; y >= 0; --y) {
        // Stepping by stride skips the padding at the row ends, which PNG rows do not have.
        const BYTE* row = c.bgr.data() + static_cast<size_t>(y) * c.stride;
        raw.push_back(0);
        for (int x = 0; x < c.width; ++x) {
            raw.push_back(row[3 * x + 2]);
            raw.push_back(row[3 * x + 1]);
            raw.push_back(row[3 * x]);
        }
    }
    // Goes in as the room available and comes back as the bytes used. The vector keeps its larger
    // size, so IDAT takes packedSize bytes of it.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<Bytef> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    Be32(ihdr, static_cast<uLong>(c.width));
    Be32(ihdr, static_cast<uLong>(c.height));
    // The explicit length is needed because a zero byte would end the text early.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    Chunk(png, "IEND", std::string());
    return WriteFileBytes(path, png);
}

std::wstring ScreenshotPath(const std::wstring& name) {
    std::wstring dir = BuildDir();
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    dir += L"screenshots";
    // Creates one folder level, so the build folder must exist. The result is ignored because the
    // folder may be there already.
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir + L"\\" + name + L".png";
}

}  // namespace tvtest
