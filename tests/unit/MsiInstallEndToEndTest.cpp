// setup.exe hands real packages to Wine's installer (loose media and a setup
// stream), passes the installer's exit code through with all 32 bits, and
// builds the command line of every operation and route (the recorder and the
// stand-in libraries show what was handed over).
#include "support/InstallFixtures.h"
#include "support/TestProcess.h"
#include "support/WebServers.h"
#include "support/SigningFixtures.h"
#include "support/MachineKey.h"
#include <gtest/gtest.h>
#include <msi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

const wchar_t kProductCode[] = L"{EA546FB6-5922-40DF-8B45-C57EABADA3F2}";      // TvProps.msi
const wchar_t kFailProductCode[] = L"{D9BB7A92-F3D2-47BE-B685-24614DCE20C8}";  // TvFail.msi

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += static_cast<char>(c);
    return s;
}

std::wstring SetupIni(const std::wstring& package, int type, const std::wstring& extraStartup = L"",
                      const std::wstring& extraSections = L"") {
    const wchar_t* code = package == L"TvProps.msi" ? kProductCode : kFailProductCode;
    return L"[Startup]\r\nPackageName=" + package + L"\r\nProductCode=" + code +
           L"\r\nWaitInstallation=Y\r\nSplashTime=0\r\n" + extraStartup +
           L"\r\n[Languages]\r\nDefault=0x0409\r\nSupported=0x0409\r\n\r\n[" + package + L"]\r\nType=" +
           std::to_wstring(type) + L"\r\n" + extraSections;
}

const char kLanguageFile[] = "[0x0409]\r\n";

// A folder with setup.exe, Setup.INI, the language file and the package
// lying loose beside each other.
std::wstring MakeLooseMedia(const std::wstring& name, const std::wstring& package, const std::wstring& ini) {
    std::wstring dir = MakeScratchDir(name);
    EXPECT_TRUE(CopyFileW((BinDir() + L"setup.exe").c_str(), (dir + L"\\setup.exe").c_str(), FALSE));
    EXPECT_TRUE(CopyFileW(FixturePath(package).c_str(), (dir + L"\\" + package).c_str(), FALSE));
    EXPECT_TRUE(WriteFileBytes(dir + L"\\Setup.INI", Narrow(ini)));
    EXPECT_TRUE(WriteFileBytes(dir + L"\\0x0409.ini", kLanguageFile));
    return dir;
}

// A folder with one setup.exe that carries everything in its setup stream.
std::wstring MakeStreamSetup(const std::wstring& name, const std::wstring& package, const std::wstring& ini,
                             const std::vector<std::pair<std::wstring, std::wstring>>& extra = {}) {
    std::wstring dir = MakeScratchDir(name);
    std::wstring work = MakeScratchDir(name + L"_files");
    EXPECT_TRUE(WriteFileBytes(work + L"\\Setup.INI", Narrow(ini)));
    EXPECT_TRUE(WriteFileBytes(work + L"\\0x0409.ini", kLanguageFile));
    std::wstring cmd = Quote(BinDir() + L"packstream.exe") + L" --image " + Quote(BinDir() + L"setup.exe") +
                       L" --out " + Quote(dir + L"\\setup.exe") + L" --add compressed:plain:Setup.INI=" +
                       Quote(work + L"\\Setup.INI") + L" --add compressed:plain:0x0409.ini=" +
                       Quote(work + L"\\0x0409.ini") + L" --add compressed:plain:" + package + L"=" +
                       Quote(FixturePath(package));
    for (const auto& e : extra) cmd += L" --add compressed:plain:" + e.first + L"=" + Quote(e.second);
    ChildResult r = RunChild(cmd, 60000);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode) << "packstream failed";
    return dir;
}

// "clone_wait": the setup.exe started here waits for its relaunched copy and
// returns the copy's exit code.
ChildResult RunSetup(const std::wstring& dir, const std::wstring& args, const std::vector<wchar_t>* env = nullptr) {
    return RunChild(Quote(dir + L"\\setup.exe") + L" " + args + (args.empty() ? L"" : L" ") + L"/clone_wait", 150000,
                    dir, env ? env->data() : nullptr);
}

std::wstring InstalledFile() {
    wchar_t pf[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"ProgramFiles(x86)", pf, MAX_PATH);
    return std::wstring(pf) + L"\\TvPropsProduct\\readme.txt";
}

bool HasArg(const std::vector<std::wstring>& args, const std::wstring& want) {
    for (const auto& a : args)
        if (a == want) return true;
    return false;
}

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

std::wstring TempRoot() {
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    return t;
}

std::wstring SystemMsiexec() {
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    return std::wstring(sys) + L"\\MSIEXEC.EXE";
}

} // namespace

// ---- Real installations -----------------------------------------------------

TEST(MsiInstallEndToEnd, LooseMediaInstallsThePackageWithItsProperties) {
    InstallLock lock;
    UninstallProps();
    std::wstring dir = MakeLooseMedia(L"e2e_loose", L"TvProps.msi", SetupIni(L"TvProps.msi", 0));
    ChildResult r = RunSetup(dir, L"/s /v\"/qn TVTESTPROP=loose\"");
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ(L"v:loose", ReadPropsValue(L"TestProp"));
    EXPECT_EQ(Lower(L"v:" + dir), Lower(ReadPropsValue(L"SetupExeDir")));
    EXPECT_EQ(L"v:setup.exe", ReadPropsValue(L"SetupExeName"));
    EXPECT_EQ(L"v:", ReadPropsValue(L"Transforms"));
    EXPECT_EQ(L"v:", ReadPropsValue(L"ScheduleReboot"));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(InstalledFile().c_str()));
    UninstallProps();
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(InstalledFile().c_str()));
}

// Loose media: the copy in the temporary folder gets the string file and
// the transform of each supported language under the names the run reads
// ("1033" and "0x409" are 0x0409.ini and 1033.MST), and nothing of the
// languages not supported.
TEST(MsiInstallEndToEnd, LooseMediaCopiesEachSupportedLanguagesFilesBesideTheCopy) {
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    std::wstring ini = SetupIni(L"TvProps.msi", 0);
    size_t at = ini.find(L"Supported=0x0409");
    ini.replace(at, 16, L"Supported=1033,0x407");
    std::wstring dir = MakeLooseMedia(L"e2e_loose_languages", L"TvProps.msi", ini);
    for (const wchar_t* name : {L"0x0407.ini", L"1033.mst", L"1031.mst", L"1036.mst", L"0x040c.ini", L"0x0409.mst"})
        ASSERT_TRUE(WriteFileBytes(dir + L"\\" + name, "x"));
    std::wstring record = dir + L"\\msiexec.txt", parent = dir + L"\\parent.txt";
    auto env = RecorderEnvironment(record, 0, {{L"TV_RECORDER_PARENT", parent}});
    ChildResult r = RunSetup(dir, L"/s /l1033", &env);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    auto lines = ReadRecordLines(parent);
    ASSERT_EQ(1u, lines.size());
    auto f = SplitFields(lines[0]);
    ASSERT_EQ(2u, f.size()) << lines[0].c_str();
    EXPECT_EQ(L"\\setup.exe", Lower(f[0].substr(f[0].size() - 10))) << f[0].c_str();
    EXPECT_NE(Lower(dir + L"\\setup.exe"), Lower(f[0])) << "msiexec was started by the copy";
    EXPECT_EQ(L"0x0407.ini|0x0409.ini|1031.MST|1033.MST|Setup.INI|_TVMSIDEL.INI|setup.exe", f[1]);
    auto msiexec = ReadRecordLines(record);
    ASSERT_EQ(1u, msiexec.size());
    EXPECT_NE(std::wstring::npos, Lower(msiexec[0]).find(L"1033.mst")) << msiexec[0].c_str();
}

// The vendor's own codes replace the installer's answer; a success that
// asks for a restart keeps its own code.
TEST(MsiInstallEndToEnd, CustomReturnCodesLeaveTheRestartCodesAlone) {
    struct Row {
        DWORD installer;
        DWORD exitCode;
    } rows[] = {{0, 5}, {3010, 3010}, {1641, 1641}, {1603, 8}, {1602, 9}};
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.installer);
        std::wstring dir = MakeLooseMedia(L"e2e_custom_codes", L"TvProps.msi",
                                          SetupIni(L"TvProps.msi", 0,
                                                   L"CustomRetCode=Y\r\nCustomRetCodeOnSuccess=5\r\n"
                                                   L"CustomRetCodeOnFail=8\r\nCustomRetCodeOnAbort=9\r\n"));
        std::wstring record = dir + L"\\msiexec.txt";
        auto env = RecorderEnvironment(record, row.installer);
        ChildResult r = RunSetup(dir, L"/s", &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.exitCode, r.exitCode);
        EXPECT_EQ(1u, ReadRecordLines(record).size());
    }
}

