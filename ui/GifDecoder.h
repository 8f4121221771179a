#pragma once
// The launcher's own GIF reader (GIF87a and GIF89a). It reads a whole stream
// held in memory, keeps every block in stream order and hands out
// self-contained description records; images are decompressed into 8-bit
// palette indices laid out as a bottom-up DIB (rows padded to 4 bytes).
//
// The input comes from outside (a package's splash picture): every read is
// bounded by the remaining count, image sizes are computed in 64 bits and
// capped, and the work per stream is bounded by its size and the capped
// image size. Nothing here draws.
//
// Stream layout (little-endian):
//   "GIF87a" | "GIF89a"
//   screen width (16), screen height (16), packed, background index, aspect
//   [global colour table: 2^((packed & 7) + 1) RGB triples, when packed & 0x80]
//   blocks: 0x21 label ... (extension), 0x2C ... (image), 0x3B (trailer)
// Extensions and image data are carried in sub-blocks: a size byte n, then n
// bytes; a size byte 0 ends the list (the block terminator).
#include <windows.h>
#include <cstddef>
#include <memory>
#include <vector>

// Result numbers (Win32 error numbers).
const DWORD kGifOk = 0;
const DWORD kGifEnd = 5;                    // no trailer, or no further block
const DWORD kGifBadData = ERROR_INVALID_DATA;        // 13
const DWORD kGifNoMemory = ERROR_OUTOFMEMORY;        // 14
const DWORD kGifNoBlocks = ERROR_NO_MORE_FILES;      // 18
const DWORD kGifBadRequest = ERROR_INVALID_PARAMETER; // 87
const DWORD kGifNotOwned = ERROR_NOACCESS;           // 998

// Largest decoded image accepted, in bytes of padded rows: 8192 x 8192.
const unsigned long long kGifMaxImageBytes = 64ull << 20;
// All images of one stream together: a few bytes describe an image of the
// largest size, so a small stream of many would otherwise take gigabytes.
const unsigned long long kGifMaxStreamBytes = 2 * kGifMaxImageBytes;

// Block kinds of the description records.
enum GifKind : DWORD { kGifPlainText = 1, kGifImage = 2, kGifAppExtension = 3, kGifScreen = 4 };

// The values of a graphic control extension; all 0 when none preceded a block.
struct GifControlValues {
    DWORD delay;             // hundredths of a second
    DWORD transparent;       // packed bit 0
    DWORD transparentIndex;
    DWORD disposal;          // (packed >> 2) & 7
    DWORD userInput;         // (packed >> 1) & 1
};

// Description records. Every pointer is a copy that the header owns and
// frees with the record.
struct GifScreenInfo {
    DWORD blockCount;
    WORD width, height;
    DWORD colorResolution;   // (packed >> 4) & 7
    DWORD sorted;            // packed & 8
    DWORD colorCount;
    RGBQUAD* colors;         // colorCount entries, or none
    BYTE background, aspect;
    DWORD loopCountPresent;
    DWORD loopCount;
};
struct GifImageInfo {
    GifControlValues control;
    LONG left, top, width, height;
    DWORD sorted;            // image packed & 0x20
    DWORD pixelSize;         // ((width + 3) & ~3) * height
    BYTE* pixels;            // bottom-up rows of palette indices
    DWORD localColorCount;
    RGBQUAD* localColors;
};
struct GifTextInfo {
    GifControlValues control;
    LONG gridLeft, gridTop, gridWidth, gridHeight;
    BYTE cellWidth, cellHeight, foreground, background;
    char* text;              // zero-terminated
    DWORD textLength;        // without the zero
};
struct GifAppInfo {
    BYTE* data;              // every sub-block with its size byte, then a zero
    DWORD length;
};
struct GifInfoRecord {
    DWORD kind;              // GifKind
    union {
        GifScreenInfo screen;
        GifImageInfo image;
        GifTextInfo text;
        GifAppInfo app;
    };
};

// The next byte of the cursor, or -1 when nothing remains.
int ReadByte(const BYTE*& cursor, size_t& remaining);

// One block of the stream with the graphic control values that preceded it.
class CGifControlData {
public:
    virtual ~CGifControlData() {}
    virtual void Reset() { control = GifControlValues(); }
    // Reads the block after its introducer (and label) and advances the cursor.
    virtual DWORD Read(const BYTE*& cursor, size_t& remaining) = 0;
    virtual DWORD GetType() const = 0;
    // Fills a zeroed record with copies of the block's data.
    virtual DWORD Describe(GifInfoRecord* record) const = 0;

    GifControlValues control = {};
};

class CGifImage : public CGifControlData {
public:
    void Reset() override;
    DWORD Read(const BYTE*& cursor, size_t& remaining) override;
    DWORD GetType() const override { return kGifImage; }
    DWORD Describe(GifInfoRecord* record) const override;

    WORD left = 0, top = 0, width = 0, height = 0;
    BYTE packed = 0;
    std::vector<RGBQUAD> localColors;
    std::vector<BYTE> pixels;
    // The most pixel bytes Read may decode (what the stream has left).
    unsigned long long pixelBudget = kGifMaxImageBytes;
};

class CGifPlainText : public CGifControlData {
public:
    void Reset() override;
    DWORD Read(const BYTE*& cursor, size_t& remaining) override;
    DWORD GetType() const override { return kGifPlainText; }
    DWORD Describe(GifInfoRecord* record) const override;

