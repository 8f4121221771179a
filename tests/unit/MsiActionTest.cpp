// The installation action's decisions on a session with a given Setup.INI:
// script modes, the engine version check, the yes/no question of a run
// without user interface and the [Startup] option appender.
#include "msiaction/MsiAction.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "support/ActionSession.h"
#include "support/InstallFixtures.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <shellapi.h>

using namespace tvtest;

namespace {

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

// A silent run's settings and a session whose Setup.INI is the given text.
class ActionRun {
public:
    explicit ActionRun(const wchar_t* ini) : settings_(GetModuleHandleW(nullptr)) {
        savedSettings_ = g_Settings;
        savedResult_ = g_ResultCode;
        settings_.SetSilent(true);
        g_Settings = &settings_;
        session_ = new Session(GetModuleHandleW(nullptr), &settings_);
        // Each test runs in its own process, possibly at the same time as the others.
        static int count = 0;
        std::wstring dir = MakeScratchDir(L"msiaction_ini_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                          std::to_wstring(++count));
        std::string narrow;
        for (const wchar_t* p = ini; *p; ++p) narrow += static_cast<char>(*p);
        std::wstring path = dir + L"\\Setup.INI";
        WriteFileBytes(path, narrow);
        session_->GetSetupIni().SetPath(path.c_str());
        session_->GetSetupIni().Load();
        session_->SetOsInfo(WindowsSevenFacts());
        g_ResultCode = 0;
    }
    ~ActionRun() {
        delete session_;
        g_Settings = savedSettings_;
        g_ResultCode = savedResult_;
    }
    Session* session() { return session_; }

private:
    SetupSettings settings_;
    SetupSettings* savedSettings_;
    DWORD savedResult_;
    Session* session_;
};

} // namespace

TEST(MsiAction, ScriptModeByScriptDriven) {
    struct Row {
        const wchar_t* ini;
        BOOL mode;
        bool scriptDriven;
    } rows[] = {
        {L"[Startup]\r\n", FALSE, false},
        {L"[Startup]\r\nScriptDriven=0\r\n", FALSE, false},
        {L"[Startup]\r\nScriptDriven=1\r\n", TRUE, true},
        {L"[Startup]\r\nScriptDriven=2\r\n", TRUE, false},
        {L"[Startup]\r\nScriptDriven=3\r\n", TRUE, false},
        {L"[Startup]\r\nScriptDriven=4\r\n", FALSE, false},
    };
    for (const auto& row : rows) {
        ActionRun run(row.ini);
        MsiAction action(1105, run.session());
        EXPECT_EQ(row.mode, action.GetScriptMode()) << row.ini;
        EXPECT_EQ(row.scriptDriven, action.IsScriptDriven()) << row.ini;
    }
}

TEST(MsiAction, EngineCheckAgainstWinesInstaller) {
    // Wine's msi.dll is 4.5.6001.22308, the system 64-bit.
    {
        ActionRun run(L"[Startup]\r\n");
        MsiAction action(1105, run.session());
        EXPECT_EQ(kEngineNewEnough, action.CheckMsiEngineVersion(L"4.5.6001.22308"));
        EXPECT_EQ(kEngineNewEnough, action.CheckMsiEngineVersion(L"3.1"));
        EXPECT_EQ(0u, g_ResultCode);
    }
    {
        // A 3.x engine newer than the installed one: never on a 64-bit system.
        ActionRun run(L"[Startup]\r\n");
        run.session()->SetProperty(kPropMsiVersion, zString(L"5.0"));
        MsiAction action(1105, run.session());
        EXPECT_EQ(kEngineSkip, action.CheckMsiEngineVersion(L"5.0"));
    }
}

TEST(MsiAction, EngineCheckForOlderEnginesByOsLists) {
    // Property 4 asks for a 2.x engine (lists [SupportOS]); the check is
    // asked for a version above Wine's so that it gets past the first test.
    struct Row {
        const wchar_t* ini;
        int expected;
        DWORD result;
    } rows[] = {
        // No list matches, SuppressWrongOS not set: the run goes on quietly.
        {L"[Startup]\r\n", kEngineSkip, 0},
        // No list matches, SuppressWrongOS set: 1207, the run still goes on.
        {L"[Startup]\r\nSuppressWrongOS=Y\r\n", kEngineSkip, 1207},
        // A listed system matches: install (the Wine user is an administrator).
        {L"[Startup]\r\n[SupportOS]\r\nWin7=1\r\n[Win7]\r\nMajorVer=6\r\nMinorVer=1\r\nMinorVerMax=2\r\n"
         L"PlatformId=2\r\n",
         kEngineInstall, 0},
    };
    for (const auto& row : rows) {
        ActionRun run(row.ini);
        run.session()->SetProperty(kPropMsiVersion, zString(L"2.0"));
        MsiAction action(1105, run.session());
        EXPECT_EQ(row.expected, action.CheckMsiEngineVersion(L"9.0")) << row.ini;
        EXPECT_EQ(row.result, g_ResultCode) << row.ini;
    }
}

TEST(MsiAction, SilentRunAnswersYesWithoutAWindow) {
    ActionRun run(L"[Startup]\r\n");
    MsiAction action(1105, run.session());
    EXPECT_TRUE(action.AskYesNo(1105, L"x", 0));
}

TEST(MsiAction, StartupOptionEscapesQuotesOnlyInsideAQuotedWrapper) {
    ActionRun run(L"[Startup]\r\nOpt=a \"b\" c\r\nEmpty=\r\n");
    MsiAction action(1105, run.session());
    zString cmd(L"/q");
    action.AppendStartupOption(cmd, L"Opt", L"/x:", L"\"", L"\"");
    EXPECT_EQ(L"/q /x:\"a \\\"b\\\" c\"", W(cmd));
    zString plain(L"/q ");
    action.AppendStartupOption(plain, L"Opt", L"/y:", L"", L"");
    EXPECT_EQ(L"/q /y:a \"b\" c", W(plain));
    zString untouched(L"/q");
    action.AppendStartupOption(untouched, L"Empty", L"/z:", L"", L"");
    action.AppendStartupOption(untouched, L"Missing", L"/z:", L"", L"");
    EXPECT_EQ(L"/q", W(untouched));
}

TEST(MsiAction, StartupOptionInQuotesSplitsBackToItsValue) {
    // Backslashes before a quote or at the end must not escape the wrapper.
    ActionRun run(L"[Startup]\r\nDir=C:\\My Dir\\\r\nMixed=a\\\"b \\\\\"c\r\n");
    MsiAction action(1105, run.session());
    for (const wchar_t* key : {L"Dir", L"Mixed"}) {
        zString cmd(L"x.exe");
        action.AppendStartupOption(cmd, key, L"", L"\"", L"\"");
        cmd += L" /next";
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(cmd.c_str(), &argc);
        ASSERT_NE(nullptr, argv);
        ASSERT_EQ(3, argc) << W(cmd).c_str();
        EXPECT_EQ(W(run.session()->GetIniString(L"Startup", key, L"")), std::wstring(argv[1])) << W(cmd).c_str();
        EXPECT_STREQ(L"/next", argv[2]);
        LocalFree(argv);
    }
}

TEST(MsiAction, EngineRedistributableCommandAndExitCodes) {
    // The recorder stands in for the redistributable: it records how it was
    // started and exits with TV_MSIEXEC_EXIT.
    const std::wstring redist = BinDir() + L"msiexec_recorder.exe";
    struct Row {
        const wchar_t* required;
        const wchar_t* exitCode;
        DWORD result;
        int rebootKind;
        DWORD resultCode;          // the launch helpers keep the child's code
        const wchar_t* arguments;  // behind the quoted program path
    } rows[] = {
        {L"2.0", L"0", 0, kRebootNone, 0, L" /q"},
        {L"2.0", L"3010", 0, kRebootNow, 3010, L" /q"},
        {L"2.5", L"3010", 0, kRebootAfterInstall, 3010, L" /c:\"msiinst /delayrebootq\""},
        {L"3.1", L"3010", 0, kRebootAfterInstall, 3010, L" /quiet /norestart"},
        {L"3.1", L"0", 0, kRebootNone, 0, L" /quiet /norestart"},
        {L"2.0", L"1603", 1603, kRebootNone, 1156, L" /q"},
    };
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.required, row.required + wcslen(row.required)));
        std::wstring record =
            MakeScratchDir(L"msiaction_redist_" + std::to_wstring(GetCurrentProcessId())) + L"\\record.txt";
        SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", record.c_str());
        SetEnvironmentVariableW(L"TV_MSIEXEC_EXIT", row.exitCode);
        ActionRun run(L"[Startup]\r\n");
        run.session()->SetProperty(kPropMsiVersion, zString(row.required));
        MsiAction action(1105, run.session());
        int kind = -1;
        EXPECT_EQ(row.result, action.InstallMsiEngine(redist.c_str(), kind));
        EXPECT_EQ(row.rebootKind, kind);
        EXPECT_EQ(row.resultCode, g_ResultCode);
        auto lines = ReadRecordLines(record);
        ASSERT_EQ(1u, lines.size());
        // Started through the shell (3.x) or as a command line; either way
        // the arguments follow the program.
        size_t tail = lines[0].size() - wcslen(row.arguments);
        EXPECT_EQ(std::wstring(row.arguments), lines[0].substr(tail)) << lines[0].c_str();
        SetCurrentDirectoryW(cwd);
    }
    SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", nullptr);
    SetEnvironmentVariableW(L"TV_MSIEXEC_EXIT", nullptr);

    // A redistributable path too long for the 260-character command is not started.
    ActionRun run(L"[Startup]\r\n");
    run.session()->SetProperty(kPropMsiVersion, zString(L"2.0"));
    MsiAction action(1105, run.session());
    std::wstring longPath = L"C:\\" + std::wstring(300, L'a') + L".exe";
    int kind = -1;
    EXPECT_EQ(0xCCCCCCCCu, action.InstallMsiEngine(longPath.c_str(), kind));
    EXPECT_EQ(1156u, g_ResultCode);
}

