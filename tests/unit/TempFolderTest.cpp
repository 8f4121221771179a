/*
 * Checks the functions that make temporary folders and names: a GUID folder lands in the temp
 * folder with an access list of its own, a file name is free and leaves nothing on disk, and
 * blocked or existing paths give a failure. The tests work on the real file system and judge the
 * results with small helpers that list a folder or test a name. Where the system's choice has to
 * be predictable, a replacement for GetTempFileNameW is put in its place; it reaches the original
 * through a global.
 */
#include <gtest/gtest.h>
#include "foundation/TempFolder.h"
#include "foundation/FileSystem.h"
#include "support/CreateDirectorySpy.h"
#include "support/ImportSpy.h"
#include "support/TestProcess.h"
#include <cwctype>

namespace {

std::wstring TempPath() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, n);
}

// Accepts capital hex digits only, which is stricter than IsGuidText: that one takes small letters
// and a form without braces as well.
bool IsGuidFolderName(const std::wstring& name) {
    if (name.size() != 38 || name[0] != L'{' || name[37] != L'}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        wchar_t c = name[i];
        // Positions count the opening brace: digits fill 1 to 8, so the first dash is at 9, and
        // groups of four put the next ones at 14, 19 and 24.
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != L'-' : !(iswdigit(c) || (c >= L'A' && c <= L'F')))
            return false;
    }
    return true;
}

// The folder must end with a backslash, since the pattern is appended as it is. A folder that
// cannot be searched gives an empty list, the same as one with no entries.
std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L".."))
            names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}


// The system's first pick for a "_tv" name, made like the system makes it;
// any other number goes to the system.
void* g_getTempFileName = nullptr;
UINT WINAPI FixedFirstTempName(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR out) {
    if (unique != 0) return reinterpret_cast<decltype(&GetTempFileNameW)>(g_getTempFileName)(folder, prefix, unique, out);
    std::wstring name = std::wstring(folder) + prefix + L"BEEF.tmp";
    wcscpy(out, name.c_str());
    // CREATE_NEW fails when the file is there already, and the 0 returned then is how
    // GetTempFileNameW reports failure.
    HANDLE h = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(h);
    return 0xBEEF;
}

} // namespace

TEST(TempFolder, PrivateFolderIsANewGuidFolderInTemp) {
    zString folder = CreatePrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    std::wstring path(folder.c_str());
    std::wstring temp = TempPath();
    ASSERT_EQ(0u, path.find(temp));
    ASSERT_EQ(L'\\', path.back());
    // Cuts off the temp path and the closing backslash: with a temp path of 8 characters and a
    // result of 47, this takes the 38 from position 8.
    EXPECT_TRUE(IsGuidFolderName(path.substr(temp.size(), path.size() - temp.size() - 1)));
    EXPECT_TRUE(PathExists(folder, PathFolder));
    zString second = CreatePrivateTempFolder();
    EXPECT_TRUE(second != folder);
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(second.c_str());
}

