#pragma once
// A splash picture given as a GIF file: its first image decoded by the
// program's own GIF decoder into a DIB section, with the stream's global
// colour table. The settings object owns one from construction to
// destruction; the bitmap belongs to the picture and goes with it.
#include <windows.h>
#include <vector>

class GifPicture {
public:
    // Allocates an empty picture; out receives none when that fails. 1 always.
    static int Create(GifPicture** out);
    // Frees the picture with its bitmap and DIB bytes; nothing for none. 1 always.
    static int Destroy(GifPicture* picture);
    // LoadMapped (path, with a bitmap), then the picture's bitmap; none when
    // the file does not decode (any exception inside gives none).
    static HBITMAP LoadFile(GifPicture* picture, const wchar_t* path);

    // Maps the file read-only and decodes the view. True when the view was
    // mapped, whatever the decoding gave.
    bool LoadMapped(const wchar_t* path, bool makeBitmap);
    // Decodes a GIF stream. With makeBitmap the picture's bitmap is replaced,
    // else its DIB bytes (BITMAPINFO, the pixel rows, 10 spare bytes). False,
    // with the picture unchanged, when the stream does not parse or holds no image.
    bool Decode(const BYTE* data, size_t size, bool makeBitmap);

    HBITMAP Bitmap() const { return m_bitmap; }
    // Blue, green, red, 0 byte order; only recorded, the picture is drawn opaque.
    DWORD TransparentColor() const { return m_transparentColor; }
    bool IsTransparent() const { return m_transparent; }
    LONG Width() const { return m_width; }
    LONG Height() const { return m_height; }
    const std::vector<BYTE>& DibBytes() const { return m_dibBytes; }

private:
    GifPicture() = default;
    ~GifPicture();

    HBITMAP m_bitmap = nullptr;
    DWORD m_transparentColor = 0x00008080;  // blue 0x80, green 0x80, red 0
    bool m_transparent = false;
    LONG m_width = 0, m_height = 0;
    std::vector<BYTE> m_dibBytes;
};