namespace {

// The engine decision's system facts, put in for one scope.
class FactsScope {
public:
    FactsScope(const wchar_t* version, bool is64, bool admin, WORD servicePack) {
        version_ = version;
        is64_ = is64;
        admin_ = admin;
        servicePack_ = servicePack;
        previous_ = SetEngineFacts(&facts_);
    }
    ~FactsScope() { SetEngineFacts(previous_); }

private:
    static std::wstring version_;
    static bool is64_, admin_;
    static WORD servicePack_;
    const EngineFacts facts_ = {[] { return zString(version_.c_str()); }, [] { return is64_; },
                                [] { return admin_; }, [] { return servicePack_; }};
    const EngineFacts* previous_;
};
std::wstring FactsScope::version_;
bool FactsScope::is64_, FactsScope::admin_;
WORD FactsScope::servicePack_;

// Every list names NT 5, NT 6 and Windows 9x (NT 4 is not among them).
const wchar_t kListed[] =
    L"[SupportOS]\r\nNt5=\r\nNt6=\r\nWin9x=\r\n[SupportOSMsi12]\r\nNt5=\r\nNt6=\r\nWin9x=\r\n"
    L"[SupportOSMsi30]\r\nNt5=\r\nNt6=\r\nWin9x=\r\n"
    L"[Nt5]\r\nMajorVer=5\r\nMinorVerMax=10\r\nPlatformId=2\r\n[Nt6]\r\nMajorVer=6\r\nMinorVerMax=10\r\nPlatformId=2\r\n"
    L"[Win9x]\r\nMajorVer=4\r\nMinorVerMax=100\r\nPlatformId=1\r\n";

} // namespace

