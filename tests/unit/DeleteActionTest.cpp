#include <gtest/gtest.h>
#include "launcher/DeleteAction.h"
#include "launcher/IniFile.h"
#include "launcher/Setup.h"
#include "launcher/SetupStream.h"
#include "msiaction/MsiAction.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"

#include <cwchar>
#include <string>

namespace {

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A fresh folder that plays the run's temporary folder.
std::wstring UseTempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string n = std::string("del_") + info->name();
    std::wstring dir = tvtest::MakeScratchDir(std::wstring(n.begin(), n.end()));
    wcscpy(g_TempFolder, dir.c_str());
    return dir;
}

std::wstring Touch(const std::wstring& path, const std::string& bytes = "x") {
    EXPECT_TRUE(tvtest::WriteFileBytes(path, bytes));
    return path;
}

IniFile List(const std::wstring& dir) {
    IniFile ini((dir + L"\\_TVMSIDEL.INI").c_str());
    ini.Load();
    return ini;
}

std::wstring Value(const IniFile& ini, const wchar_t* section, const wchar_t* key) {
    wchar_t buf[1024];
    ini.GetValue(section, key, L"NO_KEY_VALUE", buf, 1024);
    return buf;
}

size_t Count(const IniFile& ini, const wchar_t* section) {
    const IniFile::Section* s = ini.FindSection(section);
    return s ? s->size() : 0;
}

} // namespace

TEST(DeleteAction, ListRecordsFilesAndFoldersUnderTheirNames) {
    std::wstring dir = UseTempFolder();
    CreateDirectoryW((dir + L"\\a").c_str(), nullptr);
    CreateDirectoryW((dir + L"\\b").c_str(), nullptr);
    DeleteAction d;
    EXPECT_EQ(1, d.AddFile((dir + L"\\Setup.INI").c_str()));
    EXPECT_EQ(1, d.AddFile((dir + L"\\Setup.INI").c_str())); // same path: same key
    // Same last component, other file: its own key, so both are deleted.
    EXPECT_EQ(1, d.AddFile((dir + L"\\a\\data.cab").c_str()));
    EXPECT_EQ(1, d.AddFile((dir + L"\\b\\data.cab").c_str()));
    EXPECT_EQ(1, d.AddFile((dir + L"\\a=b;c.txt").c_str()));
    EXPECT_EQ(1, d.AddFileWithKey((dir + L"\\engine.dll").c_str(), L"TVSetup.dll"));
    EXPECT_EQ(1, d.AddFolder((dir + L"\\a\\").c_str()));
    IniFile ini = List(dir);
    EXPECT_EQ(5u, Count(ini, L"Files"));
    EXPECT_EQ(dir + L"\\Setup.INI", Value(ini, L"Files", L"setup.ini"));
    EXPECT_EQ(dir + L"\\a\\data.cab", Value(ini, L"Files", L"data.cab"));
    EXPECT_EQ(dir + L"\\b\\data.cab", Value(ini, L"Files", L"data.cab|2"));
    EXPECT_EQ(dir + L"\\a=b;c.txt", Value(ini, L"Files", L"a|b;c.txt"));
    EXPECT_EQ(dir + L"\\engine.dll", Value(ini, L"Files", L"TVSetup.dll"));
    EXPECT_EQ(dir + L"\\a", Value(ini, L"Folders", L"a"));
    // The file as it is written: UTF-16 with a mark, Files before Folders.
    std::string raw = tvtest::ReadFileBytes(dir + L"\\_TVMSIDEL.INI");
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ("\xFF\xFE", raw.substr(0, 2));
}

