/*
 * Runs the file and folder helpers against real folders: kinds of paths, deletion, creation,
 * listing, path arithmetic, and the cmd line with which a program removes itself. Results are
 * mostly checked on the disk as well as by return value. Failures are also left in g_ErrorList,
 * g_LastErrorCode and g_LastErrorText, which outlive a call, so the test that counts entries
 * clears them first. The self-deletion tests start a copy of selfdelete.exe from the folder in
 * question and then poll, because the removal goes on after the program has ended.
 */
#include <gtest/gtest.h>
#include "foundation/FileSystem.h"
#include "support/TestProcess.h"
#include <algorithm>

namespace {

// The path ends in a backslash, so names can be appended directly; calls that need the bare folder
// cut the last character off.
std::wstring Scratch(const wchar_t* name) { return tvtest::MakeScratchDir(name) + L"\\"; }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ASSERT_TRUE leaves only this helper, which must return void for it. The test is marked as failed
// but carries on.
void MakeFile(const std::wstring& path, const char* text = "x") {
    ASSERT_TRUE(tvtest::WriteFileBytes(path, text)) << std::string(path.begin(), path.end());
}

// Scratch folder for tests that make links. What an earlier run left is removed from the Linux
// side first, since Wine may be unable to delete a link to a folder.
std::wstring LinkScratch(const wchar_t* name) {
    tvtest::LinuxRemove(tvtest::BuildDir() + L"\\scratch\\" + name);
    return Scratch(name);
}

} // namespace

// The flags are a mask of the kinds that count, so both together ask for any entry at all. The
// folder is given with its trailing backslash and must still be recognized.
TEST(FileSystem, PathExistsByKind) {
    std::wstring dir = Scratch(L"fs_exists");
    MakeFile(dir + L"f.txt");
    struct Case {
        std::wstring path;
        unsigned flags;
        bool expected;
    } cases[] = {
        {dir + L"f.txt", PathFile, true},
        {dir + L"f.txt", PathFolder, false},
        {dir + L"f.txt", PathFile | PathFolder, true},
        {dir, PathFile, false},
        {dir, PathFolder, true},
        {dir, PathFile | PathFolder, true},
        {dir + L"missing", PathFile | PathFolder, false},
        {dir + L"missing\\deeper", PathFile | PathFolder, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, PathExists(zString(c.path.c_str()), c.flags))
            << std::string(c.path.begin(), c.path.end()) << " " << c.flags;
}

TEST(FileSystem, ForceDeleteFileRemovesReadOnlyAndRecordsFailure) {
    std::wstring dir = Scratch(L"fs_force");
    MakeFile(dir + L"ro.txt");
    // DeleteFileW refuses a read-only file, so the helper has to deal with the attribute before it
    // can delete.
    SetFileAttributesW((dir + L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(ForceDeleteFile(zString((dir + L"ro.txt").c_str())));
    EXPECT_FALSE(Exists(dir + L"ro.txt"));

    ClearLastErrors();
    zString missing((dir + L"missing.txt").c_str());
    EXPECT_FALSE(ForceDeleteFile(missing));
    // One failure makes one entry, holding the code and the path; the code is also found in
    // g_LastErrorCode.
    ASSERT_EQ(1u, g_ErrorList.size());
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), g_ErrorList[0].code);
    EXPECT_TRUE(g_ErrorList[0].text == missing);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), g_LastErrorCode);
    ClearLastErrors();
    EXPECT_EQ(0u, g_LastErrorCode);
    EXPECT_TRUE(g_ErrorList.empty());
    EXPECT_TRUE(g_LastErrorText == missing);   // the text is kept
}

