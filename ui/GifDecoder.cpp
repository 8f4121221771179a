/*
 * Parses a GIF stream into a list of blocks and hands out copies of them as records.
 * CGifHeader::Parse reads the signature, the screen data and the global colours, then loops over
 * the blocks; an image goes through CGifImage::Read to CGifDecoder, which expands the LZW codes
 * into an 8-bit bottom-up buffer. The reading functions share a cursor and a remaining count that
 * must move together. After Parse, GetImage walks the stored blocks and describes one per call in
 * a new record, which the header owns until ReleaseRecord or Reset frees it.
 */
#include "ui/GifDecoder.h"
#include <cstring>
#include <new>

namespace {

// All or nothing: with fewer than count bytes left, neither cursor nor remaining moves.
bool Take(const BYTE*& cursor, size_t& remaining, void* out, size_t count) {
    if (remaining < count) return false;
    if (count) memcpy(out, cursor, count);
    cursor += count;
    remaining -= count;
    return true;
}

// Low byte first, whatever the machine: the bytes 2C 01 give 0x012C, which is 300.
bool TakeWord(const BYTE*& cursor, size_t& remaining, WORD& out) {
    BYTE b[2];
    if (!Take(cursor, remaining, b, 2)) return false;
    out = static_cast<WORD>(b[0] | (b[1] << 8));
    return true;
}

// Walks sub-blocks up to the zero size byte, which stays for the caller,
// appending each one's bytes (after its size byte, or with it) to out when
// there is one. False when the data ends first.
template <class T>
bool CollectSubBlocks(const BYTE*& cursor, size_t& remaining, std::vector<T>* out, bool withSizeBytes) {
    for (;;) {
        if (remaining < 1) return false;
        BYTE size = *cursor;
        if (size == 0) return true;
        // The 1 is the size byte itself. A sub-block that exactly fills the rest is still taken;
        // the next turn then fails for want of a terminator.
        if (remaining - 1 < size) return false;
        // From the bytes 02 41 42 this appends 41 42, or all three when the size bytes are wanted,
        // which keeps the sub-block limits visible in the copy.
        if (out) out->insert(out->end(), cursor + (withSizeBytes ? 0 : 1), cursor + 1 + size);
        cursor += 1 + size;
        remaining -= 1 + size;
    }
}

bool SkipSubBlocks(const BYTE*& cursor, size_t& remaining) {
    return CollectSubBlocks<BYTE>(cursor, remaining, nullptr, false);
}

// A colour table of 2^((packed & 7) + 1) RGB triples, stored blue, green, red, 0.
DWORD ReadColorTable(const BYTE*& cursor, size_t& remaining, BYTE packed, std::vector<RGBQUAD>& out) {
    // The low three bits give the size: 0 makes 2 entries, 7 makes 256 entries, which take 768
    // bytes.
    size_t count = size_t(1) << ((packed & 7) + 1);
    // Testing the whole table first lets the loop read without further checks.
    if (remaining < count * 3) return kGifBadData;
    out.resize(count);
    for (size_t i = 0; i < count; ++i) {
        out[i].rgbRed = cursor[0];
        out[i].rgbGreen = cursor[1];
        out[i].rgbBlue = cursor[2];
        out[i].rgbReserved = 0;
        cursor += 3;
        remaining -= 3;
    }
    return kGifOk;
}

// An empty source gives null and leaves ok alone; only a failed allocation clears ok. As ok is
// never set back to true, several copies can share one flag that is tested at the end. The memcpy
// limits T to plain data.
template <class T>
T* CopyOf(const std::vector<T>& from, bool& ok) {
    if (from.empty()) return nullptr;
    T* copy = new (std::nothrow) T[from.size()];
    if (!copy) {
        ok = false;
        return nullptr;
    }
    memcpy(copy, from.data(), from.size() * sizeof(T));
    return copy;
}

}  // namespace

