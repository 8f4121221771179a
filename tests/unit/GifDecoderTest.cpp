// The GIF reader against crafted streams: LZW code sequences, interlaced row
// order, the block kinds and their records, and hostile input placed right
// before an inaccessible page, so a read past the end faults the test.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "support/GifWriter.h"
#include "support/TestProcess.h"
#include "ui/GifDecoder.h"

using tvtest::GifCodes;

namespace {

// Bytes of a literal, its terminating zero left out.
template <size_t N>
std::string B(const char (&bytes)[N]) {
    // Passing the length keeps zero bytes inside the data, such as the 0 that ends a chain of
    // sub-blocks. A conversion from const char* would cut the string at the first of them.
    return std::string(bytes, N - 1);
}

// The pixels are copied as the decoder stores them: bottom row first, each row padded to a
// multiple of 4 bytes. The copy is needed because the header that owns the records dies with
// ParseFirstImage. When no image was decoded, the vector is empty and both sizes are 0.
struct Parsed {
    DWORD result = 0;
    std::vector<BYTE> pixels;  // of the first image
    LONG width = 0, height = 0;
};

// Parses the stream and takes the first image's pixels.
Parsed ParseFirstImage(const std::string& stream) {
    Parsed p;
    CGifHeader header;
    const BYTE* cursor = reinterpret_cast<const BYTE*>(stream.data());
    size_t remaining = stream.size();
    p.result = header.Parse(cursor, remaining, nullptr);
    GifInfoRecord* record = nullptr;
    // Mode 1 asks for the first block and mode 2 for the next one, so the loop steps over text and
    // application blocks until an image turns up. It runs even after a failed Parse, because
    // images decoded before the error are kept and some tests expect them.
    for (int mode = 1; header.GetImage(&record, mode) == kGifOk; mode = 2) {
        if (record->kind == kGifImage) {
            p.pixels.assign(record->image.pixels, record->image.pixels + record->image.pixelSize);
            p.width = record->image.width;
            p.height = record->image.height;
            break;
        }
    }
    return p;
}

// The 16 global colors are all black and have no effect on the results: the tests compare color
// indices, not colors. One row even expects index 200, far beyond this table.
std::string OneImage(WORD width, WORD height, const std::string& data, bool interlaced = false) {
    tvtest::GifImageSpec image;
    image.width = width;
    image.height = height;
    image.interlaced = interlaced;
    image.data = data;
    std::vector<RGBQUAD> colors(16);
    return tvtest::GifStream(width, height, colors, tvtest::GifImageBlock(image));
}

// The image's pixels top row first, without the row padding.
std::vector<BYTE> TopDown(const Parsed& p) {
    std::vector<BYTE> out;
    // Rounds the width up to a multiple of 4: a width of 10 gives 13 with the low two bits
    // cleared, which is 12.
    size_t stride = (static_cast<size_t>(p.width) + 3) & ~size_t(3);
    for (LONG y = 0; y < p.height; ++y) {
        // Image row y lies height - 1 - y strides into the buffer. With 3 rows of stride 12, the
        // top row starts at byte 24.
        const BYTE* row = p.pixels.data() + static_cast<size_t>(p.height - 1 - y) * stride;
        out.insert(out.end(), row, row + p.width);
    }
    return out;
}

// A buffer whose last byte sits right before a page that cannot be read.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::string& bytes) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        size_t page = si.dwPageSize;
        // Whole pages for the data, rounded up, and one more as the guard. With 4,096-byte pages,
        // 5,000 bytes need 2 + 1 pages and start at offset 3,192, so they end exactly at 8,192,
        // where the guard begins. An empty input gets the guard page alone, and reading even its
        // first byte faults.
        size_t pages = (bytes.size() + page - 1) / page + 1;
        base_ = static_cast<BYTE*>(VirtualAlloc(nullptr, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base_ + (pages - 1) * page, page, PAGE_NOACCESS, &old);
        data_ = base_ + (pages - 1) * page - bytes.size();
        // With no bytes to copy, data_ is the start of the guard page, so the copy is left out.
        if (!bytes.empty()) memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    // MEM_RELEASE takes the address VirtualAlloc returned and a size of 0. That is why base_ is
    // kept apart from data_, which usually lies inside the block.
    ~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    const BYTE* data() const { return data_; }
    size_t size() const { return size_; }

private:
    BYTE* base_ = nullptr;
    BYTE* data_ = nullptr;
    size_t size_ = 0;
};

DWORD ParseGuarded(const std::string& bytes) {
    // Declared before the header, so it is destroyed after it: the guarded memory outlives
    // anything the header might still refer to.
    GuardedBytes guarded(bytes);
    CGifHeader header;
    const BYTE* cursor = guarded.data();
    size_t remaining = guarded.size();
    GifInfoRecord* screen = nullptr;
    DWORD r = header.Parse(cursor, remaining, &screen);
    // The cursor never leaves the buffer.
    EXPECT_GE(cursor, guarded.data());
    EXPECT_LE(cursor, guarded.data() + guarded.size());
    // Cursor and remaining must move together: the bytes consumed plus the bytes left give the
    // size, also when parsing stops at an error.
    EXPECT_EQ(guarded.size() - static_cast<size_t>(cursor - guarded.data()), remaining);
    GifInfoRecord* record = nullptr;
    // The walk has no body because the calls are the test: stepping through whatever records a
    // failed parse left behind must end without a fault.
    for (int mode = 1; header.GetImage(&record, mode) == kGifOk; mode = 2) {
    }
    return r;
}

// The four results the damaged-input tests accept from Parse. The codes for a bad request, a
// foreign record or an empty list belong to the other calls and would be wrong here.
bool IsDefinedResult(DWORD r) {
    return r == kGifOk || r == kGifEnd || r == kGifBadData || r == kGifNoMemory;
}

std::string ProgramGif() {
    return tvtest::ReadFileBytes(tvtest::SourceDir() + L"\\resources\\tvsetup.gif");
}

} // namespace