TEST(FileSystem, DeleteTreeRemovesEverythingButNeverFollowsALink) {
    std::wstring dir = LinkScratch(L"fs_tree");
    std::wstring tree = dir + L"tree", outside = dir + L"outside";
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    MakeFile(outside + L"\\sentinel.txt");
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\a").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\a\\b").c_str(), nullptr));
    MakeFile(tree + L"\\top.txt");
    MakeFile(tree + L"\\a\\b\\deep.txt");
    MakeFile(tree + L"\\a\\ro.txt");
    SetFileAttributesW((tree + L"\\a\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // The target is resolved from where the link lies: two levels up from tree\a is the scratch
    // folder, so the link leads to outside.
    ASSERT_TRUE(tvtest::MakeUnixLink(L"../../outside", tree + L"\\a", L"link"));
    DWORD linkAttributes = GetFileAttributesW((tree + L"\\a\\link").c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, linkAttributes);
    // The link must show as a reparse point, since otherwise the test would run on something that
    // is not seen as a link.
    ASSERT_TRUE(linkAttributes & FILE_ATTRIBUTE_REPARSE_POINT);

    bool removed = DeleteTree(zString(tree.c_str()));
    // The sentinel would be gone if the deletion had gone through the link into the folder behind
    // it.
    EXPECT_TRUE(Exists(outside + L"\\sentinel.txt"));
    EXPECT_FALSE(Exists(tree + L"\\top.txt"));
    EXPECT_FALSE(Exists(tree + L"\\a\\ro.txt"));
    EXPECT_FALSE(Exists(tree + L"\\a\\b"));
    if (Exists(tree + L"\\a\\link")) {
        // Wine cannot remove a link to a folder: the tree stays with only
        // the link in it, and says so.
        EXPECT_FALSE(removed);
    } else {
        EXPECT_TRUE(removed);
        EXPECT_FALSE(Exists(tree));
        // Nothing left to remove: still a success.
        EXPECT_TRUE(DeleteTree(zString(tree.c_str())));
    }
    // Done from the Linux side, because the link may still be there.
    tvtest::LinuxRemove(dir);
}

TEST(FileSystem, DeleteTreeOfALinkRemovesOnlyTheLink) {
    std::wstring dir = LinkScratch(L"fs_treelink");
    std::wstring outside = dir + L"outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    MakeFile(outside + L"\\sentinel.txt");
    ASSERT_TRUE(tvtest::MakeUnixLink(L"outside", dir, L"link"));
    // The trailing backslash makes the path read like the folder behind the link; even so, only
    // the link may go.
    bool removed = DeleteTree(zString((dir + L"link\\").c_str()));
    // Whether or not Wine manages to remove the link, the return value has to agree with the disk.
    EXPECT_EQ(removed, !Exists(dir + L"link"));
    EXPECT_TRUE(Exists(outside + L"\\sentinel.txt"));
    tvtest::LinuxRemove(dir);
}

TEST(FileSystem, RootsInEverySpellingAreRefused) {
    const wchar_t* roots[] = {L"C:", L"C:\\", L"C:\\\\", L"C:\\.", L"c:/", L"Z:\\", L"Z:\\.\\",
                              L"\\\\srv\\share", L"\\\\srv\\share\\", L"\\\\srv",
                              L"\\\\?\\C:\\", L"\\\\.\\C:", L"\\\\?\\UNC\\srv\\share\\"};
    for (const wchar_t* root : roots)
        EXPECT_TRUE(IsRootOfTree(zString(root))) << std::wstring(root).size();
    const wchar_t* folders[] = {L"C:\\a", L"Z:\\work\\x", L"\\\\srv\\share\\dir",
                                L"\\\\?\\C:\\a", L"\\\\?\\UNC\\srv\\share\\d"};
    for (const wchar_t* folder : folders)
        EXPECT_FALSE(IsRootOfTree(zString(folder))) << std::wstring(folder).size();
    // Narrower than IsRootOfTree: it accepts a drive with or without its backslash, but not the
    // root of a share.
    EXPECT_TRUE(IsDriveRoot(zString(L"C:")));
    EXPECT_TRUE(IsDriveRoot(zString(L"C:\\")));
    EXPECT_FALSE(IsDriveRoot(zString(L"C:\\a")));
    EXPECT_FALSE(IsDriveRoot(zString(L"\\\\srv\\share")));

    // Refused, not merely found empty: on a drive that does not exist a
    // refused root answers false where an unrefused one would answer true.
    for (const wchar_t* root : {L"Q:", L"Q:\\", L"Q:\\\\", L"Q:\\.", L"q:/", L"\\\\srv\\share"})
        EXPECT_FALSE(DeleteTree(zString(root))) << std::wstring(root).size();
    // The contrast to the loop above: a folder that is not there counts as deleted, while a root
    // or an empty path is refused.
    EXPECT_TRUE(DeleteTree(zString(L"Q:\\folder")));
    EXPECT_FALSE(DeleteTree(zString()));
}

TEST(FileSystem, CreateDirectoryTree) {
    std::wstring dir = Scratch(L"fs_mkdir");
    zString deep((dir + L"a\\b\\c").c_str());
    // All three levels are missing, so one call has to make a, then b, then c.
    EXPECT_TRUE(CreateDirectoryTree(deep));
    EXPECT_TRUE(PathExists(deep, PathFolder));
    // Everything there already: still true, and no error left behind.
    EXPECT_TRUE(CreateDirectoryTree(zString((dir + L"a\\b\\").c_str())));
    EXPECT_EQ(0u, g_LastErrorCode);
    // The file form makes the folder that holds the file.
    EXPECT_TRUE(CreateDirectoryTreeForFile(zString((dir + L"x\\y\\file.ini").c_str())));
    EXPECT_TRUE(PathExists(zString((dir + L"x\\y").c_str()), PathFolder));
    // Only the folder part is made; the last name is taken for the file and not created.
    EXPECT_FALSE(Exists(dir + L"x\\y\\file.ini"));
    // A file where a folder should be.
    MakeFile(dir + L"blocker");
    zString blocked((dir + L"blocker\\sub").c_str());
    EXPECT_FALSE(CreateDirectoryTree(blocked));
    EXPECT_NE(0u, g_LastErrorCode);
    // The error names the step that failed, blocker\, and not the whole path that was asked for.
    EXPECT_TRUE(g_LastErrorText == zString((dir + L"blocker\\").c_str()));
}

TEST(FileSystem, ListFolderFiltersByAttributesAndPatterns) {
    std::wstring dir = Scratch(L"fs_list");
    CreateDirectoryW((dir + L"sub1").c_str(), nullptr);
    // A folder whose name matches *.txt: it shows below that the attributes are tested as well as
    // the name.
    CreateDirectoryW((dir + L"sub2.txt").c_str(), nullptr);
    MakeFile(dir + L"a.txt");
    MakeFile(dir + L"b.ini");
    MakeFile(dir + L"c.log");
    zString folder(dir.substr(0, dir.size() - 1).c_str());

    std::vector<zString> folders;
    // The last two arguments act as value and mask. The directory bit in both lets only folders
    // through; 0 with the directory bit lets only files through. "*.*" also matches sub1, which
    // has no dot.
    EXPECT_TRUE(ListFolder(folder, folders, L"*.*", FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY));
    std::vector<std::wstring> got;
    for (auto& f : folders)
        got.push_back(f.c_str());
    // Sorted because the order in which a file system lists its entries is not fixed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::wstring>{dir + L"sub1", dir + L"sub2.txt"}), got);

    std::vector<zString> files;
    // Files matching either pattern are listed. c.log matches neither, and sub2.txt matches by
    // name but is a folder.
    EXPECT_TRUE(ListFolder(folder, files, L"*.txt;;*.ini", 0, FILE_ATTRIBUTE_DIRECTORY));
    got.clear();
    for (auto& f : files)
        got.push_back(f.c_str());
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::wstring>{dir + L"a.txt", dir + L"b.ini"}), got);

    std::vector<zString> none;
    // An empty folder name is refused rather than taken as the current folder.
    EXPECT_FALSE(ListFolder(zString(), none, L"*.*", 0, 0));
}