TEST(MsiInstallEndToEnd, EmbeddedUiScriptModeInstallsWithTheScriptCommandLine) {
    // ScriptDriven 3 needs an engine of 4.5 or newer (Wine's is 4.5.6001) and
    // hands the switches meant for the script over as TVSCRIPTCMDLINE.
    InstallLock lock;
    UninstallProps();
    std::wstring dir = MakeLooseMedia(L"e2e_script3", L"TvProps.msi",
                                      SetupIni(L"TvProps.msi", 0, L"ScriptDriven=3\r\n"));
    ChildResult r = RunSetup(dir, L"/s /v\"/qn\"");
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    // The silent run's own switches, as the session collected them.
    std::wstring script = ReadPropsValue(L"ScriptCmdLine");
    EXPECT_EQ(0u, script.find(L"v: /s")) << script.c_str();
    EXPECT_EQ(L"v:setup.exe", ReadPropsValue(L"SetupExeName"));
    UninstallProps();
}

TEST(MsiInstallEndToEnd, QuotedScriptSwitchStaysInsideTheScriptCommandLine) {
    // /d always comes quoted; inside TVSCRIPTCMDLINE="..." its quotes must not
    // end the value and leave "y" as a stray msiexec argument.
    InstallLock lock;
    UninstallProps();
    std::wstring dir = MakeLooseMedia(L"e2e_script_quoted", L"TvProps.msi",
                                      SetupIni(L"TvProps.msi", 0, L"ScriptDriven=3\r\n"));
    ChildResult r = RunSetup(dir, L"/s /d\"x y\" /v\"/qn TVTESTPROP=after\"");
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    std::wstring script = ReadPropsValue(L"ScriptCmdLine");
    EXPECT_NE(std::wstring::npos, script.find(L"x y")) << script.c_str();
    EXPECT_EQ(L"v:after", ReadPropsValue(L"TestProp"));
    UninstallProps();
}

TEST(MsiInstallEndToEnd, StreamSetupInstallsThePackageFromItsOwnFile) {
    InstallLock lock;
    UninstallProps();
    std::wstring dir = MakeStreamSetup(L"e2e_stream", L"TvProps.msi",
                                       SetupIni(L"TvProps.msi", 1, L"CmdLine=/qn TVTESTPROP=fromini\r\n"));
    ChildResult r = RunSetup(dir, L"/s");
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ(L"v:fromini", ReadPropsValue(L"TestProp"));
    EXPECT_EQ(Lower(L"v:" + dir), Lower(ReadPropsValue(L"SetupExeDir")));
    EXPECT_EQ(L"v:setup.exe", ReadPropsValue(L"SetupExeName"));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(InstalledFile().c_str()));
    UninstallProps();
}

TEST(MsiInstallEndToEnd, LaunchConditionFailureReachesTheExitCode) {
    InstallLock lock;
    std::wstring dir = MakeLooseMedia(L"e2e_fail", L"TvFail.msi", SetupIni(L"TvFail.msi", 0));
    ChildResult r = RunSetup(dir, L"/s /v\"/qn\"");
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(1603u, r.exitCode);
}

TEST(MsiInstallEndToEnd, MissingPackageFailsWithFileNotFound) {
    InstallLock lock;
    std::wstring dir = MakeLooseMedia(L"e2e_nopkg", L"TvProps.msi", SetupIni(L"Absent.msi", 0));
    ChildResult r = RunSetup(dir, L"/s");
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(1155u, r.exitCode);
}

// ---- The command line of each operation (recorder) ------------------------------

TEST(MsiInstallEndToEnd, CommandLinePerOperation) {
    struct Row {
        const wchar_t* name;
        const wchar_t* args;
        const wchar_t* startupExtra;
        const wchar_t* switchArg;  // argv[1] of the recorded command line
        DWORD recorderExit;
        bool stream;               // a patch run extracts every stream entry first
    } rows[] = {
        {L"install", L"/s", L"", L"/i", 0, false},
        {L"admin", L"/s /a", L"", L"/a", 0, false},
        {L"advertise", L"/s /jm", L"", L"/jm", 0, false},
        {L"uninstall", L"/s /x", L"", L"/x", 0, false},
        {L"repair", L"/s", L"Mode=2\r\n", L"/f", 0, false},
        {L"patch", L"/s", L"Mode=5\r\n", L"/p", 0, true},
        {L"install_stream", L"/s", L"", L"/i", 0, true},
        // Every bit of the installer's exit code reaches setup's.
        {L"exitcode", L"/s", L"", L"/i", 0xC0000135, false},
    };
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        std::wstring name = std::wstring(L"e2e_op_") + row.name;
        std::wstring dir =
            row.stream ? MakeStreamSetup(name, L"TvProps.msi", SetupIni(L"TvProps.msi", 1, row.startupExtra))
                       : MakeLooseMedia(name, L"TvProps.msi", SetupIni(L"TvProps.msi", 0, row.startupExtra));
        std::wstring record = dir + L"\\record.txt";
        auto env = RecorderEnvironment(record, row.recorderExit);
        ChildResult r = RunSetup(dir, row.args, &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.recorderExit, r.exitCode);
        auto lines = ReadRecordLines(record);
        ASSERT_EQ(1u, lines.size());
        // The program is the system folder's MSIEXEC.EXE, quoted.
        std::wstring expectStart = L"\"" + SystemMsiexec() + L"\" ";
        EXPECT_EQ(Lower(expectStart), Lower(lines[0].substr(0, expectStart.size()))) << lines[0].c_str();
        auto args = SplitArgs(lines[0]);
        ASSERT_GE(args.size(), 5u) << lines[0].c_str();
        EXPECT_EQ(row.switchArg, args[1]);
        if (row.stream) {
            // Extracted into the run's temporary folder (a new GUID folder).
            wchar_t temp[MAX_PATH];
            GetTempPathW(MAX_PATH, temp);
            std::wstring pkg = Lower(args[2]);
            EXPECT_EQ(0u, pkg.find(Lower(temp))) << args[2].c_str();
            EXPECT_EQ(pkg.size() - 12, pkg.rfind(L"\\tvprops.msi")) << args[2].c_str();
        } else {
            EXPECT_EQ(Lower(dir + L"\\TvProps.msi"), Lower(args[2]));
        }
        EXPECT_TRUE(HasArg(args, L"SETUPEXEDIR=" + dir)) << lines[0].c_str();
        EXPECT_TRUE(HasArg(args, L"SETUPEXENAME=setup.exe")) << lines[0].c_str();
    }
}

TEST(MsiInstallEndToEnd, PropertiesReachTheCommandLineInOrder) {
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    std::wstring dir = MakeLooseMedia(L"e2e_props", L"TvProps.msi", SetupIni(L"TvProps.msi", 0));
    std::wstring record = dir + L"\\record.txt";
    auto env = RecorderEnvironment(record, 0);
    ChildResult r = RunSetup(dir, L"/s /v\"A=1\" /v\"B=2\"", &env);
    ASSERT_TRUE(r.started);
    auto lines = ReadRecordLines(record);
    ASSERT_EQ(1u, lines.size());
    const std::wstring& cmd = lines[0];
    size_t a = cmd.find(L"A=1"), b = cmd.find(L"B=2"), d = cmd.find(L"SETUPEXEDIR=\""),
           n = cmd.find(L"SETUPEXENAME=\"setup.exe\"");
    ASSERT_NE(std::wstring::npos, a) << cmd.c_str();
    ASSERT_NE(std::wstring::npos, b) << cmd.c_str();
    ASSERT_NE(std::wstring::npos, d) << cmd.c_str();
    ASSERT_NE(std::wstring::npos, n) << cmd.c_str();
    EXPECT_LT(a, b);
    EXPECT_LT(b, d);
    EXPECT_LT(d, n);
}