TEST(MsiAction, EngineDecisionOverTheInjectedFacts) {
    struct Row {
        const char* name;
        const wchar_t* required;  // session property 4
        const wchar_t* installed;
        bool is64, admin;
        WORD servicePack;
        DWORD major, minor, platformId, kind;
        bool listed;              // the OS lists name the system
        DWORD diskKb;             // [Info] DiskSpace
        int expected;
        DWORD result;
    } rows[] = {
        {"installed equal", L"2.0", L"2.0", false, true, 0, 6, 1, 2, 2, true, 0, kEngineNewEnough, 0},
        {"installed newer", L"2.0", L"3.1.4000.2435", false, true, 0, 6, 1, 2, 2, true, 0, kEngineNewEnough, 0},
        {"install", L"2.0", L"1.1", false, true, 0, 6, 1, 2, 2, true, 0, kEngineInstall, 0},
        {"unreadable version", L"2.0", L"0.0.0.0", false, true, 0, 6, 1, 2, 2, true, 0, kEngineInstall, 0},
        {"no administrator", L"2.0", L"1.1", false, false, 0, 6, 1, 2, 2, true, 0, kEngineNoAdmin, 1202},
        {"no space", L"2.0", L"1.1", false, true, 0, 6, 1, 2, 2, true, 0x7FFFFFFF, kEngineNoSpace, 1201},
        // Windows 9x needs neither rights nor a space check here.
        {"9x", L"2.0", L"1.1", false, false, 0, 4, 10, 1, 1, true, 0x7FFFFFFF, kEngineInstall, 0},
        {"engine 1.2 lists", L"1.2", L"1.1", false, true, 0, 6, 1, 2, 2, true, 0, kEngineInstall, 0},
        // Not listed: NT 4 is refused (1150 for a 2.x engine, 1648 for 1.2),
        // others go on without the engine.
        {"nt4", L"2.0", L"1.1", false, true, 0, 4, 0, 2, 2, false, 0, kEngineUnsupportedOs, 1150},
        {"nt4 engine 1.2", L"1.2", L"1.1", false, true, 0, 4, 0, 2, 2, false, 0, kEngineUnsupportedOs, 1648},
        {"not listed", L"2.0", L"1.1", false, true, 0, 5, 0, 2, 2, false, 0, kEngineSkip, 0},
        // A 3.x engine: never on a 64-bit system, nor on 5.2 with a service pack.
        {"3.x on 64-bit", L"3.1", L"2.0", true, true, 0, 6, 1, 2, 2, true, 0, kEngineSkip, 0},
        {"3.x on 5.2 sp1", L"3.1", L"2.0", false, true, 1, 5, 2, 2, 2, true, 0, kEngineSkip, 0},
        {"3.x on 5.2 sp0", L"3.1", L"2.0", false, true, 0, 5, 2, 2, 2, true, 0, kEngineInstall, 0},
        {"3.x on 5.1 sp2", L"3.1", L"2.0", false, true, 2, 5, 1, 2, 2, true, 0, kEngineInstall, 0},
        {"3.x not listed", L"3.1", L"2.0", false, true, 0, 5, 1, 2, 2, false, 0, kEngineUnsupportedOs, 1651},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring ini = std::wstring(L"[Startup]\r\nPackageName=p.msi\r\n") + (row.listed ? kListed : L"");
        ActionSession run(L"engine_facts", ini, true);
        ASSERT_TRUE(run.read());
        run.session()->SetProperty(kPropMsiVersion, zString(row.required));
        run.session()->SetRequiredDiskSpaceKb(row.diskKb);
        OsInfo os;
        os.kind = row.kind;
        os.supported = 1;
        os.major = row.major;
        os.minor = row.minor;
        os.build = 1000;
        os.platformId = row.platformId;
        run.session()->SetOsInfo(os);
        FactsScope facts(row.installed, row.is64, row.admin, row.servicePack);
        g_ResultCode = 0;
        MsiAction action(1105, run.session());
        EXPECT_EQ(row.expected, action.CheckMsiEngineVersion(row.required));
        EXPECT_EQ(row.result, g_ResultCode);
    }
}