// --- LZW --------------------------------------------------------------------

struct LzwRow {
    const char* name;
    int minimumSize;
    WORD width, height;
    // Writes the codes into a fresh GifCodes made with minimumSize, which also fixes the numbers:
    // for size 2 the roots are 0 to 3, clear is 4, end is 5 and the first free entry is 6.
    std::function<void(GifCodes&)> codes;
    DWORD result;
    std::vector<BYTE> pixels;  // top row first; checked when the result is 0
};

// In the 3 x 2 row, code 1 gives one pixel, 6 is not made yet and gives 1 1, and 7 gives 1 1 1:
// six pixels in all. After a single code 1 the next free entry is 6, so 7 is one too far and the
// data is bad. Right after a clear, however, the same 7 is tolerated and decodes as pixel 0.
TEST(GifLzw, CraftedCodeSequences) {
    // Too little data leaves the rest of the image at 0, and too much is dropped without an error.
    // With minimum size 9, clear is 512 and end 513, so 514 is the first entry made, (200, 7); the
    // image has room for just one of its two pixels.
    const LzwRow rows[] = {
        {"plain roots", 2, 4, 1, [](GifCodes& c) { c.Clear().Code(1).Code(2).Code(3).Code(0).End(); }, kGifOk,
         {1, 2, 3, 0}},
        // KwKwK: each code is the one about to be made, the previous string
        // plus its own first character.
        {"code equal to the next free one", 2, 3, 2, [](GifCodes& c) { c.Clear().Code(1).Code(6).Code(7).End(); },
         kGifOk, {1, 1, 1, 1, 1, 1}},
        {"code beyond the next free one", 2, 4, 1, [](GifCodes& c) { c.Clear().Code(1).Code(7).End(); },
         kGifBadData, {}},
        {"minimum code size 1", 1, 2, 1, [](GifCodes& c) { c.Clear().Code(1).Code(0).End(); }, kGifBadData, {}},
        {"minimum code size 2", 2, 2, 1, [](GifCodes& c) { c.Clear().Code(3).Code(2).End(); }, kGifOk, {3, 2}},
        {"minimum code size 9", 9, 3, 1, [](GifCodes& c) { c.Clear().Code(200).Code(7).Code(514).End(); }, kGifOk,
         {200, 7, 200}},
        {"minimum code size 10", 10, 2, 1, [](GifCodes& c) { c.Clear().Code(1).Code(2).End(); }, kGifBadData, {}},
        // A clear resets the table: code 6 means (1, 2) before it and (3, 3) after.
        {"clear in the middle", 2, 8, 1,
         [](GifCodes& c) { c.Clear().Code(1).Code(2).Code(6).Clear().Code(3).Code(3).Code(6).End(); }, kGifOk,
         {1, 2, 1, 2, 3, 3, 3, 3}},
        {"no leading clear", 2, 4, 1, [](GifCodes& c) { c.Code(1).Code(2).Code(6).End(); }, kGifOk, {1, 2, 1, 2}},
        {"first code after a clear beyond the table", 2, 2, 1, [](GifCodes& c) { c.Clear().Code(7).Code(1).End(); },
         kGifOk, {0, 1}},
        {"several clears in a row", 2, 2, 1, [](GifCodes& c) { c.Clear().Clear().Clear().Code(2).Code(3).End(); },
         kGifOk, {2, 3}},
        // No end code: the data sub-blocks end first; what was decoded stays.
        {"data ends before the end code", 2, 4, 1, [](GifCodes& c) { c.Clear().Code(1).Code(2); }, kGifOk,
         {1, 2, 0, 0}},
        {"end code before the image is full", 2, 2, 2, [](GifCodes& c) { c.Clear().Code(1).Code(2).Code(3).End(); },
         kGifOk, {1, 2, 3, 0}},
        {"more pixels than the image holds", 2, 2, 1,
         [](GifCodes& c) { c.Clear().Code(1).Code(2).Code(3).Code(3).Code(3).End(); }, kGifOk, {1, 2}},
    };
    for (const LzwRow& row : rows) {
        GifCodes codes(row.minimumSize);
        row.codes(codes);
        Parsed p = ParseFirstImage(OneImage(row.width, row.height, codes.ImageData()));
        EXPECT_EQ(row.result, p.result) << row.name;
        // Pixels are compared only when both results are good; a wrong result has already been
        // reported above, and a refused image has none to compare.
        if (row.result == kGifOk && p.result == kGifOk) {
            EXPECT_EQ(row.pixels, TopDown(p)) << row.name;
        }
    }
}

