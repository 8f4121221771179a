/*
 * Checks the reader of the entry stream appended to a launcher image. A typical test builds a
 * stream in memory with the packer, appends it to a real or handmade image in its own scratch
 * folder, opens that file as a STREAM and compares what is extracted with what went in. Scrambling
 * is also held against fixed bytes that don't come from the packer. Other groups damage one field
 * or cut the bytes short and expect fewer entries or a failed extraction, and the last ones cover
 * cancelling, whole-folder extraction, output names and the packer's command line.
 */
#include <gtest/gtest.h>
#include "launcher/SetupStream.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"

#include <functional>
#include <random>

using tvtest::PackEntry;
using tvtest::PackOptions;

namespace {

// The same seed gives the same bytes in every run, as the sequence of mt19937 is fixed by the
// standard. Such bytes hardly compress, so a deflated entry stays about as long as its data.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(g() & 0xFF);
    return s;
}

// Repeats two lines, so it deflates very well, the opposite of RandomBytes. The resize cuts the
// last repeat to the exact size.
std::string TextBytes(size_t n) {
    std::string s;
    while (s.size() < n) s += "[Startup]\r\nProductName=Stream test\r\n";
    s.resize(n);
    return s;
}

PackEntry Entry(const std::wstring& name, const std::string& data, bool compress = false, uint32_t flags = 0) {
    PackEntry e;
    e.name = name;
    e.data = data;
    e.compress = compress;
    e.flags = flags;
    return e;
}

bool FileExists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// OnProgress answers true to cancel. Without an answer function it returns false, so the work goes
// on; calls counts even then.
class Progress : public IStreamProgress {
public:
    std::function<bool(DWORD, DWORD)> answer;
    int calls = 0;
    bool OnProgress(DWORD done, DWORD total) override {
        ++calls;
        return answer ? answer(done, total) : false;
    }
    void OnFileStart(DWORD, const wchar_t*) override {}
};

// A scratch folder per test, named after it.
std::wstring Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string n = std::string("stream_") + info->test_suite_name() + "_" + info->name();
    // Parameterised tests carry slashes in their names, as in Stream/StreamVersions, which would
    // otherwise be read as subfolders.
    for (auto& c : n)
        if (c == '/') c = '_';
    return tvtest::MakeScratchDir(std::wstring(n.begin(), n.end()));
}

// The output is packed.exe in the given folder, so a second call there overwrites the first; tests
// that pack in a loop let each STREAM end with its round. A failed write is recorded, but the path
// is still returned.
std::wstring Packed(const std::wstring& dir, const std::string& stream,
                    const std::wstring& image = tvtest::LauncherImage64()) {
    std::wstring out = dir + L"\\packed.exe";
    EXPECT_TRUE(tvtest::WriteImageWithStream(image, out, stream));
    return out;
}

static void Poke32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

} // namespace

// ---- Scrambling: a vector worked out by hand, so one mistake made in both
// the packer and the reader still shows. Key name "Ab": key bytes
// 'A'^0xA7 = 0xE6, 'b'^0x3C = 0x5E. Byte 0x12: halves swapped 0x21,
// ^0xE6 = 0xC7, inverted 0x38.
TEST(StreamScramble, KnownAnswer) {
    // The other bytes go the same way: 0x34 swaps to 0x43, with 0x5E gives 0x1D, and inverted is
    // 0xE2. The key alternates 0xE6, 0x5E along the buffer.
    unsigned char b[4] = {0x00, 0xFF, 0x12, 0x34};
    ASSERT_EQ(1, Descramble(b, 4, "Ab"));
    EXPECT_EQ(std::string("\x19\x5E\x38\xE2", 4), std::string((char*)b, 4));

    unsigned char c[4] = {0x00, 0xFF, 0x12, 0x34};
    ASSERT_EQ(1, DescrambleAt(c, 4, "Ab", 1)); // key position starts at 1: 0x5E, 0xE6, ...
    EXPECT_EQ(std::string("\xA1\xE6\x80\x5A", 4), std::string((char*)c, 4));

    EXPECT_EQ(std::string("\x00\xFF\x12\x34", 4), tvtest::Scramble(std::string("\x19\x5E\x38\xE2", 4), "Ab", false));
}

TEST(StreamScramble, EmptyKeyNameFailsWithoutTouchingData) {
    unsigned char b[2] = {1, 2};
    // A key with no bytes has nothing to repeat, so the call reports 0 before changing the buffer.
    EXPECT_EQ(0, Descramble(b, 2, ""));
    EXPECT_EQ(0, Descramble(b, 2, nullptr));
    EXPECT_EQ(1, b[0]);
    EXPECT_EQ(nullptr, BuildScrambleKey(""));
}