TEST(DeleteAction, RefusesPathsOutsideTheFolder) {
    std::wstring dir = UseTempFolder();
    std::wstring outside = tvtest::MakeScratchDir(L"del_outside_refused");
    DeleteAction d;
    EXPECT_EQ(0, d.AddFile((outside + L"\\victim.txt").c_str()));
    EXPECT_EQ(0, d.AddFile((dir + L"\\..\\victim.txt").c_str()));
    EXPECT_EQ(0, d.AddFile((dir + L"x\\victim.txt").c_str())); // a sibling sharing the prefix
    EXPECT_EQ(0, d.AddFolder(dir.c_str()));
    EXPECT_FALSE(Exists(dir + L"\\_TVMSIDEL.INI"));

    // A list changed behind the run's back: the outside file survives the passes.
    std::wstring victim = Touch(outside + L"\\victim.txt");
    std::wstring victimDir = outside + L"\\keep";
    CreateDirectoryW(victimDir.c_str(), nullptr);
    Touch(victimDir + L"\\inner.txt");
    ASSERT_EQ(1, d.WriteEntry(L"Files", (dir + L"\\_TVMSIDEL.INI").c_str(), L"victim.txt", victim.c_str()));
    ASSERT_EQ(1, d.WriteEntry(L"Folders", (dir + L"\\_TVMSIDEL.INI").c_str(), L"keep", victimDir.c_str()));
    bool done = false;
    for (int i = 0; i < 12 && !done; ++i) done = d.TryDelete();
    EXPECT_TRUE(done);
    EXPECT_TRUE(Exists(victim));
    EXPECT_TRUE(Exists(victimDir + L"\\inner.txt"));
    EXPECT_FALSE(Exists(dir));
}

// The engine's resources lie in a "{GUID}" folder directly in the system's
// temporary folder: listed there, the folder and what is listed inside it
// go with the run; anything else outside the run's folder is still refused.
TEST(DeleteAction, ResourceFolderInTheSystemTempFolderGoesWithTheRun) {
    std::wstring dir = UseTempFolder();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    auto newGuid = [] {
        GUID g;
        CoCreateGuid(&g);
        wchar_t text[40];
        StringFromGUID2(g, text, 40);
        return std::wstring(text);
    };
    std::wstring resources = std::wstring(temp) + newGuid();
    std::wstring bare = std::wstring(temp) + newGuid().substr(1, 36);  // no braces: a GUID too
    std::wstring unlisted = std::wstring(temp) + newGuid();
    std::wstring notGuid = std::wstring(temp) + L"del_not_a_guid_" + std::to_wstring(GetCurrentProcessId());
    std::wstring nested = dir + L"\\x";  // not directly in the system's temporary folder
    for (const auto& f : {resources, bare, unlisted, notGuid}) ASSERT_TRUE(CreateDirectoryW(f.c_str(), nullptr));
    CreateDirectoryW(nested.c_str(), nullptr);
    std::wstring guidInside = nested + L"\\" + newGuid();
    CreateDirectoryW(guidInside.c_str(), nullptr);

    DeleteAction d;
    EXPECT_EQ(1, d.AddFolder(resources.c_str()));
    EXPECT_EQ(1, d.AddFolder(bare.c_str()));
    EXPECT_EQ(0, d.AddFolder(notGuid.c_str()));
    EXPECT_EQ(0, d.AddFolder(temp));
    EXPECT_EQ(1, d.AddFolder(guidInside.c_str()));  // inside the run's folder anyway
    EXPECT_EQ(1, d.AddFolder(nested.c_str()));
    EXPECT_EQ(1, d.AddFile(Touch(resources + L"\\engine.txt").c_str()));
    EXPECT_EQ(1, d.AddFileWithKey(Touch(bare + L"\\more.txt").c_str(), L"more.txt42"));
    EXPECT_EQ(0, d.AddFile(Touch(unlisted + L"\\keep.txt").c_str()));  // its folder is not listed
    EXPECT_EQ(0, d.AddFile(Touch(notGuid + L"\\keep.txt").c_str()));
    EXPECT_EQ(0, d.AddFile((resources + L"\\..\\" + unlisted.substr(wcslen(temp)) + L"\\keep.txt").c_str()));
    EXPECT_EQ(2u, Count(List(dir), L"Files"));

    bool done = false;
    for (int i = 0; i < 12 && !done; ++i) done = d.TryDelete();
    EXPECT_TRUE(done);
    EXPECT_FALSE(Exists(resources));
    EXPECT_FALSE(Exists(bare));
    EXPECT_FALSE(Exists(dir));
    EXPECT_TRUE(Exists(unlisted + L"\\keep.txt"));
    EXPECT_TRUE(Exists(notGuid + L"\\keep.txt"));
    tvtest::RemoveTree(unlisted);
    tvtest::RemoveTree(notGuid);
}

