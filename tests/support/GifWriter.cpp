/*
 * Builds GIF files in memory from the inside out. GifCodes collects LZW codes with their widths,
 * Bytes packs them into a bit stream, and SubBlocks cuts that into length-prefixed pieces.
 * GifImageBlock puts the image descriptor before this data, and GifStream adds the header, global
 * colours and trailer. GifPicture runs the whole chain for one picture, using EncodeRoots for the
 * pixels.
 */
#include "support/GifWriter.h"

namespace tvtest {

GifCodes::GifCodes(int minimumSize_)
    : minimumSize(minimumSize_), clear(1 << minimumSize_), width(minimumSize_ + 1), nextEntry(clear + 2) {}

GifCodes& GifCodes::Raw(int code, int codeWidth) {
    m_codes.push_back({code, codeWidth});
    return *this;
}

GifCodes& GifCodes::Code(int code) {
    // The code goes out at the current width; the changes below count from the next code on.
    Raw(code, width);
    if (code == clear) {
        width = minimumSize + 1;
        nextEntry = clear + 2;
        m_first = true;
        return *this;
    }
    if (code == clear + 1) return *this;
    // The first code after a clear has no code before it to extend, so it adds no table entry.
    if (m_first) {
        m_first = false;
        return *this;
    }
    // With minimum size 2, clear is 4, the end code 5, the first free entry 6 and the width 3.
    // After a clear, the first code adds nothing, the second moves nextEntry to 7 and the third to
    // 8, so the fourth code is written with 4 bits.
    if (nextEntry < 4096) ++nextEntry;
    if (nextEntry >= (1 << width) && width < 12) ++width;
    return *this;
}

std::string GifCodes::Bytes() const {
    std::string out;
    unsigned long acc = 0;
    int bits = 0;
    for (const auto& c : m_codes) {
        // New codes go in above the bits still waiting. Codes 4, 1 and 5 at 3 bits each give 4 + 8
        // + 320 = 0x14C: byte 0x4C goes out and one bit stays for the next byte.
        acc |= static_cast<unsigned long>(c.first & ((1 << c.second) - 1)) << bits;
        bits += c.second;
        while (bits >= 8) {
            out.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits) out.push_back(static_cast<char>(acc & 0xFF));
    return out;
}

std::string GifCodes::ImageData(size_t chunk) const {
    return std::string(1, static_cast<char>(minimumSize)) + SubBlocks(Bytes(), chunk);
}

std::string EncodeRoots(const std::vector<BYTE>& pixels, int minimumSize) {
    GifCodes codes(minimumSize);
    codes.Clear();
    for (BYTE p : pixels) {
        // Clearing at 4095 restarts the table before its last 12-bit entry is used, and the width
        // falls back with it.
        if (codes.nextEntry >= 4095) codes.Clear();
        codes.Code(p);
    }
    codes.End();
    return codes.ImageData();
}

std::string SubBlocks(const std::string& data, size_t chunk) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += chunk) {
        // chunk must be from 1 to 255, as the length is a single byte and a zero would never
        // advance i. 600 bytes at 255 give blocks of 255, 255 and 90.
        size_t n = data.size() - i < chunk ? data.size() - i : chunk;
        out.push_back(static_cast<char>(n));
        out.append(data, i, n);
    }
    out.push_back('\0');
    return out;
}

namespace {

void Word(std::string& s, WORD v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

int TableBits(size_t count) {
    int bits = 1;
    while ((size_t(1) << bits) < count) ++bits;
    return bits;
}

void Table(std::string& s, const std::vector<RGBQUAD>& colors) {
    for (const RGBQUAD& c : colors) {
        s.push_back(static_cast<char>(c.rgbRed));
        s.push_back(static_cast<char>(c.rgbGreen));
        s.push_back(static_cast<char>(c.rgbBlue));
    }
}

} // namespace

std::string GifStream(WORD screenWidth, WORD screenHeight, const std::vector<RGBQUAD>& globalColors,
                      const std::string& blocks, bool trailer) {
    std::string s = "GIF89a";
    Word(s, screenWidth);
    Word(s, screenHeight);
    // The top bit announces a table, and the low three bits hold n for 2^(n+1) colours: 4 colours
    // need 2 bits, which gives 0x81.
    BYTE packed = globalColors.empty() ? 0 : static_cast<BYTE>(0x80 | (TableBits(globalColors.size()) - 1));
    s.push_back(static_cast<char>(packed));
    s.push_back('\0');
    s.push_back('\0');
    Table(s, globalColors);
    s += blocks;
    if (trailer) s.push_back(0x3B);
    return s;
}

std::string GifImageBlock(const GifImageSpec& image) {
    std::string s(1, 0x2C);
    Word(s, image.left);
    Word(s, image.top);
    Word(s, image.width);
    Word(s, image.height);
    BYTE packed = image.interlaced ? 0x40 : 0;
    if (!image.localColors.empty()) packed |= static_cast<BYTE>(0x80 | (TableBits(image.localColors.size()) - 1));
    s.push_back(static_cast<char>(packed));
    Table(s, image.localColors);
    return s + image.data;
}

std::string GifControlBlock(BYTE packed, WORD delay, BYTE transparentIndex) {
    std::string s = "\x21\xF9\x04";
    s.push_back(static_cast<char>(packed));
    Word(s, delay);
    s.push_back(static_cast<char>(transparentIndex));
    s.push_back('\0');
    return s;
}

std::string GifPicture(WORD width, WORD height, const std::vector<BYTE>& pixels, const std::vector<RGBQUAD>& colors) {
    GifImageSpec image;
    image.width = width;
    image.height = height;
    // GIF allows no minimum code size below 2, so a two-colour picture uses 2 although its table
    // needs 1 bit.
    image.data = EncodeRoots(pixels, TableBits(colors.size()) < 2 ? 2 : TableBits(colors.size()));
    return GifStream(width, height, colors, GifImageBlock(image));
}

RGBQUAD Rgb(BYTE red, BYTE green, BYTE blue) {
    RGBQUAD q = {};
    q.rgbRed = red;
    q.rgbGreen = green;
    q.rgbBlue = blue;
    return q;
}

} // namespace tvtest
