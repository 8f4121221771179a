/*
 * Maps a GIF file read-only, decodes the view and keeps the result in the picture. LoadFile goes
 * through LoadMapped to Decode, which records transparency and size and then builds either a
 * bitmap or a packed byte copy. The view has to stay mapped only until Decode returns.
 */
#include "ui/GifPicture.h"
#include <cstring>
#include <new>
#include "foundation/zString.h"
#include "ui/GifBitmap.h"
#include "ui/PictureHolders.h"

namespace {

// Larger files are not pictures this launcher shows.
const LONGLONG kMaxPictureFile = 256ll << 20;
const size_t kDibSpare = 10;

}  // namespace

int GifPicture::Create(GifPicture** out) {
    if (out) *out = new (std::nothrow) GifPicture();
    return 1;
}

int GifPicture::Destroy(GifPicture* picture) {
    delete picture;
    return 1;
}

GifPicture::~GifPicture() {
    if (m_bitmap) DeleteObject(m_bitmap);
}

HBITMAP GifPicture::LoadFile(GifPicture* picture, const wchar_t* path) {
    if (!picture || !path) return nullptr;
    try {
        picture->LoadMapped(path, true);
        return picture->m_bitmap;
    } catch (...) {
        return nullptr;
    }
}

bool GifPicture::LoadMapped(const wchar_t* path, bool makeBitmap) {
    FileHandleHolder file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return false;
    LARGE_INTEGER size = {};
    // An empty file cannot be mapped, so size 0 is turned away before the mapping is made.
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > kMaxPictureFile) return false;
    HandleHolder mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.Get()) return false;
    MappedViewHolder view;
    if (!view.Map(mapping)) return false;
    Decode(view.Get(), static_cast<size_t>(size.QuadPart), makeBitmap);
    return true;
}

bool GifPicture::Decode(const BYTE* data, size_t size, bool makeBitmap) {
    GifDib dib;
    if (DecodeGifDib(data, size, dib) != kGifOk) return false;
    m_transparent = dib.lastControl.transparent != 0;
    if (m_transparent) {
        DWORD index = dib.lastControl.transparentIndex > 255 ? 255 : dib.lastControl.transparentIndex;
        // An index beyond the table, say 5 with 4 colours, leaves the recorded colour as it was.
        if (index < dib.globalColors.size()) memcpy(&m_transparentColor, &dib.globalColors[index], sizeof(DWORD));
    }
    m_width = dib.width;
    m_height = dib.height;
    if (makeBitmap) {
        // The old bitmap dies here, so a handle fetched earlier through Bitmap() or LoadFile must
        // no longer be in use.
        if (m_bitmap) DeleteObject(m_bitmap);
        m_bitmap = CreateGifDibSection(dib);
    } else {
        // Built aside and swapped in, so a failed allocation leaves the earlier bytes in place.
        std::vector<BYTE> bytes(dib.info.size() + kDibSpare + dib.pixels.size(), 0);
        memcpy(bytes.data(), dib.info.data(), dib.info.size());
        memcpy(bytes.data() + dib.info.size(), dib.pixels.data(), dib.pixels.size());
        m_dibBytes.swap(bytes);
    }
    return true;
}