// Plain zeros under key name "Abc" (key E6 5E 3D) scramble to 91 1A 2C
// repeating; the key restarts at byte 1,024 (1,024 % 3 != 0, so a key that
// ran on would give 1A there).
TEST(StreamScramble, BlockRestartAt1024HandVector) {
    std::wstring dir = Scratch();
    std::string raw;
    const unsigned char pattern[3] = {0x91, 0x1A, 0x2C};
    // 2,100 bytes make two full blocks and 52 bytes of a third, so the restart is met twice.
    for (size_t i = 0; i < 2100; ++i) raw += char(pattern[(i % 1024) % 3]);
    PackEntry e = Entry(L"Abc", "", false, kStreamFlagScrambledBlocks);
    // The raw payload goes into the stream as given, so the packer's own scrambling plays no part
    // and only the reader is tested.
    e.useRawPayload = true;
    e.rawPayload = raw;
    STREAM s(Packed(dir, tvtest::BuildStream({e})).c_str());
    ASSERT_TRUE(s.Exists(L"Abc"));
    ASSERT_EQ(1, s.Extract(L"Abc", (dir + L"\\out").c_str(), nullptr));
    EXPECT_EQ(std::string(2100, '\0'), tvtest::ReadFileBytes(dir + L"\\out"));
}

// ---- Every version and entry form round-trips through the packer.
struct VersionCase {
    const char* label;
    uint32_t version;
    // Selects the other stream magic, for which the reader reports version 1.
    bool legacy;
};

class StreamVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(StreamVersions, AllEntryFormsExtract) {
    const VersionCase& vc = GetParam();
    std::wstring dir = Scratch();
    // 5,000 bytes need five scramble blocks, the last one partial; 70,000 bytes of repeated text
    // make the inflated output far longer than the stored data.
    const std::string big = RandomBytes(5000, 7), text = TextBytes(70000);
    std::vector<PackEntry> entries = {
        Entry(L"stored.bin", big),
        Entry(L"stored-blocks.bin", big, false, kStreamFlagScrambledBlocks),
        Entry(L"stored-file.bin", big, false, kStreamFlagScrambledFile),
        Entry(L"deflated.ini", text, true),
        Entry(L"deflated-blocks.bin", big, true, kStreamFlagScrambledBlocks),
        Entry(L"deflated-file.ini", text, true, kStreamFlagScrambledFile),
        Entry(L"both-bits.bin", big, false, kStreamFlagScrambledBlocks | kStreamFlagScrambledFile),
    };
    // The name has characters outside a one-byte set, so it is tried only from version 2 on.
    if (vc.version >= 2) entries.push_back(Entry(L"\u00e9t\u00e9-\u4e2d.txt", big, true, kStreamFlagScrambledBlocks));
    PackOptions o;
    o.version = vc.version;
    o.legacyMagic = vc.legacy;
    STREAM s(Packed(dir, tvtest::BuildStream(entries, o)).c_str());
    ASSERT_TRUE(s.IsValid());
    EXPECT_EQ(vc.legacy ? 1u : vc.version, s.Version());
    ASSERT_EQ(entries.size(), s.EntryCount());
    DWORD total = 0;
    for (const PackEntry& e : entries) {
        SCOPED_TRACE(std::string(e.name.begin(), e.name.end()));
        // The total counts bytes as stored, after deflating and scrambling, not the extracted
        // sizes. The legacy form is encoded by the rules of version 1.
        total += DWORD(tvtest::EncodeEntryData(e, o.legacyMagic ? 1 : o.version).size());
        std::wstring out = dir + L"\\x_" + std::to_wstring(&e - &entries[0]);
        ASSERT_EQ(1, s.Extract(e.name.c_str(), out.c_str(), nullptr));
        EXPECT_EQ(e.data, tvtest::ReadFileBytes(out));
    }
    EXPECT_EQ(total, s.GetTotalSize());
    EXPECT_TRUE(s.Exists(L"STORED.BIN")); // names are looked up without case
    EXPECT_FALSE(s.Exists(L"missing"));
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamVersions,
                         ::testing::Values(VersionCase{"legacy", 1, true}, VersionCase{"v1", 1, false},
                                           VersionCase{"v2", 2, false}, VersionCase{"v3", 3, false},
                                           VersionCase{"v4", 4, false}, VersionCase{"v7", 7, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(StreamEntry, Version4TimesGoOnInflatedFiles) {
    std::wstring dir = Scratch();
    PackEntry e = Entry(L"timed.txt", TextBytes(3000), true);
    e.creation = {0x11112222u, 0x01C00000u};
    e.lastWrite = {0x33334444u, 0x01D00000u};
    e.lastAccess = {0x55556666u, 0x01D10000u};
    STREAM s(Packed(dir, tvtest::BuildStream({e})).c_str());
    std::wstring out = dir + L"\\timed.txt";
    ASSERT_EQ(1, s.Extract(L"timed.txt", out.c_str(), nullptr));
    WIN32_FILE_ATTRIBUTE_DATA fa;
    ASSERT_TRUE(GetFileAttributesExW(out.c_str(), GetFileExInfoStandard, &fa));
    EXPECT_EQ(e.lastWrite.dwHighDateTime, fa.ftLastWriteTime.dwHighDateTime);
    EXPECT_EQ(e.lastWrite.dwLowDateTime, fa.ftLastWriteTime.dwLowDateTime);
    // Only the high half of the access time is compared. One unit of it is about 429 seconds, so
    // small differences do not matter.
    EXPECT_EQ(e.lastAccess.dwHighDateTime, fa.ftLastAccessTime.dwHighDateTime);
}

// ---- Where the stream is found.
enum class Sign { None, Before, After };
struct ContainerCase {
    const char* label;
    Sign sign;
    bool pe32;
    std::string between;  // bytes between the image and the stream
    bool expectFound;
};

class StreamContainer : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(StreamContainer, FindsStreamBehindImage) {
    const ContainerCase& c = GetParam();
    std::wstring dir = Scratch();
    std::wstring image = c.pe32 ? tvtest::LauncherImage32() : tvtest::LauncherImage64();
    ASSERT_TRUE(FileExists(image));
    const std::string payload = TextBytes(2000);
    std::string stream = c.between + tvtest::BuildStream({Entry(L"Setup.INI", payload, true)});
    std::wstring out = dir + L"\\setup.exe";
    if (c.sign == Sign::After) {
        ASSERT_TRUE(tvtest::SignImage(image, dir + L"\\signed.exe"));
        ASSERT_TRUE(tvtest::WriteImageWithStream(dir + L"\\signed.exe", out, stream));
    } else if (c.sign == Sign::Before) {
        ASSERT_TRUE(tvtest::WriteImageWithStream(image, dir + L"\\unsigned.exe", stream));
        ASSERT_TRUE(tvtest::SignImage(dir + L"\\unsigned.exe", out));
    } else {
        ASSERT_TRUE(tvtest::WriteImageWithStream(image, out, stream));
    }
    const DWORD imageSize = DWORD(tvtest::ReadFileBytes(image).size());
    // With 1 as second argument the offset is the end of the image's own data, the same in all
    // three signing cases.
    EXPECT_EQ(imageSize, FindStreamOffset(out.c_str(), 1));
    STREAM s(out.c_str());
    EXPECT_TRUE(s.IsOpened());
    // The file opens, but 14 other bytes stand between the image and the stream, and the reader
    // does not find it behind them. The lookup then fails, the extraction writes no file and the
    // total is 0.
    if (!c.expectFound) {
        EXPECT_EQ(0u, s.EntryCount());
        EXPECT_FALSE(s.Exists(L"Setup.INI"));
        EXPECT_EQ(0, s.Extract(L"Setup.INI", (dir + L"\\out.ini").c_str(), nullptr));
        EXPECT_FALSE(FileExists(dir + L"\\out.ini"));
        EXPECT_EQ(0u, s.GetTotalSize());
        return;
    }
    ASSERT_TRUE(s.IsValid());
    ASSERT_EQ(1, s.Extract(L"setup.ini", (dir + L"\\out.ini").c_str(), nullptr));
    EXPECT_EQ(payload, tvtest::ReadFileBytes(dir + L"\\out.ini"));
    // Behind a certificate the stream starts later than the image's end, so the two offsets differ
    // only in this case.
    if (c.sign == Sign::After) EXPECT_GT(s.Offset(), imageSize);
    else EXPECT_EQ(imageSize, s.Offset());
}

INSTANTIATE_TEST_SUITE_P(
    Stream, StreamContainer,
    ::testing::Values(ContainerCase{"Unsigned64", Sign::None, false, "", true},
                      ContainerCase{"Unsigned32", Sign::None, true, "", true},
                      ContainerCase{"SignedBefore", Sign::Before, false, "", true},
                      ContainerCase{"SignedAfter", Sign::After, false, "", true},
                      ContainerCase{"SignedAfter32", Sign::After, true, "", true},
                      // A COFF string table left behind the sections by strip.
                      ContainerCase{"TrailingCoffData", Sign::None, false, std::string("\x0e\0\0\0.text\0.data\0\0", 14), false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StreamContainer, NoStreamAtAll) {
    STREAM s(tvtest::LauncherImage64().c_str());
    EXPECT_TRUE(s.IsOpened());
    EXPECT_FALSE(s.IsValid());
    EXPECT_EQ(0u, s.EntryCount());
    EXPECT_EQ(0, s.ExtractAll([](STREAM_ENTRY*, void*, zString& p) { p = L"x"; return true; }, nullptr, nullptr));
}

TEST(StreamContainer, NullAndMissingPaths) {
    STREAM none(nullptr);
    EXPECT_FALSE(none.IsOpened());
    EXPECT_FALSE(none.Exists(L"Setup.INI"));
    STREAM missing(L"Z:\\no\\such\\file.exe");
    EXPECT_FALSE(missing.IsOpened());
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), missing.LastError());
    EXPECT_EQ(0u, FindStreamOffset(L"Z:\\no\\such\\file.exe", 1));
}

TEST(StreamContainer, DebugDataBehindSectionsBelongsToImage) {
    // The second image keeps its debug directory beyond the first page, where
    // it is mapped on its own.
    for (uint32_t textSize : {0x200u, 0x3000u})
    for (bool pe32plus : {false, true}) {
        SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
        std::wstring dir = Scratch();
        // The 0x40 bytes of debug data follow the last section, so the stream must be sought 0x40
        // past sectionsEnd; stopping at the sections would land in the debug data.
        tvtest::TestImage img = tvtest::BuildTestImage(pe32plus, 0x40, textSize);
        ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"\\img.exe", img.bytes));
        STREAM s(Packed(dir, tvtest::BuildStream({Entry(L"a.txt", "hello")}), dir + L"\\img.exe").c_str());
        EXPECT_EQ(img.sectionsEnd + 0x40, FindStreamOffset((dir + L"\\packed.exe").c_str(), 1));
        ASSERT_EQ(1, s.Extract(L"a.txt", (dir + L"\\a.txt").c_str(), nullptr));
        EXPECT_EQ("hello", tvtest::ReadFileBytes(dir + L"\\a.txt"));
    }
}

TEST(StreamContainer, CountZeroAtBothOffsetsIsValidAndEmpty) {
    // An image whose certificate table (64 bytes) lies between two headers
    // that both say count 0.
    std::wstring dir = Scratch();
    tvtest::TestImage img = tvtest::BuildTestImage(true, 0);
    // Entry 4 of the data directories, at 8 bytes each, is the certificate table; unlike the
    // others it holds a file offset, then a size.
    Poke32(img.bytes, img.dataDirectories + 4 * 8, img.streamOffset);
    Poke32(img.bytes, img.dataDirectories + 4 * 8 + 4, 64);
    const std::string empty = tvtest::BuildStream({});
    // Header, filler up to 64 bytes, header again: one candidate at the image's end and one behind
    // the certificate table.
    std::string file = img.bytes + empty + std::string(64 - empty.size(), 'C') + empty;
    ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"\\both.exe", file));
    // With 0 as second argument the certificate table is counted in, hence 64 more. When neither
    // place holds entries, the stream reports this later offset.
    EXPECT_EQ(img.streamOffset + 64, FindStreamOffset((dir + L"\\both.exe").c_str(), 0));
    STREAM s((dir + L"\\both.exe").c_str());
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(img.streamOffset + 64, s.Offset());
    EXPECT_EQ(0u, s.EntryCount());
    EXPECT_EQ(0, s.ExtractAll([](STREAM_ENTRY*, void*, zString& p) { p = L"x"; return true; }, nullptr, nullptr));
}

