// The installation action's decisions on a session with a given Setup.INI:
// script modes, the engine version check, the yes/no question of a run
// without user interface and the [Startup] option appender.
#include "msiaction/MsiAction.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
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
        OsInfo os;
        os.kind = 2;
        os.supported = 1;
        os.major = 6;
        os.minor = 1;
        os.build = 7601;
        os.platformId = 2;
        session_->SetOsInfo(os);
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