TEST(FileSystem, FullPathTable) {
    wchar_t cwd[1024] = {};
    DWORD n = GetCurrentDirectoryW(1024, cwd);
    ASSERT_TRUE(n > 0 && n < 1024);
    std::wstring base(cwd);
    // The current directory ends in a backslash only when it is a root, so one is added just when
    // missing.
    if (base.back() != L'\\') base += L'\\';
    // Longer than any fixed buffer: the full form comes whole, never empty or cut.
    const std::wstring deep = L"C:\\" + std::wstring(1500, L'd') + L"\\x.ini";
    // An empty path stays empty instead of becoming the current directory. Relative names are
    // joined to it, "." and ".." are resolved, and forward slashes are turned.
    struct Row { std::wstring in, want; } rows[] = {
        {L"", L""},
        {L"a.ini", base + L"a.ini"},
        {L"C:\\t\\..\\u\\.\\v", L"C:\\u\\v"},
        {L"C:/t/v", L"C:\\t\\v"},
        {deep, deep},
    };
    for (const auto& r : rows) {
        zString got = FullPath(zString(r.in.c_str()));
        // Built from length() and not up to the terminator, so a wrong length shows too. The
        // message is cut to 40 characters because of the long row.
        EXPECT_EQ(r.want, std::wstring(got.c_str(), got.length())) << r.in.substr(0, 40);
    }
}