TEST(StreamContainer, TruncatedRecordListKeepsEarlierEntries) {
    std::wstring dir = Scratch();
    std::string stream = tvtest::BuildStream({Entry(L"first.txt", "one"), Entry(L"second.txt", "two"),
                                              Entry(L"third.txt", "three")});
    stream.resize(stream.size() - 14); // into the third record's name
    STREAM s(Packed(dir, stream).c_str());
    ASSERT_TRUE(s.IsValid());
    // Records are read in order and the list stops at the first that is incomplete; what was read
    // before stays usable and the stream stays valid.
    EXPECT_EQ(2u, s.EntryCount());
    ASSERT_EQ(1, s.Extract(L"second.txt", (dir + L"\\2").c_str(), nullptr));
    EXPECT_EQ("two", tvtest::ReadFileBytes(dir + L"\\2"));
    EXPECT_FALSE(s.Exists(L"third.txt"));
}

TEST(StreamContainer, NonzeroCountWithoutRecordsIsValidAndEmpty) {
    std::wstring dir = Scratch();
    PackOptions o;
    // The header claims five entries, but the file ends behind it. The count is only an upper
    // limit, and running out of bytes ends the list without making the stream invalid.
    o.overrideCount = true;
    o.count = 5;
    STREAM s(Packed(dir, tvtest::BuildStream({}, o)).c_str());
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(0u, s.EntryCount());
}

// Names are compared without case, so the second record counts as a repeat and is skipped: three
// records give two entries.
TEST(StreamContainer, DuplicateNamesDifferingInCaseKeepTheFirst) {
    std::wstring dir = Scratch();
    STREAM s(Packed(dir, tvtest::BuildStream({Entry(L"Setup.INI", "first"), Entry(L"SETUP.ini", "second"),
                                             Entry(L"z.txt", "z")})).c_str());
    EXPECT_EQ(2u, s.EntryCount());
    ASSERT_EQ(1, s.Extract(L"setup.INI", (dir + L"\\o").c_str(), nullptr));
    EXPECT_EQ("first", tvtest::ReadFileBytes(dir + L"\\o"));
    EXPECT_TRUE(s.Exists(L"z.txt")); // records behind the duplicate are still read
}

TEST(StreamContainer, StoredSizeZeroGivesEmptyFile) {
    std::wstring dir = Scratch();
    STREAM s(Packed(dir, tvtest::BuildStream({Entry(L"empty.txt", ""), Entry(L"empty2.txt", "", false,
                                                                              kStreamFlagScrambledFile)})).c_str());
    for (const wchar_t* n : {L"empty.txt", L"empty2.txt"}) {
        std::wstring out = dir + L"\\" + n;
        // Old contents make sure that extraction empties an existing file instead of leaving it
        // alone.
        ASSERT_TRUE(tvtest::WriteFileBytes(out, "old contents"));
        ASSERT_EQ(1, s.Extract(n, out.c_str(), nullptr));
        EXPECT_TRUE(FileExists(out));
        EXPECT_EQ("", tvtest::ReadFileBytes(out));
    }
}