// A quoted value inside /v reaches the installer whole, and a quote the user
// left open takes in neither the relaunch's switches nor SETUPEXEDIR and
// SETUPEXENAME.
TEST(MsiInstallEndToEnd, EscapedQuotesInsideSlashVReachTheInstallerWhole) {
    struct Row {
        const wchar_t* name;
        const wchar_t* args;
        const wchar_t* property;  // an argument of the recorded line
    } rows[] = {
        {L"quiet", L"/s /v\"/qn SOMEPROP=\\\"run.exe /quiet\\\"\"", L"SOMEPROP=run.exe /quiet"},
        {L"reboot", L"/s /v\"/qn SOMEPROP=\\\"x /reboot\\\"\"", L"SOMEPROP=x /reboot"},
        {L"open", L"/s /v\"/qn P=\\\"", L"/qn"},
    };
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        std::wstring dir = MakeLooseMedia(std::wstring(L"e2e_escaped_") + row.name, L"TvProps.msi",
                                          SetupIni(L"TvProps.msi", 0));
        std::wstring record = dir + L"\\record.txt";
        auto env = RecorderEnvironment(record, 0);
        ChildResult r = RunChild(Quote(dir + L"\\setup.exe") + L" /clone_wait " + row.args, 150000, dir, env.data());
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(0u, r.exitCode);
        auto lines = ReadRecordLines(record);
        ASSERT_EQ(1u, lines.size());
        auto args = SplitArgs(lines[0]);
        EXPECT_TRUE(HasArg(args, row.property)) << lines[0].c_str();
        EXPECT_TRUE(HasArg(args, L"SETUPEXEDIR=" + dir)) << lines[0].c_str();
        EXPECT_TRUE(HasArg(args, L"SETUPEXENAME=setup.exe")) << lines[0].c_str();
    }
}

// The log hides the launcher's password switch and the installer's secret
// properties, and leaves the installer's own switches as they are.
TEST(MsiInstallEndToEnd, LogMasksSecretsButNotTheInstallersSwitches) {
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    std::wstring dir = MakeLooseMedia(L"e2e_mask", L"TvProps.msi", SetupIni(L"TvProps.msi", 0));
    std::wstring record = dir + L"\\record.txt", log = dir + L"\\run.log";
    auto env = RecorderEnvironment(record, 0);
    ChildResult r = RunSetup(dir, L"/debuglog" + Quote(log) + L" /s /pTopSecret /v\"/passive PIDKEY=ABCDE-12345\"", &env);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    std::string bytes = ReadFileBytes(log);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    EXPECT_EQ(std::wstring::npos, text.find(L"TopSecret"));
    EXPECT_EQ(std::wstring::npos, text.find(L"ABCDE"));
    EXPECT_NE(std::wstring::npos, text.find(L"cmdline: /debuglog")) << "the start line";
    EXPECT_NE(std::wstring::npos, text.find(L" /s /p*** /v\"/passive PIDKEY=***\" /clone_wait /TV_temp")) << "the relaunch";
    size_t msiexec = text.find(L"MSIEXEC.EXE\" /i ");
    ASSERT_NE(std::wstring::npos, msiexec);
    std::wstring msiLine = text.substr(msiexec, text.find(L"\r\n", msiexec) - msiexec);
    EXPECT_NE(std::wstring::npos, msiLine.find(L"/passive PIDKEY=*** SETUPEXEDIR=")) << msiLine.c_str();
    // The recorder saw the real values.
    auto lines = ReadRecordLines(record);
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(HasArg(SplitArgs(lines[0]), L"PIDKEY=ABCDE-12345")) << lines[0].c_str();
}

// A run that has nothing it can install ends with a defined code before
// anything is started: no ClickOnce package behind "PackageName=*", one that
// cannot be opened, or a package section of a location kind no run knows.
TEST(MsiInstallEndToEnd, NothingToInstallEndsWithItsCodeAndStartsNothing) {
    struct Row {
        const wchar_t* name;
        std::wstring ini;
        DWORD exitCode;
        bool runInSubfolder; // the run's folder is "run" inside the media folder
    } rows[] = {
        {L"clickonce_none", L"[Startup]\r\nPackageName=*\r\nSplashTime=0\r\n[Languages]\r\nDefault=0x0409\r\n"
                            L"Supported=0x0409\r\n", 1153, false},
        {L"clickonce_missing", L"[Startup]\r\nPackageName=*\r\nClickOncePackage=missing.application\r\n"
                               L"SplashTime=0\r\n[Languages]\r\nDefault=0x0409\r\nSupported=0x0409\r\n", 1628, false},
        {L"unknown_type", SetupIni(L"TvProps.msi", 9), 1155, false},
        // Already in the temporary folder: a name that reaches out of it
        // never finds the package lying one folder above.
        {L"temp_kind_parent", L"[Startup]\r\nPackageName=..\\TvProps.msi\r\nWaitInstallation=Y\r\nSplashTime=0\r\n"
                              L"[Languages]\r\nDefault=0x0409\r\nSupported=0x0409\r\n[..\\TvProps.msi]\r\nType=4\r\n",
         1155, true},
    };
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        std::wstring dir = MakeLooseMedia(std::wstring(L"e2e_nothing_") + row.name, L"TvProps.msi", row.ini);
        std::wstring record = dir + L"\\record.txt";
        auto env = RecorderEnvironment(record, 0);
        std::wstring args = L"/s";
        if (row.runInSubfolder) {
            ASSERT_TRUE(CreateDirectoryW((dir + L"\\run").c_str(), nullptr));
            args = L"/tempdisk1folder\"" + dir + L"\\run\" /s";
        }
        ChildResult r = RunSetup(dir, args, &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.exitCode, r.exitCode);
        EXPECT_TRUE(ReadRecordLines(record).empty()) << "msiexec must not run";
    }
}

// A launcher at the root of a drive: SETUPEXEDIR is that root, not the
// drive's current folder.
TEST(MsiInstallEndToEnd, LauncherAtADriveRootGivesTheRootAsSetupExeDir) {
    InstallLock lock;
    UninstallProps();
    std::wstring dir = MakeStreamSetup(L"e2e_root", L"TvProps.msi", SetupIni(L"TvProps.msi", 1));
    const std::wstring name = L"tvroot" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const std::wstring exe = L"C:\\" + name;
    ASSERT_TRUE(CopyFileW((dir + L"\\setup.exe").c_str(), exe.c_str(), FALSE));
    // Started from another folder of the same drive, which "C:" would name.
    ChildResult r = RunChild(Quote(exe) + L" /s /v\"/qn\" /clone_wait", 150000, L"C:\\windows");
    DeleteFileW(exe.c_str());
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ(L"v:C:\\", ReadPropsValue(L"SetupExeDir"));
    EXPECT_EQ(Lower(L"v:" + name), Lower(ReadPropsValue(L"SetupExeName")));
    UninstallProps();
}

// The language transform joined to a TRANSFORMS value from CmdLine: the
// joined value is quoted, so a temporary folder with a blank in its path
// stays one argument; MYTRANSFORMS= is another property.
TEST(MsiInstallEndToEnd, LanguageTransformJoinedToCmdLineTransformsStaysOneArgument) {
    struct Row {
        const wchar_t* name;
        const wchar_t* cmdLine;
        const wchar_t* before;  // what the TRANSFORMS value holds before the transform
        const wchar_t* other;   // another argument that must stay as it is
    } rows[] = {
        {L"joined", L"TRANSFORMS=a.mst", L"a.mst;", nullptr},
        {L"other_name", L"MYTRANSFORMS=x.mst", L"", L"MYTRANSFORMS=x.mst"},
    };
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        std::wstring name = std::wstring(L"e2e_transforms_") + row.name;
        std::wstring files = MakeScratchDir(name + L"_extra");
        ASSERT_TRUE(WriteFileBytes(files + L"\\0x0407.ini", "[0x0407]\r\n"));
        ASSERT_TRUE(WriteFileBytes(files + L"\\1033.MST", "transform"));
        std::wstring ini = SetupIni(L"TvProps.msi", 1, std::wstring(L"CmdLine=") + row.cmdLine + L"\r\n");
        size_t at = ini.find(L"Supported=0x0409");
        ini.replace(at, 16, L"Supported=1033,0x407");
        std::wstring dir = MakeStreamSetup(name, L"TvProps.msi", ini,
                                           {{L"0x0407.ini", files + L"\\0x0407.ini"}, {L"1033.MST", files + L"\\1033.MST"}});
        std::wstring temp = MakeScratchDir(name + L"_John Smith");
        std::wstring record = dir + L"\\record.txt";
        auto env = RecorderEnvironment(record, 0, {{L"TMP", temp}, {L"TEMP", temp}});
        ChildResult r = RunSetup(dir, L"/s /l1033", &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(0u, r.exitCode);
        auto lines = ReadRecordLines(record);
        ASSERT_EQ(1u, lines.size());
        auto args = SplitArgs(lines[0]);
        std::wstring transforms;
        for (const auto& a : args)
            if (a.rfind(L"TRANSFORMS=", 0) == 0) transforms = a.substr(11);
        const std::wstring head = std::wstring(row.before) + temp + L"\\{";
        EXPECT_EQ(Lower(head), Lower(transforms.substr(0, head.size()))) << lines[0].c_str();
        EXPECT_EQ(transforms.size() - 9, Lower(transforms).rfind(L"\\1033.mst")) << lines[0].c_str();
        if (row.other) {
            EXPECT_TRUE(HasArg(args, row.other)) << lines[0].c_str();
        }
    }
}

