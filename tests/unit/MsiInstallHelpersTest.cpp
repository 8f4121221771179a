// The pieces of the installation hand-over that need no run: the TRANSFORMS
// property, the command line per operation, the package platform, the
// transform clean-up and the small text utilities.
#include "msiaction/MsiAction.h"
#include "launcher/Setup.h"
#include "support/InstallFixtures.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <climits>
#include <shellapi.h>

using namespace tvtest;

namespace {

// Copies by length, so a null inside the result is kept and makes the comparison fail instead of
// cutting the text short.
std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

struct TransformCase {
    const wchar_t* before;
    const wchar_t* transform;
    const wchar_t* after;
};

} // namespace

TEST(AddTransformToCommandLine, JoinsFillsAppendsAndSkipsDuplicates) {
    // An existing property is edited where it stands and keeps its own spelling, as the lower-case
    // row shows. A missing one is appended behind a space, even on an empty line, which is why
    // that row expects a leading blank.
    const TransformCase cases[] = {
        {L"TRANSFORMS=\"C:\\t\\1.mst\"", L"C:\\t\\2.mst", L"TRANSFORMS=\"C:\\t\\1.mst;C:\\t\\2.mst\""},
        {L"TRANSFORMS=\"C:\\t\\1.mst;C:\\t\\2.mst\"", L"C:\\t\\2.mst", L"TRANSFORMS=\"C:\\t\\1.mst;C:\\t\\2.mst\""},
        {L"TRANSFORMS=\"\"", L"C:\\t\\2.mst", L"TRANSFORMS=\"C:\\t\\2.mst\""},
        {L"X=1", L"C:\\t\\2.mst", L"X=1 TRANSFORMS=\"C:\\t\\2.mst\""},
        {L"", L"C:\\t\\2.mst", L" TRANSFORMS=\"C:\\t\\2.mst\""},
        // Unquoted value, other properties behind it, any case of the name:
        // the joined value is quoted.
        {L"transforms=C:\\a.mst X=1", L"C:\\t\\b.mst", L"transforms=\"C:\\a.mst;C:\\t\\b.mst\" X=1"},
        {L"TRANSFORMS=a.mst", L"C:\\Users\\John Smith\\T\\1031.MST",
         L"TRANSFORMS=\"a.mst;C:\\Users\\John Smith\\T\\1031.MST\""},
        {L"TRANSFORMS= X=1", L"C:\\a b\\2.mst", L"TRANSFORMS=\"C:\\a b\\2.mst\" X=1"},
        {L"TRANSFORMS=:emb", L"C:\\t\\2.mst", L"TRANSFORMS=\":emb;C:\\t\\2.mst\""},
        // The name of another property that ends in TRANSFORMS= is not it.
        {L"MYTRANSFORMS=x.mst", L"C:\\t\\2.mst", L"MYTRANSFORMS=x.mst TRANSFORMS=\"C:\\t\\2.mst\""},
        {L"MYTRANSFORMS=x.mst TRANSFORMS=\"\"", L"C:\\t\\2.mst", L"MYTRANSFORMS=x.mst TRANSFORMS=\"C:\\t\\2.mst\""},
        // The same file name in another folder counts as listed.
        {L"TRANSFORMS=\"D:\\other\\2.mst\"", L"C:\\t\\2.mst", L"TRANSFORMS=\"D:\\other\\2.mst\""},
        // A ".mst" text before the property is not mistaken for its value.
        {L"NOTE=x.mst TRANSFORMS=\"\"", L"C:\\t\\2.mst", L"NOTE=x.mst TRANSFORMS=\"C:\\t\\2.mst\""},
        // Nor one behind it.
        {L"TRANSFORMS=\"a.mst\" OTHER=b.mst", L"C:\\t\\2.mst", L"TRANSFORMS=\"a.mst;C:\\t\\2.mst\" OTHER=b.mst"},
    };
    for (const auto& c : cases) {
        zString line(c.before);
        AddTransformToCommandLine(zString(c.transform), line);
        EXPECT_EQ(std::wstring(c.after), W(line)) << "from: " << std::wstring(c.before).c_str();
    }
    // The match at offset 2, inside MYTRANSFORMS=, is passed over. That name takes 13 characters,
    // the a and the space two more, so the real property starts at 15.
    EXPECT_EQ(15u, FindPropertyName(zString(L"MYTRANSFORMS=a TRANSFORMS=b"), L"TRANSFORMS="));
    EXPECT_EQ(zString::npos, FindPropertyName(zString(L"MYTRANSFORMS=a"), L"TRANSFORMS="));
    // Case is ignored, and 0 is a valid hit: a caller has to test against npos, not against zero.
    EXPECT_EQ(0u, FindPropertyName(zString(L"transforms=a"), L"TRANSFORMS="));
}