// ---- Hostile containers: no crash, no huge allocation, "no entries" or a
// failed entry.
struct HostileCase {
    const char* label;
    // A function rather than a string, so the stream is built when the test runs, not while the
    // test list is set up.
    std::function<std::string()> stream;
    size_t expectEntries;
};

class StreamHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(StreamHostile, RejectsBadRecords) {
    std::wstring dir = Scratch();
    STREAM s(Packed(dir, GetParam().stream()).c_str());
    EXPECT_EQ(GetParam().expectEntries, s.EntryCount());
}

// Applies change to the first of two records and leaves the second intact. The number of entries
// then tells where reading ended: 0 if the first record was refused, 1 if it was kept but nothing
// behind it could be reached, 2 if both were read.
static std::string WithFirst(std::function<void(PackEntry&)> change, PackOptions o = {}) {
    PackEntry e = Entry(L"a.txt", "data");
    change(e);
    return tvtest::BuildStream({e, Entry(L"b.txt", "more")}, o);
}

// Lengths are in bytes: 260 UTF-16 units make 520 and are accepted, 522 are not. A size of
// 0xFFFFFFF0 added to the entry's position passes 32 bits and the record is refused, whereas
// 0x7FFFFFFF does not wrap but points beyond the file, so the record stays and the list ends. A
// version 1 name of 260 bytes without a closing null is refused.
INSTANTIATE_TEST_SUITE_P(
    Stream, StreamHostile,
    ::testing::Values(
        HostileCase{"HugeNameLength", [] { return WithFirst([](PackEntry& e) { e.overrideNameLength = true; e.nameLength = 0xFFFFFFF0u; }); }, 0},
        HostileCase{"NameLengthBeyondCap", [] { return WithFirst([](PackEntry& e) { e.useRawName = true; e.rawName = std::string(522, 'a'); }); }, 0},
        HostileCase{"NameLengthAtCap", [] { return WithFirst([](PackEntry& e) { e.useRawName = true; e.rawName.clear(); for (int i = 0; i < 260; ++i) e.rawName += std::string("a\0", 2); }); }, 2},
        HostileCase{"V1NameWithoutNul", [] { PackOptions o; o.version = 1; return WithFirst([](PackEntry& e) { e.useRawName = true; e.rawName = std::string(260, 'N'); }, o); }, 0},
        HostileCase{"SizeWrapsOffset", [] { return WithFirst([](PackEntry& e) { e.overrideSize = true; e.size = 0xFFFFFFF0u; }); }, 0},
        HostileCase{"SizeBeyondFileEndsList", [] { return WithFirst([](PackEntry& e) { e.overrideSize = true; e.size = 0x7FFFFFFFu; }); }, 1},
        HostileCase{"HeaderCut", [] { return tvtest::BuildStream({Entry(L"a.txt", "data")}).substr(0, 30); }, 0},
        HostileCase{"VersionZero", [] { PackOptions o; o.version = 0; return tvtest::BuildStream({Entry(L"a.txt", "data")}, o); }, 0},
        HostileCase{"MagicCaseDiffers", [] { std::string s = tvtest::BuildStream({Entry(L"a.txt", "d")}); s[0] = 't'; return s; }, 0}),
    [](const auto& info) { return std::string(info.param.label); });

struct BadImageCase {
    const char* label;
    // Edits the handmade image before the stream is appended; its offset fields say where the
    // headers lie.
    std::function<void(tvtest::TestImage&)> change;
};

class StreamBadImage : public ::testing::TestWithParam<BadImageCase> {};


// The appended stream is intact each time, so an empty result comes from the damaged image. Both
// header forms are tried, as their optional headers differ in layout.
TEST_P(StreamBadImage, GivesNoEntries) {
    std::wstring dir = Scratch();
    for (bool pe32plus : {false, true}) {
        tvtest::TestImage img = tvtest::BuildTestImage(pe32plus, 0x40);
        GetParam().change(img);
        ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"\\img.exe", img.bytes));
        STREAM s(Packed(dir, tvtest::BuildStream({Entry(L"a.txt", "x")}), dir + L"\\img.exe").c_str());
        EXPECT_EQ(0u, s.EntryCount());
        EXPECT_FALSE(s.Exists(L"a.txt"));
    }
}