// A package name from Setup.INI and the stream becomes a file only at a path
// the installer can open (at most 259 characters); a longer one ends the run
// with a defined code before the installer is started (it had faulted on a
// 308-character path). Lengths are of the extracted package's path, or of
// the name itself.
TEST(MsiInstallEndToEnd, PackagePathsLongerThanTheInstallerTakesAreRefused) {
    struct Row {
        size_t pathLength;  // 0: nameLength gives the name
        size_t nameLength;
        DWORD exitCode;     // 0: installed (by the recorder)
    } rows[] = {{259, 0, 0}, {260, 0, 1152}, {261, 0, 1152}, {0, 250, 1152},
                {0, 1023, 1155}, {0, 1024, 1155}, {0, 1025, 1155}};
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    // A temporary folder of known length: the run's folder in it is that
    // folder, a backslash and a GUID in braces.
    std::wstring temp = MakeScratchDir(L"e2e_long_tmp");
    temp += L"\\" + std::wstring(140 - temp.size() - 1, L't');
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const size_t runFolder = temp.size() + 1 + 38;
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pathLength ? row.pathLength : row.nameLength);
        size_t nameLength = row.pathLength ? row.pathLength - runFolder - 1 : row.nameLength;
        std::wstring name = std::wstring(nameLength - 4, L'p') + L".msi";
        std::wstring dir = MakeStreamSetup(L"e2e_long_" + std::to_wstring(++n), L"TvProps.msi",
                                           SetupIni(name, 1), {{name, FixturePath(L"TvProps.msi")}});
        std::wstring record = dir + L"\\record.txt";
        auto env = RecorderEnvironment(record, 0, {{L"TMP", temp}, {L"TEMP", temp}});
        ChildResult r = RunSetup(dir, L"/s", &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.exitCode, r.exitCode);
        auto lines = ReadRecordLines(record);
        if (row.exitCode == 0) {
            ASSERT_EQ(1u, lines.size());
            auto args = SplitArgs(lines[0]);
            ASSERT_GE(args.size(), 3u);
            EXPECT_EQ(row.pathLength, args[2].size()) << args[2].c_str();
        } else {
            EXPECT_TRUE(lines.empty()) << "the installer must not be started";
        }
    }
}

// ---- The engine route (stand-in TVSetup.dll) ------------------------------------------

// No installation lock: msiexec never runs here, and if it did, its result
// (TvFail.msi ends with 1603, TvEngine.msi with 0) would not be the engine's.
// Each row also varies what the engine is told: a launcher carrying the
// engine in its stream names itself "setup.exe" (loose files: the running
// copy's full path); with Source=0 the engine gets the product code and the
// flag 1 instead of the package; a package with engine libraries of its own
// has their resources unpacked into %TEMP%\<TempPathGuid> while the engine
// runs, and the run's deferred deletion takes them away afterwards.
namespace {

struct EngineRouteRow {
    const wchar_t* result;
    DWORD exitCode;
    const wchar_t* package;
    bool stream;            // everything in the setup stream, the engine too; else loose files
    const wchar_t* startup;
    const wchar_t* first;   // how the first argument ends (without case)
    const wchar_t* flag;
    bool resources;         // the package's engine resources are checked
    const char* name;
};

void PrintTo(const EngineRouteRow& row, std::ostream* os) { *os << row.name; }

class EngineRoute : public ::testing::TestWithParam<EngineRouteRow> {};

} // namespace

TEST_P(EngineRoute, ScriptDrivenRunCallsTheEngineInsteadOfMsiexec) {
    const EngineRouteRow& row = GetParam();
    const std::wstring resourcesA = TempRoot() + L"{5E1A0C11-7D0B-4C2E-9F3A-1B2C3D4E5F60}";
    const std::wstring resourcesB = TempRoot() + L"7C9E2B40-3F18-4D6A-A1B2-C3D4E5F60718";
    std::unique_ptr<EngineResourceLock> resourceLock;
    if (row.resources) {
        resourceLock.reset(new EngineResourceLock);
        RemoveTree(resourcesA);
        RemoveTree(resourcesB);
    }
    const std::wstring first = Lower(row.first);
    const std::wstring name = std::wstring(L"e2e_engine_") + row.result;
    const std::wstring ini = SetupIni(row.package, row.stream ? 1 : 0, std::wstring(L"ScriptDriven=1\r\n") + row.startup);
    std::wstring dir;
    if (row.stream) {
        dir = MakeStreamSetup(name, row.package, ini, {{L"TVSetup.dll", StandinPath(L"TVSetup.dll")}});
    } else {
        dir = MakeLooseMedia(name, row.package, ini);
        ASSERT_TRUE(CopyFileW(StandinPath(L"TVSetup.dll").c_str(), (dir + L"\\TVSetup.dll").c_str(), FALSE));
    }
    std::wstring engineRecord = dir + L"\\engine.txt";
    auto env = EnvironmentWith({{L"TV_STANDIN_RECORD", engineRecord}, {L"TV_STANDIN_RESULT", row.result},
                                {L"TV_STANDIN_RESOURCE", resourcesA + L"\\engine.txt"}});
    ChildResult r = RunSetup(dir, L"/s", &env);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(row.exitCode, r.exitCode) << "the engine's result (msiexec would end TvFail.msi with 1603)";
    auto lines = ReadRecordLines(engineRecord);
    ASSERT_EQ(1u, lines.size());
    auto f = SplitFields(lines[0]);
    ASSERT_EQ(13u, f.size()) << lines[0].c_str();
    EXPECT_EQ(L"RunTVMSISetup", f[0]);
    ASSERT_GE(f[1].size(), first.size());
    EXPECT_EQ(first, Lower(f[1].substr(f[1].size() - first.size()))) << f[1].c_str();
    EXPECT_EQ(row.flag, f[2]);
    EXPECT_NE(std::wstring::npos, f[3].find(L"SETUPEXENAME=\\\"setup.exe\\\"")) << f[3].c_str();
    EXPECT_EQ(L"1", f[4]);            // a progress object
    EXPECT_EQ(L"0", f[5]);            // one supported language
    if (row.stream) {
        EXPECT_EQ(L"setup.exe", f[6]);
    } else {
        EXPECT_EQ(Lower(TempRoot()), Lower(f[6].substr(0, TempRoot().size()))) << f[6].c_str();
        EXPECT_EQ(L"\\setup.exe", f[6].substr(f[6].size() - 10));
    }
    EXPECT_EQ(L"0x00000000", f[7]);   // End answered S_OK in a silent run
    EXPECT_EQ(L"0", f[8]) << "msi.dll still loaded when the engine ran";
    EXPECT_EQ(L"3/1", f[9]);          // the bridge's reference and the engine's own
    EXPECT_EQ(L"0x80004002 null", f[10]);
    if (row.resources) {
        EXPECT_EQ(L"1", f[11]) << "the resources lie in place while the engine runs";
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(resourcesA.c_str()));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(resourcesB.c_str()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    MsiInstallEndToEnd, EngineRoute,
    ::testing::Values(
        EngineRouteRow{L"0", 0, L"TvFail.msi", false, L"", L"\\tvfail.msi", L"0", false, "loose"},
        EngineRouteRow{L"3010", 3010, L"TvFail.msi", true, L"", L"\\tvfail.msi", L"0", false, "stream"},
        EngineRouteRow{L"-4", 0xFFFFFFFC, L"TvFail.msi", false, L"Source=0\r\n",
                       kFailProductCode, L"1", false, "nosource"},
        EngineRouteRow{L"77", 77, L"TvEngine.msi", false, L"", L"\\tvengine.msi", L"0", true, "resources"}),
    [](const ::testing::TestParamInfo<EngineRouteRow>& info) { return std::string(info.param.name); });

TEST(MsiInstallEndToEnd, ScriptDrivenRunShowsTheMessageOfEachEngineAnswer) {
    // The engine's answer is the exit code; some answers show a message
    // first (its id opens the logged text), the successes and -3 none.
    struct Row {
        const wchar_t* result;
        DWORD exitCode;
        const wchar_t* shown;
    } rows[] = {{L"0", 0, nullptr},           {L"3010", 3010, nullptr},       {L"1641", 1641, nullptr},
                {L"-3", 0xFFFFFFFD, nullptr}, {L"-4", 0xFFFFFFFC, L"1629: "}, {L"-7", 0xFFFFFFF9, L"1644: "},
                {L"-5", 0xFFFFFFFB, L"1628: "}, {L"1603", 1603, L"1628: "},   {L"7001", 7001, L"7001: "}};
    const wchar_t* const kShownIds[] = {L"1628: ", L"1629: ", L"1644: ", L"7001: "};
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.result));
        std::wstring dir = MakeLooseMedia(std::wstring(L"e2e_engine_shown_") + row.result, L"TvProps.msi",
                                          SetupIni(L"TvProps.msi", 0, L"ScriptDriven=1\r\n"));
        ASSERT_TRUE(CopyFileW(StandinPath(L"TVSetup.dll").c_str(), (dir + L"\\TVSetup.dll").c_str(), FALSE));
        std::wstring msiRecord = dir + L"\\msiexec.txt", engineRecord = dir + L"\\engine.txt";
        auto env = RecorderEnvironment(msiRecord, 0,
                                       {{L"TV_STANDIN_RECORD", engineRecord}, {L"TV_STANDIN_RESULT", row.result}});
        std::wstring log = dir + L"\\setup.log";
        ChildResult r = RunSetup(dir, L"/s /debuglog" + Quote(log), &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.exitCode, r.exitCode);
        EXPECT_TRUE(ReadRecordLines(msiRecord).empty()) << "msiexec must not run";
        for (const wchar_t* id : kShownIds) {
            bool found = false;
            for (const auto& line : ReadRecordLines(log)) found = found || line.find(std::wstring(L"]: ") + id) != std::wstring::npos;
            EXPECT_EQ(row.shown && std::wstring(row.shown) == id, found) << Narrow(id);
        }
        auto lines = ReadRecordLines(engineRecord);
        ASSERT_EQ(1u, lines.size());
        auto f = SplitFields(lines[0]);
        ASSERT_EQ(13u, f.size()) << lines[0].c_str();
        EXPECT_EQ(L"RunTVMSISetup", f[0]);
        EXPECT_EQ(Lower(dir + L"\\TvProps.msi"), Lower(f[1]));  // Source flag set: the package
        EXPECT_EQ(L"0", f[8]) << "msi.dll still loaded when the engine ran";
    }
}