TEST(DeleteAction, NoTemporaryFolderWritesNothing) {
    g_TempFolder[0] = 0;
    DeleteAction d;
    EXPECT_EQ(0, d.AddFile(L"C:\\x.txt"));
    EXPECT_FALSE(Exists(L"\\_TVMSIDEL.INI"));
    EXPECT_TRUE(d.TryDelete());
}

TEST(DeleteAction, PassesTakeFilesFirstThenFoldersThenTheListAndFolder) {
    std::wstring dir = UseTempFolder();
    std::wstring sub = dir + L"\\engine";
    CreateDirectoryW(sub.c_str(), nullptr);
    CreateDirectoryW((sub + L"\\deep").c_str(), nullptr);
    Touch(sub + L"\\deep\\unlisted.bin");
    DeleteAction d;
    d.AddFile(Touch(dir + L"\\Setup.INI").c_str());
    d.AddFile(Touch(dir + L"\\product.msi").c_str());
    d.AddFolder(sub.c_str());

    EXPECT_FALSE(d.TryDelete());
    EXPECT_FALSE(Exists(dir + L"\\Setup.INI"));
    EXPECT_FALSE(Exists(dir + L"\\product.msi"));
    EXPECT_TRUE(Exists(sub + L"\\deep\\unlisted.bin")); // folders wait for a pass without files
    EXPECT_EQ(0u, Count(List(dir), L"Files"));

    EXPECT_FALSE(d.TryDelete());
    EXPECT_FALSE(Exists(sub));
    EXPECT_EQ(0u, Count(List(dir), L"Folders"));

    EXPECT_TRUE(d.TryDelete()); // empty lists: the list file and the folder go
    EXPECT_FALSE(Exists(dir));
    EXPECT_EQ(2u, d.Passes());
}

TEST(DeleteAction, FileHeldOpenStaysAfterTenPasses) {
    std::wstring dir = UseTempFolder();
    DeleteAction d;
    std::wstring held = Touch(dir + L"\\held.bin");
    d.AddFile(held.c_str());
    d.AddFile(Touch(dir + L"\\free.bin").c_str());
    HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    for (int i = 0; i < 10; ++i) ASSERT_FALSE(d.TryDelete()) << "pass " << i;
    EXPECT_FALSE(Exists(dir + L"\\free.bin"));
    EXPECT_EQ(held, Value(List(dir), L"Files", L"held.bin"));
    EXPECT_TRUE(d.TryDelete());
    EXPECT_FALSE(Exists(dir + L"\\_TVMSIDEL.INI"));
    EXPECT_TRUE(Exists(held));
    CloseHandle(h);
}

TEST(DeleteAction, UnreadableListStillRemovesTheFolder) {
    std::wstring dir = UseTempFolder();
    Touch(dir + L"\\_TVMSIDEL.INI", "");
    DeleteAction d;
    EXPECT_TRUE(d.TryDelete());
    EXPECT_FALSE(Exists(dir));
}

TEST(DeleteAction, LinkInsideTheFolderIsRemovedNotFollowed) {
    tvtest::LinuxRemove(tvtest::BuildDir() + L"\\scratch\\del_LinkInsideTheFolderIsRemovedNotFollowed");
    std::wstring dir = UseTempFolder();
    std::wstring outside = tvtest::MakeScratchDir(L"del_link_target");
    Touch(outside + L"\\precious.txt");
    std::wstring link = dir + L"\\link";
    // Made from the Linux side: Wine's CreateSymbolicLinkW makes nothing.
    ASSERT_TRUE(tvtest::MakeUnixLink(L"../del_link_target", dir, L"link"));
    ASSERT_TRUE(Exists(link + L"\\precious.txt"));
    DeleteAction d;
    // A file reached through the link is not inside the folder.
    EXPECT_EQ(0, d.AddFile((link + L"\\precious.txt").c_str()));
    d.WriteEntry(L"Files", (dir + L"\\_TVMSIDEL.INI").c_str(), L"precious.txt", (link + L"\\precious.txt").c_str());
    d.AddFolder(link.c_str());
    bool done = false;
    for (int i = 0; i < 12 && !done; ++i) done = d.TryDelete();
    EXPECT_TRUE(Exists(outside + L"\\precious.txt"));
    tvtest::LinuxRemove(dir);
}

