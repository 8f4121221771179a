/*
 * Runs the file class and the text functions against real files and compares decoded text, code
 * page, mark flag, raw bytes and error codes. The reading tests write known bytes with Fixture and
 * open them through tv::file or ReadTextFile; the writing test goes the other way and reads its
 * output back. Opening reports failure by its return value, while later operations on the file
 * throw, and both ways are checked. The tests create what they need under Scratch, so they do not
 * rely on each other's files.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/File.h"
#include "support/TestProcess.h"

namespace {

// Tests run in parallel processes: each gets its own folder.
std::wstring Scratch() {
    // The static is filled on the first call and kept for the life of the process, so tests run in
    // one process share the folder named after the first of them. That first call has to come from
    // inside a test, because current_test_info() is null elsewhere.
    static std::wstring dir = [] {
        std::string name = std::string("file-") + testing::UnitTest::GetInstance()->current_test_info()->name();
        return tvtest::MakeScratchDir(std::wstring(name.begin(), name.end()));
    }();
    return dir;
}

// A failed write is recorded but does not stop the test, and the path is returned regardless. The
// name is widened char by char, which is right for ASCII names only.
std::wstring Fixture(const char* name, const std::string& bytes) {
    std::wstring path = Scratch() + L"\\" + std::wstring(name, name + strlen(name));
    EXPECT_TRUE(tvtest::WriteFileBytes(path, bytes));
    return path;
}

// Passed in when the caller has no code page of its own. On return it is replaced: by the mark's
// code page, or by 0 when the file has no mark.
const DWORD kAsk = static_cast<DWORD>(-1);

} // namespace

TEST(TextFile, EncodingFixturesThroughReadTextFile) {
    struct Case {
        const char* name;
        // Rows with zero bytes give the length explicitly, since a conversion from a plain literal
        // stops at the first zero. The literals are split after an escape because a following A
        // would be read as another hex digit. In the odd-length row, FF FE 41 00 42 yields "A":
        // the lone last byte is half a character and is dropped.
        std::string bytes;
        DWORD askCodePage;
        const wchar_t* text;
        DWORD codePage;
        BYTE bom;
    } cases[] = {
        {"le.txt", std::string("\xFF\xFE" "A\0B\0", 6), kAsk, L"AB", 1200, 1},
        {"be.txt", std::string("\xFE\xFF\0A\0B", 6), kAsk, L"AB", 1201, 1},
        {"utf8.txt", "\xEF\xBB\xBF" "A\xC3\xA9", kAsk, L"A\u00E9", 65001, 1},
        // A mark wins over the code page the caller asks for.
        {"utf8ask.txt", "\xEF\xBB\xBF" "A\xC3\xA9", 1252, L"A\u00E9", 65001, 1},
        {"leask.txt", std::string("\xFF\xFE" "x\0", 4), 65001, L"x", 1200, 1},
        {"ansi1252.txt", "A\xE9", 1252, L"A\u00E9", 1252, 0},
        {"ansi.txt", "plain", kAsk, L"plain", 0, 0},
        {"utf8nomark.txt", "A\xC3\xA9", 65001, L"A\u00E9", 65001, 0},
        {"markle.txt", "\xFF\xFE", kAsk, L"", 1200, 1},
        {"markbe.txt", "\xFE\xFF", kAsk, L"", 1201, 1},
        {"mark8.txt", "\xEF\xBB\xBF", kAsk, L"", 65001, 1},
        {"one.txt", "A", kAsk, L"A", 0, 0},
        {"partial.txt", "\xEF\xBB", kAsk, L"\u00EF\u00BB", 0, 0},
        {"oddle.txt", std::string("\xFF\xFE" "A\0B", 5), kAsk, L"A", 1200, 1},
    };
    for (const Case& c : cases) {
        std::wstring path = Fixture(c.name, c.bytes);
        // The old text and the 9 are values no row expects, so an output that was not written
        // shows up. It matters for the files holding just a mark, whose text must become empty
        // rather than stay "old".
        zString text(L"old");
        DWORD cp = c.askCodePage;
        BYTE bom = 9;
        ASSERT_EQ(0u, ReadTextFile(zString(path.c_str()), text, &cp, &bom)) << c.name;
        EXPECT_EQ(std::wstring(c.text), std::wstring(text.c_str(), text.length())) << c.name;
        EXPECT_EQ(c.codePage, cp) << c.name;
        EXPECT_EQ(c.bom, bom) << c.name;
    }
}

// A file of no bytes differs from one holding just a mark: the text keeps its old value, yet the
// code page and the mark flag are still set, both to 0.
TEST(TextFile, EmptyFileLeavesTheTargetAlone) {
    std::wstring path = Fixture("empty.txt", "");
    zString text(L"untouched");
    DWORD cp = kAsk;
    BYTE bom = 9;
    EXPECT_EQ(0u, ReadTextFile(zString(path.c_str()), text, &cp, &bom));
    EXPECT_STREQ(L"untouched", text.c_str());
    EXPECT_EQ(0u, cp);
    EXPECT_EQ(0, bom);

    tv::file f;
    ASSERT_EQ(0u, f.Open(zString(path.c_str()), GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
    // An address that must not be touched: with nothing to read, ReadAll has to return 0 without
    // freeing, filling or replacing the caller's pointer.
    BYTE* buffer = reinterpret_cast<BYTE*>(0x1);
    EXPECT_EQ(0u, f.ReadAll(buffer));
    EXPECT_EQ(reinterpret_cast<BYTE*>(0x1), buffer);
    EXPECT_EQ(0, f.ReadText(text));
    EXPECT_STREQ(L"untouched", text.c_str());
}

TEST(TextFile, MissingFileReturnsTheOpenError) {
    zString text(L"keep");
    DWORD cp = 1252;
    // The two error codes tell a missing file from a missing folder. The calls also pass null for
    // the optional outputs, and afterwards neither the text nor the code page may have changed.
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), ReadTextFile(zString((Scratch() + L"\\missing.txt").c_str()), text, &cp, nullptr));
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND),
              ReadTextFile(zString((Scratch() + L"\\no dir\\missing.txt").c_str()), text, nullptr, nullptr));
    EXPECT_STREQ(L"keep", text.c_str());
    EXPECT_EQ(1252u, cp);
}

TEST(TextFile, WriteBomAndWriteTextAreByteExact) {
    struct Case {
        const char* name;
        DWORD codePage;
        bool bom;
        const wchar_t* text;
        std::string bytes;
    } cases[] = {
        {"w1200.txt", 1200, true, L"AB", std::string("\xFF\xFE" "A\0B\0", 6)},
        {"w1201.txt", 1201, true, L"AB", std::string("\xFE\xFF\0A\0B", 6)},
        {"w65001.txt", 65001, true, L"A\u00E9", "\xEF\xBB\xBF" "A\xC3\xA9"},
        {"w1201nomark.txt", 1201, false, L"AB", std::string("\0A\0B", 4)},
        {"w1200abc.txt", 1200, false, L"abc", std::string("a\0b\0c\0", 6)},
        {"w0.txt", 0, false, L"abc", "abc"},
        {"w0mark.txt", 0, true, L"abc", "abc"},
        {"w1252.txt", 1252, false, L"\u00E9\r\n", "\xE9\r\n"},
        {"wempty.txt", 65001, true, L"", "\xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        std::wstring path = Scratch() + L"\\" + std::wstring(c.name, c.name + strlen(c.name));
        {
            // The inner block ends the life of f before the bytes are read back, so its write
            // access is gone by then.
            tv::file f;
            ASSERT_EQ(0u, f.Open(zString(path.c_str()), GENERIC_WRITE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                                 CREATE_ALWAYS))
                << c.name;
            EXPECT_TRUE(f.SetCodePage(c.codePage));
            f.SetBom(c.bom);
            DWORD markBytes = f.WriteBom();
            DWORD textBytes = WriteText(f, zString(c.text));
            EXPECT_EQ(c.bytes.size(), size_t(markBytes + textBytes)) << c.name;
        }
        EXPECT_EQ(c.bytes, tvtest::ReadFileBytes(path)) << c.name;
        // And it reads back as written.
        zString back;
        // Rows written without a mark can be decoded only if the reader is told their code page;
        // 1201 without a mark is one.
        DWORD cp = c.codePage;
        ASSERT_EQ(0u, ReadTextFile(zString(path.c_str()), back, &cp, nullptr));
        if (!c.bytes.empty()) {
            EXPECT_STREQ(c.text, back.c_str()) << c.name;
        }
    }
}

TEST(File, DetectionOpenAndReadAll) {
    std::wstring path = Fixture("data.bin", std::string("\xFF\xFE" "A\0B\0", 6));
    tv::file f;
    ASSERT_EQ(0u, f.Open(zString(path.c_str()), GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
    EXPECT_EQ(1200u, f.GetCodePage());
    EXPECT_TRUE(f.HasBom());
    EXPECT_EQ(2u, f.GetBomLength());
    EXPECT_TRUE(f.IsUnicode());
    // A mark found by Open fixes the code page, so a later request for another one is refused. The
    // unmarked file at the end of this test accepts the same call.
    EXPECT_FALSE(f.SetCodePage(1252));
    EXPECT_EQ(0u, f.Seek(0, FILE_CURRENT)); // detection leaves the position at 0
    EXPECT_EQ(6u, f.GetSize());
    // Four bytes cannot hold the file, so ReadAll has to give back another block through the
    // reference, which the test then frees with delete[]. Eight bytes are compared: the six of the
    // file and two zeros after them, enough to end a wide string.
    BYTE* buffer = new BYTE[4];
    ASSERT_EQ(6u, f.ReadAll(buffer));
    EXPECT_EQ(0, memcmp(buffer, "\xFF\xFE" "A\0B\0" "\0\0", 8));
    delete[] buffer;
    // Read of one item reads sizeof the item.
    f.Seek(0, FILE_BEGIN);
    unsigned long long wide = 0;
    EXPECT_EQ(6u, f.Read(&wide)); // the file is shorter than 8
    BYTE one = 0;
    f.Seek(2, FILE_BEGIN);
    EXPECT_EQ(1u, f.Read(&one));
    EXPECT_EQ('A', one);
    LONG high = 0;
    EXPECT_EQ(6u, f.Seek(0, FILE_END, &high));
    EXPECT_EQ(0, high);

    std::wstring one1 = Fixture("one.bin", "\xFF");
    // The same object is opened again without a Close, so the code page and mark found in the
    // first file must not survive. A lone FF is half a mark and counts as none.
    ASSERT_EQ(0u, f.Open(zString(one1.c_str()), GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
    EXPECT_EQ(0u, f.GetCodePage());
    EXPECT_FALSE(f.HasBom());
    EXPECT_EQ(0u, f.Seek(0, FILE_CURRENT));
    EXPECT_TRUE(f.SetCodePage(1252));
    EXPECT_EQ(1252u, f.GetCodePage());
}

TEST(File, FailuresThrowWithTheNameAndTheCode) {
    tv::file f;
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), f.Open(zString((Scratch() + L"\\gone.bin").c_str()), GENERIC_READ, 0,
                                                  FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_NO_THROW(f.Close());
    EXPECT_NO_THROW(f.Close());
    BYTE b = 0;
    try {
        f.Read(&b);
        // Reached when nothing was thrown; without it a silent success would pass the test.
        ADD_FAILURE() << "read on a closed file";
    } catch (const tv::file_exception& e) {
        EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), e.code());
        // The name survives both the failed Open and the two Close calls, so the exception can
        // still say which file was meant.
        EXPECT_STREQ((Scratch() + L"\\gone.bin").c_str(), e.name().c_str());
    }
    EXPECT_THROW(f.GetSize(), tv::file_exception);
    EXPECT_THROW(f.Seek(0, FILE_BEGIN), tv::file_exception);
    // Writing to a file opened for reading.
    std::wstring path = Fixture("ro.bin", "abc");
    ASSERT_EQ(0u, f.Open(zString(path.c_str()), GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
    try {
        f.Write("x", 1);
        ADD_FAILURE() << "write on a read-only handle";
    } catch (const tv::file_exception& e) {
        EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), e.code());
    }
    // A negative position.
    EXPECT_THROW(f.Seek(-10, FILE_BEGIN), tv::file_exception);
}

TEST(File, UrlsTakeTheInternetBranch) {
    // Opening only prepares the URL: nothing is sent, so no server is needed.
    for (const wchar_t* url : {L"http://127.0.0.1/x.ini", L"HTTPS://localhost/x.ini", L"hTtP://a"}) {
        tv::file f;
        EXPECT_EQ(0u, f.Open(zString(url), GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING))
            << url;
        EXPECT_TRUE(f.IsOpen());
        EXPECT_STREQ(url, f.Name().c_str());
        // A URL is open for reading only, and the error has its own exception type, unlike the
        // file_exception of disk files.
        EXPECT_THROW(f.Write("x", 1), tv::internet_file_exception);
        f.Close();
        EXPECT_FALSE(f.IsOpen());
    }
    EXPECT_TRUE(HasHttpPrefix(zString(L"HTTP://")));
    EXPECT_FALSE(HasHttpPrefix(zString(L"http:/")));
    EXPECT_TRUE(HasHttpsPrefix(zString(L"https://")));
    EXPECT_FALSE(HasHttpsPrefix(zString(L"http://x")));
    EXPECT_FALSE(HasHttpPrefix(zString(L"ftp://x")));
}

// Sizes whose block would wrap are refused, never read into a short buffer.
// The files are sparse: setting the end costs no disk.
TEST(File, ReadAllRefusesSizesThatWouldWrap) {
    struct Case {
        const wchar_t* name;
        // The first size has a low half of 0, so a 32-bit size would take the file for empty. The
        // second fits 32 bits, but two more bytes for the closing zeros would wrap it to 0.
        LONGLONG size;
    } cases[] = {{L"\\4g.bin", 0x100000000LL}, {L"\\4g-2.bin", 0xFFFFFFFELL}};
    for (const Case& c : cases) {
        std::wstring path = Scratch() + c.name;
        {
            FileHandleHolder h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
            ASSERT_TRUE(h.IsValid());
            DWORD ignored = 0;
            // The result is ignored on purpose: without sparse support the sizes are still right.
            // The byte count variable is required because no OVERLAPPED is passed.
            DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
            LARGE_INTEGER end;
            end.QuadPart = c.size;
            ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
            ASSERT_TRUE(SetEndOfFile(h));
        }
        tv::file f;
        ASSERT_EQ(0u, f.Open(zString(path.c_str()), GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
        BYTE* buffer = nullptr;
        try {
            f.ReadAll(buffer);
            ADD_FAILURE() << "read a file of " << c.size << " bytes";
        } catch (const tv::file_exception& e) {
            EXPECT_EQ(DWORD(ERROR_FILE_TOO_LARGE), e.code());
        }
        EXPECT_EQ(nullptr, buffer);
        // The file was opened without delete sharing, so DeleteFileW would fail while f still
        // holds it.
        f.Close();
        DeleteFileW(path.c_str());
    }
}

// A text of 2 GiB or more cannot be converted: it is refused, not returned empty.
TEST(File, ReadTextRefusesTextsBeyondTwoGigabytes) {
    std::wstring path = Scratch() + L"\\2g.txt";
    {
        FileHandleHolder h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(h.IsValid());
        DWORD ignored = 0;
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        LARGE_INTEGER end;
        // 2,147,483,649 is two above the largest int, the type in which the Windows conversion
        // functions take lengths. Adding two bytes to it does not wrap 32 bits, so this is a
        // separate limit from the one in the test before.
        end.QuadPart = 0x80000001LL;
        ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(h));
    }
    tv::file f;
    ASSERT_EQ(0u, f.Open(zString(path.c_str()), GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
    zString text(L"old");
    try {
        f.ReadText(text);
        ADD_FAILURE() << "read a text of 2 GiB";
    } catch (const tv::file_exception& e) {
        EXPECT_EQ(DWORD(ERROR_FILE_TOO_LARGE), e.code());
    }
    f.Close();
    DeleteFileW(path.c_str());
}
