// The .NET Framework and J# prerequisites: detection from registry fixtures
// (a HKEY_LOCAL_MACHINE private to the test), the redistributable's command
// line, the meaning of its exit codes, and a real run of a fake
// redistributable (the recorder copied under the redistributable's name).
#include "msiaction/MsiAction.h"
#include "launcher/Action.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "foundation/ErrorReporting.h"
#include "support/ActionSession.h"
#include "support/DialogAnswerer.h"
#include "support/InstallFixtures.h"
#include "support/MachineKey.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>

using namespace tvtest;

namespace {

// The version keys lie directly below these two, and language packs below the version, as in
// v2.0.50727\1031.
const wchar_t kNdp[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";
const wchar_t kJSharp[] = L"SOFTWARE\\Microsoft\\Visual JSharp Setup\\Redist";
const wchar_t kActiveSetup[] = L"Software\\Microsoft\\Active Setup\\Installed Components";
// Components of the 1.0 framework, one for each of the two languages tested. GetDotNetLangPackKey
// appends such a name to the Active Setup key.
const wchar_t kComponent1033[] = L"{78705f0d-e8db-4b2d-8193-982bdda15ecd}";
const wchar_t kComponent1031[] = L"{F279058C-50B2-4BE4-60C9-369CACF06821}";

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }
// Cuts every character down to one byte, which is good enough for the ASCII names and messages it
// prints in failures.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A run with loose media whose Setup.INI names the package and the .NET
// settings; its HKEY_LOCAL_MACHINE (the detection keys) is private.
class DotNetRun : public ActionSession {
public:
    // Startup is pasted into the [Startup] section, so it must hold plain key lines; sections
    // comes after [TvProps.msi] and must bring its own headers. A caller's startup text without a
    // line end is fine, since one is added here.
    DotNetRun(const std::wstring& name, const std::wstring& startup, const std::wstring& sections = L"")
        : ActionSession(name,
                        L"[Startup]\r\nPackageName=TvProps.msi\r\n" + startup + L"\r\n[TvProps.msi]\r\nType=0\r\n" +
                            sections,
                        true) {}
    // Built after the ActionSession base and destroyed before it. Rows such as "absent" depend on
    // it starting without any .NET keys.
    PrivateMachineKey machine;
};

} // namespace

