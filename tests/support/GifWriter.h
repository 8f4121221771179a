#pragma once
// GIF streams for tests, written byte by byte: crafted LZW code sequences
// (each code with the width a reader must take it at), a plain encoder that
// gives every pixel its own code, and the blocks around an image.
#include <windows.h>
#include <string>
#include <vector>

namespace tvtest {

// LZW codes packed least-significant bit first.
class GifCodes {
public:
    explicit GifCodes(int minimumSize);
    // A code at an explicit width.
    GifCodes& Raw(int code, int width);
    // A code at the width the format gives it here: minimum size + 1 after a
    // clear, one more each time the table reaches the next power of two
    // (every code but the first after a clear adds an entry), at most 12.
    GifCodes& Code(int code);
    GifCodes& Clear() { return Code(clear); }
    GifCodes& End() { return Code(clear + 1); }
    std::string Bytes() const;
    // The data as the image carries it: the minimum code size, sub-blocks of
    // at most chunk bytes, the terminator.
    std::string ImageData(size_t chunk = 255) const;

    const int minimumSize, clear;
    int width;       // of the next code
    int nextEntry;   // the entry the next code (but the first) makes

private:
    std::vector<std::pair<int, int>> m_codes;
    bool m_first = true;
};

// Every pixel as its own root code, with a clear before the table fills:
// a valid (uncompressed) encoding of any picture.
std::string EncodeRoots(const std::vector<BYTE>& pixels, int minimumSize);

// Sub-blocks of at most chunk bytes and the terminator.
std::string SubBlocks(const std::string& data, size_t chunk = 255);

struct GifImageSpec {
    WORD left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    std::vector<RGBQUAD> localColors;  // a local table when not empty (size a power of two)
    std::string data;                  // minimum code size, sub-blocks, terminator
};

// "GIF89a", the screen descriptor with the global table (none when empty;
// the size must be a power of two from 2 to 256), the blocks, the trailer.
std::string GifStream(WORD screenWidth, WORD screenHeight, const std::vector<RGBQUAD>& globalColors,
                      const std::string& blocks, bool trailer = true);
std::string GifImageBlock(const GifImageSpec& image);
// A graphic control extension.
std::string GifControlBlock(BYTE packed, WORD delay, BYTE transparentIndex);
// A whole one-image file: pixels top row first, the given colour table.
std::string GifPicture(WORD width, WORD height, const std::vector<BYTE>& pixels, const std::vector<RGBQUAD>& colors);

RGBQUAD Rgb(BYTE red, BYTE green, BYTE blue);

} // namespace tvtest