// Roots only: every code is one pixel and, but the first after a clear,
// makes one entry. The widths step from 3 to 12 bits at each power of two;
// once the table is full, codes stay 12 bits wide and make no entries until
// the clear, and the last entry made still decodes.
TEST(GifLzw, GrowthToTwelveBitsAndAFullTableBeforeADeferredClear) {
    std::vector<BYTE> roots;
    // The mask keeps the values within 0 to 3, the root codes; 4 and 5 would be clear and end. The
    // first root makes no entry and the other 4,090 make one each, which takes the table from 6 to
    // exactly 4096.
    for (int i = 0; i < 4091; ++i) roots.push_back(static_cast<BYTE>((i * 7 + i / 5) & 3));
    GifCodes codes(2);
    codes.Clear();
    std::vector<int> widths;
    for (BYTE r : roots) {
        // Taken before the code is written, so widths[i] is the width code i goes out with.
        widths.push_back(codes.width);
        codes.Code(r);
    }
    ASSERT_EQ(4096, codes.nextEntry);  // entries 6 to 4095 made
    ASSERT_EQ(12, codes.width);
    // Each power of two is where the width grows.
    for (int bits = 3; bits < 12; ++bits) {
        // Code i, counted from 0, is written after i - 1 entries were made. For 3 bits this gives
        // 8 - 6 + 1 = 3: codes 0 to 2 take 3 bits, and by code 3 entries 6 and 7 exist, so the
        // next number, 8, needs a fourth bit.
        size_t firstWider = static_cast<size_t>((1 << bits) - 6 + 1);
        EXPECT_EQ(bits, widths[firstWider - 1]) << bits;
        EXPECT_EQ(bits + 1, widths[firstWider]) << bits;
    }
    std::vector<BYTE> expected = roots;
    for (int i = 0; i < 10; ++i) {
        // Raw is given the width directly, because the full table must neither grow nor widen the
        // codes any more. A decoder that went on adding entries here would go wrong in the codes
        // that follow.
        codes.Raw(i & 3, 12);
        expected.push_back(static_cast<BYTE>(i & 3));
    }
    // Entry 4095 was made by the last root: (root 4089, root 4090).
    codes.Raw(4095, 12);
    expected.push_back(roots[4089]);
    expected.push_back(roots[4090]);
    ASSERT_EQ(12, codes.width);
    codes.Clear();  // the deferred clear, still 12 bits wide; then 3 bits again
    // Five roots are enough to pass the step from 3 to 4 bits once more, which shows that the
    // clear reset the width as well as the table.
    for (BYTE r : {1, 2, 3, 0, 1}) {
        codes.Code(r);
        expected.push_back(r);
    }
    codes.End();
    // 4,091 roots, 10 raw codes, 2 pixels from entry 4095 and 5 after the clear make 4,108,
    // exactly 52 x 79. The image is filled to the last pixel, so neither zero filling nor cutting
    // can hide an error.
    ASSERT_EQ(52u * 79u, expected.size());
    Parsed p = ParseFirstImage(OneImage(52, 79, codes.ImageData()));
    ASSERT_EQ(kGifOk, p.result);
    EXPECT_EQ(expected, TopDown(p));
}

