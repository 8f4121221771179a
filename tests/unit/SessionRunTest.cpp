// Silent runs of the real launcher under Wine: outer process, relaunch,
// extraction (stream media) or loose files, settings, actions and checks,
// up to where the installation starts; the exit code seen with all 32 bits
// and the verbose log read back.
#include <gtest/gtest.h>
#include "support/TestProcess.h"
#include "support/StreamPacker.h"
#include "ui/SessionDialogs.h"
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string Lang0409() {
    return "[Strings]\r\n1152=Error extracting %s to the temporary location\r\n";
}

struct RunResult {
    tvtest::ChildResult child;
    std::wstring log;
};

std::wstring ReadLog(const std::wstring& path) {
    std::string bytes = tvtest::ReadFileBytes(path);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    }
    return std::wstring(bytes.begin(), bytes.end());
}

bool Contains(const std::wstring& text, const std::wstring& what) { return text.find(what) != std::wstring::npos; }

// A setup folder: either one launcher with the files in its stream, or the
// plain launcher with the files beside it.
struct SetupFolder {
    std::wstring dir;
    std::wstring exe;

    SetupFolder(const std::wstring& name, bool streamMedia,
                const std::vector<std::pair<std::wstring, std::string>>& files) {
        dir = tvtest::MakeScratchDir(name);
        exe = dir + L"\\setup.exe";
        if (streamMedia) {
            std::vector<tvtest::PackEntry> entries;
            for (const auto& f : files) {
                tvtest::PackEntry e;
                e.name = f.first;
                e.data = f.second;
                e.compress = f.first != L"Setup.INI";
                entries.push_back(e);
            }
            EXPECT_TRUE(tvtest::WriteImageWithStream(tvtest::LauncherImage64(), exe, tvtest::BuildStream(entries)));
        } else {
            EXPECT_TRUE(CopyFileW(tvtest::LauncherImage64().c_str(), exe.c_str(), FALSE));
            for (const auto& f : files) tvtest::WriteFileBytes(dir + L"\\" + f.first, f.second);
        }
    }

    RunResult Run(const std::wstring& args) {
        RunResult r;
        std::wstring log = dir + L"\\run.log";
        DeleteFileW(log.c_str());
        // clone_wait: the outer process waits for the copy and returns its
        // exit code whatever Setup.INI says.
        r.child = tvtest::RunChild(tvtest::Quote(exe) + L" " + args + L" /clone_wait /debuglog\"" + log + L"\"", 60000,
                                   dir);
        r.log = ReadLog(log);
        return r;
    }
};

std::string Ini(const std::string& startupExtra, const std::string& more = "") {
    return "[Startup]\r\nPackageName=Sample.msi\r\nProduct=Sample\r\nWaitInstallation=Y\r\n" + startupExtra +
           "[Languages]\r\nSupported=0x0409\r\nDefault=0x0409\r\n" + more;
}

class MediaKinds : public ::testing::TestWithParam<bool> {};