TEST(TempFolder, PrivateFolderIsCreatedWithAnAccessListOfItsOwn) {
    tvtest::CreateDirectorySpy spy;
    ASSERT_TRUE(spy.ok());
    zString folder = CreatePrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    RemoveDirectoryW(folder.c_str());
    EXPECT_EQ(1, spy.calls);
    EXPECT_EQ(sizeof(SECURITY_ATTRIBUTES), spy.attributesLength);
    // Protected (P), the three grants, inherited by folders and files (OICI).
    EXPECT_EQ(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", spy.sddl);
}

TEST(TempFolder, FolderFormCreatesAGuidFolder) {
    zString folder = CreateTempName(false, zString(), zString());
    ASSERT_FALSE(folder.empty());
    std::wstring path(folder.c_str());
    std::wstring temp = TempPath();
    ASSERT_EQ(0u, path.find(temp));
    EXPECT_TRUE(IsGuidFolderName(path.substr(temp.size(), path.size() - temp.size() - 1)));
    EXPECT_TRUE(PathExists(folder, PathFolder));
    RemoveDirectoryW(folder.c_str());
}

TEST(TempFolder, FileFormGivesAFreeNameAndLeavesNoFile) {
    std::wstring dir = tvtest::MakeScratchDir(L"tempname") + L"\\x.tmp";   // a folder named *.tmp
    zString folder(dir.c_str());
    // With or without its dot, the extension has to come out as ".log"; an empty one leaves the
    // name with no extension.
    for (const wchar_t* extension : {L"", L".log", L"log"}) {
        zString name = CreateTempName(true, zString(extension), folder);
        ASSERT_FALSE(name.empty());
        std::wstring path(name.c_str());
        ASSERT_EQ(0u, path.find(dir + L"\\_tv")) << path.size();
        std::wstring file = path.substr(dir.size() + 1);
        if (*extension)
            EXPECT_EQ(L".log", file.substr(file.size() - 4));
        else
            EXPECT_EQ(std::wstring::npos, file.find(L'.'));   // no ".tmp" left
        EXPECT_FALSE(PathExists(name, PathFile | PathFolder));
        // The folder's own ".tmp" stays.
        EXPECT_EQ(0u, path.find(dir));
    }
    // Nothing was left behind in the folder (the file the system made to
    // reserve the name is gone).
    EXPECT_TRUE(Names(dir + L"\\").empty());
}

TEST(TempFolder, FileFormSkipsNamesThatExist) {
    std::wstring dir = tvtest::MakeScratchDir(L"tempname_taken") + L"\\";
    // The system's pick, without its ".tmp", and the next number are taken.
    ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"_tvBEEF", "taken"));
    ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"_tv1", "taken"));
    // The replacement picks BEEF and makes "_tvBEEF.tmp"; the name without ".tmp" is taken, then
    // so is "_tv1", which leaves "_tv2".
    tvtest::ImportSpy spy("kernel32.dll", "GetTempFileNameW", reinterpret_cast<void*>(&FixedFirstTempName));
    ASSERT_TRUE(spy.ok());
    // Has to be set before CreateTempName runs, because the replacement passes a nonzero number on
    // through this pointer.
    g_getTempFileName = spy.original();
    zString name = CreateTempName(true, zString(), zString(dir.c_str()));
    EXPECT_EQ(dir + L"_tv2", std::wstring(name.c_str()));
    EXPECT_EQ("taken", tvtest::ReadFileBytes(dir + L"_tvBEEF"));
    EXPECT_EQ("taken", tvtest::ReadFileBytes(dir + L"_tv1"));
    // Nothing else was left behind (the reserved "_tvBEEF.tmp" is gone).
    EXPECT_EQ(2u, Names(dir).size());
}

TEST(TempFolder, AFolderThatCannotBeMadeIsAFailure) {
    std::wstring dir = tvtest::MakeScratchDir(L"tempname_blocked") + L"\\";
    // An ordinary file stands where a folder is needed, once as the parent and once as the folder
    // itself.
    ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"blocker", "file"));
    EXPECT_TRUE(CreateTempName(false, zString(), zString((dir + L"blocker\\sub").c_str())).empty());
    EXPECT_TRUE(CreateTempName(true, zString(), zString((dir + L"blocker").c_str())).empty());
}

TEST(TempFolder, GuidShapedNames) {
    // Braces come as a pair or not at all, letters may be of either case, and the whole text has
    // to match: a valid GUID followed by a path part is refused.
    struct Row {
        const wchar_t* text;
        bool guid;
    } rows[] = {
        {L"{5E1A0C11-7D0B-4C2E-9F3A-1B2C3D4E5F60}", true},
        {L"5e1a0c11-7d0b-4c2e-9f3a-1b2c3d4e5f60", true},
        {L"{5E1A0C11-7D0B-4C2E-9F3A-1B2C3D4E5F60", false},
        {L"5E1A0C11-7D0B-4C2E-9F3A-1B2C3D4E5F60}", false},
        {L"5E1A0C117D0B4C2E9F3A1B2C3D4E5F60", false},
        {L"5E1A0C11-7D0B-4C2E-9F3A-1B2C3D4E5F6G", false},
        {L"..\\x", false},
        {L"{5E1A0C11-7D0B-4C2E-9F3A-1B2C3D4E5F60}\\..", false},
        {L"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.guid, IsGuidText(row.text)) << row.text;
    EXPECT_FALSE(IsGuidText(nullptr));
}

TEST(TempFolder, FreshFolderIsNeverOneThatStoodThereAlready) {
    std::wstring dir = tvtest::MakeScratchDir(L"fresh_folder");
    EXPECT_TRUE(CreateFreshFolder(zString((dir + L"\\new").c_str())));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir + L"\\new").c_str()));
    EXPECT_FALSE(CreateFreshFolder(zString((dir + L"\\new").c_str())));
    // Callers can tell the cause from the last error, which must survive the destruction of the
    // temporary zString at the end of the line above.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"\\file", "x"));
    EXPECT_FALSE(CreateFreshFolder(zString((dir + L"\\file").c_str())));
    EXPECT_FALSE(CreateFreshFolder(zString()));
}