TEST(MsiInstallEndToEnd, ScriptDrivenRunWithoutAUsableEngineStops) {
    struct Row {
        const wchar_t* name;
        const wchar_t* library;  // copied in as TVSetup.dll; empty: none
        const wchar_t* startup;  // more [Startup] lines
        DWORD exitCode;
    } rows[] = {
        {L"missing", L"", L"", 0xFFFFFFFF},                  // not found: -1
        {L"noentry", L"TVExternalUI.dll", L"", 1670},       // loads, but has no RunTVMSISetup
        // A missing engine is a failure, not a cancel by the user.
        {L"missing_custom", L"",
         L"CustomRetCode=Y\r\nCustomRetCodeOnFail=0x77\r\nCustomRetCodeOnAbort=0x66\r\n", 0x77},
    };
    // Without the installation lock, as above: msiexec would end TvFail.msi with 1603.
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        std::wstring dir = MakeLooseMedia(std::wstring(L"e2e_noengine_") + row.name, L"TvFail.msi",
                                          SetupIni(L"TvFail.msi", 0, std::wstring(L"ScriptDriven=1\r\n") + row.startup));
        if (*row.library) {
            ASSERT_TRUE(CopyFileW(StandinPath(row.library).c_str(), (dir + L"\\TVSetup.dll").c_str(), FALSE));
        }
        ChildResult r = RunSetup(dir, L"/s");
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.exitCode, r.exitCode) << "msiexec must not run instead";
    }
}

// ---- The billboard route (stand-in TVExternalUI.dll) -----------------------------------

TEST(MsiInstallEndToEnd, SilentRunNeverTakesTheBillboardRoute) {
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    std::wstring dir = MakeStreamSetup(L"e2e_billboard_silent", L"TvProps.msi",
                                       SetupIni(L"TvProps.msi", 1, L"BillboardType=2\r\n"),
                                       {{L"TVExternalUI.dll", StandinPath(L"TVExternalUI.dll")}});
    std::wstring msiRecord = dir + L"\\msiexec.txt", uiRecord = dir + L"\\ui.txt";
    auto env = RecorderEnvironment(msiRecord, 0, {{L"TV_STANDIN_RECORD", uiRecord}, {L"TV_STANDIN_RESULT", L"77"}});
    ChildResult r = RunSetup(dir, L"/s", &env);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ(1u, ReadRecordLines(msiRecord).size());
    EXPECT_TRUE(ReadRecordLines(uiRecord).empty());
}

TEST(MsiInstallEndToEnd, InteractiveFirstInstallHandsThePackageToTheBillboardLibrary) {
    InstallLock lock;
    UninstallProps();
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    std::wstring dir = MakeStreamSetup(L"e2e_billboard", L"TvProps.msi",
                                       SetupIni(L"TvProps.msi", 1, L"BillboardType=2\r\nCmdLine=X=1\r\n"),
                                       {{L"TVExternalUI.dll", StandinPath(L"TVExternalUI.dll")}});
    std::wstring msiRecord = dir + L"\\msiexec.txt", uiRecord = dir + L"\\ui.txt";
    auto env = RecorderEnvironment(msiRecord, 0, {{L"TV_STANDIN_RECORD", uiRecord}, {L"TV_STANDIN_RESULT", L"77"}});
    ChildResult r = RunSetup(dir, L"", &env);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(77u, r.exitCode);
    EXPECT_TRUE(ReadRecordLines(msiRecord).empty());
    auto lines = ReadRecordLines(uiRecord);
    ASSERT_EQ(1u, lines.size());
    auto f = SplitFields(lines[0]);
    ASSERT_EQ(6u, f.size());
    EXPECT_EQ(L"TVExternalUIInstall", f[0]);
    EXPECT_NE(std::wstring::npos, Lower(f[1]).find(L"tvprops.msi"));
    EXPECT_EQ(0u, f[2].find(L"X=1 SETUPEXEDIR=\"")) << f[2].c_str();
    EXPECT_EQ(L"0", f[3]);
    EXPECT_EQ(L"2", f[4]);
    EXPECT_EQ(L"0", f[5]) << "the progress window is closed before the library takes over";
}

// A run with user interface whose installer switches ask for a quiet or
// basic interface of the installer's own goes to msiexec, not to the
// billboard library.
TEST(MsiInstallEndToEnd, QuietInstallerSwitchesKeepTheRunFromTheBillboardLibrary) {
    InstallLock lock;
    UninstallProps();
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const wchar_t* quiet : {L"/qb", L"/qn", L"/QUIET", L"/passive"}) {
        SCOPED_TRACE(Narrow(quiet));
        std::wstring dir = MakeStreamSetup(L"e2e_billboard_quiet", L"TvProps.msi",
                                           SetupIni(L"TvProps.msi", 1, L"BillboardType=2\r\n"),
                                           {{L"TVExternalUI.dll", StandinPath(L"TVExternalUI.dll")}});
        std::wstring msiRecord = dir + L"\\msiexec.txt", uiRecord = dir + L"\\ui.txt";
        auto env = RecorderEnvironment(msiRecord, 0, {{L"TV_STANDIN_RECORD", uiRecord}, {L"TV_STANDIN_RESULT", L"77"}});
        ChildResult r = RunSetup(dir, std::wstring(L"/v\"") + quiet + L"\"", &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(0u, r.exitCode);
        auto lines = ReadRecordLines(msiRecord);
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::wstring::npos, lines[0].find(std::wstring(L" ") + quiet + L" ")) << Narrow(lines[0]);
        EXPECT_TRUE(ReadRecordLines(uiRecord).empty());
    }
}

