// The launcher end to end under Wine: the outer process makes the private
// temporary folder, copies itself there and starts the copy with the relaunch
// command line; the copy's own log lines show what it was given.
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>
#include "support/IniEncodings.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"
#include "support/InstallFixtures.h"

namespace {

using tvtest::LogMessages;

std::wstring Find(const std::vector<std::wstring>& lines, const std::wstring& prefix, int nth = 0) {
    for (const auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0 && nth-- == 0) return l;
    return L"(none)";
}

// Waits (bounded) until the log holds the copy's last line.
std::vector<std::wstring> WaitForLine(const std::wstring& path, const std::wstring& prefix) {
    for (int i = 0; i < 400; ++i) {
        auto lines = LogMessages(path);
        if (Find(lines, prefix) != L"(none)") return lines;
        Sleep(25);
    }
    return LogMessages(path);
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

struct Media {
    std::wstring dir, exe, log;
    // A folder with a blank in its name holding setup.exe and, when given, Setup.INI.
    Media(const std::wstring& name, const std::string& ini) {
        dir = tvtest::MakeScratchDir(L"entry " + name);
        exe = dir + L"\\setup.exe";
        log = dir + L"\\run.log";
        CopyFileW((tvtest::BinDir() + L"setup.exe").c_str(), exe.c_str(), FALSE);
        if (!ini.empty()) tvtest::WriteFileBytes(dir + L"\\Setup.INI", ini);
    }
    std::wstring Command(const std::wstring& args) const {
        return tvtest::Quote(exe) + L" /debuglog" + tvtest::Quote(log) + L" " + args;
    }
};

std::wstring TempRoot() {
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    return t;
}

} // namespace

TEST(SetupEntry, OuterCopiesItselfAndStartsTheCopy) {
    Media m(L"relaunch", "[Startup]\r\nProductName=x\r\n");
    auto r = tvtest::RunChild(m.Command(L"/s notaswitch /clone_wait"), 60000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    // The outer process waited and returns the copy's code: the copy rejects
    // the argument that is no switch with 1203.
    EXPECT_EQ(1203u, r.exitCode);

    auto lines = LogMessages(m.log);
    EXPECT_EQ(L"Talvenor setup.exe (Unicode) started, cmdline: /debuglog\"" + m.log + L"\" /s notaswitch /clone_wait",
              Find(lines, L"Talvenor setup.exe"));
    EXPECT_EQ(L"Relaunching setup from temp", Find(lines, L"Relaunching"));

    // The copy's line shows the command line it was given.
    std::wstring copyLine = Find(lines, L"Talvenor setup.exe", 1);
    std::wsmatch match;
    std::wregex shape(L"Talvenor setup\\.exe \\(Unicode\\) started, cmdline: /q\"([^\"]*)\" /tempdisk1folder\"([^\"]*)\" "
                      L"/s notaswitch /clone_wait /TV_temp /debuglog\"([^\"]*)\"");
    ASSERT_TRUE(std::regex_match(copyLine, match, shape)) << Narrow(copyLine);
    EXPECT_EQ(m.exe, match[1].str());
    EXPECT_EQ(m.log, match[3].str());
    std::wstring folder = match[2].str();
    std::wstring root = TempRoot();
    ASSERT_EQ(root, folder.substr(0, root.size()));
    EXPECT_TRUE(std::regex_match(folder.substr(root.size()),
                                 std::wregex(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
        << Narrow(folder);
    EXPECT_EQ(L"Setup returning 1203", Find(lines, L"Setup returning"));

    // The outer process started the copy by its quoted path in the folder.
    EXPECT_EQ(L"Attempting to launch: \"" + folder + L"\\setup.exe\" /q\"" + m.exe + L"\" /tempdisk1folder\"" +
                  folder + L"\" /s notaswitch /clone_wait /TV_temp /debuglog\"" + m.log + L"\"",
              Find(lines, L"Attempting to launch"));

    // The copy's deferred deletion empties the folder, and the hidden command
    // processor removes it once the copy's own image is gone.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (!gone) Sleep(50);
    }
    EXPECT_TRUE(gone) << Narrow(folder);
    tvtest::RemoveTree(folder);
}

TEST(SetupEntry, ExitCodesOfBothProcesses) {
    struct Case {
        const char* name;
        std::string ini;
        std::wstring args;
        DWORD outer;
        bool copyRuns; // the copy runs and logs its result
    };
    const std::string custom = "[StartUp]\r\nCustomRetCode=y\r\nCustomRetCodeOnSuccess=0x10\r\nCustomRetCodeOnFail=7\r\n";
    const std::wstring missing = L"/tempdisk1folder\"C:\\no such folder\\x\" ";
    const Case cases[] = {
        {"no wait: 0 as soon as the copy runs", "", L"/s notaswitch", 0, true},
        {"clone_wait: the copy's code", "", L"/s notaswitch /clone_wait", 1203, true},
        {"WaitInstallation: the copy's code", "[StartUp]\r\nWaitInstallation=Y\r\n", L"/s notaswitch", 1203, true},
        {"custom success code", custom, L"/s notaswitch", 16, true},
        {"waited copy not started", "[StartUp]\r\nWaitInstallation=y\r\n", missing + L"/s", 0xCCCCCCCC, false},
        {"waited copy not started, custom", custom + "WaitInstallation=Y\r\n", missing + L"/s", 7, false},
        {"unwaited copy not started: runs here", "", missing + L"/s notaswitch", 1203, false},
        // The copy runs the session, which finds no PackageName.
        {"the copy itself", "", L"/q\"C:\\orig\\setup.exe\" /tempdisk1folder\"C:\\t\" /s", 1153, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Media m(L"codes " + std::to_wstring(++n), c.ini);
        auto r = tvtest::RunChild(m.Command(c.args), 60000);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(c.outer, r.exitCode);
        if (c.copyRuns) {
            auto lines = WaitForLine(m.log, L"Setup returning");
            EXPECT_EQ(L"Setup returning 1203", Find(lines, L"Setup returning"));
            std::wstring copyLine = Find(lines, L"Talvenor setup.exe", 1);
            size_t a = copyLine.find(L"/tempdisk1folder\"");
            ASSERT_NE(std::wstring::npos, a);
            a += 17;
            std::wstring folder = copyLine.substr(a, copyLine.find(L'"', a) - a);
            // The copy may still be ending: give it a moment before removing its folder.
            for (int i = 0; i < 100 && !tvtest::RemoveTree(folder); ++i) Sleep(20);
        }
    }
}

TEST(SetupEntry, MsiexecModeRunsTheSystemInstallerAndCleansOnlyItsRunFolder) {
    tvtest::InstallLock lock;
    tvtest::RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    const std::wstring expected = L"\"" + std::wstring(sys) + L"\\MSIEXEC.EXE\" /x {0} /qn";

    // From its media: the installer's own result, and nothing is removed.
    Media m(L"msiexec", "");
    std::wstring record = m.dir + L"\\record.txt";
    auto env = tvtest::RecorderEnvironment(record, 1641);
    auto r = tvtest::RunChild(tvtest::Quote(m.exe) + L" /% /x {0} /qn", 60000, L"", env.data());
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(1641u, r.exitCode);
    auto lines = tvtest::ReadRecordLines(record);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(expected, lines[0]);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(m.exe.c_str()));

    // From the temporary folder of the run that left the entry: the folder
    // goes once the installer is done.
    std::wstring run = TempRoot() + L"{7E0C2D8A-0000-4000-8000-" + std::to_wstring(100000000000ull + GetCurrentProcessId()) + L"}";
    tvtest::RemoveTree(run);
    ASSERT_TRUE(CreateDirectoryW(run.c_str(), nullptr));
    std::wstring exe = run + L"\\setup.exe";
    ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"setup.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(tvtest::WriteFileBytes(run + L"\\TvProps.msi", "package"));
    ASSERT_TRUE(tvtest::WriteFileBytes(run + L"\\_TVMSIDEL.INI", "[Files]\r\nsetup.exe=" + Narrow(exe) +
                                                                 "\r\nTvProps.msi=" + Narrow(run) + "\\TvProps.msi\r\n"));
    record = m.dir + L"\\record2.txt";
    env = tvtest::RecorderEnvironment(record, 0);
    r = tvtest::RunChild(tvtest::Quote(exe) + L" /% /x {0} /qn", 60000, L"", env.data());
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ(1u, tvtest::ReadRecordLines(record).size());
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = GetFileAttributesW(run.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (!gone) Sleep(100);
    }
    EXPECT_TRUE(gone) << "the run's folder is left behind";
    if (!gone) tvtest::RemoveTree(run);

    auto bad = tvtest::RunChild(tvtest::Quote(m.exe) + L" /% no switch follows", 60000);
    EXPECT_EQ(1203u, bad.exitCode);
}

TEST(SetupEntry, EarlyModesReturnDefinedCodes) {
    Media m(L"early", "");
    struct Case {
        const wchar_t* args;
        DWORD code;
    };
    const Case cases[] = {
        {L"/removeasmajorupgrade{X};1", static_cast<DWORD>(-4)},
        {L"/removeasmajorupgrade{X};1;2", 7001}, // no engine library beside the launcher
        {L"/g C:\\f.exe /g C:\\c.cer /s", 1621},  // no such file: not trusted
    };
    for (const auto& c : cases) {
        auto r = tvtest::RunChild(tvtest::Quote(m.exe) + L" " + c.args, 60000);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(c.code, r.exitCode) << Narrow(c.args);
    }
}

// "/k" starts the launcher's own file again, by its quoted path, with the rest
// of the tail, and does not wait for it.
TEST(SetupEntry, StartModeRunsTheLauncherByItsQuotedPath) {
    Media m(L"start mode", "");
    std::wstring rest = L" /q\"C:\\orig\\setup.exe\" /tempdisk1folder\"C:\\no such folder\" /debuglog" +
                        tvtest::Quote(m.log) + L" /s";
    auto r = tvtest::RunChild(tvtest::Quote(m.exe) + L" /k" + rest, 60000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    auto lines = WaitForLine(m.log, L"Setup returning");
    EXPECT_EQ(L"Attempting to launch (no wait): \"" + m.exe + L"\"" + rest, Find(lines, L"Attempting to launch"));
    EXPECT_EQ(L"Talvenor setup.exe (Unicode) started, cmdline: " + rest.substr(1), Find(lines, L"Talvenor setup.exe", 1));
    // The started copy runs the session, which finds no PackageName.
    EXPECT_EQ(L"Setup returning 1153", Find(lines, L"Setup returning"));
}

// runprerequisites: the outer process waits; "/eprq" marks the copy as the
// copy (no third process), and the copy ends after its initialisation with 0.
TEST(SetupEntry, PrerequisiteRunWaitsAndRelaunchesOnce) {
    Media m(L"prereq", "");
    auto r = tvtest::RunChild(m.Command(L"/runprerequisites /s"), 60000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    auto lines = LogMessages(m.log);
    std::wstring copyLine = Find(lines, L"Talvenor setup.exe", 1);
    EXPECT_NE(std::wstring::npos, copyLine.find(L"\" /runprerequisites /s /eprq /TV_temp /debuglog\"")) << Narrow(copyLine);
    EXPECT_EQ(L"(none)", Find(lines, L"Talvenor setup.exe", 2));
    EXPECT_EQ(L"(none)", Find(lines, L"Setup returning"));
    size_t a = copyLine.find(L"/tempdisk1folder\"");
    if (a != std::wstring::npos) {
        a += 17;
        tvtest::RemoveTree(copyLine.substr(a, copyLine.find(L'"', a) - a));
    }
}

// No temporary folder can be made (the system's temporary folder is a file):
// the outer process neither starts a copy nor runs the setup itself with an
// empty folder, whose paths would land in the root of the drive. It answers
// like a copy that could not be started.
TEST(SetupEntry, NoTemporaryFolderIsAFailureNotARunInTheRoot) {
    struct Case {
        const char* name;
        std::string ini;
        std::wstring args;
        DWORD code;
    };
    const std::string custom = "[StartUp]\r\nCustomRetCode=y\r\nCustomRetCodeOnFail=7\r\n";
    const Case cases[] = {
        {"no wait", "", L"/s notaswitch", 0xCCCCCCCC},
        {"no wait, custom", custom, L"/s notaswitch", 7},
        {"clone_wait", "", L"/s notaswitch /clone_wait", 0xCCCCCCCC},
        {"the copy itself", "", L"/q\"C:\\orig\\setup.exe\" /s notaswitch", 0xCCCCCCCC},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Media m(L"no temp " + std::to_wstring(++n), c.ini);
        std::wstring blocker = m.dir + L"\\tmp-is-a-file";
        ASSERT_TRUE(tvtest::WriteFileBytes(blocker, "x"));
        wchar_t tmp[1024] = {0}, temp[1024] = {0};
        GetEnvironmentVariableW(L"TMP", tmp, 1024);
        GetEnvironmentVariableW(L"TEMP", temp, 1024);
        SetEnvironmentVariableW(L"TMP", blocker.c_str());
        SetEnvironmentVariableW(L"TEMP", blocker.c_str());
        auto r = tvtest::RunChild(m.Command(c.args), 60000);
        SetEnvironmentVariableW(L"TMP", tmp[0] ? tmp : nullptr);
        SetEnvironmentVariableW(L"TEMP", temp[0] ? temp : nullptr);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(c.code, r.exitCode);
        auto lines = LogMessages(m.log);
        EXPECT_EQ(L"(none)", Find(lines, L"Attempting to launch"));
        EXPECT_EQ(L"(none)", Find(lines, L"Setup returning"));
    }
}

// Loose media: the skin and language file names come from Setup.INI and are
// joined to both folders; a name that climbs out ("..\") must not make the
// launcher copy a file beside the temporary folder instead of into it.
TEST(SetupEntry, LooseFileNamesFromSetupIniStayInTheTemporaryFolder) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::string narrowTag(tag.begin(), tag.end());
    const std::string skin = "..\\escape-skin-" + narrowTag + ".tvn";
    const std::string lang = "..\\escape-lang-" + narrowTag;
    Media m(L"loose names", "[Startup]\r\nSkin=" + skin + "\r\n[Languages]\r\nSupported=" + lang + ",0x0409\r\n");
    // The sources the climbing names reach from the media folder.
    std::wstring parent = m.dir.substr(0, m.dir.rfind(L'\\'));
    ASSERT_TRUE(tvtest::WriteFileBytes(parent + L"\\escape-skin-" + tag + L".tvn", "skin"));
    ASSERT_TRUE(tvtest::WriteFileBytes(parent + L"\\escape-lang-" + tag + L".ini", "lang"));
    ASSERT_TRUE(tvtest::WriteFileBytes(m.dir + L"\\0x0409.ini", "[x]\r\n"));
    auto r = tvtest::RunChild(m.Command(L"/s notaswitch /clone_wait"), 60000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(1203u, r.exitCode);
    std::wstring temp = TempRoot();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((temp + L"escape-skin-" + tag + L".tvn").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((temp + L"escape-lang-" + tag + L".ini").c_str()));
    DeleteFileW((temp + L"escape-skin-" + tag + L".tvn").c_str());
    DeleteFileW((temp + L"escape-lang-" + tag + L".ini").c_str());
    DeleteFileW((parent + L"\\escape-skin-" + tag + L".tvn").c_str());
    DeleteFileW((parent + L"\\escape-lang-" + tag + L".ini").c_str());
}

// Quotes escaped inside a /v value are the user's text: a "/reboot" or
// "/quiet" in there is no launcher switch, and a quote left open does not
// take in the switches the relaunch appends (the copy still logs).
TEST(SetupEntry, EscapedQuotesInsideValuesStayInsideThem) {
    struct Case {
        const char* name;
        std::wstring args;
        std::wstring copyArgs; // what the copy's line holds after the temporary folder
    };
    const Case cases[] = {
        {"reboot inside /v", L"/clone_wait /s /v\"/qn SOMEPROP=\\\"x /reboot\\\"\"",
         L"/clone_wait /s /v\"/qn SOMEPROP=\\\"x /reboot\\\"\" /TV_temp"},
        {"quiet inside /v", L"/clone_wait /s /v\"/qn SOMEPROP=\\\"run.exe /quiet\\\"\"",
         L"/clone_wait /s /v\"/qn SOMEPROP=\\\"run.exe /quiet\\\"\" /TV_temp"},
        {"quote left open", L"/clone_wait /s /v\"/qn P=\\\"", L"/clone_wait /s /v\"/qn P=\\\"\" /TV_temp"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Media m(L"escaped " + std::to_wstring(++n), "");
        auto r = tvtest::RunChild(m.Command(c.args), 60000);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        // The copy ran the session, which finds no PackageName.
        EXPECT_EQ(1153u, r.exitCode);
        auto lines = WaitForLine(m.log, L"Setup returning");
        std::wstring copyLine = Find(lines, L"Talvenor setup.exe", 1);
        std::wsmatch match;
        std::wregex shape(L"Talvenor setup\\.exe \\(Unicode\\) started, cmdline: /q\"([^\"]*)\" /tempdisk1folder\"([^\"]*)\" (.*) "
                          L"/debuglog\"([^\"]*)\"");
        ASSERT_TRUE(std::regex_match(copyLine, match, shape)) << Narrow(copyLine);
        EXPECT_EQ(m.exe, match[1].str());
        EXPECT_EQ(c.copyArgs, match[3].str());
        EXPECT_EQ(m.log, match[4].str());
        EXPECT_EQ(L"Setup returning 1153", Find(lines, L"Setup returning"));
        std::wstring folder = match[2].str();
        for (int i = 0; i < 100 && !tvtest::RemoveTree(folder); ++i) Sleep(20);
    }
}

// Both processes read Setup.INI alike in every encoding: the outer one finds
// WaitInstallation and waits, the copy finds the custom codes and maps its
// failure (no PackageName) to CustomRetCodeOnFail.
TEST(SetupEntry, BothProcessesReadSetupIniInEveryEncoding) {
    const std::wstring text = L"[Startup]\r\nWaitInstallation=Y\r\nCustomRetCode=Y\r\nCustomRetCodeOnFail=77\r\n";
    int n = 0;
    for (const auto& e : tvtest::SetupIniEncodings(text)) {
        SCOPED_TRACE(e.name);
        Media m(L"encoding " + std::to_wstring(++n), e.bytes);
        auto r = tvtest::RunChild(m.Command(L"/s"), 60000);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(77u, r.exitCode);
        auto lines = LogMessages(m.log);
        EXPECT_EQ(L"Setup returning 1153", Find(lines, L"Setup returning"));
        std::wstring copyLine = Find(lines, L"Talvenor setup.exe", 1);
        size_t a = copyLine.find(L"/tempdisk1folder\"");
        if (a != std::wstring::npos) {
            a += 17;
            std::wstring folder = copyLine.substr(a, copyLine.find(L'"', a) - a);
            for (int i = 0; i < 100 && !tvtest::RemoveTree(folder); ++i) Sleep(20);
        }
    }
}

// Values from the command line are checked against where they go: a
// temporary folder that no copy of the launcher fits in, and a command line
// the relaunch could not start whole, end the run with 1203 before anything
// is copied or started. Nothing is cut to fit.
TEST(SetupEntry, CommandLineValuesThatDoNotFitAreRefused) {
    struct Case {
        std::wstring name;
        std::wstring args;
    };
    std::vector<Case> cases;
    for (size_t length : {259u, 260u, 261u, 1023u, 1024u, 1025u}) {
        std::wstring folder = L"C:\\" + std::wstring(length - 3, L'f');
        cases.push_back({L"folder of " + std::to_wstring(length), L"/tempdisk1folder\"" + folder + L"\" /s /clone_wait"});
    }
    cases.push_back({L"argument of 32500", L"/s /v\"X=" + std::wstring(32500, L'v') + L"\" /clone_wait"});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        Media m(L"too long " + std::to_wstring(++n), "[Startup]\r\nWaitInstallation=Y\r\n");
        auto r = tvtest::RunChild(m.Command(c.args), 60000);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(1203u, r.exitCode);
        auto lines = LogMessages(m.log);
        EXPECT_EQ(L"(none)", Find(lines, L"Attempting to launch"));
        EXPECT_EQ(L"(none)", Find(lines, L"Talvenor setup.exe", 1)) << "no copy ran";
    }
}

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool GoneWithin(const std::wstring& path, int ms) {
    for (int waited = 0; waited < ms && Exists(path); waited += 50) Sleep(50);
    return !Exists(path);
}

// A folder of the user's directly in the system's temporary folder.
std::wstring UserFolderInTemp(const std::wstring& name) {
    std::wstring folder = TempRoot() + name + L"_" + std::to_wstring(GetCurrentProcessId());
    tvtest::RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

} // namespace

// A folder named by /tempdisk1folder that was there before: the run writes
// no file over one of the user's (it ends with 1152 instead), deletes only
// what it wrote, and leaves the folder with the user's files in it.
TEST(SetupEntry, AFolderThatWasThereKeepsTheUsersFiles) {
    struct Case {
        const char* name;
        const char* userFile;  // in the folder before the run
        bool stream;           // Setup.INI in the launcher's stream, else beside it
        DWORD exitCode;
    };
    const Case cases[] = {
        {"other files", "keep.txt", false, 1153},
        {"a file named as the copy", "setup.exe", false, 1152},
        {"a file named as an extracted one", "Setup.INI", true, 1152},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Media m(L"user folder " + std::to_wstring(++n), c.stream ? "" : "[Startup]\r\nWaitInstallation=Y\r\n");
        if (c.stream) {
            tvtest::PackEntry ini;
            ini.name = L"Setup.INI";
            ini.data = "[Startup]\r\nWaitInstallation=Y\r\n";
            ASSERT_TRUE(tvtest::WriteImageWithStream(tvtest::BinDir() + L"setup.exe", m.exe, tvtest::BuildStream({ini})));
        }
        std::wstring folder = UserFolderInTemp(L"tv_user_folder_" + std::to_wstring(n));
        std::wstring userFile = folder + L"\\" + std::wstring(c.userFile, c.userFile + strlen(c.userFile));
        ASSERT_TRUE(tvtest::WriteFileBytes(userFile, "the user's"));
        auto r = tvtest::RunChild(m.Command(L"/tempdisk1folder\"" + folder + L"\" /s"), 60000);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(c.exitCode, r.exitCode);
        // The launcher's copy goes once it has ended; the user's file stays as it was.
        if (c.exitCode == 1153 || c.stream) {
            EXPECT_TRUE(GoneWithin(folder + L"\\setup.exe", 20000));
        }
        EXPECT_TRUE(GoneWithin(folder + L"\\_TVMSIDEL.INI", 20000));
        EXPECT_TRUE(tvtest::ReadFileBytes(userFile) == "the user's") << "the user's file was overwritten";
        EXPECT_TRUE(Exists(folder));
        tvtest::RemoveTree(folder);
    }
}

// The command that removes the copy's folder waits for the copy to end: a
// long Setup.INI written to the log after the deletion passes no longer
// leaves the folder behind with the copy in it.
TEST(SetupEntry, TheCopysFolderGoesAfterTheCopyHasEnded) {
    std::string ini = "[Startup]\r\nWaitInstallation=Y\r\n[Big]\r\n";
    for (int i = 0; i < 3000; ++i) ini += "Key" + std::to_string(i) + "=value number " + std::to_string(i) + "\r\n";
    Media m(L"late log", ini);
    auto r = tvtest::RunChild(m.Command(L"/s"), 120000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(1153u, r.exitCode); // no PackageName
    auto lines = LogMessages(m.log);
    EXPECT_NE(L"(none)", Find(lines, L"Key2999=value number 2999")) << "the copy logged after its deletion passes";
    std::wstring copyLine = Find(lines, L"Talvenor setup.exe", 1);
    size_t a = copyLine.find(L"/tempdisk1folder\"");
    ASSERT_NE(std::wstring::npos, a);
    a += 17;
    std::wstring folder = copyLine.substr(a, copyLine.find(L'"', a) - a);
    EXPECT_TRUE(GoneWithin(folder, 30000)) << Narrow(folder);
    tvtest::RemoveTree(folder);
}