// The result is an int so that the byte 255 stays distinct from -1 for no data. Callers that
// compare with one expected value thereby catch the end of the data too.
int ReadByte(const BYTE*& cursor, size_t& remaining) {
    if (remaining < 1) return -1;
    --remaining;
    return *cursor++;
}

// Frees what the Describe methods and Parse allocated: kind decides which arrays belong to the
// record, so it must be set before a record comes here. Null arrays do no harm.
void FreeGifRecord(GifInfoRecord* record) {
    if (!record) return;
    switch (record->kind) {
    case kGifScreen: delete[] record->screen.colors; break;
    case kGifImage:
        delete[] record->image.pixels;
        delete[] record->image.localColors;
        break;
    case kGifPlainText: delete[] record->text.text; break;
    case kGifAppExtension: delete[] record->app.data; break;
    }
    delete record;
}

// --- blocks ---------------------------------------------------------------

void CGifImage::Reset() {
    CGifControlData::Reset();
    left = top = width = height = 0;
    packed = 0;
    localColors.clear();
    pixels.clear();
}

// Reads from behind the 0x2C byte up to the terminator of the pixel data, which is left for
// ParseStream to consume.
DWORD CGifImage::Read(const BYTE*& cursor, size_t& remaining) {
    if (!TakeWord(cursor, remaining, left) || !TakeWord(cursor, remaining, top) ||
        !TakeWord(cursor, remaining, width) || !TakeWord(cursor, remaining, height) ||
        !Take(cursor, remaining, &packed, 1))
        return kGifBadData;
    // The local table stands between the descriptor and the pixel data, so it has to be read to
    // reach the codes.
    if (packed & 0x80) {
        DWORD r = ReadColorTable(cursor, remaining, packed, localColors);
        if (r != kGifOk) return r;
    }
    CGifDecoder decoder;
    // Bit 0x40 marks interlaced rows. pixelBudget, set by ParseStream, is what this image may
    // still use of the stream's total.
    return decoder.Decode(cursor, remaining, width, height, (packed & 0x40) != 0, pixels, pixelBudget);
}

// Both copies are attempted before ok is looked at, so each pointer ends up as an array or null
// and FreeGifRecord can take the record after a failure.
DWORD CGifImage::Describe(GifInfoRecord* record) const {
    bool ok = true;
    GifImageInfo& i = record->image;
    i.control = control;
    i.left = left;
    i.top = top;
    i.width = width;
    i.height = height;
    i.sorted = (packed & 0x20) ? 1 : 0;
    i.pixelSize = static_cast<DWORD>(pixels.size());
    i.pixels = CopyOf(pixels, ok);
    i.localColorCount = static_cast<DWORD>(localColors.size());
    i.localColors = CopyOf(localColors, ok);
    return ok ? kGifOk : kGifNoMemory;
}

void CGifPlainText::Reset() {
    CGifControlData::Reset();
    gridLeft = gridTop = gridWidth = gridHeight = 0;
    cellWidth = cellHeight = foreground = background = 0;
    text.clear();
}

DWORD CGifPlainText::Read(const BYTE*& cursor, size_t& remaining) {
    // Twelve is the length of the fields that follow: four words and four single bytes.
    if (ReadByte(cursor, remaining) != 12) return kGifBadData;
    if (!TakeWord(cursor, remaining, gridLeft) || !TakeWord(cursor, remaining, gridTop) ||
        !TakeWord(cursor, remaining, gridWidth) || !TakeWord(cursor, remaining, gridHeight) ||
        !Take(cursor, remaining, &cellWidth, 1) || !Take(cursor, remaining, &cellHeight, 1) ||
        !Take(cursor, remaining, &foreground, 1) || !Take(cursor, remaining, &background, 1))
        return kGifBadData;
    text.clear();
    if (!CollectSubBlocks(cursor, remaining, &text, false)) return kGifBadData;
    text.push_back('\0');
    return kGifOk;
}