TEST(GifLzw, SubBlockBoundariesDoNotMatter) {
    std::vector<BYTE> pixels;
    for (int i = 0; i < 300; ++i) pixels.push_back(static_cast<BYTE>((i / 3) % 16));
    GifCodes codes(4);
    codes.Clear();
    for (BYTE b : pixels) codes.Code(b);
    codes.End();
    // From one data byte per sub-block to 255, the most a length byte can state. The codes start
    // at 5 bits, so with the short chunks many of them are split across two sub-blocks and the
    // reader has to carry the bits over.
    for (size_t chunk : {1u, 2u, 7u, 255u}) {
        Parsed p = ParseFirstImage(OneImage(20, 15, codes.ImageData(chunk)));
        ASSERT_EQ(kGifOk, p.result) << chunk;
        EXPECT_EQ(pixels, TopDown(p)) << chunk;
    }
}

// Decoded rows, in order, land on these image rows; every row is filled
// whatever the height.
TEST(GifLzw, InterlacedRowOrderForHeightsOneToTen) {
    // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, then every 2nd from
    // 1. Height 10 gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. At small heights some passes
    // have no row at all and must be skipped, as the second one is up to height 4.
    const std::vector<std::vector<int>> orders = {
        {0},
        {0, 1},
        {0, 2, 1},
        {0, 2, 1, 3},
        {0, 4, 2, 1, 3},
        {0, 4, 2, 1, 3, 5},
        {0, 4, 2, 6, 1, 3, 5},
        {0, 4, 2, 6, 1, 3, 5, 7},
        {0, 8, 4, 2, 6, 1, 3, 5, 7},
        {0, 8, 4, 2, 6, 1, 3, 5, 7, 9},
    };
    for (size_t h = 1; h <= orders.size(); ++h) {
        GifCodes codes(4);
        codes.Clear();
        // Values start at 1 so that a row never written, still 0, stands out.
        for (size_t k = 0; k < h; ++k) codes.Code(static_cast<int>(k + 1));  // row k decoded: value k + 1
        codes.End();
        Parsed p = ParseFirstImage(OneImage(1, static_cast<WORD>(h), codes.ImageData(), true));
        ASSERT_EQ(kGifOk, p.result) << h;
        std::vector<BYTE> rows = TopDown(p);
        std::vector<BYTE> expected(h, 0);
        // Turns the order round, from decoding step to image row. For height 3 the order 0, 2, 1
        // makes the finished rows 1, 3, 2.
        for (size_t k = 0; k < h; ++k) expected[static_cast<size_t>(orders[h - 1][k])] = static_cast<BYTE>(k + 1);
        EXPECT_EQ(expected, rows) << "height " << h;
    }
}

// Two images, one interlaced: the pass state of one does not leak into the
// next, and two headers walk their blocks independently.
TEST(GifLzw, StateBelongsToEachDecoderAndHeader) {
    GifCodes a(4), b(4);
    a.Clear();
    b.Clear();
    for (int k = 0; k < 5; ++k) a.Code(k + 1);
    for (int k = 0; k < 3; ++k) b.Code(k + 7);
    a.End();
    b.End();
    tvtest::GifImageSpec first, second;
    first.height = 5;
    // The interlaced image comes first on purpose. If its setting stuck, the plain one after it
    // would place its three rows as 0, 2, 1 and come out as 7, 9, 8 instead of 7, 8, 9.
    first.interlaced = true;
    first.data = a.ImageData();
    second.height = 3;
    second.data = b.ImageData();
    std::vector<RGBQUAD> colors(16);
    std::string stream = tvtest::GifStream(1, 5, colors, tvtest::GifImageBlock(first) + tvtest::GifImageBlock(second));
    CGifHeader one, two;
    const BYTE* c1 = reinterpret_cast<const BYTE*>(stream.data());
    // Both headers parse the same bytes, each with its own cursor and count, since Parse moves the
    // ones it is given.
    const BYTE* c2 = c1;
    size_t r1 = stream.size(), r2 = stream.size();
    ASSERT_EQ(kGifOk, one.Parse(c1, r1, nullptr));
    ASSERT_EQ(kGifOk, two.Parse(c2, r2, nullptr));
    GifInfoRecord *x = nullptr, *y = nullptr;
    ASSERT_EQ(kGifOk, one.GetImage(&x, 1));
    ASSERT_EQ(kGifOk, two.GetImage(&y, 1));
    ASSERT_EQ(kGifOk, one.GetImage(&x, 2));
    EXPECT_EQ(3, x->image.height);  // the second image of the first header
    // Rows 0, 1, 2 of a 3-row plain image: the buffer holds them bottom-up.
    EXPECT_EQ(9, x->image.pixels[0]);
    EXPECT_EQ(8, x->image.pixels[4]);
    EXPECT_EQ(7, x->image.pixels[8]);
    EXPECT_EQ(kGifEnd, one.GetImage(&x, 2));
    // The second header still stands at its first image, although the first one has already walked
    // to the end.
    ASSERT_EQ(kGifOk, two.GetImage(&y, 2));
    EXPECT_EQ(3, y->image.height);
}