// ---- Finding the package of an installed product ------------------------------------

TEST(MsiInstallEndToEnd, InstalledProductWithTheSamePackageCodeIsTakenFromItsInstallSource) {
    InstallLock lock;
    UninstallProps();
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    ChildResult installed = RunChild(Quote(std::wstring(sys) + L"\\msiexec.exe") + L" /i " +
                                         Quote(FixturePath(L"TvProps.msi")) + L" /qn",
                                     120000);
    ASSERT_EQ(0u, installed.exitCode);
    // The package code as the installer recorded it (wixl makes a new one per build).
    wchar_t packageCode[50] = L"";
    {
        typedef UINT(WINAPI * GetInfo)(LPCWSTR, LPCWSTR, LPWSTR, LPDWORD);
        HMODULE msi = LoadLibraryW(L"msi.dll");
        ASSERT_NE(nullptr, msi);
        auto getInfo = reinterpret_cast<GetInfo>(reinterpret_cast<void*>(GetProcAddress(msi, "MsiGetProductInfoW")));
        DWORD size = 50;
        ASSERT_EQ(0u, getInfo(kProductCode, L"PackageCode", packageCode, &size));
        FreeLibrary(msi);
    }
    // The media has no package of its own: only the install source can supply it.
    std::wstring dir = MakeLooseMedia(L"e2e_installed", L"TvProps.msi",
                                      SetupIni(L"TvProps.msi", 0, std::wstring(L"PackageCode=") + packageCode + L"\r\n"));
    ASSERT_TRUE(DeleteFileW((dir + L"\\TvProps.msi").c_str()));
    std::wstring record = dir + L"\\record.txt";
    {
        RecorderOverride recorder;
        ASSERT_TRUE(recorder.ok());
        auto env = RecorderEnvironment(record, 0);
        ChildResult r = RunSetup(dir, L"/s", &env);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(0u, r.exitCode);
    }
    auto lines = ReadRecordLines(record);
    ASSERT_EQ(1u, lines.size());
    auto args = SplitArgs(lines[0]);
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(Lower(FixturePath(L"TvProps.msi")), Lower(args[2]));
    UninstallProps();
}

// ---- The language transform -------------------------------------------------------

TEST(MsiInstallEndToEnd, LanguageTransformGoesIntoTransformsOrBehindSlashT) {
    struct Row {
        const wchar_t* name;
        const wchar_t* args;
        const wchar_t* switchArg;
        bool advertise;
    } rows[] = {{L"install", L"/s", L"/i", false}, {L"advertise", L"/s /jm", L"/jm", true}};
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        std::wstring name = std::wstring(L"e2e_lang_") + row.name;
        std::wstring files = MakeScratchDir(name + L"_extra");
        ASSERT_TRUE(WriteFileBytes(files + L"\\0x0407.ini", "[0x0407]\r\n"));
        ASSERT_TRUE(WriteFileBytes(files + L"\\1033.MST", "transform"));  // the recorder never opens it
        std::wstring ini = SetupIni(L"TvProps.msi", 1);
        size_t at = ini.find(L"Supported=0x0409");
        ini.replace(at, 16, L"Supported=1033,0x407");
        std::wstring dir = MakeStreamSetup(name, L"TvProps.msi", ini,
                                           {{L"0x0407.ini", files + L"\\0x0407.ini"}, {L"1033.MST", files + L"\\1033.MST"}});
        std::wstring record = dir + L"\\record.txt";
        auto env = RecorderEnvironment(record, 0);
        ChildResult r = RunSetup(dir, std::wstring(row.args) + L" /l1033", &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(0u, r.exitCode);
        auto lines = ReadRecordLines(record);
        ASSERT_EQ(1u, lines.size());
        auto args = SplitArgs(lines[0]);
        ASSERT_GE(args.size(), 4u) << lines[0].c_str();
        EXPECT_EQ(row.switchArg, args[1]);
        // The transform extracted into the run's temporary folder, as the last
        // component "1033.MST".
        std::wstring transform;
        for (size_t i = 3; i < args.size(); ++i) {
            if (row.advertise && args[i] == L"/t" && i + 1 < args.size()) transform = args[i + 1];
            if (!row.advertise && args[i].rfind(L"TRANSFORMS=", 0) == 0) transform = args[i].substr(11);
        }
        ASSERT_FALSE(transform.empty()) << lines[0].c_str();
        EXPECT_EQ(transform.size() - 9, Lower(transform).rfind(L"\\1033.mst")) << transform.c_str();
        if (row.advertise) {
            EXPECT_EQ(std::wstring::npos, lines[0].find(L"TRANSFORMS=")) << "advertising names it with /t only";
        }
    }
}

// ---- The package cache --------------------------------------------------------------

namespace {

std::wstring Replace(std::wstring text, const std::wstring& key, const std::wstring& value) {
    for (size_t at; (at = text.find(key)) != std::wstring::npos;) text.replace(at, key.size(), value);
    return text;
}

typedef UINT(WINAPI* ProductInfoFn)(LPCWSTR, LPCWSTR, LPWSTR, LPDWORD);
typedef UINT(WINAPI* ReinstallFn)(LPCWSTR, DWORD);

std::wstring ProductInfo(const wchar_t* product, const wchar_t* property) {
    HMODULE msi = LoadLibraryW(L"msi.dll");
    auto get = reinterpret_cast<ProductInfoFn>(reinterpret_cast<void*>(GetProcAddress(msi, "MsiGetProductInfoW")));
    wchar_t value[1024] = L"";
    DWORD size = 1024;
    UINT r = get ? get(product, property, value, &size) : ERROR_PROC_NOT_FOUND;
    FreeLibrary(msi);
    return r == 0 ? std::wstring(value) : L"(error " + std::to_wstring(r) + L")";
}

// The installer's own repair of missing files, from the product's recorded source.
UINT RepairProduct(const wchar_t* product) {
    HMODULE msi = LoadLibraryW(L"msi.dll");
    auto reinstall = reinterpret_cast<ReinstallFn>(reinterpret_cast<void*>(GetProcAddress(msi, "MsiReinstallProductW")));
    typedef INSTALLUILEVEL(WINAPI * UiLevelFn)(INSTALLUILEVEL, HWND*);
    auto ui = reinterpret_cast<UiLevelFn>(reinterpret_cast<void*>(GetProcAddress(msi, "MsiSetInternalUI")));
    if (ui) ui(INSTALLUILEVEL_NONE, nullptr);
    UINT r = reinstall ? reinstall(product, REINSTALLMODE_FILEMISSING | REINSTALLMODE_FILEOLDERVERSION |
                                                REINSTALLMODE_MACHINEDATA | REINSTALLMODE_USERDATA |
                                                REINSTALLMODE_SHORTCUT)
                       : ERROR_PROC_NOT_FOUND;
    FreeLibrary(msi);
    return r;
}

// The run's temporary folder, from the relaunched copy's start line in the log.
std::wstring TempFolderFromLog(const std::wstring& log) {
    for (const std::wstring& line : ReadRecordLines(log)) {
        size_t at = line.find(L"/tempdisk1folder\"");
        if (at == std::wstring::npos) continue;
        at += 17;
        size_t end = line.find(L'"', at);
        if (end != std::wstring::npos) return line.substr(at, end - at);
    }
    return L"";
}

bool GoneWithin(const std::wstring& path, DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 100) {
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
        Sleep(100);
    }
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// A silent run of the setup in dir that installs and ends with 0; temp
// receives its temporary folder, which is gone by then.
void RunSilentSetupToItsEnd(const std::wstring& dir, const std::wstring& args, std::wstring& temp) {
    std::wstring log = dir + L"\\setup.log";
    DeleteFileW(log.c_str());
    ChildResult r = RunSetup(dir, L"/s /v\"/qn\"" + args + L" /debuglog\"" + log + L"\"");
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    temp = TempFolderFromLog(log);
    ASSERT_FALSE(temp.empty());
    EXPECT_TRUE(GoneWithin(temp, 15000)) << Narrow(temp);
}

std::wstring AppData() {
    wchar_t folder[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

} // namespace

TEST(MsiInstallEndToEnd, CachedPackageStaysTheInstallSourceAfterSetupEnded) {
    const std::wstring unique = L"TvCacheE2E" + std::to_wstring(GetCurrentProcessId());
    struct Row {
        const char* name;
        const wchar_t* section;  // {U} a unique folder name
        const wchar_t* args;     // {D} the setup's folder
        const wchar_t* source;   // {A} application data, {C} package code
    } rows[] = {
        {"CacheRoot 26", L"CacheRoot=26\r\nCacheFolder={U}\\App\r\n", L"", L"{A}\\{U}\\App\\{C}\\"},
        {"/b", L"", L" /b\"{D}\\cache\"", L"{D}\\cache\\"},
    };
    InstallLock lock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UninstallProps();
        std::wstring dir = MakeStreamSetup(L"e2e_cache", L"TvProps.msi",
                                           SetupIni(L"TvProps.msi", 1, L"", Replace(row.section, L"{U}", unique)));
        // Setup has ended and its temporary folder is gone.
        std::wstring temp;
        ASSERT_NO_FATAL_FAILURE(RunSilentSetupToItsEnd(dir, Replace(row.args, L"{D}", dir), temp));

        std::wstring source = ProductInfo(kProductCode, L"InstallSource");
        std::wstring code = ProductInfo(kProductCode, L"PackageCode");
        std::wstring expected =
            Replace(Replace(Replace(Replace(row.source, L"{U}", unique), L"{A}", AppData()), L"{C}", code), L"{D}", dir);
        EXPECT_EQ(Lower(expected), Lower(source));
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((expected + L"TvProps.msi").c_str()));
        // A repair finds its package in the cache.
        ASSERT_TRUE(DeleteFileW(InstalledFile().c_str()));
        EXPECT_EQ(0u, RepairProduct(kProductCode));
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(InstalledFile().c_str()));
        UninstallProps();
    }
    RemoveTree(AppData() + L"\\" + unique);
}