DWORD CGifPlainText::Describe(GifInfoRecord* record) const {
    bool ok = true;
    GifTextInfo& t = record->text;
    t.control = control;
    t.gridLeft = gridLeft;
    t.gridTop = gridTop;
    t.gridWidth = gridWidth;
    t.gridHeight = gridHeight;
    t.cellWidth = cellWidth;
    t.cellHeight = cellHeight;
    t.foreground = foreground;
    t.background = background;
    t.text = CopyOf(text, ok);
    // The closing zero added by Read is not counted: "Hi" is stored as 3 characters and reported
    // as 2.
    t.textLength = text.empty() ? 0 : static_cast<DWORD>(text.size() - 1);
    return ok ? kGifOk : kGifNoMemory;
}

DWORD CGifUnknownAppExt::Read(const BYTE*& cursor, size_t& remaining) {
    data.clear();
    if (!CollectSubBlocks(cursor, remaining, &data, true)) return kGifBadData;
    // Stands in for the terminator, which CollectSubBlocks leaves unread, so the copy is a
    // complete chain of sub-blocks.
    data.push_back(0);
    return kGifOk;
}

DWORD CGifUnknownAppExt::Describe(GifInfoRecord* record) const {
    bool ok = true;
    record->app.data = CopyOf(data, ok);
    // Here the closing zero does count: the sub-block 02 41 42 is kept as 02 41 42 00 with length
    // 4.
    record->app.length = static_cast<DWORD>(data.size());
    return ok ? kGifOk : kGifNoMemory;
}

// --- LZW ------------------------------------------------------------------

void CGifDecoder::ResetTable() {
    // A minimum size of 8 gives 9-bit codes, m_top 512 and the first free code 258, behind clear
    // (256) and end (257). The old strings are not wiped; they are out of reach because codes are
    // checked against m_nextFree.
    m_codeSize = static_cast<WORD>(m_minimumSize + 1);
    m_top = static_cast<WORD>(1u << m_codeSize);
    m_nextFree = m_firstFree;
}

// Loads the next sub-block whole into m_subBlock. Results other than 0 have to be negative,
// because NextCode tells them apart by the sign and passes them on in place of a code.
int CGifDecoder::ReadSubBlock(const BYTE*& cursor, size_t& remaining) {
    int size = ReadByte(cursor, remaining);
    if (size < 0) return kExhausted;
    if (size == 0) {
        // The data ended before the end code: give the terminator back.
        --cursor;
        ++remaining;
        return kDataEnded;
    }
    if (!Take(cursor, remaining, m_subBlock, static_cast<size_t>(size))) return kExhausted;
    m_subLength = size;
    m_subPosition = 0;
    return 0;
}

int CGifDecoder::NextCode(const BYTE*& cursor, size_t& remaining) {
    // Codes are packed low bit first and may straddle bytes and sub-blocks. With 9-bit codes two
    // bytes supply 16 bits: nine form the code and seven stay in m_bits for the next one.
    while (m_bitCount < m_codeSize) {
        if (m_subPosition >= m_subLength) {
            int r = ReadSubBlock(cursor, remaining);
            if (r < 0) return r;
        }
        m_bits |= static_cast<DWORD>(m_subBlock[m_subPosition++]) << m_bitCount;
        m_bitCount += 8;
    }
    int code = static_cast<int>(m_bits & ((1u << m_codeSize) - 1));
    m_bits >>= m_codeSize;
    m_bitCount -= m_codeSize;
    return code;
}

bool CGifDecoder::SkipToTerminator(const BYTE*& cursor, size_t& remaining) {
    // The current sub-block can simply be dropped, since ReadSubBlock has already moved the cursor
    // past all of it.
    m_subPosition = m_subLength = 0;
    return SkipSubBlocks(cursor, remaining);
}

// Stores m_line as picture row m_row, counted from the top, in a buffer that starts with the
// bottom row: at height 10, row 0 goes to buffer row 9. With a count below the width, the rest of
// the row keeps its zeros.
void CGifDecoder::PutRow(size_t count) {
    if (!m_done && m_row < m_height) {
        BYTE* row = m_out->data() + static_cast<size_t>(m_height - 1 - m_row) * m_stride;
        memcpy(row, m_line.data(), count);
    }
    m_lineFill = 0;
    NextRow();
}