TEST(FileSystem, ChangeExtension) {
    // The extension is given without its dot, and an empty one takes the dot away as well. Only
    // the last extension changes, as in archive.tar.gz, and the dot in the folder name a.b is not
    // mistaken for one.
    struct Case {
        const wchar_t *path, *extension, *expected;
    } cases[] = {
        {L"C:\\d\\f.txt", L"tmp", L"C:\\d\\f.tmp"},
        {L"C:\\d\\f.txt", L"", L"C:\\d\\f"},
        {L"C:\\d\\f", L"log", L"C:\\d\\f.log"},
        {L"C:\\a.b\\file", L"x", L"C:\\a.b\\file.x"},
        {L"C:\\d\\archive.tar.gz", L"zip", L"C:\\d\\archive.tar.zip"},
    };
    for (const Case& c : cases) {
        zString path(c.path);
        zString result = ChangeExtension(path, zString(c.extension));
        EXPECT_STREQ(c.expected, result.c_str());
        // The path passed in is changed in place, besides being returned.
        EXPECT_STREQ(c.expected, path.c_str());
    }
}

TEST(FileSystem, SystemFolderModes) {
    wchar_t system[MAX_PATH], windows[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    // Mode 0 is the system directory as the process sees it; 1 and 2 name sysnative and syswow64
    // under the Windows folder. Each ends in a backslash.
    EXPECT_EQ(std::wstring(system) + L"\\", GetSystemFolder(0).c_str());
    EXPECT_EQ(std::wstring(windows) + L"\\sysnative\\", GetSystemFolder(1).c_str());
    EXPECT_EQ(std::wstring(windows) + L"\\syswow64\\", GetSystemFolder(2).c_str());
}

namespace {

// Keeps only the low part of each character, which is enough for the plain names shown in failure
// messages.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A fresh folder in the system's temporary folder holding a copy of
// selfdelete.exe and a data file; with its trailing backslash.
std::wstring SelfDeleteFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH + 1];
    // An empty string tells the caller that the folder could not be set up, and the tests that
    // need it assert on that.
    if (!GetTempPathW(MAX_PATH + 1, temp)) return std::wstring();
    std::wstring dir = std::wstring(temp) + name + L"\\";
    tvtest::RemoveTree(dir.substr(0, dir.size() - 1));
    CreateDirectoryW(dir.c_str(), nullptr);
    // The program is copied in because it has to be started from the very folder it is to remove.
    if (!CopyFileW((tvtest::BinDir() + L"selfdelete.exe").c_str(), (dir + L"selfdelete.exe").c_str(), FALSE))
        return std::wstring();
    MakeFile(dir + L"data.txt");
    return dir;
}

// Counts matches that do not overlap: each search starts behind the previous match.
size_t Occurrences(const std::wstring& text, const std::wstring& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

} // namespace