TEST_P(MediaKinds, SilentRunStopsWhereTheInstallationStarts) {
    bool stream = GetParam();
    SetupFolder s(stream ? L"run_stream" : L"run_loose", stream,
                  {{L"Setup.INI", Ini("CustomRetCode=Y\r\nCustomRetCodeOnSuccess=0x1234\r\nCustomRetCodeOnFail=77\r\n",
                                      "[Info]\r\nDiskSpace=10\r\n")},
                   {L"0x0409.ini", Lang0409()}});
    RunResult r = s.Run(L"/s");
    ASSERT_TRUE(r.child.started);
    ASSERT_FALSE(r.child.timedOut);
    // The checks pass; the installation action finds no package, and its
    // failure is mapped to CustomRetCodeOnFail.
    EXPECT_EQ(77u, r.child.exitCode) << r.log.c_str();

    // Outer process, then the relaunched copy.
    EXPECT_TRUE(Contains(r.log, L"Relaunching setup from temp")) << r.log.c_str();
    if (stream) {
        EXPECT_TRUE(Contains(r.log, L"Extracting setup.ini...")) << r.log.c_str();
        EXPECT_TRUE(Contains(r.log, L"Extracting 'Setup.INI' to ")) << r.log.c_str();
        EXPECT_TRUE(Contains(r.log, L"Extracting '0x0409.ini' to ")) << r.log.c_str();
    } else {
        EXPECT_FALSE(Contains(r.log, L"Extracting 'Setup.INI'")) << r.log.c_str();
        EXPECT_TRUE(Contains(r.log, L"Reading setup.ini from " + s.dir + L"\\Setup.INI")) << r.log.c_str();
    }
    EXPECT_TRUE(Contains(r.log, L"Reading setup.ini from ")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Upgrade check: checking product code")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Default language: 1033")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Creating setup dialog...")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Dumping setup.ini...")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Section: Startup")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"PackageName=Sample.msi")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Setup returning ")) << r.log.c_str();
}

INSTANTIATE_TEST_SUITE_P(Session, MediaKinds, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "stream" : "loose");
                         });

struct BadInputRow {
    const wchar_t* name;
    bool stream;
    bool withIni;
    std::string ini;
    const wchar_t* args;
    DWORD exitCode;
    DWORD result = 0;  // the run's own result when the exit code is mapped
};

void PrintTo(const BadInputRow& row, std::ostream* os) {
    std::wstring n = row.name;
    *os << std::string(n.begin(), n.end());
}

class BadInput : public ::testing::TestWithParam<BadInputRow> {};

TEST_P(BadInput, EndsWithItsCodeAndNoCrash) {
    const BadInputRow& row = GetParam();
    std::vector<std::pair<std::wstring, std::string>> files;
    if (row.withIni) files.push_back({L"Setup.INI", row.ini});
    files.push_back({L"0x0409.ini", Lang0409()});
    SetupFolder s(row.name, row.stream, files);
    RunResult r = s.Run(row.args);
    ASSERT_TRUE(r.child.started);
    ASSERT_FALSE(r.child.timedOut);
    EXPECT_EQ(row.exitCode, r.child.exitCode) << r.log.c_str();
    DWORD result = row.result ? row.result : row.exitCode;
    EXPECT_TRUE(Contains(r.log, L"Setup returning " + std::to_wstring(result))) << r.log.c_str();
    // A rejected command line shows (and so logs) the usage message.
    EXPECT_EQ(result == 1203, Contains(r.log, L"Command line parameters:")) << r.log.c_str();
}

const std::string kNoPackage = "[Startup]\r\nProduct=Sample\r\nWaitInstallation=Y\r\n[Languages]\r\nSupported=0x0409\r\n";
const std::string kGarbage = std::string("\x01\x02\xff\xfe garbage without sections = x\r\n\x00\x07", 40);

INSTANTIATE_TEST_SUITE_P(
    Session, BadInput,
    ::testing::Values(
        BadInputRow{L"bad_missing_ini", false, false, "", L"/s", 1153},
        BadInputRow{L"bad_garbage_ini", false, true, kGarbage, L"/s", 1153},
        BadInputRow{L"bad_no_package_loose", false, true, kNoPackage, L"/s", 1153},
        BadInputRow{L"bad_no_package_stream", true, true, kNoPackage, L"/s", 1153},
        BadInputRow{L"bad_switch", true, true, Ini(""), L"/s /o", 1203},
        BadInputRow{L"bad_stray_word", true, true, Ini(""), L"/s word", 1203},
        BadInputRow{L"bad_second_operation", true, true, Ini(""), L"/s /a /x", 1203},
        // A rejected switch is mapped like any other failure.
        BadInputRow{L"bad_switch_mapped", true, true, Ini("CustomRetCode=Y\r\nCustomRetCodeOnFail=0x99\r\n"),
                    L"/s /y", 0x99, 1203}),
    [](const ::testing::TestParamInfo<BadInputRow>& info) {
        std::wstring n = info.param.name;
        return std::string(n.begin(), n.end());
    });