void CGifDecoder::NextRow() {
    if (m_done) return;
    if (!m_interlaced) {
        if (++m_row >= m_height) m_done = true;
        return;
    }
    // Passes: rows 0, 8, 16 ...; 4, 12 ...; 2, 6 ...; 1, 3 .... A pass that
    // starts beyond a short image is passed over, so every row is filled.
    static const DWORD kStart[] = {0, 0, 4, 2, 1};
    static const DWORD kStep[] = {0, 8, 8, 4, 2};
    // At height 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. At height 3 pass 2
    // would start at row 4 and is skipped, which gives 0, 2, 1.
    m_row += m_step;
    while (m_row >= m_height) {
        if (++m_pass > 4) {
            m_done = true;
            return;
        }
        m_row = kStart[m_pass];
        m_step = kStep[m_pass];
    }
}

DWORD CGifDecoder::Decode(const BYTE*& cursor, size_t& remaining, DWORD width, DWORD height, bool interlaced,
                          std::vector<BYTE>& pixels, unsigned long long maxBytes) {
    pixels.clear();
    if (width == 0 || height == 0) return kGifBadData;
    // Rows are padded to four bytes, so width 5 takes 8. CGifImage passes 16-bit sizes, whose
    // product cannot wrap in 64 bits, so the limits are tested against the true size before
    // anything is allocated.
    unsigned long long stride = (static_cast<unsigned long long>(width) + 3) & ~3ull;
    unsigned long long size = stride * height;
    if (size > kGifMaxImageBytes || size > maxBytes) return kGifBadData;
    try {
        m_line.assign(static_cast<size_t>(width) + 1, 0);
        // Pixels the stream never delivers keep colour index 0.
        pixels.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        pixels.clear();
        return kGifNoMemory;
    }
    m_out = &pixels;
    m_width = width;
    m_height = height;
    m_stride = static_cast<size_t>(stride);
    m_interlaced = interlaced;
    // Row 0, pass 1 and step 8 are the start of the interlaced order; rows in plain order use only
    // m_row.
    m_row = 0;
    m_pass = 1;
    m_step = 8;
    m_done = false;
    m_lineFill = 0;
    m_bits = 0;
    m_bitCount = 0;
    m_subLength = m_subPosition = 0;

    int minimum = ReadByte(cursor, remaining);
    // The -1 that ReadByte gives at the end of the data is refused here as well.
    if (minimum < 2 || minimum > 9) return kGifBadData;
    m_minimumSize = static_cast<WORD>(minimum);
    m_clear = static_cast<WORD>(1u << minimum);
    m_end = static_cast<WORD>(m_clear + 1);
    m_firstFree = static_cast<WORD>(m_clear + 2);
    ResetTable();

    // The string tables of one image.
    BYTE suffix[kMaxCodes];
    WORD prefix[kMaxCodes];
    BYTE stack[kMaxCodes];
    memset(suffix, 0, sizeof suffix);
    memset(prefix, 0, sizeof prefix);
    memset(stack, 0, sizeof stack);

    // A stream that does not begin with a clear code is read as if it did.
    bool afterClear = true;
    int old = 0;
    BYTE first = 0;
    for (;;) {
        if (m_done) break;  // every row is filled: the rest is not needed
        int code = NextCode(cursor, remaining);
        if (code == kExhausted) return kGifBadData;
        if (code == kDataEnded || code == m_end) break;
        if (code == m_clear) {
            ResetTable();
            afterClear = true;
            continue;
        }
        size_t depth = 0;
        if (afterClear) {
            // Right after a clear there are no strings yet. A code from m_nextFree up is read as
            // index 0 and decoding goes on, whereas later a code beyond m_nextFree fails the
            // image.
            if (code >= m_nextFree) code = 0;
            old = code;
            first = static_cast<BYTE>(code);
            stack[depth++] = first;
            afterClear = false;
        } else {
            // A code may be at most one ahead of the table, because each string is stored here one
            // code later than the encoder stored it. With minimum size 2, the codes 1, 6 after a
            // clear show this: 6 equals m_nextFree and means string 1 plus its first pixel, so the
            // output is 1, then 1 1.
            if (code > m_nextFree) return kGifBadData;
            int walk = code;
            if (code == m_nextFree) {
                // The previous string plus its own first character.
                stack[depth++] = first;
                walk = old;
            }
            // Follows the string from its last pixel to its first. Each prefix is a lower code
            // than the entry that holds it, so the walk comes down to a code below m_firstFree.
            while (walk >= m_firstFree) {
                if (depth >= kMaxCodes - 1) return kGifBadData;
                stack[depth++] = suffix[walk];
                walk = prefix[walk];
            }
            stack[depth++] = static_cast<BYTE>(walk);
            first = static_cast<BYTE>(walk);
            // The new entry is the previous string plus the first pixel of this one. Once the
            // table is full nothing is added, and the existing strings serve until a clear code.
            if (m_nextFree < m_top) {
                suffix[m_nextFree] = first;
                prefix[m_nextFree] = static_cast<WORD>(old);
                ++m_nextFree;
            }
            // With minimum size 2 the codes start at 3 bits; storing entry 7 brings m_nextFree to
            // 8, so the next code is read with 4 bits. At kMaxCodeSize the width stays put.
            if (m_nextFree >= m_top && m_codeSize < kMaxCodeSize) {
                m_top = static_cast<WORD>(m_top << 1);
                ++m_codeSize;
            }
            old = code;
        }
        // The stack holds the string backwards, so popping gives picture order. One string can run
        // over several rows, and what goes past the last row is dropped.
        while (depth > 0 && !m_done) {
            m_line[m_lineFill++] = stack[--depth];
            if (m_lineFill == m_width) PutRow(m_width);
        }
    }
    // The data ended inside a row: the pixels that did arrive are still stored.
    if (m_lineFill > 0) PutRow(m_lineFill);
    // Passes over the sub-blocks not needed and stops at the terminator, which ParseStream expects
    // to find.
    if (!SkipToTerminator(cursor, remaining)) return kGifBadData;
    m_out = nullptr;
    return kGifOk;
}