// The hidden window: with nothing locked the passes run at once, one after
// the other, and the run ends as soon as the files are gone.
TEST(DeleteAction, RunMakesPassesInTheHiddenWindowAndRunsAgain) {
    std::wstring dir = UseTempFolder();
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    DeleteAction().AddFile(Touch(dir + L"\\a.txt").c_str());
    DeleteAction().AddFile(Touch(dir + L"\\sub\\b.txt").c_str());
    DeleteAction().AddFolder((dir + L"\\sub").c_str());
    DWORD start = GetTickCount();
    DeleteAction first;
    ASSERT_EQ(1, first.Run(GetModuleHandleW(nullptr)));
    EXPECT_LT(GetTickCount() - start, 900u) << "no pass waited for the timer";
    EXPECT_FALSE(Exists(dir));

    // A second run in the same process still makes its passes.
    std::wstring again = UseTempFolder();
    DeleteAction().AddFile(Touch(again + L"\\b.txt").c_str());
    DeleteAction second;
    ASSERT_EQ(1, second.Run(GetModuleHandleW(nullptr)));
    EXPECT_FALSE(Exists(again));
    EXPECT_GE(second.Passes(), 1u);

    // The caller's message loop is not ended by a stray quit message.
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

// A file still in use waits for the timer; once it is free the next tick
// removes it and the folder.
TEST(DeleteAction, LockedFileIsTriedAgainOnTheTimer) {
    std::wstring dir = UseTempFolder();
    std::wstring held = Touch(dir + L"\\held.bin");
    DeleteAction().AddFile(held.c_str());
    DeleteAction().AddFile(Touch(dir + L"\\free.bin").c_str());
    HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    struct Release {
        static DWORD WINAPI Later(void* handle) {
            Sleep(1200);
            CloseHandle(static_cast<HANDLE>(handle));
            return 0;
        }
    };
    DWORD start = GetTickCount();
    HANDLE releaser = CreateThread(nullptr, 0, Release::Later, h, 0, nullptr);
    ASSERT_NE(nullptr, releaser);
    DeleteAction d;
    ASSERT_EQ(1, d.Run(GetModuleHandleW(nullptr)));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(releaser, 10000));
    CloseHandle(releaser);
    EXPECT_GE(elapsed, 1200u);
    EXPECT_LT(elapsed, 9000u) << "the file went at a tick after it was freed, not after ten passes";
    EXPECT_FALSE(Exists(dir));
    EXPECT_LT(d.Passes(), 10u);
}

TEST(DeleteAction, EmptyTemporaryFolderFinishesAtFirstTick) {
    g_TempFolder[0] = 0;
    DeleteAction d;
    EXPECT_EQ(1, d.Run(GetModuleHandleW(nullptr)));
    EXPECT_EQ(0u, d.Passes());
}

// The running program's own entry: its key goes without deleting it, and a
// command processor removes the folder once the program has ended.
TEST(DeleteAction, RunningProgramLeavesTheFolderToTheCommandProcessor) {
    std::wstring dir = UseTempFolder();
    g_TempFolder[0] = 0;
    std::wstring tool = dir + L"\\deferreddelete.exe";
    ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"deferreddelete.exe").c_str(), tool.c_str(), FALSE));
    std::wstring data = Touch(dir + L"\\data.bin");
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    Touch(dir + L"\\sub\\x.txt");
    auto r = tvtest::RunChild(tvtest::Quote(tool) + L" --add " + tvtest::Quote(data) + L" --folder " +
                                  tvtest::Quote(dir + L"\\sub"),
                              60000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(101u, r.exitCode);
    for (int i = 0; i < 1500 && Exists(dir); ++i) Sleep(20);
    EXPECT_FALSE(Exists(dir));
}