// The prerequisite step on loose media with an engine older than required:
// the engine redistributable (the recorder under its name) is fetched and
// run, its exit code decides the reboot, and SuppressReboot decides whether
// that reboot comes before the installation.
TEST(MsiAction, PrerequisitesFetchAndRunTheEngineAndDecideTheReboot) {
    struct Row {
        const char* name;
        const wchar_t* required;
        const wchar_t* startup;     // extra [Startup] lines
        const wchar_t* exit;        // the redistributable's exit code; nullptr: not on the media
        DWORD kind;                 // OsInfo kind
        BOOL result;
        int rebootNeeded;
        bool scheduled;             // TVSCHEDULEREBOOT=1 among the properties
        DWORD resultCode;
        const wchar_t* arguments;   // behind the redistributable's quoted path; nullptr: not run
    } rows[] = {
        {"installed", L"2.0", L"", L"0", 2, TRUE, 0, false, 0, L" /q"},
        {"missing", L"2.0", L"", nullptr, 2, FALSE, 0, false, 1154, nullptr},
        // No redistributable is known for NT on Alpha.
        {"alpha", L"2.0", L"", L"0", 3, FALSE, 0, false, 1154, nullptr},
        {"fails", L"2.0", L"", L"1603", 2, TRUE, 0, false, 1156, L" /q"},
        // A reboot before the installation: kept unless SuppressReboot says yes.
        {"reboot", L"2.0", L"", L"3010", 2, TRUE, 1, false, 3010, L" /q"},
        {"reboot suppressed", L"2.0", L"SuppressReboot=Y\r\n", L"3010", 2, TRUE, 0, false, 3010, L" /q"},
        {"reboot not suppressed", L"2.0", L"SuppressReboot=N\r\n", L"3010", 2, TRUE, 1, false, 3010, L" /q"},
        // A reboot that may wait: suppressed, it is scheduled after the installation.
        {"delayed", L"2.5", L"", L"3010", 2, TRUE, 1, false, 3010, L" /c:\"msiinst /delayrebootq\""},
        {"delayed suppressed", L"2.5", L"SuppressReboot=Y\r\n", L"3010", 2, TRUE, 0, true, 3010,
         L" /c:\"msiinst /delayrebootq\""},
    };
    const std::wstring sections = L"[TvProps.msi]\r\nType=0\r\n[INSTMSIW.EXE]\r\nType=0\r\n";
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ActionSession run(L"prereq_engine",
                          L"[Startup]\r\nPackageName=TvProps.msi\r\n" + std::wstring(row.startup) + kListed + sections,
                          true);
        ASSERT_TRUE(run.read());
        ASSERT_TRUE(CopyFileW(FixturePath(L"TvProps.msi").c_str(), (run.media + L"\\TvProps.msi").c_str(), FALSE));
        if (row.exit) {
            ASSERT_TRUE(CopyFileW((BinDir() + L"msiexec_recorder.exe").c_str(),
                                  (run.media + L"\\INSTMSIW.EXE").c_str(), FALSE));
        }
        std::wstring record = run.temp + L"\\record.txt";
        SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", record.c_str());
        SetEnvironmentVariableW(L"TV_EXIT_INSTMSIW", row.exit);
        run.session()->SetProperty(kPropMsiVersion, zString(row.required));
        OsInfo os = run.session()->GetOsInfo();
        os.kind = row.kind;
        run.session()->SetOsInfo(os);
        FactsScope facts(L"1.1", false, true, 0);

        MsiAction action(1105, run.session());
        zString package;
        int engineLocation = -1, packageLocation = -1, rebootNeeded = -1;
        EXPECT_EQ(row.result, action.InstallPrerequisites(package, engineLocation, packageLocation, TRUE, rebootNeeded));
        EXPECT_EQ(row.resultCode, g_ResultCode);
        auto lines = ReadRecordLines(record);
        if (!row.arguments) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(L"\"" + run.media + L"\\INSTMSIW.EXE\"" + row.arguments, lines[0]);
            EXPECT_EQ(kLocationSource, engineLocation);
        }
        if (row.result) {
            EXPECT_EQ(row.rebootNeeded, rebootNeeded);
            EXPECT_EQ(row.rebootNeeded != 0, run.session()->IsRebootNeeded());
            EXPECT_EQ(row.scheduled, run.session()->IsRebootScheduled());
            EXPECT_EQ(row.scheduled, W(run.session()->GetProperty(kPropMsiProperties)).find(L"TVSCHEDULEREBOOT=1") !=
                                         std::wstring::npos);
            EXPECT_EQ(run.media + L"\\TvProps.msi", W(package));
            EXPECT_EQ(kLocationSource, packageLocation);
        }
        SetCurrentDirectoryW(cwd);
    }
    SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", nullptr);
    SetEnvironmentVariableW(L"TV_EXIT_INSTMSIW", nullptr);
}