// --- the stream ---------------------------------------------------------------

TEST(GifStream, HeaderTrailerAndBlockResults) {
    std::vector<RGBQUAD> colors(4);
    GifCodes codes(2);
    codes.Clear().Code(1).End();
    tvtest::GifImageSpec image;
    image.data = codes.ImageData();
    // Cut by offset in the rows below: 6 bytes of signature and 7 of screen descriptor, then 4
    // colors of 3 bytes, and the trailer as the last byte. Nine bytes therefore end inside the
    // descriptor, and 13 + 5 leave 5 of the 12 table bytes.
    std::string withImage = tvtest::GifStream(1, 1, colors, tvtest::GifImageBlock(image));
    struct Row {
        const char* name;
        std::string stream;
        DWORD parse;
        // Compared only as good or not, by whether pixels were found. A missing trailer gives
        // kGifEnd and a stray byte kGifBadData, yet in both the image decoded before stays
        // available.
        DWORD firstImage;
    } rows[] = {
        {"not a GIF signature", "GIF88a" + withImage.substr(6), kGifBadData, kGifNoBlocks},
        {"GIF87a", "GIF87a" + withImage.substr(6), kGifOk, kGifOk},
        {"no blocks but a trailer", tvtest::GifStream(1, 1, colors, ""), kGifOk, kGifNoBlocks},
        {"no trailer", withImage.substr(0, withImage.size() - 1), kGifEnd, kGifOk},
        {"stray byte between blocks", withImage.substr(0, withImage.size() - 1) + "\x55\x3B", kGifBadData, kGifOk},
        {"short screen descriptor", withImage.substr(0, 9), kGifBadData, kGifNoBlocks},
        {"short global table", withImage.substr(0, 13 + 5), kGifBadData, kGifNoBlocks},
        {"comment skipped", tvtest::GifStream(1, 1, colors, B("\x21\xFE\x03" "abc\x00") +
                                                                tvtest::GifImageBlock(image)),
         kGifOk, kGifOk},
        {"unknown extension skipped by its sub-blocks",
         tvtest::GifStream(1, 1, colors, B("\x21\x77\x02xy\x01z\x00") + tvtest::GifImageBlock(image)),
         kGifOk, kGifOk},
        {"graphic control of another size", tvtest::GifStream(1, 1, colors, B("\x21\xF9\x05\x01\x00\x00\x00\x00\x00")),
         kGifBadData, kGifNoBlocks},
        {"graphic control with a sub-block more",
         tvtest::GifStream(1, 1, colors, B("\x21\xF9\x04\x01\x00\x00\x00\x01q\x00") +
                                             tvtest::GifImageBlock(image)),
         kGifOk, kGifOk},
    };
    // The control extension rows draw a line: a first sub-block of 5 bytes instead of 4 is
    // refused, but a correct one followed by an extra sub-block is accepted and the extra skipped.
    for (const Row& row : rows) {
        Parsed p = ParseFirstImage(row.stream);
        EXPECT_EQ(row.parse, p.result) << row.name;
        EXPECT_EQ(row.firstImage == kGifOk, !p.pixels.empty()) << row.name;
    }
}

TEST(GifStream, ImageSizesAndTheirLimits) {
    std::vector<BYTE> px(30);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<BYTE>(i % 4);
    // A 10 x 3 image: rows padded to 12 bytes; its first row is the buffer's last.
    Parsed p = ParseFirstImage(OneImage(10, 3, tvtest::EncodeRoots(px, 2)));
    ASSERT_EQ(kGifOk, p.result);
    ASSERT_EQ(36u, p.pixels.size());
    EXPECT_EQ(std::vector<BYTE>(px.begin(), px.begin() + 10), std::vector<BYTE>(p.pixels.begin() + 24, p.pixels.begin() + 34));
    EXPECT_EQ(0, p.pixels[34]);

    // A single pixel of data is enough here, since the size is judged from the descriptor and
    // missing pixels are no error.
    GifCodes one(2);
    one.Clear().Code(1).End();
    // An image without width or height is refused. 8192 x 8192 is 67,108,864 pixels and still
    // allowed; one row more, 67,117,056, is not.
    struct Row {
        WORD width, height;
        DWORD result;
    } rows[] = {{0, 5, kGifBadData}, {5, 0, kGifBadData}, {65535, 65535, kGifBadData}, {8192, 8193, kGifBadData},
                {8192, 8192, kGifOk}};
    for (const Row& r : rows) {
        Parsed q = ParseFirstImage(OneImage(r.width, r.height, one.ImageData()));
        EXPECT_EQ(r.result, q.result) << r.width << " x " << r.height;
    }
}