// --- the stream -------------------------------------------------------------

CGifHeader::CGifHeader() {}

CGifHeader::~CGifHeader() { Reset(); }

void CGifHeader::Reset() {
    m_blocks.clear();
    // Records still handed out are freed here, and the destructor calls this too, so a caller's
    // pointers last no longer than the header's contents.
    for (GifInfoRecord* r : m_records) FreeGifRecord(r);
    m_records.clear();
    m_globalColors.clear();
    m_version = -1;
    m_screenWidth = m_screenHeight = 0;
    m_packed = m_background = m_aspect = 0;
    m_control = GifControlValues();
    m_controlPending = false;
    m_loopCountPresent = false;
    m_loopCount = 0;
    m_walk = 0;
    m_pixelBytes = 0;
}

// With a null out only the result comes back and no screen record is made; the blocks are stored
// either way. A failed copy of the colours frees the record before it is registered.
DWORD CGifHeader::Parse(const BYTE*& cursor, size_t& remaining, GifInfoRecord** out) {
    if (out) *out = nullptr;
    DWORD r;
    try {
        r = ParseStream(cursor, remaining);
    } catch (const std::bad_alloc&) {
        return kGifNoMemory;
    }
    if (r != kGifOk || !out) return r;
    std::unique_ptr<GifInfoRecord> record(new (std::nothrow) GifInfoRecord());
    if (!record) return kGifNoMemory;
    record->kind = kGifScreen;
    GifScreenInfo& s = record->screen;
    s.blockCount = static_cast<DWORD>(m_blocks.size());
    s.width = m_screenWidth;
    s.height = m_screenHeight;
    s.colorResolution = (m_packed >> 4) & 7;
    s.sorted = (m_packed & 8) ? 1 : 0;
    s.colorCount = static_cast<DWORD>(m_globalColors.size());
    bool ok = true;
    s.colors = CopyOf(m_globalColors, ok);
    s.background = m_background;
    s.aspect = m_aspect;
    s.loopCountPresent = m_loopCountPresent ? 1 : 0;
    s.loopCount = m_loopCount;
    if (!ok) {
        FreeGifRecord(record.release());
        return kGifNoMemory;
    }
    return Register(std::move(record), out);
}