TEST(BuildMsiCommandLine, OneSwitchPerOperation) {
    const zString msiexec(L"C:\\windows\\system32\\MSIEXEC.EXE");
    const zString package(L"C:\\p\\a b.msi");
    // The letters follow the switch directly: omus turns /f into /fomus, and m turns /j into /jm.
    // Operation 9 has no switch of its own and falls back to /i, with its letters zz dropped.
    struct Row {
        int operation;
        const wchar_t* letters;
        const wchar_t* expected;
    } rows[] = {
        {0, L"", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /i \"C:\\p\\a b.msi\" X=1"},
        {1, L"", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /a \"C:\\p\\a b.msi\" X=1"},
        {2, L"omus", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /fomus \"C:\\p\\a b.msi\" X=1"},
        {3, L"m", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /jm \"C:\\p\\a b.msi\" X=1"},
        {4, L"", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /x \"C:\\p\\a b.msi\" X=1"},
        {5, L"", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /p \"C:\\p\\a b.msi\" X=1"},
        {9, L"zz", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /i \"C:\\p\\a b.msi\" X=1"},
    };
    for (const auto& r : rows) {
        zString cmd = BuildMsiCommandLine(msiexec, r.operation, zString(r.letters), package, zString(L"X=1"));
        EXPECT_EQ(std::wstring(r.expected), W(cmd)) << "operation " << r.operation;
        int argc = 0;
        // Splitting the line as Windows does shows that the quotes hold: program, switch, package
        // and X=1 make four arguments, and the blank in the package path does not split it.
        wchar_t** argv = CommandLineToArgvW(cmd.c_str(), &argc);
        ASSERT_NE(nullptr, argv);
        ASSERT_EQ(4, argc);
        EXPECT_STREQ(L"C:\\p\\a b.msi", argv[2]);
        LocalFree(argv);
    }
}

// Each end is looked at on its own, so a path with one quote gets just the other and a fully
// quoted path comes back unchanged.
TEST(QuotePath, AddsOnlyTheMissingQuotes) {
    EXPECT_EQ(L"\"C:\\a b\\x.msi\"", W(QuotePath(zString(L"C:\\a b\\x.msi"))));
    EXPECT_EQ(L"\"C:\\x.msi\"", W(QuotePath(zString(L"\"C:\\x.msi\""))));
    EXPECT_EQ(L"\"C:\\x.msi\"", W(QuotePath(zString(L"\"C:\\x.msi"))));
    EXPECT_EQ(L"\"C:\\x.msi\"", W(QuotePath(zString(L"C:\\x.msi\""))));
    // A lone quote counts for one end only. Were it taken for both, the result would stay a single
    // unbalanced quote.
    EXPECT_EQ(L"\"\"", W(QuotePath(zString(L"\""))));
    EXPECT_EQ(L"\"\"", W(QuotePath(zString(L""))));
}

TEST(IsPackage64Bit, ReadsTheTemplateOfRealPackages) {
    EXPECT_TRUE(IsPackage64Bit(FixturePath(L"TvProps64.msi").c_str()));
    EXPECT_FALSE(IsPackage64Bit(FixturePath(L"TvProps.msi").c_str()));
    // False also covers a package that cannot be opened, so it does not prove a 32-bit package.
    EXPECT_FALSE(IsPackage64Bit(FixturePath(L"NoSuchPackage.msi").c_str()));
    // Not a package at all.
    std::wstring dir = MakeScratchDir(L"pkg64_notmsi");
    std::wstring fake = dir + L"\\fake.msi";
    // The .msi name alone must not decide. The write is asserted because without the file this
    // would only repeat the missing-file case.
    ASSERT_TRUE(WriteFileBytes(fake, "not an installer database"));
    EXPECT_FALSE(IsPackage64Bit(fake.c_str()));
}

TEST(IsInTempFolder, ComparesTheFolderWithoutCase) {
    wchar_t saved[1024];
    // g_TempFolder is shared by the whole process, so its value is put back at the end. The checks
    // in between are EXPECTs, which carry on after a failure and let the restore run.
    wcscpy(saved, g_TempFolder);
    wcscpy(g_TempFolder, L"C:\\Temp\\{ABC}");
    EXPECT_TRUE(IsInTempFolder(L"c:\\temp\\{abc}\\TvProps.msi"));
    // Only the file's direct folder counts: neither a subfolder nor the parent matches.
    EXPECT_FALSE(IsInTempFolder(L"C:\\Temp\\{ABC}\\sub\\TvProps.msi"));
    EXPECT_FALSE(IsInTempFolder(L"C:\\Temp\\TvProps.msi"));
    wcscpy(g_TempFolder, L"C:\\Temp\\{ABC}\\");
    EXPECT_TRUE(IsInTempFolder(L"C:\\Temp\\{ABC}\\TvProps.msi"));
    // An empty g_TempFolder matches nothing, whereas a plain prefix test would match everything.
    g_TempFolder[0] = 0;
    EXPECT_FALSE(IsInTempFolder(L"C:\\Temp\\{ABC}\\TvProps.msi"));
    wcscpy(g_TempFolder, saved);
}