// Offset 60 of the file holds the position of the NT headers; 4,000 starts them within the first
// 4,096 bytes but leaves only 96, too few for the headers. Bytes 6 and 7 behind that position are
// the section count, and 60 into the optional header is SizeOfHeaders. In the data directories, 48
// and 52 are the address and size of entry 6, the debug directory, and 16 into a debug record is
// the size of its data.
INSTANTIATE_TEST_SUITE_P(
    Stream, StreamBadImage,
    ::testing::Values(
        BadImageCase{"NoMZ", [](tvtest::TestImage& t) { t.bytes[0] = 'X'; }},
        BadImageCase{"NtHeadersPastView", [](tvtest::TestImage& t) { Poke32(t.bytes, 60, 0xFFFFFF00u); }},
        BadImageCase{"NtHeadersPastPage", [](tvtest::TestImage& t) { Poke32(t.bytes, 60, 4000); }},
        BadImageCase{"NoPESignature", [](tvtest::TestImage& t) { t.bytes[t.ntOffset + 1] = 'X'; }},
        BadImageCase{"SectionTablePastHeaders", [](tvtest::TestImage& t) { t.bytes[t.ntOffset + 6] = char(0xFF); t.bytes[t.ntOffset + 7] = char(0xFF); }},
        BadImageCase{"SizeOfHeadersWraps", [](tvtest::TestImage& t) { Poke32(t.bytes, t.optionalOffset + 60, 0xFFFFFF00u); }},
        BadImageCase{"DebugDirectoryHuge", [](tvtest::TestImage& t) { Poke32(t.bytes, t.dataDirectories + 52, 0xFFFFFFFCu); }},
        BadImageCase{"DebugAddressBelowSection", [](tvtest::TestImage& t) { Poke32(t.bytes, t.dataDirectories + 48, 0x1FF0); }},
        BadImageCase{"DebugDataWraps", [](tvtest::TestImage& t) { Poke32(t.bytes, 0x400 + 16, 0xFFFFFFF0u); }},
        BadImageCase{"UnknownOptionalMagic", [](tvtest::TestImage& t) { t.bytes[t.optionalOffset] = 0x07; }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StreamData, StoredDataEndingEarlyFails) {
    std::wstring dir = Scratch();
    std::string stream = tvtest::BuildStream({Entry(L"cut.bin", RandomBytes(100000, 3))});
    // Cuts the end of the only entry's data. Its record is whole, so the entry is listed, and the
    // shortage shows only on extraction.
    stream.resize(stream.size() - 1000);
    STREAM s(Packed(dir, stream).c_str());
    ASSERT_TRUE(s.Exists(L"cut.bin"));
    EXPECT_EQ(0, s.Extract(L"cut.bin", (dir + L"\\cut.bin").c_str(), nullptr));
}

TEST(StreamData, TruncatedZlibFailsAndKeepsPartialOutput) {
    std::wstring dir = Scratch();
    PackEntry e = Entry(L"cut.txt", RandomBytes(60000, 5), true);
    e.useRawPayload = true;
    e.rawPayload = tvtest::ZlibCompress(e.data);
    // Half of a valid zlib stream: it inflates correctly up to the cut, then the input ends.
    e.rawPayload.resize(e.rawPayload.size() / 2);
    // The next entry's bytes must not be taken for the rest of this one.
    STREAM s(Packed(dir, tvtest::BuildStream({e, Entry(L"next.txt", RandomBytes(60000, 6))})).c_str());
    std::wstring out = dir + L"\\cut.txt";
    EXPECT_EQ(0, s.Extract(L"cut.txt", out.c_str(), nullptr));
    // Output written before the failure is not deleted.
    EXPECT_TRUE(FileExists(out));
    EXPECT_GT(tvtest::ReadFileBytes(out).size(), 0u);
}

TEST(StreamData, CorruptZlibFails) {
    std::wstring dir = Scratch();
    PackEntry e = Entry(L"bad.txt", TextBytes(50000), true);
    e.useRawPayload = true;
    e.rawPayload = tvtest::ZlibCompress(e.data);
    // Starts behind the two-byte zlib header, so inflation begins normally and fails in the data.
    // The second entry has no valid header at all.
    for (size_t i = 10; i < 40; ++i) e.rawPayload[i] = char(0xFF);
    PackEntry notZlib = Entry(L"notzlib.txt", "", true);
    notZlib.useRawPayload = true;
    notZlib.rawPayload = "plain text, not a zlib stream";
    STREAM s(Packed(dir, tvtest::BuildStream({e, notZlib})).c_str());
    EXPECT_EQ(0, s.Extract(L"bad.txt", (dir + L"\\bad.txt").c_str(), nullptr));
    EXPECT_EQ(0, s.Extract(L"notzlib.txt", (dir + L"\\n.txt").c_str(), nullptr));
}

TEST(StreamData, EmptyKeyNameFailsScrambledEntries) {
    std::wstring dir = Scratch();
    for (uint32_t flags : {kStreamFlagScrambledBlocks, kStreamFlagScrambledFile}) {
        for (bool compress : {false, true}) {
            PackEntry e = Entry(L"", "secret data", compress, flags);
            e.useRawName = true;
            // With an empty name the key is empty as well. The entry is still listed and found
            // under the empty name; only the unscrambling fails, for stored and deflated data
            // alike.
            e.rawName.clear();
            STREAM s(Packed(dir, tvtest::BuildStream({e})).c_str());
            ASSERT_TRUE(s.Exists(L""));
            EXPECT_EQ(0, s.Extract(L"", (dir + L"\\o").c_str(), nullptr)) << flags << compress;
        }
    }
}

TEST(StreamData, CompressedBlockScrambledReadsSpanBoundaries) {
    // Incompressible data: the deflated bytes run over many 1,024-byte
    // blocks, and every 16 KB read spans block boundaries.
    std::wstring dir = Scratch();
    const std::string data = RandomBytes(50000, 11);
    PackOptions o;
    o.version = 3;
    // The name is also the key, so this covers a key taken from a name with a non-ASCII character.
    STREAM s(Packed(dir, tvtest::BuildStream({Entry(L"\u00fcber.bin", data, true, kStreamFlagScrambledBlocks)}, o)).c_str());
    ASSERT_EQ(1, s.Extract(L"\u00fcber.bin", (dir + L"\\o").c_str(), nullptr));
    EXPECT_EQ(data, tvtest::ReadFileBytes(dir + L"\\o"));
}

// ---- Cancel.
TEST(StreamCancel, AtFirstProgressCallNoOutputFile) {
    std::wstring dir = Scratch();
    STREAM s(Packed(dir, tvtest::BuildStream({Entry(L"a.bin", RandomBytes(3000, 1)),
                                             Entry(L"b.txt", TextBytes(3000), true)})).c_str());
    for (const wchar_t* n : {L"a.bin", L"b.txt"}) {
        Progress p;
        // Cancels at once. The first call comes before the output file is created, for stored and
        // deflated entries alike, so nothing is left behind.
        p.answer = [](DWORD, DWORD) { return true; };
        std::wstring out = dir + L"\\" + n;
        EXPECT_EQ(0, s.Extract(n, out.c_str(), &p));
        EXPECT_EQ(1, p.calls);
        EXPECT_FALSE(FileExists(out));
    }
}

TEST(StreamCancel, DuringStoredCopyKeepsPartialFile) {
    std::wstring dir = Scratch();
    const std::string data = RandomBytes(300000, 2);
    STREAM s(Packed(dir, tvtest::BuildStream({Entry(L"a.bin", data)})).c_str());
    Progress p;
    // The first call reports 0 bytes and is let through; the first one with a count above 0
    // cancels. 300,000 bytes take more than one step, so part of the file is there and has to
    // match the start of the data.
    p.answer = [](DWORD done, DWORD) { return done > 0; };
    std::wstring out = dir + L"\\a.bin";
    EXPECT_EQ(0, s.Extract(L"a.bin", out.c_str(), &p));
    std::string got = tvtest::ReadFileBytes(out);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), data.size());
    EXPECT_EQ(data.substr(0, got.size()), got);
}

