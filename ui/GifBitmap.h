#pragma once
// The first image of a GIF stream as the picture code hands it to the
// system: an 8-bit bottom-up DIB whose colour table is the stream's global
// table (an image's own local table is not used). Shared by the GIF control
// and the splash picture.
#include <windows.h>
#include <vector>
#include "ui/GifDecoder.h"

struct GifDib {
    // BITMAPINFOHEADER and the colour table: the global table's entries, or
    // 256 black ones when the stream has no global table (such pictures have
    // no defined colours, but the system never reads past the block).
    std::vector<BYTE> info;
    std::vector<BYTE> pixels;  // ((width + 3) & ~3) * height bytes
    LONG width = 0, height = 0;
    std::vector<RGBQUAD> globalColors;
    GifControlValues lastControl = {};  // of the last graphic control extension

    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// Parses the stream and takes its first image, passing over blocks of other
// kinds. kGifOk, the parser's result, or kGifNoBlocks when no image is there.
DWORD DecodeGifDib(const BYTE* data, size_t size, GifDib& out);

// A DIB section (8 bits, the DIB's colour table) holding the pixels; none on failure.
HBITMAP CreateGifDibSection(const GifDib& dib);