// cmd expands %...% even inside quotes, so a path with %, ! or ^ in it could come to mean another
// folder. For such a path, a root or an empty one the command is empty, and there is nothing to
// run.
TEST(FileSystem, DeleteSelfCommandNeverHandsCmdAnExpandablePath) {
    zString cmd(L"C:\\windows\\system32\\cmd.exe");
    // It waits for its input to end (the launcher's end), then removes the
    // folder, trying again a second later for as long as the folder is there.
    std::wstring whole = BuildDeleteSelfCommand(cmd, zString(L"C:\\t\\{AB}\\")).c_str();
    // Position 0 means the line begins with this text. The folder's trailing backslash is gone, as
    // it would otherwise stand right before the closing quote.
    EXPECT_EQ(0u, whole.find(L"\"C:\\windows\\system32\\cmd.exe\" /c set /p tv_wait= & rmdir /s /q \"C:\\t\\{AB}\" 2>nul"
                             L" & if exist \"C:\\t\\{AB}\" ping -n 2 127.0.0.1 >nul & if exist \"C:\\t\\{AB}\" rmdir /s /q "
                             L"\"C:\\t\\{AB}\" 2>nul & if exist"))
        << Narrow(whole);
    EXPECT_EQ(static_cast<size_t>(kDeleteSelfTries), Occurrences(whole, L"rmdir /s /q \"C:\\t\\{AB}\" 2>nul"));
    // A pause stands only between tries, hence one fewer: three tries would have two pauses. With
    // -n 2, ping sends its two requests about a second apart.
    EXPECT_EQ(static_cast<size_t>(kDeleteSelfTries - 1), Occurrences(whole, L"ping -n 2 127.0.0.1 >nul"));
    for (const wchar_t* bad : {L"C:\\t\\%TEMP%", L"C:\\t\\a!b!", L"C:\\t\\a^b", L"C:\\", L"",
                               L"\\\\srv\\share"})
        EXPECT_TRUE(BuildDeleteSelfCommand(cmd, zString(bad)).empty()) << std::wstring(bad).size();
    // A folder the run did not make: only the launcher's file, then the
    // folder if that leaves it empty; the tries go on while the file is there.
    std::wstring own = BuildDeleteSelfCommand(cmd, zString(L"D:\\dl\\"), zString(L"D:\\dl\\setup.exe")).c_str();
    EXPECT_EQ(0u, own.find(L"\"C:\\windows\\system32\\cmd.exe\" /c set /p tv_wait= & del /f /q \"D:\\dl\\setup.exe\" "
                           L"2>nul & if exist \"D:\\dl\" rmdir \"D:\\dl\" 2>nul & if exist \"D:\\dl\\setup.exe\" ping -n 2 "
                           L"127.0.0.1 >nul & if exist \"D:\\dl\\setup.exe\" del /f /q"))
        << Narrow(own);
    // Without /s, rmdir removes only an empty folder, so files that are not the launcher's keep it
    // in place.
    EXPECT_EQ(0u, Occurrences(own, L"/s /q"));
    EXPECT_EQ(static_cast<size_t>(kDeleteSelfTries), Occurrences(own, L"del /f /q \"D:\\dl\\setup.exe\""));
    EXPECT_TRUE(BuildDeleteSelfCommand(cmd, zString(L"D:\\dl"), zString(L"D:\\dl\\%x%.exe")).empty());
    // A line longer than cmd reads is not handed to it.
    std::wstring deep = L"C:\\" + std::wstring(900, L'd');
    // The long folder is repeated several times in every try, so its 900 characters add up past
    // what cmd accepts.
    EXPECT_TRUE(BuildDeleteSelfCommand(cmd, zString(deep.c_str()), zString((deep + L"\\setup.exe").c_str())).empty());
}