TEST(GifStream, RecordsOfEveryKind) {
    std::vector<RGBQUAD> colors = {tvtest::Rgb(1, 2, 3), tvtest::Rgb(4, 5, 6), tvtest::Rgb(7, 8, 9),
                                   tvtest::Rgb(10, 11, 12)};
    GifCodes codes(2);
    codes.Clear().Code(2).Code(3).End();
    tvtest::GifImageSpec image;
    image.left = 3;
    image.top = 4;
    image.width = 2;
    image.localColors = {tvtest::Rgb(200, 100, 50), tvtest::Rgb(0, 0, 0)};
    image.data = codes.ImageData();
    // The sub-block holds 3 bytes: an id of 1 and a 16-bit loop count, here 0. As 0 is a valid
    // count, the screen record needs loopCountPresent to tell it from a file without one.
    std::string netscape = B("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00");
    std::string other = B("\x21\xFF\x0BXMP DataXMP\x02" "ab\x00");
    // After the size 0C come left 1, top 2, width 48 and height 8 as 16-bit values, low byte
    // first, then cell size 6 x 8 and two color indices. The text is in two sub-blocks, "Hi" and
    // "!", which the reader joins.
    std::string text = B("\x21\x01\x0C\x01\x00\x02\x00\x30\x00\x08\x00\x06\x08\x01\x00\x02Hi\x01!\x00");
    // 0x0D is binary 0000 1101: bit 0 sets transparency, bit 1 for user input is clear, and bits 2
    // to 4 hold disposal 3. The control block stands before the text, so the text takes its values
    // and the image is left with none.
    std::string blocks = netscape + other + tvtest::GifControlBlock(0x0D, 250, 3) + text + tvtest::GifImageBlock(image);
    std::string stream = tvtest::GifStream(40, 30, colors, blocks);

    CGifHeader header;
    const BYTE* cursor = reinterpret_cast<const BYTE*>(stream.data());
    size_t remaining = stream.size();
    GifInfoRecord* screen = nullptr;
    ASSERT_EQ(kGifOk, header.Parse(cursor, remaining, &screen));
    ASSERT_NE(nullptr, screen);
    EXPECT_EQ(kGifScreen, screen->kind);
    EXPECT_EQ(3u, screen->screen.blockCount);  // the loop count is no block
    EXPECT_EQ(40, screen->screen.width);
    EXPECT_EQ(30, screen->screen.height);
    EXPECT_EQ(4u, screen->screen.colorCount);
    EXPECT_EQ(10, screen->screen.colors[3].rgbRed);
    EXPECT_EQ(12, screen->screen.colors[3].rgbBlue);
    EXPECT_EQ(1u, screen->screen.loopCountPresent);
    EXPECT_EQ(0u, screen->screen.loopCount);

    GifInfoRecord* r = nullptr;
    ASSERT_EQ(kGifOk, header.GetImage(&r, 1));
    ASSERT_EQ(kGifAppExtension, r->kind);
    // Application data is kept as it stands in the file, from the size byte 0B on, with the
    // sub-block lengths and the closing 0. A user of the record has to walk the sub-blocks itself.
    EXPECT_EQ(B("\x0BXMP DataXMP\x02" "ab\x00"), std::string(reinterpret_cast<char*>(r->app.data), r->app.length));

    ASSERT_EQ(kGifOk, header.GetImage(&r, 2));
    ASSERT_EQ(kGifPlainText, r->kind);
    EXPECT_EQ(std::string("Hi!"), std::string(r->text.text));
    EXPECT_EQ(3u, r->text.textLength);
    EXPECT_EQ(1, r->text.gridLeft);
    EXPECT_EQ(48, r->text.gridWidth);
    EXPECT_EQ(6, r->text.cellWidth);
    // The control values went to the block right after them ...
    EXPECT_EQ(250u, r->text.control.delay);
    EXPECT_EQ(1u, r->text.control.transparent);
    EXPECT_EQ(3u, r->text.control.transparentIndex);
    EXPECT_EQ(3u, r->text.control.disposal);
    EXPECT_EQ(0u, r->text.control.userInput);

    ASSERT_EQ(kGifOk, header.GetImage(&r, 2));
    ASSERT_EQ(kGifImage, r->kind);
    EXPECT_EQ(0u, r->image.control.delay);  // ... and only to it
    EXPECT_EQ(3, r->image.left);
    EXPECT_EQ(4, r->image.top);
    EXPECT_EQ(2u, r->image.localColorCount);
    EXPECT_EQ(200, r->image.localColors[0].rgbRed);
    // Two pixels padded to one row of 4 bytes.
    EXPECT_EQ(4u, r->image.pixelSize);
    EXPECT_EQ(2, r->image.pixels[0]);
    EXPECT_EQ(3, r->image.pixels[1]);
    // LastControl still gives the last control block of the stream, even though the text record
    // has already taken its values.
    EXPECT_EQ(1u, header.LastControl().transparent);

    EXPECT_EQ(kGifEnd, header.GetImage(&r, 2));
    EXPECT_EQ(kGifBadRequest, header.GetImage(&r, 3));
    ASSERT_EQ(kGifOk, header.GetImage(&r, 1));
    EXPECT_EQ(kGifAppExtension, r->kind);  // mode 1 starts again

    // Releasing takes the record away from the header, so a second release of the same pointer is
    // answered with kGifNotOwned. The same answer comes from a header that never had the record,
    // and null is a bad request.
    EXPECT_EQ(kGifOk, header.ReleaseRecord(r));
    EXPECT_EQ(kGifNotOwned, header.ReleaseRecord(r));
    EXPECT_EQ(kGifBadRequest, header.ReleaseRecord(nullptr));
    CGifHeader another;
    EXPECT_EQ(kGifNotOwned, another.ReleaseRecord(screen));
}