// What the list does not name goes only with a folder the run made; a
// folder that was there before keeps it, and the folder with it.
TEST(DeleteAction, OnlyAFolderTheRunMadeGoesWithWhatTheListDoesNotName) {
    for (bool made : {true, false}) {
        SCOPED_TRACE(made ? "made by the run" : "there before");
        std::wstring dir = UseTempFolder();
        g_TempFolder[0] = 0;
        std::wstring tool = dir + L"\\deferreddelete.exe";
        ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"deferreddelete.exe").c_str(), tool.c_str(), FALSE));
        std::wstring listed = Touch(dir + L"\\listed.bin");
        std::wstring users = Touch(dir + L"\\users.txt", "the user's");
        auto r = tvtest::RunChild(tvtest::Quote(tool) + (made ? L" --made" : L"") + L" --add " + tvtest::Quote(listed),
                                  60000);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(101u, r.exitCode);
        if (made) {
            for (int i = 0; i < 1500 && Exists(dir); ++i) Sleep(20);
            EXPECT_FALSE(Exists(dir));
        } else {
            for (int i = 0; i < 1500 && Exists(tool); ++i) Sleep(20);
            EXPECT_FALSE(Exists(tool));
            EXPECT_FALSE(Exists(listed));
            EXPECT_EQ("the user's", tvtest::ReadFileBytes(users));
        }
    }
}

// The entry that says the run made its folder is no folder to remove early.
TEST(DeleteAction, TheMadeFolderEntryEndsWithTheList) {
    std::wstring dir = UseTempFolder();
    DeleteAction d;
    EXPECT_EQ(1, d.RecordFolderCreated());
    EXPECT_EQ(dir, Value(List(dir), L"Folders", dir.substr(dir.rfind(L'\\') + 1).c_str()));
    EXPECT_TRUE(d.TryDelete());
    EXPECT_FALSE(Exists(dir));
}

TEST(DeleteAction, SecondRunInAChildProcess) {
    std::wstring dir = UseTempFolder();
    g_TempFolder[0] = 0;
    std::wstring tool = dir + L"\\deferreddelete.exe";
    ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"deferreddelete.exe").c_str(), tool.c_str(), FALSE));
    auto r = tvtest::RunChild(tvtest::Quote(tool) + L" --runs 2", 60000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(101u, r.exitCode);
}

// Extraction enters every output in the list before writing it, so a
// cancelled extraction leaves nothing behind after the run.
// The caller that names an entry's output lists it before the stream writes
// a byte (the stream itself lists nothing): a cancelled extraction leaves
// nothing behind after the run. Here the engine resources' callback.
TEST(DeleteAction, ExtractedFilesAreListedBeforeTheyAreWritten) {
    std::wstring dir = UseTempFolder();
    std::wstring packedDir = tvtest::MakeScratchDir(L"del_stream_container");
    tvtest::PackEntry e;
    e.name = L"big.bin";
    e.data = std::string(300000, 'q');
    std::wstring packed = packedDir + L"\\setup.exe";
    ASSERT_TRUE(tvtest::WriteImageWithStream(tvtest::LauncherImage64(), packed, tvtest::BuildStream({e})));
    struct CancelLater : IStreamProgress {
        bool OnProgress(DWORD done, DWORD) override { return done > 0; }
        void OnFileStart(DWORD, const wchar_t*) override {}
    } cancel;
    STREAM s(packed.c_str());
    std::wstring out = dir + L"\\big.bin";
    EXPECT_EQ(0, s.ExtractAll(ExtractResourceCallback, const_cast<wchar_t*>(dir.c_str()), &cancel));
    EXPECT_TRUE(Exists(out));
    const IniFile list = List(dir);
    const IniFile::Section* files = list.FindSection(L"Files");
    ASSERT_NE(nullptr, files);
    ASSERT_EQ(1u, files->size());
    EXPECT_EQ(out, std::wstring(files->begin()->second.c_str()));
    DeleteAction d;
    while (!d.TryDelete()) {
    }
    EXPECT_FALSE(Exists(dir));
}
