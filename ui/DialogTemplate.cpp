/*
 * Keeps a private, growable copy of a dialog template and rewrites its font in place, for both the
 * classic and the extended binary layout. Load finds the resource and passes its bytes to Assign,
 * which replaces the buffer; SetFont then edits that buffer and Get hands it out for use. The font
 * entry has no fixed position, so it is found by walking the variable-length fields after the
 * header, and the dialog items behind it are moved when its length changes.
 */
#include "ui/DialogTemplate.h"
#include <cstring>
#include <cwchar>
#include <new>
#include "foundation/Exceptions.h"

namespace {

// Offsets in the two template forms.
const size_t kExHeader = 26, kClassicHeader = 18;
const size_t kExExStyle = 8, kExStyle = 12, kExItemCount = 16;
const size_t kClassicStyle = 0, kClassicItemCount = 8;
const size_t kNotFound = static_cast<size_t>(-1);

// Copied bytewise because fields after the header are only known to start at some byte offset, not
// at an address suited to a direct typed read.
WORD ReadWord(const BYTE* p) {
    WORD w;
    memcpy(&w, p, sizeof w);
    return w;
}
DWORD ReadDword(const BYTE* p) {
    DWORD d;
    memcpy(&d, p, sizeof d);
    return d;
}
void WriteWord(BYTE* p, WORD w) { memcpy(p, &w, sizeof w); }
void WriteDword(BYTE* p, DWORD d) { memcpy(p, &d, sizeof d); }

// Rounds up to a multiple of 4: 42 gives 44, and 44 stays 44.
size_t Align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Skips a menu, class or title field: 0xFFFF and an ordinal, or a string.
// size bounds the walk; kNotFound when the field runs past it.
size_t SkipField(const BYTE* tpl, size_t off, size_t size) {
    if (off + 2 > size) return kNotFound;
    // An ordinal field takes four bytes in all. An empty one is a single zero word, which the loop
    // below passes in one step.
    if (ReadWord(tpl + off) == 0xFFFF) return off + 4 <= size ? off + 4 : kNotFound;
    while (off + 2 <= size) {
        WORD c = ReadWord(tpl + off);
        off += 2;
        if (c == 0) return off;
    }
    return kNotFound;
}

// Menu, class and title lie between the header and the font entry. The result is where the entry
// starts, or would start if the template has none.
size_t FontEntryOffset(const BYTE* tpl, size_t size) {
    size_t off = DialogTemplate::IsExtended(tpl) ? kExHeader : kClassicHeader;
    for (int field = 0; field < 3 && off != kNotFound; ++field) off = SkipField(tpl, off, size);
    return off;
}

// Characters of a zero-terminated face at off, bounded by size.
size_t FaceLength(const BYTE* tpl, size_t off, size_t size) {
    size_t n = 0;
    while (off + 2 * n + 2 <= size && ReadWord(tpl + off + 2 * n) != 0) ++n;
    return n;
}

// Ignores case for ASCII letters only; other characters must match exactly.
bool FaceEquals(const BYTE* tpl, size_t off, size_t len, const wchar_t* face) {
    if (wcslen(face) != len) return false;
    for (size_t i = 0; i < len; ++i) {
        wchar_t a = static_cast<wchar_t>(ReadWord(tpl + off + 2 * i)), b = face[i];
        if (a >= L'a' && a <= L'z') a = static_cast<wchar_t>(a - 32);
        if (b >= L'a' && b <= L'z') b = static_cast<wchar_t>(b - 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

DialogTemplate::~DialogTemplate() { delete[] m_buffer; }

void DialogTemplate::Load(HMODULE module, UINT id, LPCWSTR type) {
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!res) throw tv::win32_exception();
    HGLOBAL data = LoadResource(module, res);
    DWORD size = SizeofResource(module, res);
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes || size == 0) throw tv::win32_exception(ERROR_RESOURCE_DATA_NOT_FOUND);
    Assign(bytes, size);
}

// The new buffer is filled before the old one is freed, so a failed allocation leaves the previous
// template intact.
void DialogTemplate::Assign(const void* data, size_t size) {
    if (!data || size == 0) throw tv::win32_exception(ERROR_RESOURCE_DATA_NOT_FOUND);
    BYTE* buffer = new BYTE[size + kSpare]();
    memcpy(buffer, data, size);
    delete[] m_buffer;
    m_buffer = buffer;
    m_size = size;
    m_capacity = size + kSpare;
}

// Growing moves the buffer, so pointers into it, including one from Get, are stale afterwards.
void DialogTemplate::Reserve(size_t bytes) {
    if (bytes <= m_capacity) return;
    BYTE* buffer = new BYTE[bytes + kSpare]();
    memcpy(buffer, m_buffer, m_capacity);
    delete[] m_buffer;
    m_buffer = buffer;
    m_capacity = bytes + kSpare;
}

bool DialogTemplate::IsExtended(const BYTE* tpl) { return ReadWord(tpl + 2) == 0xFFFF; }

bool DialogTemplate::HasSetFont(const BYTE* tpl) {
    DWORD style = ReadDword(tpl + (IsExtended(tpl) ? kExStyle : kClassicStyle));
    return (style & DS_SETFONT) != 0;
}

// The walk is practically unbounded here, so the caller must pass a well-formed template.
BYTE* DialogTemplate::FontEntry(BYTE* tpl) {
    return tpl + FontEntryOffset(tpl, static_cast<size_t>(-1) / 2);
}

// A null matchFace or zero matchSize sets no condition. Each refusal comes before the first write,
// so false means the template is unchanged.
bool DialogTemplate::SetFont(const wchar_t* face, WORD pointSize, const wchar_t* matchFace,
                             WORD matchSize) {
    if (!m_buffer || m_size < kClassicHeader || !face) return false;
    const bool ext = IsExtended(m_buffer);
    if (ext && m_size < kExHeader) return false;
    const bool hadFont = HasSetFont(m_buffer);
    const size_t header = ext ? 6 : 2;
    const size_t entry = FontEntryOffset(m_buffer, m_size);
    if (entry == kNotFound) return false;

    size_t oldFace = 0;
    if (hadFont) {
        if (entry + header > m_size) return false;
        oldFace = FaceLength(m_buffer, entry + header, m_size);
        if (matchSize && ReadWord(m_buffer + entry) != matchSize) return false;
        if (matchFace && !FaceEquals(m_buffer, entry + header, oldFace, matchFace)) return false;
    } else if (matchFace || matchSize) {
        // No font to compare with: the template keeps the system font.
        return false;
    }

    size_t newFace = wcslen(face);
    if (newFace > kMaxFace) newFace = kMaxFace;
    const size_t newLen = header + 2 * (newFace + 1);
    const size_t oldLen = hadFont ? header + 2 * (oldFace + 1) : 0;
    // Example for a classic template with the entry at 28: "Arial" takes 2 + 12 bytes and ends at
    // 42, aligned 44; "Segoe UI" takes 2 + 18 and ends at 48, so the items move up by 4.
    const size_t oldEnd = Align4(entry + oldLen);
    const size_t newEnd = Align4(entry + newLen);
    const WORD items = ReadWord(m_buffer + (ext ? kExItemCount : kClassicItemCount));
    // The items follow the font entry, each on a 4-byte boundary; without
    // items there is nothing behind the entry worth keeping.
    const size_t tail = (items && m_size > oldEnd) ? m_size - oldEnd : 0;
    const size_t newSize = tail ? newEnd + tail : entry + newLen;

    Reserve(newEnd + tail);
    // Must precede writing the entry, since a longer face would overwrite the first item. The
    // ranges can overlap, hence memmove.
    if (tail && newEnd != oldEnd) memmove(m_buffer + newEnd, m_buffer + oldEnd, tail);

    BYTE* p = m_buffer + entry;
    WriteWord(p, pointSize);
    // An extended entry that already existed keeps its weight, italic and charset.
    if (ext && !hadFont) {
        WriteWord(p + 2, FW_DONTCARE);
        p[4] = FALSE;
        p[5] = DEFAULT_CHARSET;
    }
    memcpy(p + header, face, 2 * newFace);
    WriteWord(p + header + 2 * newFace, 0);
    memset(m_buffer + entry + newLen, 0, newEnd - (entry + newLen));
    if (newSize < m_size) memset(m_buffer + newSize, 0, m_size - newSize);

    const size_t styleOff = ext ? kExStyle : kClassicStyle;
    // Without this style bit the dialog manager would not expect a font entry and would read it as
    // items.
    WriteDword(m_buffer + styleOff, ReadDword(m_buffer + styleOff) | DS_SETFONT);
    m_size = newSize;
    return true;
}

// The object keeps ownership of the returned memory. Mirroring is applied to extended templates
// only, and the bit stays set in the buffer for later calls.
DLGTEMPLATE* DialogTemplate::Get(bool rtl) {
    if (rtl && m_buffer && IsExtended(m_buffer))
        WriteDword(m_buffer + kExExStyle, ReadDword(m_buffer + kExExStyle) | WS_EX_LAYOUTRTL);
    return reinterpret_cast<DLGTEMPLATE*>(m_buffer);
}