// --- hostile input ----------------------------------------------------------------

// Every prefix of valid files, each ending right before an inaccessible page.
TEST(GifHostile, EveryPrefixOfAValidFile) {
    std::vector<std::string> files = {ProgramGif()};
    ASSERT_GT(files[0].size(), 1000u);
    {
        GifCodes codes(4);
        codes.Clear();
        for (int k = 0; k < 9; ++k) codes.Code(k + 1);
        codes.End();
        tvtest::GifImageSpec image;
        // This second file is built to hold what the first may lack: a loop count, plain text, a
        // control block, a comment, a local color table, interlacing and 3-byte sub-blocks.
        // Cutting it at each length thus stops the reader inside every one of them.
        image.height = 9;
        image.interlaced = true;
        image.localColors.resize(16);
        image.data = codes.ImageData(3);
        std::string ext = B("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x05\x00\x00") +
                          B("\x21\x01\x0C\x01\x00\x02\x00\x30\x00\x08\x00\x06\x08\x01\x00\x02Hi\x00") +
                          tvtest::GifControlBlock(1, 10, 2) + B("\x21\xFE\x01z\x00");
        files.push_back(tvtest::GifStream(1, 9, std::vector<RGBQUAD>(2), ext + tvtest::GifImageBlock(image)));
    }
    for (const std::string& file : files) {
        EXPECT_EQ(kGifOk, ParseGuarded(file));
        // The full length is left out, as it was parsed just above with kGifOk. Any shorter prefix
        // has lost at least the trailer, so success would be wrong for it; length 0 leaves nothing
        // but the guard page.
        for (size_t n = 0; n < file.size(); ++n) {
            DWORD r = ParseGuarded(file.substr(0, n));
            ASSERT_TRUE(r == kGifEnd || r == kGifBadData) << "prefix " << n << " gave " << r;
        }
    }
}

// Single-byte changes anywhere in a valid file (a fixed sequence, so a
// failure repeats): a defined result, no fault, no read past the end.
TEST(GifHostile, ChangedBytesGiveADefinedResult) {
    std::string file = ProgramGif();
    // An empty file would also make the remainder by its size below a division by zero.
    ASSERT_FALSE(file.empty());
    unsigned seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on each run. The
        // shift drops the low bits, which repeat after short periods in a generator of this kind.
        // An extra draw anywhere changes all later cases, so a reported case number holds only for
        // this exact order of draws.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string changed = file;
        int edits = 1 + static_cast<int>(next() % 3);
        for (int e = 0; e < edits; ++e) {
            // Most changes near the start, where the structure is.
            size_t at = (i % 2) ? next() % 64 : next() % changed.size();
            changed[at] = static_cast<char>(next() & 0xFF);
        }
        DWORD r = ParseGuarded(changed);
        // Success is accepted too: a change may hit a color or a pixel, or write the value that
        // was already there.
        ASSERT_TRUE(IsDefinedResult(r)) << "case " << i << " gave " << r;
    }
}

