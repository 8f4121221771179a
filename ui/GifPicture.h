#pragma once
// Smallest form of the splash window's GIF picture until the GIF decoder is
// built: a picture that holds nothing and decodes nothing. The settings
// object owns one from construction to destruction.
#include <windows.h>

class GifPicture {
public:
    // Allocates an empty picture; out receives none when that fails. 1 always.
    static int Create(GifPicture** out);
    // Frees the picture; nothing for none. 1 always.
    static int Destroy(GifPicture* picture);
    // No decoder yet: no bitmap.
    static HBITMAP LoadFile(GifPicture* picture, const wchar_t* path);
};