TEST(StreamCancel, AnswerDuringInflationHasNoEffect) {
    std::wstring dir = Scratch();
    const std::string data = RandomBytes(100000, 4);
    STREAM s(Packed(dir, tvtest::BuildStream({Entry(L"a.bin", data, true)})).c_str());
    Progress p;
    DWORD last = 0, total = 0;
    // Asks to cancel as soon as bytes are reported, yet extraction returns 1 and the last count
    // equals the total: once inflation runs, the answer is not acted on.
    p.answer = [&](DWORD done, DWORD t) { last = done; total = t; return done > 0; };
    EXPECT_EQ(1, s.Extract(L"a.bin", (dir + L"\\a.bin").c_str(), &p));
    EXPECT_GT(p.calls, 2);
    EXPECT_EQ(total, last);
    EXPECT_EQ(data, tvtest::ReadFileBytes(dir + L"\\a.bin"));
}

// ---- Extracting everything into a folder.
static bool IntoFolder(STREAM_ENTRY* e, void* context, zString& out) {
    return MakeEntryOutputPath(static_cast<const wchar_t*>(context), e->name.c_str(), out);
}

TEST(StreamExtractAll, EveryEntryInNameOrder) {
    std::wstring dir = Scratch();
    std::wstring target = dir + L"\\t";
    CreateDirectoryW(target.c_str(), nullptr);
    STREAM s(Packed(dir, tvtest::BuildStream({Entry(L"b.txt", "b"), Entry(L"A.txt", "a", true),
                                             Entry(L"c.txt", "c", false, kStreamFlagScrambledBlocks)})).c_str());
    std::vector<std::wstring> order;
    auto cb = [](STREAM_ENTRY* e, void* ctx, zString& out) {
        // The lambda captures nothing; the folder and the list travel in the context pair, which
        // must outlive the call.
        auto* v = static_cast<std::pair<std::wstring, std::vector<std::wstring>*>*>(ctx);
        v->second->push_back(e->name.c_str());
        return MakeEntryOutputPath(v->first.c_str(), e->name.c_str(), out);
    };
    std::pair<std::wstring, std::vector<std::wstring>*> ctx{target, &order};
    ASSERT_EQ(1, s.ExtractAll(cb, &ctx, nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"A.txt", L"b.txt", L"c.txt"}), order);
    EXPECT_EQ("c", tvtest::ReadFileBytes(target + L"\\c.txt"));
}

TEST(StreamExtractAll, OneFailedEntryFailsTheWalk) {
    std::wstring dir = Scratch();
    std::string stream = tvtest::BuildStream({Entry(L"a.txt", "fine"), Entry(L"b.bin", RandomBytes(5000, 9))});
    // The cut falls in b.bin, the last entry. The file a.txt comes out whole, but the result is 0
    // for the walk.
    stream.resize(stream.size() - 100);
    STREAM s(Packed(dir, stream).c_str());
    std::wstring target = dir;
    EXPECT_EQ(0, s.ExtractAll(IntoFolder, (void*)target.c_str(), nullptr));
    EXPECT_EQ("fine", tvtest::ReadFileBytes(dir + L"\\a.txt"));
}