// Every row sets up Setup.INI and registry values, then asks NeedDotNet and NeedJSharp what is
// still to be installed. No redistributable is started here.
TEST(DotNet, DetectionFromTheRegistry) {
    const std::wstring v20 = std::wstring(kNdp) + L"\\v2.0.50727";
    const std::wstring v11 = std::wstring(kNdp) + L"\\v1.1.4322";
    const std::wstring j20 = std::wstring(kJSharp) + L"\\v2.0";
    // Registry entries are written as {key, {value name, value}}. In "sprequired" the registry has
    // SP 1 where 2 is asked for, so .NET is still needed; "spmet" differs only in having SP 2. In
    // "jlang" .NET has its 1031 pack and J# has not, so only J# is needed.
    struct Row {
        const wchar_t* name;
        const wchar_t* startup;
        std::vector<std::pair<std::wstring, std::pair<std::wstring, DWORD>>> dwords;
        std::vector<std::pair<std::wstring, std::pair<std::wstring, std::wstring>>> strings;
        bool needNet;
        bool needJ;
    } rows[] = {
        {L"absent", L"DotNetVersion=v2.0.50727", {}, {}, true, false},
        {L"installed", L"DotNetVersion=v2.0.50727", {{v20, {L"Install", 1}}}, {}, false, false},
        {L"withoutv", L"DotNetVersion=2.0.50727", {{v20, {L"Install", 1}}}, {}, false, false},
        {L"install0", L"DotNetVersion=v2.0.50727", {{v20, {L"Install", 0}}}, {}, true, false},
        // 1.1 asks for its first service pack.
        {L"v11sp0", L"DotNetVersion=v1.1.4322", {{v11, {L"Install", 1}}}, {}, true, false},
        {L"v11sp1", L"DotNetVersion=v1.1.4322", {{v11, {L"Install", 1}}, {v11, {L"SP", 1}}}, {}, false, false},
        {L"sprequired", L"DotNetVersion=v2.0.50727\r\nDotNetSPRequired=2", {{v20, {L"Install", 1}}, {v20, {L"SP", 1}}}, {},
         true, false},
        {L"spmet", L"DotNetVersion=v2.0.50727\r\nDotNetSPRequired=2", {{v20, {L"Install", 1}}, {v20, {L"SP", 2}}}, {},
         false, false},
        // Language packs: 1033 is never the reason, another missing one is.
        {L"langmissing", L"DotNetVersion=v2.0.50727\r\nDotNetLangPacks=1033,1031", {{v20, {L"Install", 1}}}, {}, true,
         false},
        {L"langthere", L"DotNetVersion=v2.0.50727\r\nDotNetLangPacks=1033,1031",
         {{v20, {L"Install", 1}}, {v20 + L"\\1031", {L"Install", 1}}}, {}, false, false},
        // J#: the version key with or without its v, its language packs.
        {L"jabsent", L"DotNetVersion=v2.0.50727\r\nJ#Version=2.0", {{v20, {L"Install", 1}}}, {}, false, true},
        {L"jthere", L"DotNetVersion=v2.0.50727\r\nJ#Version=2.0", {{v20, {L"Install", 1}}, {j20, {L"Install", 1}}}, {},
         false, false},
        {L"jlang", L"DotNetVersion=v2.0.50727\r\nJ#Version=2.0\r\nDotNetLangPacks=1031",
         {{v20, {L"Install", 1}}, {v20 + L"\\1031", {L"Install", 1}}, {j20, {L"Install", 1}}}, {}, false, true},
        // 1.0: the language component's version, commas read as dots; no J#.
        {L"v10there", L"DotNetVersion=1.0.3705\r\nJ#Version=2.0", {},
         {{std::wstring(kActiveSetup) + L"\\" + kComponent1033, {L"Version", L"1,0,3705,0"}}}, false, false},
        {L"v10older", L"DotNetVersion=1.0.3705", {},
         {{std::wstring(kActiveSetup) + L"\\" + kComponent1033, {L"Version", L"1,0,3300,0"}}}, true, false},
        {L"v10absent", L"DotNetVersion=1.0.3705", {}, {}, true, false},
        {L"none", L"", {}, {}, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        DotNetRun run(std::wstring(L"dotnet_detect_") + row.name, std::wstring(row.startup) + L"\r\n");
        ASSERT_TRUE(run.read());
        ASSERT_TRUE(run.machine.ok());
        // The values must be in place before NeedDotNet and NeedJSharp look for them below.
        for (const auto& d : row.dwords) run.machine.SetDword(d.first, d.second.first, d.second.second);
        for (const auto& s : row.strings) run.machine.SetString(s.first, s.second.first, s.second.second);
        MsiAction action(1105, run.session());
        // Version 1.0 gets an empty language pack list, and the J# question below is left out for
        // it as well.
        zString langPacks = run.session()->IsDotNet10() ? zString()
                                                        : run.session()->GetIniString(L"Startup", L"DotNetLangPacks", L"");
        BOOL quiet = FALSE;
        LANGID language = 0;
        // Comparing with FALSE turns the BOOL into a bool, so that any nonzero answer counts as
        // yes.
        EXPECT_EQ(row.needNet, action.NeedDotNet(quiet, language, langPacks) != FALSE);
        if (!run.session()->IsDotNet10()) {
            EXPECT_EQ(row.needJ, action.NeedJSharp(langPacks) != FALSE);
        }
        // Quiet is expected even where nothing has to be installed, as in "installed"; only a run
        // that names no .NET version is exempt.
        if (run.session()->HasProperty(kPropDotNetVersion)) {
            EXPECT_TRUE(quiet) << "a silent run is quiet";
        }
    }
}

TEST(DotNet, LanguageOfTheFirstFrameworkAndItsComponentKey) {
    // 1.0 takes the language in use only when its redistributable is there.
    DotNetRun run(L"dotnet_lang", L"DotNetVersion=1.0.3705\r\n", L"[dotnetfx.exe]\r\nType=0\r\n");
    ASSERT_TRUE(run.read());
    MsiAction action(1105, run.session());
    // The [dotnetfx.exe] section alone is not enough: while the media have no file for 1031, the
    // answer falls back to 1033.
    EXPECT_EQ(1033, action.GetDotNetUiLanguage(1031));
    // One byte will do, because the file only has to exist. Its name is the language number
    // followed by dotnetredist.exe.
    WriteFileBytes(run.media + L"\\1031dotnetredist.exe", "x");
    EXPECT_EQ(1031, action.GetDotNetUiLanguage(1031));
    EXPECT_EQ(L"Software\\Microsoft\\Active Setup\\Installed Components\\" + std::wstring(kComponent1031),
              W(GetDotNetLangPackKey(zString(L"1031"))));
    // A language without a known component, or text that is no number, yields the bare parent key
    // with its trailing backslash. No component name is made up for it.
    EXPECT_EQ(L"Software\\Microsoft\\Active Setup\\Installed Components\\", W(GetDotNetLangPackKey(zString(L"1049"))));
    EXPECT_EQ(L"Software\\Microsoft\\Active Setup\\Installed Components\\", W(GetDotNetLangPackKey(zString(L"x"))));
}

// The expected text is compared character by character, so leading and doubled blanks belong to
// the expectation and a tidier command line would fail.
TEST(DotNet, RedistributableCommandLines) {
    struct Row {
        const wchar_t* name;
        const wchar_t* startup;
        BOOL quiet, needNet, needJ;
        // Shows up only in the 1.0 rows, as /l1031 or /l1033. The later versions take theirs from
        // DotNetCoreSetupUILang, so "v20all" expects /coreui:1031 although 1033 is passed here.
        LANGID language;
        const wchar_t* expected;
    } rows[] = {
        {L"v10quiet", L"DotNetVersion=1.0.3705", TRUE, TRUE, FALSE, 1031, L" /q:a /c:\"install /q\" /l1031"},
        {L"v10ui", L"DotNetVersion=1.0.3705", FALSE, TRUE, FALSE, 1033, L" /l1033"},
        {L"v20quiet", L"DotNetVersion=v2.0.50727", TRUE, TRUE, FALSE, 1033, L" /q:a  /ver:v2.0.50727 /redistui:S"},
        {L"v20ui", L"DotNetVersion=v2.0.50727", FALSE, TRUE, FALSE, 1033, L" /q:a  /ver:v2.0.50727 /redistui:F"},
        {L"v20all",
         L"DotNetVersion=v2.0.50727\r\nDotNetFxCmd=/x \"y\"\r\nDotNetLangPackCmd=/lp\r\nDotNetCoreSetupUILang=1031\r\n"
         L"DotNetLangPacks=1031,1036",
         TRUE, TRUE, FALSE, 1033,
         L" /q:a  /ver:v2.0.50727 /redistui:S  /c:\"/x \\\"y\\\"\"  /langcmd:\"/q:a /c:\\\"/lp\"\"  /coreui:1031  "
         L"/langs:1031,1036"},
        {L"v11net_j", L"DotNetVersion=v1.1.4322\r\nJ#Version=1.1\r\nJ#CmdLine=/jq", TRUE, TRUE, TRUE, 1033,
         L" /q:a  /ver:v1.1.4322 /redistui:S /jsharpver:1.1 /jscmd:\"/q:a /c:\\\"/jq\\\"\""},
        {L"jonly", L"DotNetVersion=v2.0.50727\r\nJ#Version=2.0\r\nDotNetLangPackCmd=/lp", FALSE, FALSE, TRUE, 1033,
         L"/jsharpver:2.0 /redistui:F  /langcmd:\"/q:a /c:\\\"/lp\"\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        DotNetRun run(std::wstring(L"dotnet_cmd_") + row.name, std::wstring(row.startup) + L"\r\n");
        ASSERT_TRUE(run.read());
        MsiAction action(1105, run.session());
        // quiet selects /redistui:S and a visible run /redistui:F. With needNet false, as in
        // "jonly", both /q:a at the front and /ver are left out and the line begins with
        // /jsharpver. Quotes inside DotNetFxCmd come out with a backslash: /x "y" becomes /c:"/x
        // \"y\"".
        EXPECT_EQ(row.expected, W(action.BuildDotNetCommandLine(row.quiet, row.language, row.needNet, row.needJ)));
    }
}

// HandleRedistResult is called directly with made-up exit codes; nothing is started. Codes 0 and
// 4104 are plain successes, 3010 and 8192 successes that want a reboot, and the rest cancels or
// failures.
TEST(DotNet, ExitCodeOfTheRedistributable) {
    struct Row {
        DWORD code;
        const wchar_t* startup;
        // Decides what a cancel means. With TRUE, 1602 is a success with redistRan 0; with FALSE
        // the same code is a failure with redistRan 1 and result code 1645. Other failures, such
        // as 1603, are not excused by it.
        BOOL acceptCancel;
        BOOL result;
        // rebootNeeded is 1 only for the immediate reboot. 3010 gives kRebootNow and 1, but with
        // DotNetDelayReboot=Y it gives kRebootAfterInstall and 0; redistReboot is true in both
        // cases.
        int rebootKind, rebootNeeded, redistRan;
        bool redistReboot;
        DWORD resultCode;
    } rows[] = {
        {0, L"", TRUE, TRUE, 0, 0, 1, false, 0},
        {4104, L"", FALSE, TRUE, 0, 0, 1, false, 0},
        {3010, L"", TRUE, TRUE, kRebootNow, 1, 1, true, 0},
        {3010, L"DotNetDelayReboot=Y", TRUE, TRUE, kRebootAfterInstall, 0, 1, true, 0},
        {8192, L"", TRUE, TRUE, kRebootAfterInstall, 0, 1, true, 0},
        // A cancel counts as not installed only where .NET was optional or asked for.
        {1602, L"", TRUE, TRUE, 0, 0, 0, false, 0},
        {0x800704C7, L"", TRUE, TRUE, 0, 0, 0, false, 0},
        {1602, L"", FALSE, FALSE, 0, 0, 1, false, 1645},
        {1603, L"", TRUE, FALSE, 0, 0, 1, false, 1645},
        {0xCCCCCCCC, L"", TRUE, FALSE, 0, 0, 1, false, 1645},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.code) + " " + Narrow(row.startup));
        DotNetRun run(L"dotnet_exit", std::wstring(row.startup) + L"\r\n");
        MsiAction action(1105, run.session());
        // These are filled in by the call. They start at 0, so a 0 in the table also covers a
        // value that was left alone.
        int kind = 0, needed = 0, ran = 0;
        EXPECT_EQ(row.result, action.HandleRedistResult(row.code, kind, needed, ran, row.acceptCancel));
        EXPECT_EQ(row.rebootKind, kind);
        EXPECT_EQ(row.rebootNeeded, needed);
        EXPECT_EQ(row.redistRan, ran);
        EXPECT_EQ(row.redistReboot, action.IsRedistRebootSet());
        EXPECT_EQ(row.resultCode, g_ResultCode);
    }
}