std::string TwoLanguages(const std::string& startupExtra = "") {
    return "[Startup]\r\nPackageName=Sample.msi\r\n" + startupExtra +
           "[Languages]\r\nSupported=0x0409,0x0407\r\nDefault=0x0409\r\n";
}

TEST(SessionLanguages, EverySupportedLanguageFileAndTheTransformComeFromTheStream) {
    SetupFolder s(L"run_languages", true,
                  {{L"Setup.INI", TwoLanguages()}, {L"0x0409.ini", Lang0409()}, {L"0x0407.ini", Lang0409()},
                   {L"1031.MST", "transform"}});
    RunResult r = s.Run(L"/s /l0x0407");
    ASSERT_FALSE(r.child.timedOut);
    // The installation action then finds no package.
    EXPECT_TRUE(Contains(r.log, L"Sample.msi not found")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Extracting '0x0409.ini' to ")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Extracting '0x0407.ini' to ")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Default language: 1031")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Language transforms in stream")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Extracting '1031.MST' to ")) << r.log.c_str();
}

TEST(SessionLanguages, LooseMediaTakesTheTransformBesideTheLauncher) {
    SetupFolder s(L"run_languages_loose", false,
                  {{L"Setup.INI", TwoLanguages()}, {L"0x0409.ini", Lang0409()}, {L"0x0407.ini", Lang0409()}});
    RunResult r = s.Run(L"/s /l1031");
    ASSERT_FALSE(r.child.timedOut);
    EXPECT_TRUE(Contains(r.log, L"Default language: 1031")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Using language transforms from setup.exe location")) << r.log.c_str();
    EXPECT_FALSE(Contains(r.log, L"Extracting")) << r.log.c_str();
}

TEST(SessionLanguages, AMissingLanguageFileFailsTheExtraction) {
    SetupFolder s(L"run_languages_missing", true, {{L"Setup.INI", TwoLanguages()}, {L"0x0409.ini", Lang0409()}});
    RunResult r = s.Run(L"/s");
    ASSERT_FALSE(r.child.timedOut);
    EXPECT_EQ(1152u, r.child.exitCode) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Extraction of '0x0407.ini' failed")) << r.log.c_str();
}

TEST(SessionPassword, SilentRunNeedsTheRightPassword) {
    const wchar_t* password = L"Tr1cky pass";
    wchar_t digest[16];
    swprintf(digest, 16, L"%u", static_cast<unsigned>(PasswordDigest(password)));
    std::string ini = Ini("", std::string("[KEY]\r\nPASSWORD=") + std::string(digest, digest + wcslen(digest)) + "\r\n");
    SetupFolder s(L"run_password", true, {{L"Setup.INI", ini}, {L"0x0409.ini", Lang0409()}});

    RunResult none = s.Run(L"/s");
    EXPECT_EQ(1209u, none.child.exitCode) << none.log.c_str();
    // The stored digest is not logged either.
    EXPECT_FALSE(Contains(none.log, digest)) << none.log.c_str();

    RunResult wrong = s.Run(L"/s /pwrong");
    EXPECT_EQ(1209u, wrong.child.exitCode) << wrong.log.c_str();

    RunResult right = s.Run(L"/s \"/pTr1cky pass\"");
    EXPECT_NE(1209u, right.child.exitCode) << right.log.c_str();
    // The installation action then finds no package.
    EXPECT_TRUE(Contains(right.log, L"Sample.msi not found")) << right.log.c_str();
    EXPECT_TRUE(Contains(right.log, L"Creating setup dialog...")) << right.log.c_str();
    EXPECT_FALSE(Contains(right.log, L"Tr1cky")) << right.log.c_str();
    EXPECT_FALSE(Contains(right.log, digest)) << right.log.c_str();
}

} // namespace