// Succeeds only at the trailer byte 0x3B. Data that runs out right after a complete block gives
// kGifEnd, which Parse passes on like a failure. Blocks read before a failure stay in m_blocks.
DWORD CGifHeader::ParseStream(const BYTE*& cursor, size_t& remaining) {
    char signature[6];
    if (!Take(cursor, remaining, signature, 6)) return kGifBadData;
    if (memcmp(signature, "GIF87a", 6) == 0) {
        m_version = 0;
    } else if (memcmp(signature, "GIF89a", 6) == 0) {
        m_version = 1;
    } else {
        return kGifBadData;
    }
    if (!TakeWord(cursor, remaining, m_screenWidth) || !TakeWord(cursor, remaining, m_screenHeight) ||
        !Take(cursor, remaining, &m_packed, 1) || !Take(cursor, remaining, &m_background, 1) ||
        !Take(cursor, remaining, &m_aspect, 1))
        return kGifBadData;
    if (m_packed & 0x80) {
        DWORD r = ReadColorTable(cursor, remaining, m_packed, m_globalColors);
        if (r != kGifOk) return r;
    }
    while (remaining > 0) {
        int introducer = ReadByte(cursor, remaining);
        DWORD r;
        if (introducer == 0x21) {
            r = ReadExtension(cursor, remaining);
        } else if (introducer == 0x2C) {
            std::unique_ptr<CGifImage> image(new CGifImage());
            // Decode refuses an image larger than the budget, so m_pixelBytes cannot exceed
            // kGifMaxStreamBytes and this subtraction cannot wrap.
            image->pixelBudget = kGifMaxStreamBytes - m_pixelBytes;
            // AddBlock takes over the pointer, so the size is read through this one; it is valid
            // only on success, when m_blocks holds the image.
            CGifImage* read = image.get();
            r = AddBlock(std::move(image), cursor, remaining);
            if (r == kGifOk) m_pixelBytes += read->pixels.size();
        } else if (introducer == 0x3B) {
            return kGifOk;
        } else {
            return kGifBadData;
        }
        if (r != kGifOk) return r;
        // Sub-blocks a block left unread are passed over; then its terminator.
        if (!SkipSubBlocks(cursor, remaining) || ReadByte(cursor, remaining) != 0) return kGifBadData;
    }
    return kGifEnd;
}

// On success the cursor stands at the start of a sub-block or at the terminator, from where
// ParseStream passes over the rest.
DWORD CGifHeader::ReadExtension(const BYTE*& cursor, size_t& remaining) {
    int label = ReadByte(cursor, remaining);
    switch (label) {
    case 0xF9: {
        BYTE packed = 0, index = 0;
        WORD delay = 0;
        if (ReadByte(cursor, remaining) != 4) return kGifBadData;
        if (!Take(cursor, remaining, &packed, 1) || !TakeWord(cursor, remaining, delay) ||
            !Take(cursor, remaining, &index, 1))
            return kGifBadData;
        // The values are held until a block takes them. A packed byte of 0x09, for example, gives
        // transparent 1, userInput 0 and disposal 2.
        m_control.delay = delay;
        m_control.transparent = packed & 1;
        m_control.transparentIndex = index;
        m_control.disposal = (packed >> 2) & 7;
        m_control.userInput = (packed >> 1) & 1;
        m_controlPending = true;
        return kGifOk;
    }
    case 0x01:
        return AddBlock(std::unique_ptr<CGifControlData>(new CGifPlainText()), cursor, remaining);
    case 0xFF:
        return ReadAppExtension(cursor, remaining);
    case -1:
        return kGifBadData;
    default:
        // Comments and extensions of unknown kinds: passed over by their sub-blocks.
        return SkipSubBlocks(cursor, remaining) ? kGifOk : kGifBadData;
    }
}