// Goes through the whole of InstallDotNet: detection in a registry without .NET, the copy to the
// temporary folder, the start, and the handling of the exit code.
TEST(DotNet, FakeRedistributableRunsFromTheTemporaryFolderWithItsCommandLine) {
    struct Row {
        const wchar_t* name;
        const wchar_t* startup;
        const wchar_t* args;     // "/a": an administrative installation
        // Passed to the fake through the environment as the exit code it has to return.
        const wchar_t* exit;
        BOOL result;
        bool ran;
        int rebootNeeded;
        // InstallDotNet reports 3010 here for a needed reboot, whereas HandleRedistResult on its
        // own leaves the result code at 0 for the same exit code. Other failures arrive as 1645.
        DWORD resultCode;
    } rows[] = {
        {L"reboot", L"", L"", L"3010", TRUE, true, 1, 3010},
        {L"fails", L"", L"", L"1603", FALSE, true, 0, 1645},
        {L"admin", L"", L"a", L"0", TRUE, false, 0, 0},
        // Optional and silent: installed only when the settings say so.
        {L"optional", L"DotNetOptional=Y\r\n", L"", L"0", TRUE, false, 0, 0},
        {L"optionalsilent", L"DotNetOptional=Y\r\nDotNetOptionalInstallIfSilent=Y\r\n", L"", L"0", TRUE, true, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        DotNetRun run(std::wstring(L"dotnet_run_") + row.name, L"DotNetVersion=v2.0.50727\r\n" + std::wstring(row.startup),
                      L"[dotnetfx.exe]\r\nType=0\r\nLocation=dotnetfx.exe\r\n");
        ASSERT_TRUE(run.read());
        // Put on the media under the name that Location gives, so InstallDotNet finds it as it
        // would find the real redistributable.
        ASSERT_TRUE(CopyFileW((BinDir() + L"msiexec_recorder.exe").c_str(), (run.media + L"\\dotnetfx.exe").c_str(),
                              FALSE));
        std::wstring record = run.media + L"\\record.txt", folders = run.media + L"\\folders.txt";
        // A started process inherits the environment, which is how the fake learns where to write.
        // The exit code variable carries the name under which the copy runs, tvnetfx.
        SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", record.c_str());
        SetEnvironmentVariableW(L"TV_RECORDER_FOLDERS", folders.c_str());
        SetEnvironmentVariableW(L"TV_EXIT_TVNETFX", row.exit);
        // ParseSwitch takes the letter without its slash.
        if (*row.args) {
            ASSERT_TRUE(run.session()->ParseSwitch(row.args));
        }
        // The current directory belongs to the whole process, so it is kept here and put back at
        // the end of the row.
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);

        MsiAction action(1105, run.session());
        int kind = 0, needed = 0, ran = 0;
        EXPECT_EQ(row.result, action.InstallDotNet(kind, needed, ran));
        EXPECT_EQ(row.rebootNeeded, needed);
        // The global must start afresh with a new run: "admin" expects 0 right after "fails" has
        // left 1645 in it.
        EXPECT_EQ(row.resultCode, g_ResultCode);
        auto lines = ReadRecordLines(record);
        auto where = ReadRecordLines(folders);
        // In "admin" and "optional" the framework is missing too, yet the installation succeeds
        // without starting anything.
        if (!row.ran) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(1u, lines.size());
            auto args = SplitArgs(lines[0]);
            // The program itself and three switches. The first is skipped in the comparison below,
            // and the doubled blank of the command line is gone after the split.
            ASSERT_EQ(4u, args.size()) << lines[0].c_str();
            EXPECT_EQ((std::vector<std::wstring>{L"/q:a", L"/ver:v2.0.50727", L"/redistui:S"}),
                      std::vector<std::wstring>(args.begin() + 1, args.end()));
            ASSERT_EQ(1u, where.size());
            // Only the first two of the four fields matter here: the program's name and a folder.
            auto f = SplitFields(where[0]);
            ASSERT_EQ(4u, f.size());
            // The copy runs under a name of its own, different from the dotnetfx.exe on the media.
            EXPECT_EQ(L"tvnetfx.exe", f[0]);
            EXPECT_EQ(run.temp, f[1]) << "runs from the temporary folder";
            // The media keep their file under its own name.
            EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((run.media + L"\\dotnetfx.exe").c_str()));
        }
        SetCurrentDirectoryW(cwd);
    }
    // A null value removes the variable, so that processes started by later tests do not inherit
    // it.
    SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", nullptr);
    SetEnvironmentVariableW(L"TV_RECORDER_FOLDERS", nullptr);
    SetEnvironmentVariableW(L"TV_EXIT_TVNETFX", nullptr);
}