TEST(FileSystem, DeleteSelfViaCmdRemovesOnlyTheRunsOwnFolder) {
    std::wstring other = Scratch(L"fs_selfdel_other");
    std::wstring dir = SelfDeleteFolder(L"fs_selfdel_{6F1C}");
    ASSERT_FALSE(dir.empty());
    std::wstring exe = dir + L"selfdelete.exe";

    // Not its own folder: refused, nothing removed.
    // (No trailing backslash inside the quotes: it would escape the quote.)
    auto refused = tvtest::RunChild(tvtest::Quote(exe) + L" " + tvtest::Quote(other.substr(0, other.size() - 1)), 30000);
    ASSERT_TRUE(refused.started);
    // Exit code 1 reports the refusal; data.txt and the other folder must then be untouched.
    EXPECT_EQ(1u, refused.exitCode);
    EXPECT_TRUE(Exists(dir + L"data.txt"));
    EXPECT_TRUE(Exists(other));

    // The refused run leaves this folder behind, so the test clears it itself.
    tvtest::RemoveTree(dir.substr(0, dir.size() - 1));

    // A folder the run made: removed with what is left in it.
    std::wstring made = SelfDeleteFolder(L"fs_selfdel_made_{6F1C}");
    ASSERT_FALSE(made.empty());
    std::wstring exe2 = made + L"selfdelete.exe";
    // The added word "whole" asks for the folder with everything in it; without it only the
    // program's own file is removed.
    auto r = tvtest::RunChild(tvtest::Quote(exe2) + L" " + tvtest::Quote(made.substr(0, made.size() - 1)) + L" whole", 30000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
    // The command does its work after the child has ended, so its exit code says nothing about the
    // removal. The loop gives it up to 200 times 50 ms, 10 seconds.
    for (int i = 0; i < 200 && Exists(made); ++i)
        Sleep(50);
    EXPECT_FALSE(Exists(made));
    EXPECT_TRUE(Exists(other));
}

// The command waits for the program to end: nothing in the folder goes while
// it runs (an early removal had taken the files and left the folder with the
// running program in it).
TEST(FileSystem, DeleteSelfViaCmdWaitsForTheProgramToEnd) {
    std::wstring made = SelfDeleteFolder(L"fs_selfdel_wait_{6F1C}");
    ASSERT_FALSE(made.empty());
    std::wstring exe = made + L"selfdelete.exe";
    auto r = tvtest::RunChild(tvtest::Quote(exe) + L" " + tvtest::Quote(made.substr(0, made.size() - 1)) +
                                  L" whole 2500",
                              30000);
    ASSERT_TRUE(r.started);
    // Only the child is running at the time that matters, so it does the looking, and its exit
    // code carries the finding out.
    EXPECT_EQ(0u, r.exitCode) << "3: the folder's files went while the program ran";
    // Up to 400 times 50 ms, 20 seconds, for the removal to follow.
    for (int i = 0; i < 400 && Exists(made); ++i)
        Sleep(50);
    EXPECT_FALSE(Exists(made));
}

// A folder the run did not make (named on the command line, a download
// folder, say), wherever it lies, even in the system's temporary folder:
// only the launcher's own file goes.
TEST(FileSystem, DeleteSelfViaCmdKeepsANamedFoldersOtherFiles) {
    // Both folders are built before the first pass: one in the scratch area, one in the system's
    // temporary folder, to show that the place makes no difference.
    for (const std::wstring& dir : {Scratch(L"fs_selfdel_named"), SelfDeleteFolder(L"fs_selfdel_named_{6F1C}")}) {
        SCOPED_TRACE(Narrow(dir));
        std::wstring exe = dir + L"selfdelete.exe";
        // Overwrites, since the second folder already holds a copy.
        ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"selfdelete.exe").c_str(), exe.c_str(), FALSE));
        MakeFile(dir + L"report.doc");
        auto r = tvtest::RunChild(tvtest::Quote(exe) + L" " + tvtest::Quote(dir.substr(0, dir.size() - 1)), 30000);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(0u, r.exitCode);
        // Waits for the program file and not for the folder, which stays because report.doc is in
        // it.
        for (int i = 0; i < 200 && Exists(exe); ++i)
            Sleep(50);
        EXPECT_FALSE(Exists(exe));
        EXPECT_TRUE(Exists(dir + L"report.doc"));
        tvtest::RemoveTree(dir.substr(0, dir.size() - 1));
    }

    // Once empty, the folder itself goes too.
    std::wstring empty = Scratch(L"fs_selfdel_named_empty");
    // The program is the only file here, so once it is deleted the plain rmdir finds the folder
    // empty and succeeds.
    std::wstring exe2 = empty + L"selfdelete.exe";
    ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"selfdelete.exe").c_str(), exe2.c_str(), FALSE));
    auto r2 = tvtest::RunChild(tvtest::Quote(exe2) + L" " + tvtest::Quote(empty.substr(0, empty.size() - 1)), 30000);
    ASSERT_TRUE(r2.started);
    EXPECT_EQ(0u, r2.exitCode);
    for (int i = 0; i < 200 && Exists(empty); ++i)
        Sleep(50);
    EXPECT_FALSE(Exists(empty));
}