DWORD CGifHeader::ReadAppExtension(const BYTE*& cursor, size_t& remaining) {
    // The loop count is recognised by trial. When any part does not match, both values are put
    // back so that the unknown block is read from its first size byte.
    const BYTE* start = cursor;
    size_t startRemaining = remaining;
    char id[11];
    BYTE sub[2];
    WORD loops = 0;
    if (ReadByte(cursor, remaining) == 11 && Take(cursor, remaining, id, 11) && memcmp(id, "NETSCAPE2.0", 11) == 0 &&
        Take(cursor, remaining, sub, 2) && sub[0] == 3 && sub[1] == 1 && TakeWord(cursor, remaining, loops)) {
        m_loopCount = loops;
        m_loopCountPresent = true;
        return kGifOk;
    }
    cursor = start;
    remaining = startRemaining;
    return AddBlock(std::unique_ptr<CGifControlData>(new CGifUnknownAppExt()), cursor, remaining);
}

// Only a block that was read in full is stored. It takes the pending control values, so they apply
// to one block; comments and the loop count do not pass through here and leave them pending.
DWORD CGifHeader::AddBlock(std::unique_ptr<CGifControlData> block, const BYTE*& cursor, size_t& remaining) {
    DWORD r = block->Read(cursor, remaining);
    if (r != kGifOk) return r;
    if (m_controlPending) {
        block->control = m_control;
        m_controlPending = false;
    }
    m_blocks.push_back(std::move(block));
    return kGifOk;
}

// The pointer is listed before ownership is let go. If the list cannot grow, the record goes
// through FreeGifRecord, as deleting it alone would not release its arrays.
DWORD CGifHeader::Register(std::unique_ptr<GifInfoRecord> record, GifInfoRecord** out) {
    try {
        m_records.push_back(record.get());
    } catch (const std::bad_alloc&) {
        FreeGifRecord(record.release());
        return kGifNoMemory;
    }
    *out = record.release();
    return kGifOk;
}

// Yields blocks of every stored kind, not just images, so the caller has to look at kind. Mode 1
// starts over and mode 2 continues; past the last block the answer is kGifEnd.
DWORD CGifHeader::GetImage(GifInfoRecord** out, int mode) {
    if (!out) return kGifBadRequest;
    *out = nullptr;
    if (mode != 1 && mode != 2) return kGifBadRequest;
    if (m_blocks.empty()) return kGifNoBlocks;
    if (mode == 1) m_walk = 0;
    if (m_walk >= m_blocks.size()) return kGifEnd;
    std::unique_ptr<GifInfoRecord> record(new (std::nothrow) GifInfoRecord());
    if (!record) return kGifNoMemory;
    const CGifControlData& block = *m_blocks[m_walk];
    record->kind = block.GetType();
    DWORD r = block.Describe(record.get());
    if (r != kGifOk) {
        FreeGifRecord(record.release());
        return r;
    }
    r = Register(std::move(record), out);
    // The walk moves on only after success, so a call that ran out of memory can be repeated with
    // mode 2 for the same block.
    if (r == kGifOk) ++m_walk;
    return r;
}

// The pointer is only compared until it is found in the list, so one that was already released or
// came from another header gives kGifNotOwned without being read.
DWORD CGifHeader::ReleaseRecord(GifInfoRecord* record) {
    if (!record) return kGifBadRequest;
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i] == record) {
            m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i));
            FreeGifRecord(record);
            return kGifOk;
        }
    }
    return kGifNotOwned;
}