TEST(GifHostile, MalformedStreamsEndCleanly) {
    std::vector<RGBQUAD> colors(2);
    auto image = [](const std::string& data, WORD w = 4, WORD h = 4) {
        tvtest::GifImageSpec spec;
        spec.width = w;
        spec.height = h;
        spec.data = data;
        return tvtest::GifImageBlock(spec);
    };
    // Codes that chain as far as the table allows (a string of 4,000 pixels).
    GifCodes deep(2);
    deep.Clear().Code(1);
    // Each code names the entry about to be made, so each string is one pixel longer than the
    // last: code 6 gives 2 pixels, code k gives k - 4, and 4094 gives 4,090. In the 4,000-pixel
    // row the image is full after 89 codes, and the rest must be decoded without writing past its
    // end.
    for (int k = 6; k < 4095; ++k) deep.Code(k);
    deep.End();
    struct Row {
        const char* name;
        // Lengths that promise more than follows: FF announces 255 bytes where two are left of the
        // image data, and the packed byte 87 announces a local table of 256 colors, 768 bytes,
        // with two present.
        std::string stream;
    } rows[] = {
        {"sub-block longer than the data", tvtest::GifStream(4, 4, colors, image(B("\x02\xFF\x01\x00")))},
        {"minimum code size missing", tvtest::GifStream(4, 4, colors, B("\x2C\0\0\0\0\4\0\4\0\0"))},
        {"local table cut", tvtest::GifStream(4, 4, colors, B("\x2C\0\0\0\0\4\0\4\0\x87\1\2"))},
        {"extension label missing", tvtest::GifStream(4, 4, colors, "\x21", false)},
        {"application extension cut", tvtest::GifStream(4, 4, colors, B("\x21\xFF\x0BNETSCAPE2.0\x03\x01"), false)},
        {"plain text cut", tvtest::GifStream(4, 4, colors, B("\x21\x01\x0C\x01\x00"), false)},
        {"plain text of another size", tvtest::GifStream(4, 4, colors, B("\x21\x01\x0B\x01\x00"))},
        {"image descriptor cut", tvtest::GifStream(4, 4, colors, B("\x2C\0\0\0"), false)},
        {"deep chains in a one-row image", tvtest::GifStream(4000, 1, colors, image(deep.ImageData(), 4000, 1))},
        {"a large image from little data", tvtest::GifStream(8000, 8000, colors, image(deep.ImageData(), 8000, 8000))},
    };
    for (const Row& row : rows) {
        DWORD t0 = GetTickCount();
        DWORD r = ParseGuarded(row.stream);
        EXPECT_TRUE(IsDefinedResult(r)) << row.name << " gave " << r;
        // The unsigned difference stays right even if the tick count wraps between the two calls.
        // The bound is generous; it is there to catch decoding time that explodes on long chains,
        // not to measure speed.
        EXPECT_LT(GetTickCount() - t0, 5000u) << row.name;
    }
}

// A few bytes describe an image of the largest size: the images of one
// stream share one budget, so a small file of many of them is refused
// instead of taking gigabytes.
TEST(GifHostile, ImagesOfOneStreamShareOneSizeBudget) {
    GifCodes one(2);
    one.Clear().Code(1).End();
    // Builds a stream of count equal images, each with a single pixel of data, so the stream stays
    // small whatever size the images claim.
    auto images = [&](int count, WORD w, WORD h) {
        tvtest::GifImageSpec spec;
        spec.width = w;
        spec.height = h;
        spec.data = one.ImageData();
        std::string blocks;
        for (int i = 0; i < count; ++i) blocks += tvtest::GifImageBlock(spec);
        return tvtest::GifStream(w, h, std::vector<RGBQUAD>(4), blocks);
    };
    struct Row {
        const char* name;
        std::string stream;
        DWORD result;
        // Blocks the header must still hold afterwards, also when Parse failed. Two images of
        // 67,108,864 pixels fit the budget and a third does not, but the first two are kept. The
        // 300 small frames add up to just 1,228,800 pixels, so it is the total size that counts
        // and not the number of images.
        size_t blocks;
    } rows[] = {
        {"two of the largest", images(2, 8192, 8192), kGifOk, 2},
        {"three of the largest", images(3, 8192, 8192), kGifBadData, 2},
        {"an animation of small frames", images(300, 64, 64), kGifOk, 300},
    };
    // Makes sure the refused stream really is tiny, so the refusal comes from the sizes it claims
    // and not from its length.
    ASSERT_LT(rows[1].stream.size(), 100u);
    for (const Row& row : rows) {
        CGifHeader header;
        const BYTE* cursor = reinterpret_cast<const BYTE*>(row.stream.data());
        size_t remaining = row.stream.size();
        EXPECT_EQ(row.result, header.Parse(cursor, remaining, nullptr)) << row.name;
        EXPECT_EQ(row.blocks, header.BlockCount()) << row.name;
    }
}