TEST(DeleteNewTransforms, RemovesOnlyTransformsThatAppearedDuringTheRun) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring stamp = std::to_wstring(GetCurrentProcessId());
    const std::wstring older = std::wstring(temp) + L"tvtest_old_" + stamp + L".mst";
    const std::wstring fresh = std::wstring(temp) + L"tvtest_new_" + stamp + L".mst";
    const std::wstring other = std::wstring(temp) + L"tvtest_new_" + stamp + L".txt";
    ASSERT_TRUE(WriteFileBytes(older, "old"));

    FILETIME start;
    GetSystemTimeAsFileTime(&start);
    // The snapshot has to come after older is written and before fresh is. Otherwise older would
    // count as new, or fresh as already there.
    TransformSnapshot before;
    before.Take();
    ASSERT_TRUE(WriteFileBytes(fresh, "new"));
    // Same stem and same moment as fresh, so the extension is what has to keep it from being
    // deleted.
    ASSERT_TRUE(WriteFileBytes(other, "new"));
    // The older transform is read during the run: its access time is new,
    // but it was not made by the run.
    EXPECT_EQ("old", ReadFileBytes(older));

    DeleteNewTransforms(start, before);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(fresh.c_str()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(older.c_str()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(other.c_str()));
    DeleteFileW(older.c_str());
    DeleteFileW(other.c_str());
}

TEST(IntToStringRadix, WorstCaseWidthsAndSigns) {
    EXPECT_EQ(L"-2147483648", W(IntToStringRadix(INT_MIN, 10)));
    EXPECT_EQ(L"2147483647", W(IntToStringRadix(INT_MAX, 10)));
    EXPECT_EQ(L"0", W(IntToStringRadix(0, 2)));
    // Base 10 prints a sign, while bases 2 and 16 show the 32-bit two's complement pattern: -1
    // gives 32 ones, and -5 is 4294967296 - 5, or fffffffb. With its ending null the longest text
    // needs 33 characters.
    EXPECT_EQ(L"11111111111111111111111111111111", W(IntToStringRadix(-1, 2)));
    EXPECT_EQ(L"10000000000000000000000000000000", W(IntToStringRadix(INT_MIN, 2)));
    EXPECT_EQ(L"fffffffb", W(IntToStringRadix(-5, 16)));
    EXPECT_EQ(L"z", W(IntToStringRadix(35, 36)));
    // A base outside 2 to 36 gives an empty text: the digits 0-9 and a-z run out at 36.
    EXPECT_EQ(L"", W(IntToStringRadix(5, 1)));
    EXPECT_EQ(L"", W(IntToStringRadix(5, 37)));
}

TEST(FormatGuid, UpperCaseRegistryForm) {
    const GUID g = {0xB47B5571, 0x6E39, 0x46D9, {0x80, 0x4A, 0xC8, 0x97, 0x99, 0x1B, 0x4F, 0x3F}};
    EXPECT_EQ(L"{B47B5571-6E39-46D9-804A-C897991B4F3F}", W(FormatGuid(g)));
}

TEST(MaskProperties, HidesPasswordValues) {
    zString masked = MaskProperties(zString(L"X=1 DBPASSWORD=\"s3cret\" SETUPEXENAME=\"setup.exe\""));
    EXPECT_EQ(std::wstring::npos, W(masked).find(L"s3cret"));
    EXPECT_NE(std::wstring::npos, W(masked).find(L"SETUPEXENAME=\"setup.exe\""));
}

TEST(TempFolderCleanup, DeletesItsFilesThenTheFolder) {
    std::wstring dir = MakeScratchDir(L"tempfoldercleanup");
    std::wstring a = dir + L"\\a.bin";
    ASSERT_TRUE(WriteFileBytes(a, "x"));
    {
        // The inner block ends this object's life, and its destructor does the deleting, so the
        // check has to stand behind the block.
        TempFolderCleanup cleanup{zString(dir.c_str())};
        cleanup.AddFile(zString(a.c_str()));
    }
    // A folder that is gone cannot still hold a.bin, so this one check covers the file as well.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.c_str()));
}