// The engine is new enough, or the run is not the ordinary first run: no
// redistributable is looked for, and the package is still found.
TEST(MsiAction, PrerequisitesLeaveANewEnoughEngineAlone) {
    for (int runKind : {1, 2}) {
        SCOPED_TRACE(runKind);
        ActionSession run(L"prereq_none", L"[Startup]\r\nPackageName=TvProps.msi\r\n" + std::wstring(kListed) +
                                              L"[TvProps.msi]\r\nType=0\r\n",
                          true);
        ASSERT_TRUE(run.read());
        ASSERT_TRUE(CopyFileW(FixturePath(L"TvProps.msi").c_str(), (run.media + L"\\TvProps.msi").c_str(), FALSE));
        run.session()->SetProperty(kPropMsiVersion, zString(L"2.0"));
        run.session()->SetRunKind(runKind);
        // First run: installed engine equal to the required one; second: older, but no full setup.
        FactsScope facts(runKind == 1 ? L"2.0" : L"1.1", false, true, 0);
        MsiAction action(1105, run.session());
        zString package;
        int engineLocation = -1, packageLocation = -1, rebootNeeded = -1;
        EXPECT_TRUE(action.InstallPrerequisites(package, engineLocation, packageLocation, TRUE, rebootNeeded));
        EXPECT_EQ(0u, g_ResultCode);
        EXPECT_EQ(0, rebootNeeded);
        EXPECT_EQ(-1, engineLocation) << "no redistributable was looked for";
        EXPECT_EQ(run.media + L"\\TvProps.msi", W(package));
    }
}
