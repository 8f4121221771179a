// Smallest form (see GifPicture.h).
#include "ui/GifPicture.h"
#include <new>

int GifPicture::Create(GifPicture** out) {
    if (out) *out = new (std::nothrow) GifPicture();
    return 1;
}

int GifPicture::Destroy(GifPicture* picture) {
    delete picture;
    return 1;
}

HBITMAP GifPicture::LoadFile(GifPicture*, const wchar_t*) { return nullptr; }