TEST(StreamExtractAll, HostileNameWritesNothingOutsideTheFolder) {
    std::wstring dir = Scratch();
    std::wstring target = dir + L"\\t";
    CreateDirectoryW(target.c_str(), nullptr);
    // Two ways up to the parent, the parent itself, a device name and a drive-relative path. From
    // the folder t, ..\evil.txt would land in dir, which is where the check looks.
    for (const wchar_t* evil : {L"..\\evil.txt", L"../evil.txt", L"..", L"CON", L"Z:evil.txt"}) {
        SCOPED_TRACE(std::string(evil, evil + wcslen(evil)));
        STREAM s(Packed(dir, tvtest::BuildStream({Entry(evil, "boom"), Entry(L"zz.txt", "z")})).c_str());
        EXPECT_EQ(0, s.ExtractAll(IntoFolder, (void*)target.c_str(), nullptr));
        EXPECT_FALSE(FileExists(dir + L"\\evil.txt"));
    }
}

struct NameCase {
    const wchar_t* name;
    bool plain;
};

TEST(StreamNames, OnlyPlainNamesBecomeFiles) {
    // A device name is refused with an extension, and with a blank before the dot too, but only as
    // a whole word: COM10 and CONFIG.SYS pass. The superscripts 1 and 3 count as port digits;
    // U+00B4 is no digit and passes. The name with \x01 is written in two parts because the b
    // would otherwise join the hex escape.
    const NameCase cases[] = {
        {L"Setup.INI", true}, {L"0x0409.ini", true}, {L"a b.msi", true}, {L"..a", true}, {L"CONFIG.SYS", true},
        {L"COM10", true}, {L"\u00e9t\u00e9.txt", true},
        {L"", false}, {L".", false}, {L"..", false}, {L"a\\b", false}, {L"a/b", false}, {L"c:x", false},
        {L"..\\x", false}, {L"CON", false}, {L"con.txt", false}, {L"Nul", false}, {L"AUX .log", false},
        {L"COM1", false}, {L"lpt9.txt", false}, {L"PRN", false}, {L"conin$", false}, {L"a\x01" L"b", false},
        {L"tab\there", false}, {L"COM0", false}, {L"lpt0.log", false}, {L"COM\u00b9", false},
        {L"lpt\u00b3.txt", false}, {L"COM\u00b4", true},
        {L"x.msi?a=1", false}, {L"a*b", false}, {L"a\"b", false}, {L"a<b", false}, {L"a>b", false},
        {L"a|b", false}, {L"a#b.msi", true},
    };
    std::wstring folder = tvtest::BuildDir() + L"\\scratch";
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "name #" << (&c - cases));
        EXPECT_EQ(c.plain, IsPlainEntryName(c.name));
        zString out;
        EXPECT_EQ(c.plain, MakeEntryOutputPath(folder.c_str(), c.name, out));
        if (c.plain) EXPECT_EQ(folder + L"\\" + c.name, std::wstring(out.c_str()));
        else EXPECT_EQ(0u, out.length());
    }
    zString out;
    EXPECT_TRUE(MakeEntryOutputPath((folder + L"\\").c_str(), L"x.txt", out));
    EXPECT_EQ(folder + L"\\x.txt", std::wstring(out.c_str()));
}

// The packer's command line, as fixtures outside the unit tests use it.
TEST(StreamPackerTool, WritesEveryFormAndSignsBeforeOrAfter) {
    std::wstring dir = Scratch();
    const std::string a = RandomBytes(4000, 21), b = TextBytes(9000);
    ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"\\a.bin", a));
    ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"\\b.ini", b));
    for (const wchar_t* sign : {L"", L" --sign before", L" --sign after"}) {
        std::wstring out = dir + L"\\packed.exe";
        // Removed so that a run which writes nothing can't pass on the file of the round before.
        DeleteFileW(out.c_str());
        std::wstring cmd = tvtest::Quote(tvtest::BinDir() + L"packstream.exe") + L" --image " +
                           tvtest::Quote(tvtest::LauncherImage64()) + L" --out " + tvtest::Quote(out) +
                           L" --version 3" + sign + L" --add \"stored:blocks:A.bin=" + dir + L"\\a.bin\"" +
                           L" --add \"compressed:file:B.ini=" + dir + L"\\b.ini\"";
        auto r = tvtest::RunChild(cmd, 60000);
        ASSERT_TRUE(r.started);
        ASSERT_EQ(0u, r.exitCode) << std::string(sign, sign + wcslen(sign));
        STREAM s(out.c_str());
        ASSERT_EQ(3u, s.Version());
        ASSERT_EQ(1, s.Extract(L"a.bin", (dir + L"\\a.out").c_str(), nullptr));
        ASSERT_EQ(1, s.Extract(L"b.ini", (dir + L"\\b.out").c_str(), nullptr));
        EXPECT_EQ(a, tvtest::ReadFileBytes(dir + L"\\a.out"));
        EXPECT_EQ(b, tvtest::ReadFileBytes(dir + L"\\b.out"));
    }
    auto bad = tvtest::RunChild(tvtest::Quote(tvtest::BinDir() + L"packstream.exe") + L" --add nonsense", 60000);
    EXPECT_EQ(1u, bad.exitCode);
}