// An unsupported version ends in a failure with 1645 and ran still at 0. A redistributable that
// was started and failed would leave ran at 1.
TEST(DotNet, VersionNoRedistributableKnowsFailsClosed) {
    DotNetRun run(L"dotnet_unknown", L"DotNetVersion=v4.0.30319\r\n", L"[dotnetfx.exe]\r\nType=0\r\n");
    ASSERT_TRUE(run.read());
    MsiAction action(1105, run.session());
    int kind = 0, needed = 0, ran = 0;
    EXPECT_FALSE(action.InstallDotNet(kind, needed, ran));
    EXPECT_EQ(1645u, g_ResultCode);
    EXPECT_EQ(0, ran);
}

// With .NET and J# both optional and missing, the J# question comes first, and the answer to it
// decides whether the .NET question is asked at all.
TEST(DotNet, OptionalQuestionsInARunWithUserInterface) {
    struct Row {
        const char* name;
        // Given in the order of the questions. In "J# no, .NET yes" the IDNO goes to J# and the
        // IDYES to .NET.
        std::vector<DialogAnswer> answers;
        size_t questions;
        bool ran;
        bool withJ;
    } rows[] = {
        // A yes to J# installs .NET with it: no second question.
        {"J# yes", {IDYES}, 1, true, true},
        {"J# no, .NET yes", {IDNO, IDYES}, 2, true, false},
        {"both no", {IDNO, IDNO}, 2, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DotNetRun run(L"dotnet_ask", L"DotNetVersion=v2.0.50727\r\nDotNetOptional=Y\r\nJ#Optional=Y\r\nJ#Version=2.0\r\n",
                      L"[dotnetfx.exe]\r\nType=0\r\nLocation=dotnetfx.exe\r\n");
        ASSERT_TRUE(run.read());
        // A silent run would ask nothing and, as the "optional" row of the test before shows,
        // would skip the installation.
        run.settings().SetSilent(false);
        ASSERT_TRUE(CopyFileW((BinDir() + L"msiexec_recorder.exe").c_str(), (run.media + L"\\dotnetfx.exe").c_str(),
                              FALSE));
        std::wstring record = run.media + L"\\record.txt";
        SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", record.c_str());
        SetEnvironmentVariableW(L"TV_EXIT_TVNETFX", L"0");
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        MsiAction action(1105, run.session());
        int kind = 0, needed = 0, ran = 0;
        BOOL result;
        std::vector<std::wstring> seen;
        {
            // The answerer lives only around the installation. What it has seen is copied out
            // before the block ends and destroys it.
            DialogAnswerer answerer(row.answers);
            result = action.InstallDotNet(kind, needed, ran);
            seen = answerer.seen;
        }
        // Put back before the checks, so an assertion that leaves the test early does not leave
        // the directory changed.
        SetCurrentDirectoryW(cwd);
        // Declining an optional component is no failure, so this holds for "both no" as well.
        EXPECT_TRUE(result);
        ASSERT_EQ(row.questions, seen.size());
        EXPECT_NE(std::wstring::npos, seen[0].find(L"Visual J# Redistributable")) << Narrow(seen[0]);
        EXPECT_NE(std::wstring::npos, seen[0].find(L"This will also install the .NET Framework")) << Narrow(seen[0]);
        if (row.questions > 1) {
            EXPECT_NE(std::wstring::npos, seen[1].find(L".NET 2.0 Framework")) << Narrow(seen[1]);
        }
        auto lines = ReadRecordLines(record);
        // One start at most: a yes to J# installs both components through a single command line,
        // told apart below by /jsharpver.
        ASSERT_EQ(row.ran ? 1u : 0u, lines.size());
        if (row.ran) {
            EXPECT_EQ(row.withJ, lines[0].find(L"/jsharpver:2.0") != std::wstring::npos) << lines[0].c_str();
            EXPECT_NE(std::wstring::npos, lines[0].find(L"/q:a")) << lines[0].c_str();
        }
        EXPECT_EQ(row.ran ? 1 : 0, ran);
    }
    SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", nullptr);
    SetEnvironmentVariableW(L"TV_EXIT_TVNETFX", nullptr);
}

namespace {
// Global because the function below is a plain one and has no object in which to keep the text.
std::wstring g_shownError;
// Takes the place of the error dialog: it keeps the text and returns at once, so no window waits
// for an answer.
int RecordShownError(const wchar_t* text, bool, HWND) {
    g_shownError = text;
    return 1;
}
} // namespace

TEST(DotNet, FailedRedistributableShowsItsCode) {
    DotNetRun run(L"dotnet_shown", L"DotNetVersion=v2.0.50727\r\n");
    // The message is expected from a run with user interface.
    run.settings().SetSilent(false);
    ErrorDialogRunner previous = SetErrorDialogRunner(RecordShownError);
    MsiAction action(1105, run.session());
    int kind = 0, needed = 0, ran = 0;
    // Passing TRUE accepts a cancel, but 1603 is none, so the call still fails and reports it.
    EXPECT_FALSE(action.HandleRedistResult(1603, kind, needed, ran, TRUE));
    // Restored before the checks, so that later tests do not go on using the recorder.
    SetErrorDialogRunner(previous);
    EXPECT_EQ(1645u, g_ResultCode);
    // Two codes appear in the text: 1645 is the program's own result, and 1603 is what the
    // redistributable returned.
    EXPECT_EQ(L"1645: Error installing Microsoft(R) .NET Framework, Return Code: 1603", g_shownError);
}