// ---- Product instances --------------------------------------------------------

// The instance chosen on the command line reaches the installer: a new
// instance with MSINEWINSTANCE and the package's instance transform, an
// installed one with "/n" and its product code; an unknown one ends the run
// with 1709 before anything is started.
TEST(MsiInstallEndToEnd, InstanceSwitchReachesTheInstallersCommandLine) {
    const std::wstring sections =
        std::wstring(L"[Instances]\r\ncount=3\r\nkey0=InstanceId0\r\nkey1=InstanceId1\r\nkey2=InstanceId2\r\n") +
        // Its own version: an installed instance is taken as a minor upgrade.
        L"[InstanceId0]\r\nProductCode=" + kInstanceAProductCode + L"\r\nProductVersion=1.0.0.0\r\n" +
        L"[InstanceId1]\r\nProductCode=" +
        kInstanceBProductCode + L"\r\n[InstanceId2]\r\nProductCode={9E4D1F20-5C3B-4A76-8B21-0F6E3A7D2C95}\r\n";
    struct Row {
        const wchar_t* name;
        const wchar_t* args;
        DWORD exitCode;
        bool started;              // msiexec was started at all
        const wchar_t* transforms; // the TRANSFORMS argument, or nullptr for none
        bool newInstance;          // MSINEWINSTANCE=1
        const wchar_t* slashN;     // the product code behind "/n", or nullptr
    } rows[] = {
        {L"new", L"/s /instance=2 /v\"/qn\"", 0, true, L"TRANSFORMS=:InstanceId2.mst", true, nullptr},
        {L"installed", L"/s /instance=0 /v\"/qn\"", 0, true, nullptr, false, kInstanceAProductCode},
        {L"default", L"/s /instance=default /v\"/qn\"", 0, true, nullptr, false, nullptr},
        {L"none_given", L"/s /v\"/qn\"", 0, true, nullptr, false, nullptr},
        {L"unknown", L"/s /instance=7 /v\"/qn\"", 1709, false, nullptr, false, nullptr},
        {L"not_a_number", L"/s /instance=2a /v\"/qn\"", 1709, false, nullptr, false, nullptr},
    };
    InstallLock lock;
    InstanceProducts products;
    ASSERT_TRUE(products.ok());
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        std::wstring dir = MakeLooseMedia(std::wstring(L"e2e_instance_") + row.name, L"TvProps.msi",
                                          SetupIni(L"TvProps.msi", 0, L"", sections));
        std::wstring record = dir + L"\\record.txt";
        auto env = RecorderEnvironment(record, 0);
        ChildResult r = RunSetup(dir, row.args, &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.exitCode, r.exitCode);
        auto lines = ReadRecordLines(record);
        ASSERT_EQ(row.started ? 1u : 0u, lines.size());
        if (!row.started) continue;
        auto args = SplitArgs(lines[0]);
        bool transforms = false;
        for (const auto& a : args) transforms = transforms || a.find(L"TRANSFORMS=") == 0;
        if (row.transforms) {
            EXPECT_TRUE(HasArg(args, row.transforms)) << lines[0].c_str();
        } else {
            EXPECT_FALSE(transforms) << lines[0].c_str();
        }
        EXPECT_EQ(row.newInstance, HasArg(args, L"MSINEWINSTANCE=1")) << lines[0].c_str();
        auto n = std::find(args.begin(), args.end(), std::wstring(L"/n"));
        if (row.slashN) {
            ASSERT_NE(args.end(), n) << lines[0].c_str();
            ASSERT_NE(args.end(), n + 1);
            EXPECT_EQ(row.slashN, *(n + 1));
        } else {
            EXPECT_EQ(args.end(), n) << lines[0].c_str();
        }
        RemoveTree(dir);
    }
}

// An instance list with an absurd count or id ends the run with 1153 before
// anything is installed, instead of installing the default product.
TEST(MsiInstallEndToEnd, BrokenInstanceListStopsTheRun) {
    struct Row {
        const wchar_t* name;
        const wchar_t* sections;
    } rows[] = {
        {L"negative_count", L"[Instances]\r\ncount=-1\r\nkey0=InstanceId0\r\n[InstanceId0]\r\nProductCode={X}\r\n"},
        {L"negative_id", L"[Instances]\r\ncount=1\r\nkey0=InstanceId-2\r\n[InstanceId-2]\r\nProductCode={X}\r\n"},
    };
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        std::wstring dir = MakeLooseMedia(std::wstring(L"e2e_badinstances_") + row.name, L"TvProps.msi",
                                          SetupIni(L"TvProps.msi", 0, L"", row.sections));
        std::wstring record = dir + L"\\record.txt";
        auto env = RecorderEnvironment(record, 0);
        ChildResult r = RunSetup(dir, L"/s /v\"/qn\"", &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(1153u, r.exitCode);
        EXPECT_TRUE(ReadRecordLines(record).empty());
        RemoveTree(dir);
    }
}

// ---- The .NET Framework and J# redistributable from the setup stream ------------------

TEST(MsiInstallEndToEnd, DotNetRedistributableRunsBesideItsCompanionsAndDelaysItsRestart) {
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    std::wstring files = MakeScratchDir(L"e2e_dotnet_companions");
    for (const wchar_t* name : {L"dotnetfx20.exe", L"1031langpack20.exe", L"1031vjredist20-LP.exe", L"vjredist20.exe"})
        ASSERT_TRUE(WriteFileBytes(files + L"\\" + name, "companion"));
    std::vector<std::pair<std::wstring, std::wstring>> extra = {{L"dotnetfx.exe", BinDir() + L"msiexec_recorder.exe"}};
    for (const wchar_t* name : {L"dotnetfx20.exe", L"1031langpack20.exe", L"1031vjredist20-LP.exe", L"vjredist20.exe"})
        extra.push_back({name, files + L"\\" + name});
    std::wstring dir = MakeStreamSetup(
        L"e2e_dotnet", L"TvProps.msi",
        SetupIni(L"TvProps.msi", 1,
                 L"DotNetVersion=v2.0.50727\r\nDotNetLangPacks=1031\r\nJ#Version=2.0\r\nDotNetDelayReboot=Y\r\n"
                 L"SuppressReboot=Y\r\n",
                 L"\r\n[dotnetfx.exe]\r\nType=1\r\nLocation=dotnetfx.exe\r\n"),
        extra);
    std::wstring msiRecord = dir + L"\\msiexec.txt", folders = dir + L"\\folders.txt";
    auto env = RecorderEnvironment(msiRecord, 0, {{L"TV_RECORDER_FOLDERS", folders}, {L"TV_EXIT_TVNETFX", L"3010"}});
    ChildResult r = RunSetup(dir, L"/s", &env);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);

    // The redistributable, then the installer: one recorder, two names.
    auto lines = ReadRecordLines(msiRecord);
    ASSERT_EQ(2u, lines.size());
    auto redist = SplitArgs(lines[0]);
    ASSERT_EQ(6u, redist.size()) << lines[0].c_str();
    EXPECT_EQ((std::vector<std::wstring>{L"/q:a", L"/ver:v2.0.50727", L"/redistui:S", L"/langs:1031", L"/jsharpver:2.0"}),
              std::vector<std::wstring>(redist.begin() + 1, redist.end()));
    auto where = ReadRecordLines(folders);
    ASSERT_EQ(2u, where.size());
    auto f = SplitFields(where[0]);
    ASSERT_EQ(4u, f.size());
    EXPECT_EQ(L"tvnetfx.exe", f[0]);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(0u, Lower(f[1]).find(Lower(temp))) << f[1].c_str();
    for (const wchar_t* companion : {L"dotnetfx20.exe", L"1031langpack20.exe", L"1031vjredist20-LP.exe", L"vjredist20.exe"})
        EXPECT_NE(std::wstring::npos, f[3].find(companion)) << f[3].c_str();
    // 3010 with DotNetDelayReboot: the installation runs now and restarts later.
    auto install = SplitArgs(lines[1]);
    EXPECT_TRUE(HasArg(install, L"TVSCHEDULEREBOOT=1")) << lines[1].c_str();
}

