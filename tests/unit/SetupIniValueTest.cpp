/*
 * Checks how a value is looked up in the setup settings, first by running copies of a small
 * console program against different media layouts, then by calling the functions in this process.
 * The media test gives each layout its own folder, since the lookup depends on what lies in or
 * beside the running program, and one shared temporary folder, so that a leftover extraction can
 * be counted. The language file test works through the global settings path, which it must put
 * back for the tests that follow.
 */
#include <gtest/gtest.h>
#include "foundation/SetupUtils.h"
#include "launcher/SetupIniValue.h"
#include "launcher/Session.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"

#include <string>

namespace {

// Runs a copy of inivalue with its temporary folder set to tempDir and returns
// what it printed.
std::wstring RunValue(const std::wstring& exe, const std::wstring& section, const std::wstring& key,
                      const std::wstring& tempDir) {
    std::wstring out = tempDir + L"\\out.txt";
    // cmd.exe strips the outermost pair of quotes and runs the rest, so the quoted program and the
    // quoted output path both survive.
    std::wstring cmd = L"cmd.exe /c \"" + tvtest::Quote(exe) + L" " + section + L" " + key + L" > " +
                       tvtest::Quote(out) + L"\"";
    // The child's environment: this one with TEMP and TMP pointing at tempDir.
    std::wstring env;
    // The block is a run of null-terminated strings closed by an empty one, so a step of length
    // plus one lands on the next entry, and a zero there ends the loop.
    for (const wchar_t* p = GetEnvironmentStringsW(); *p; p += wcslen(p) + 1) {
        std::wstring v = p;
        // Dropped because they are added again below; otherwise the child would get two values for
        // one name.
        if (_wcsnicmp(v.c_str(), L"TEMP=", 5) == 0 || _wcsnicmp(v.c_str(), L"TMP=", 4) == 0) continue;
        env += v;
        env.push_back(0);
    }
    env += L"TEMP=" + tempDir;
    env.push_back(0);
    env += L"TMP=" + tempDir;
    env.push_back(0);
    // This second null is the empty string that ends the block.
    env.push_back(0);
    auto r = tvtest::RunChild(cmd, 30000, L"", env.c_str());
    EXPECT_TRUE(r.started && !r.timedOut && r.exitCode == 0);
    std::string bytes = tvtest::ReadFileBytes(out);
    DeleteFileW(out.c_str());
    // Widens byte by byte, which is right only for ASCII output.
    return std::wstring(bytes.begin(), bytes.end());
}

// Counts files but not folders; a folder that can't be opened counts as 0.
int CountFiles(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    int n = 0;
    if (h == INVALID_HANDLE_VALUE) return 0;
    do { if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n; } while (FindNextFileW(h, &fd));
    FindClose(h);
    return n;
}

} // namespace

TEST(SetupIniValue, StreamFirstThenBesideTheLauncher) {
    std::wstring dir = tvtest::MakeScratchDir(L"SetupIniValue");
    std::wstring temp = dir + L"\\temp";
    CreateDirectoryW(temp.c_str(), nullptr);
    std::wstring tool = tvtest::BinDir() + L"inivalue.exe";

    // Loose media: Setup.INI beside the program.
    std::wstring loose = dir + L"\\loose";
    CreateDirectoryW(loose.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(tool.c_str(), (loose + L"\\inivalue.exe").c_str(), FALSE));
    tvtest::WriteFileBytes(loose + L"\\Setup.INI", "[Startup]\r\nWaitInstallation=loose\r\n");
    EXPECT_EQ(L"[loose]", RunValue(loose + L"\\inivalue.exe", L"Startup", L"WaitInstallation", temp));
    EXPECT_EQ(L"[]", RunValue(loose + L"\\inivalue.exe", L"Startup", L"Missing", temp));
    EXPECT_EQ(L"[]", RunValue(loose + L"\\inivalue.exe", L"NoSection", L"WaitInstallation", temp));

    // Stream media: the stream's Setup.INI wins over a loose one.
    std::wstring packed = dir + L"\\packed";
    CreateDirectoryW(packed.c_str(), nullptr);
    tvtest::PackEntry ini;
    ini.name = L"Setup.INI";
    ini.data = "[Startup]\r\nWaitInstallation=stream\r\nCustomRetCode=1\r\n";
    ini.compress = true;
    ASSERT_TRUE(tvtest::WriteImageWithStream(tool, packed + L"\\inivalue.exe", tvtest::BuildStream({ini})));
    tvtest::WriteFileBytes(packed + L"\\Setup.INI", "[Startup]\r\nWaitInstallation=loose\r\n");
    EXPECT_EQ(L"[stream]", RunValue(packed + L"\\inivalue.exe", L"Startup", L"WaitInstallation", temp));
    EXPECT_EQ(L"[1]", RunValue(packed + L"\\inivalue.exe", L"Startup", L"CustomRetCode", temp));
    // The extracted copy is gone again.
    EXPECT_EQ(0, CountFiles(temp));

    // Neither: empty.
    std::wstring none = dir + L"\\none";
    CreateDirectoryW(none.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(tool.c_str(), (none + L"\\inivalue.exe").c_str(), FALSE));
    EXPECT_EQ(L"[]", RunValue(none + L"\\inivalue.exe", L"Startup", L"WaitInstallation", temp));
}

TEST(SetupIniValue, SmallBuffers) {
    // Filled beforehand, so an empty result shows that the call cleared it.
    wchar_t out[4] = L"xyz";
    GetSetupIniValue(L"Startup", L"Anything", out, 4); // unit_tests has neither stream nor Setup.INI
    EXPECT_STREQ(L"", out);
    EXPECT_FALSE(GetSetupIniValue(nullptr, L"k", out, 4));
    EXPECT_FALSE(GetSetupIniValue(L"s", L"k", nullptr, 4));
}

TEST(SetupIniValue, LanguageFilesBesideTheSessionsSetupIni) {
    wchar_t saved[1024];
    wcscpy(saved, g_SetupIniPath);
    wcscpy(g_SetupIniPath, L"C:\\T\\Setup.INI");
    wchar_t path[SETUP_PATH_CHARS], name[16];
    // The name is 0x and four lower-case hex digits, so 0x0c0a gives 0x0c0a.ini; the name buffer
    // may be null.
    EXPECT_TRUE(GetLanguageIniPathFor(path, name, 0x0409));
    EXPECT_STREQ(L"C:\\T\\0x0409.ini", path);
    EXPECT_STREQ(L"0x0409", name);
    EXPECT_TRUE(GetLanguageIniPathFor(path, nullptr, 0x0c0a));
    EXPECT_STREQ(L"C:\\T\\0x0c0a.ini", path);
    g_SetupIniPath[0] = 0; // no settings file yet: no language file
    EXPECT_FALSE(GetLanguageIniPath(path, name));
    EXPECT_STREQ(L"", path);
    wcscpy(g_SetupIniPath, saved);
}