    WORD gridLeft = 0, gridTop = 0, gridWidth = 0, gridHeight = 0;
    BYTE cellWidth = 0, cellHeight = 0, foreground = 0, background = 0;
    std::vector<char> text;  // with its terminating zero once read
};

class CGifUnknownAppExt : public CGifControlData {
public:
    void Reset() override { CGifControlData::Reset(); data.clear(); }
    DWORD Read(const BYTE*& cursor, size_t& remaining) override;
    DWORD GetType() const override { return kGifAppExtension; }
    DWORD Describe(GifInfoRecord* record) const override;

    std::vector<BYTE> data;
};

// LZW decompression of one image's data sub-blocks (after the image
// descriptor and any local colour table). The state belongs to the object.
class CGifDecoder {
public:
    virtual ~CGifDecoder() {}
    // On success the cursor stands on the block terminator (the zero size
    // byte that ends the image data), which is left for the caller. An image
    // of more than maxBytes padded bytes is refused.
    DWORD Decode(const BYTE*& cursor, size_t& remaining, DWORD width, DWORD height, bool interlaced,
                 std::vector<BYTE>& pixels, unsigned long long maxBytes = kGifMaxImageBytes);

private:
    enum { kMaxCodes = 4096, kMaxCodeSize = 12 };
    // What NextCode gives besides a code.
    enum { kExhausted = -1, kDataEnded = -2 };

    void ResetTable();
    int NextCode(const BYTE*& cursor, size_t& remaining);
    int ReadSubBlock(const BYTE*& cursor, size_t& remaining);
    // Skips the image's remaining sub-blocks, leaving the terminator.
    bool SkipToTerminator(const BYTE*& cursor, size_t& remaining);
    void PutRow(size_t count);
    void NextRow();
    bool Complete() const { return m_done; }

    WORD m_minimumSize = 0, m_codeSize = 0, m_clear = 0, m_end = 0, m_firstFree = 0, m_top = 0, m_nextFree = 0;
    DWORD m_bits = 0;          // bits not yet taken, least significant first
    int m_bitCount = 0;
    BYTE m_subBlock[255] = {};
    int m_subLength = 0, m_subPosition = 0;
    std::vector<BYTE> m_line;  // width + 1 bytes
    size_t m_lineFill = 0;
    DWORD m_width = 0, m_height = 0;
    size_t m_stride = 0;
    bool m_interlaced = false;
    DWORD m_row = 0;           // image row the next line goes to
    int m_pass = 1;
    DWORD m_step = 8;
    bool m_done = false;       // every row of the image is filled
    std::vector<BYTE>* m_out = nullptr;
};

// One GIF stream: the screen, the blocks in stream order and the records
// handed out.
class CGifHeader {
public:
    CGifHeader();
    virtual ~CGifHeader();
    CGifHeader(const CGifHeader&) = delete;
    CGifHeader& operator=(const CGifHeader&) = delete;

    // Frees blocks, records and the global table; version -1, fields 0.
    void Reset();
    // Parses the whole stream; on success *out (when asked) receives a
    // screen record. A failed parse keeps the blocks read before the fault.
    DWORD Parse(const BYTE*& cursor, size_t& remaining, GifInfoRecord** out);
    // mode 1: the first block; mode 2: the block after the one returned last.
    DWORD GetImage(GifInfoRecord** out, int mode);
    // Frees a record handed out by this header (87 for none, 998 for another's).
    DWORD ReleaseRecord(GifInfoRecord* record);

    int Version() const { return m_version; }
    WORD ScreenWidth() const { return m_screenWidth; }
    WORD ScreenHeight() const { return m_screenHeight; }
    const std::vector<RGBQUAD>& GlobalColors() const { return m_globalColors; }
    // The values of the last graphic control extension read (0 when none).
    const GifControlValues& LastControl() const { return m_control; }
    size_t BlockCount() const { return m_blocks.size(); }
    bool LoopCountPresent() const { return m_loopCountPresent; }
    WORD LoopCount() const { return m_loopCount; }

private:
    DWORD ParseStream(const BYTE*& cursor, size_t& remaining);
    DWORD ReadExtension(const BYTE*& cursor, size_t& remaining);
    DWORD ReadAppExtension(const BYTE*& cursor, size_t& remaining);
    DWORD AddBlock(std::unique_ptr<CGifControlData> block, const BYTE*& cursor, size_t& remaining);
    DWORD Register(std::unique_ptr<GifInfoRecord> record, GifInfoRecord** out);

    int m_version = -1;
    WORD m_screenWidth = 0, m_screenHeight = 0;
    BYTE m_packed = 0, m_background = 0, m_aspect = 0;
    std::vector<RGBQUAD> m_globalColors;
    GifControlValues m_control = {};
    bool m_controlPending = false;
    bool m_loopCountPresent = false;
    WORD m_loopCount = 0;
    std::vector<std::unique_ptr<CGifControlData>> m_blocks;
    std::vector<GifInfoRecord*> m_records;
    size_t m_walk = 0;         // index of the next block GetImage mode 2 returns
    unsigned long long m_pixelBytes = 0;  // decoded by the images read so far
};

// Frees the copies a record holds, by its kind, and the record.
void FreeGifRecord(GifInfoRecord* record);