// ---- Packages from the web --------------------------------------------------------

namespace {

const wchar_t kCabsProductCode[] = L"{6B0E3C52-1E0F-4C0B-9E5A-6A9C3E1D7F21}";  // TvCabs.msi
const wchar_t kNeverInstalledCode[] = L"{5E1F0C3A-7B2D-4C9E-8A6F-3D1B0E9C7A24}";

std::wstring CabsInstalledFile() {
    wchar_t pf[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"ProgramFiles(x86)", pf, MAX_PATH);
    return std::wstring(pf) + L"\\TvCabsProduct\\second.txt";
}

void UninstallCabs() {
    RunChild(Quote(SystemMsiexec()) + L" /x " + kCabsProductCode + L" /qn", 120000);
}

// Setup.INI of loose media whose package comes from the web.
std::wstring WebSetupIni(const std::wstring& package, const std::wstring& productCode, const std::wstring& section) {
    return L"[Startup]\r\nPackageName=" + package + L"\r\nProductCode=" + productCode +
           L"\r\nWaitInstallation=Y\r\nSplashTime=0\r\n\r\n[Languages]\r\nDefault=0x0409\r\nSupported=0x0409\r\n\r\n[" +
           package + L"]\r\nType=2\r\n" + section;
}

std::wstring MakeWebMedia(const std::wstring& name, const std::wstring& ini) {
    std::wstring dir = MakeScratchDir(name);
    EXPECT_TRUE(CopyFileW((BinDir() + L"setup.exe").c_str(), (dir + L"\\setup.exe").c_str(), FALSE));
    EXPECT_TRUE(WriteFileBytes(dir + L"\\Setup.INI", Narrow(ini)));
    EXPECT_TRUE(WriteFileBytes(dir + L"\\0x0409.ini", kLanguageFile));
    return dir;
}

} // namespace

TEST(MsiInstallEndToEnd, WebPackageIsInstalledOnlyWhenItsSignatureHolds) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    ASSERT_TRUE(TrustTestRoot());
    struct Row {
        const char* name;
        std::wstring package;   // fixture served ("" none: the server answers 404)
        const wchar_t* certKey;
        DWORD exitCode;
        bool installed;         // msiexec (the recorder) was started
    } rows[] = {
        {"signed, no certificate named", FixturePath(L"TvCabs-pubA.msi"), L"", 0, true},
        {"signed by the named publisher", SigningFixture(L"tiny-pubA.msi"), L"pubA.ser", 0, true},
        {"signed by another publisher", SigningFixture(L"tiny-pubB.msi"), L"pubA.ser", 1621, false},
        {"unsigned", SigningFixture(L"tiny.msi"), L"", 1621, false},
        {"not on the server", L"", L"", 1614, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only a run that reaches the installer needs the recorder (and so the
        // prefix to itself); a refused one fails before msiexec is started.
        std::unique_ptr<InstallLock> lock;
        std::unique_ptr<RecorderOverride> recorder;
        if (row.installed) {
            lock.reset(new InstallLock);
            recorder.reset(new RecorderOverride);
            ASSERT_TRUE(recorder->ok());
        }
        const std::wstring served = web::UniqueName(L"e2epkg") + L".msi";
        web::RemoveFile(served);  // names come back with process ids
        if (!row.package.empty()) {
            ASSERT_TRUE(web::PutFile(served, ReadFileBytes(row.package)));
        }
        std::wstring section = L"Location=" + web::Url(web::Http, L"/" + served) + L"\r\n";
        if (*row.certKey) section += std::wstring(L"CertKey=") + row.certKey + L"\r\n";
        // A product no other test installs: the upgrade check must not end the run early.
        std::wstring dir = MakeWebMedia(L"e2e_webpkg", WebSetupIni(L"Web.msi", kNeverInstalledCode, section));
        if (*row.certKey) {
            ASSERT_TRUE(CopyFileW(SigningFixture(row.certKey).c_str(), (dir + L"\\" + row.certKey).c_str(), FALSE));
        }
        std::wstring record = dir + L"\\record.txt", log = dir + L"\\setup.log";
        auto env = RecorderEnvironment(record, 0);
        ChildResult r = RunSetup(dir, L"/s /v\"/qn\" /debuglog\"" + log + L"\"", &env);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.exitCode, r.exitCode);
        if (row.exitCode != r.exitCode) {
            for (const std::wstring& line : ReadRecordLines(log)) ADD_FAILURE() << Narrow(line);
        }
        auto lines = ReadRecordLines(record);
        EXPECT_EQ(row.installed ? 1u : 0u, lines.size());
        if (row.installed && !lines.empty()) {
            auto args = SplitArgs(lines[0]);
            ASSERT_GE(args.size(), 3u);
            EXPECT_EQ(Lower(args[2]).size() - served.size(), Lower(args[2]).rfind(Lower(served))) << args[2].c_str();
        }
    }
}

TEST(MsiInstallEndToEnd, WebPackageAndCabinetsInTheCacheStayRepairable) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    ASSERT_TRUE(TrustTestRoot());
    for (const wchar_t* file : {L"TvCabs-pubA.msi", L"TvCabs1.cab", L"TvCabs2.cab"})
        ASSERT_TRUE(web::PutFile(file, ReadFileBytes(FixturePath(file))));
    struct Row {
        const char* name;
        bool cached;
    } rows[] = {{"cached", true}, {"not cached", false}};
    InstallLock lock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UninstallCabs();
        std::wstring dir = MakeScratchDir(L"e2e_webcache");
        std::wstring section = L"Location=" + web::Url(web::Http, L"/TvCabs-pubA.msi") +
                               L"\r\nCab0=" + web::Url(web::Http, L"/TvCabs1.cab") +
                               L"\r\nCab1=" + web::Url(web::Http, L"/TvCabs2.cab") + L"\r\n";
        if (row.cached) section += L"CacheRoot=-1\r\nCacheFolder=" + dir + L"\\cache\r\n";
        dir = MakeWebMedia(L"e2e_webcache", WebSetupIni(L"TvCabs.msi", kCabsProductCode, section));
        std::wstring temp;
        ASSERT_NO_FATAL_FAILURE(RunSilentSetupToItsEnd(dir, L"", temp));
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(CabsInstalledFile().c_str()));

        std::wstring source = ProductInfo(kCabsProductCode, L"InstallSource");
        ASSERT_TRUE(DeleteFileW(CabsInstalledFile().c_str()));
        if (row.cached) {
            EXPECT_EQ(Lower(dir + L"\\cache\\"), Lower(source));
            for (const wchar_t* file : {L"TvCabs.msi", L"TvCabs1.cab", L"TvCabs2.cab"})
                EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir + L"\\cache\\" + file).c_str())) << Narrow(file);
            // The repair takes the second file from its cabinet in the cache.
            EXPECT_EQ(0u, RepairProduct(kCabsProductCode));
            EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(CabsInstalledFile().c_str()));
        } else {
            // The cabinets went with the temporary folder: nothing to repair from.
            EXPECT_EQ(0u, Lower(source).find(Lower(temp))) << Narrow(source);
            EXPECT_NE(0u, RepairProduct(kCabsProductCode));
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(CabsInstalledFile().c_str()));
        }
        UninstallCabs();
    }
}
