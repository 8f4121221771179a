/*
 * Turns a GIF stream into a bitmap in two steps. DecodeGifDib parses the whole stream, walks its
 * blocks to the first image and copies that image's pixels and the global colours into a GifDib.
 * CreateGifDibSection then copies the GifDib into a GDI bitmap, which the caller has to delete.
 * The rows need no reordering in between because the decoder already writes them bottom-up.
 */
#include "ui/GifBitmap.h"
#include <cstring>
#include <new>

DWORD DecodeGifDib(const BYTE* data, size_t size, GifDib& out) {
    if (!data) return kGifBadRequest;
    CGifHeader header;
    const BYTE* cursor = data;
    size_t remaining = size;
    DWORD r = header.Parse(cursor, remaining, nullptr);
    if (r != kGifOk) return r;
    GifInfoRecord* record = nullptr;
    // Mode 1 starts the walk at the first block, mode 2 goes on from the last one.
    for (int mode = 1;; mode = 2) {
        r = header.GetImage(&record, mode);
        if (r == kGifEnd) return kGifNoBlocks;
        if (r != kGifOk) return r;
        if (record->kind == kGifImage) break;
        header.ReleaseRecord(record);
    }
    // The record and its arrays belong to header and go with it on return, so whatever is kept
    // must be copied.
    const GifImageInfo& image = record->image;
    try {
        const std::vector<RGBQUAD>& colors = header.GlobalColors();
        // With biClrUsed 0 the system expects the full 256 entries at 8 bits, so that many must
        // exist.
        size_t entries = colors.empty() ? 256 : colors.size();
        out.info.assign(sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD), 0);
        BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(out.info.data());
        h->biSize = sizeof(BITMAPINFOHEADER);
        h->biWidth = image.width;
        h->biHeight = image.height;  // positive: bottom-up
        h->biPlanes = 1;
        h->biBitCount = 8;
        h->biCompression = BI_RGB;
        h->biSizeImage = image.pixelSize;
        h->biClrUsed = static_cast<DWORD>(colors.size());
        if (!colors.empty()) memcpy(h + 1, colors.data(), colors.size() * sizeof(RGBQUAD));
        out.pixels.assign(image.pixels, image.pixels + image.pixelSize);
        out.width = image.width;
        out.height = image.height;
        out.globalColors = colors;
        out.lastControl = header.LastControl();
    } catch (const std::bad_alloc&) {
        return kGifNoMemory;
    }
    return kGifOk;
}

HBITMAP CreateGifDibSection(const GifDib& dib) {
    if (dib.info.size() < sizeof(BITMAPINFOHEADER) || dib.pixels.empty()) return nullptr;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(screen, dib.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        return nullptr;
    }
    // Both sides pad rows to four bytes: a 5 by 10 picture takes 8 * 10 = 80 bytes in each.
    memcpy(bits, dib.pixels.data(), dib.pixels.size());
    GdiFlush();
    return bitmap;
}
