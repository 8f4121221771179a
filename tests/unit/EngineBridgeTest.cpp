// The script engine bridge in-process, against the stand-in engine library:
// the arguments of its entries, the progress object (its interfaces, its
// reference count, the progress window it drives), the engine's results as
// the installation maps them, and the libraries it refuses to load.
#include "msiaction/EngineModule.h"
#include "msiaction/IniProfile.h"
#include "msiaction/MsiAction.h"
#include "foundation/DelayLoad.h"
#include "foundation/ErrorReporting.h"
#include "foundation/Log.h"
#include "foundation/SystemFacts.h"
#include "launcher/IniFile.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "support/InstallFixtures.h"
#include "support/TestProcess.h"
#include "ui/TvSetupDlg.h"
#include <gtest/gtest.h>
#include <commctrl.h>
#include <algorithm>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

std::vector<int> g_reported;  // ids of the errors the run showed

int RecordReport(const wchar_t* text, bool, HWND) {
    g_reported.push_back(_wtoi(text));
    return 1;
}

int g_restarts = 0;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// An interactive run (errors are shown, through a recorder) whose temporary
// folder is a fresh scratch folder; the stand-in records into that folder
// and returns `result`.
class EngineRun {
public:
    EngineRun(const std::wstring& name, const std::string& ini, const wchar_t* result = L"0")
        : settings_(GetModuleHandleW(nullptr)) {
        dir = MakeScratchDir(L"engine_" + name + L"_" + std::to_wstring(GetCurrentProcessId()));
        record = dir + L"\\record.txt";
        wcscpy(g_TempFolder, dir.c_str());
        WriteFileBytes(dir + L"\\Setup.INI", ini);
        g_Settings = &settings_;
        g_Instance = GetModuleHandleW(nullptr);
        g_ResultCode = 0;
        g_reported.clear();
        previousRunner_ = SetErrorDialogRunner(RecordReport);
        previousRestart_ = SetRestartFunction([] { ++g_restarts; });
        session = new Session(GetModuleHandleW(nullptr), &settings_);
        session->GetSetupIni().SetPath((dir + L"\\Setup.INI").c_str());
        session->GetSetupIni().Load();
        SetEnvironmentVariableW(L"TV_STANDIN_RECORD", record.c_str());
        SetEnvironmentVariableW(L"TV_STANDIN_RESULT", result);
    }
    ~EngineRun() {
        delete session;
        SetEnvironmentVariableW(L"TV_STANDIN_RECORD", nullptr);
        SetEnvironmentVariableW(L"TV_STANDIN_RESULT", nullptr);
        SetErrorDialogRunner(previousRunner_);
        SetRestartFunction(previousRestart_);
        g_Settings = nullptr;
        g_TempFolder[0] = 0;
    }
    SetupSettings& settings() { return settings_; }
    // The stand-in (or another library) as the run's own TVSetup.dll.
    std::wstring PlaceEngine(const std::wstring& standin = L"TVSetup.dll") {
        std::wstring path = dir + L"\\TVSetup.dll";
        EXPECT_TRUE(CopyFileW(StandinPath(standin).c_str(), path.c_str(), FALSE));
        return path;
    }
    std::vector<std::vector<std::wstring>> Calls() const {
        std::vector<std::vector<std::wstring>> calls;
        for (const auto& line : ReadRecordLines(record)) calls.push_back(SplitFields(line));
        return calls;
    }

    Session* session = nullptr;
    std::wstring dir, record;

private:
    SetupSettings settings_;
    ErrorDialogRunner previousRunner_;
    RestartFunction previousRestart_;
};

std::wstring ModulePath(HMODULE module) {
    wchar_t path[1024] = L"";
    GetModuleFileNameW(module, path, 1024);
    return path;
}

} // namespace

// ---- The bridge's ini reader ---------------------------------------------------------

TEST(IniProfile, ExactNamesAndTheProfileApiAnswers) {
    std::wstring dir = MakeScratchDir(L"iniprofile");
    std::wstring path = dir + L"\\setup.ini";
    WriteFileBytes(path, "[startup]\r\nProductCode={lower}\r\n[Startup]\r\nb=2\r\na=1\r\nProductCode={A}\r\n"
                         "[Empty]\r\n");
    IniProfile ini(path.c_str());
    ASSERT_TRUE(ini.Load());
    wchar_t out[64];
    struct Row {
        const wchar_t* section;
        const wchar_t* key;
        bool found;
        const wchar_t* value;
    } rows[] = {
        {L"Startup", L"ProductCode", true, L"{A}"},
        {L"startup", L"ProductCode", true, L"{lower}"},
        {L"STARTUP", L"ProductCode", false, L"dflt"},  // no section of that exact name
        {L"Startup", L"productcode", true, L""},       // nor a key
        {L"Missing", L"a", false, L"dflt"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.found, ini.GetString(row.section, row.key, L"dflt", out, 64)) << row.section << L"/" << row.key;
        EXPECT_STREQ(row.value, out) << row.section << L"/" << row.key;
    }
    // IniFile, for comparison, finds the section in any case.
    IniFile loose(path.c_str());
    ASSERT_TRUE(loose.Load());
    EXPECT_TRUE(loose.GetValue(L"STARTUP", L"productcode", L"", out, 64));

    // Null key: the key list, each key ending with a zero, the list with two.
    wchar_t list[32];
    wmemset(list, L'#', 32);
    EXPECT_TRUE(ini.GetString(L"Startup", nullptr, L"", list, 32));
    EXPECT_EQ(std::wstring(L"ProductCode\0a\0b\0\0", 17), std::wstring(list, 17));
    wchar_t cut[6];
    EXPECT_TRUE(ini.GetString(L"Startup", nullptr, L"", cut, 6));
    EXPECT_EQ(std::wstring(L"Prod\0\0", 6), std::wstring(cut, 6));
    wchar_t empty[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_TRUE(ini.GetString(L"Empty", nullptr, L"", empty, 4));
    EXPECT_EQ(0, empty[0]);
    EXPECT_EQ(0, empty[1]);
}

TEST(IniProfile, JoinKeysEndsEveryKeyWithTheSeparator) {
    IniProfile::KeyMap keys{{L"a", L"1"}, {L"b", L"2"}};
    EXPECT_STREQ(L"a;b;", IniProfile::JoinKeys(keys, L';').c_str());
    EXPECT_STREQ(L"a\nb\n", IniProfile::JoinKeys(keys, L'\n').c_str());
    zString zeros = IniProfile::JoinKeys(keys, 0);
    EXPECT_EQ(std::wstring(L"a\0b\0", 4), std::wstring(zeros.c_str(), zeros.length()));
    EXPECT_STREQ(L"", IniProfile::JoinKeys(IniProfile::KeyMap(), L';').c_str());
    EXPECT_STREQ(L"2", IniProfile::Lookup(keys, L"b").c_str());
    EXPECT_STREQ(L"", IniProfile::Lookup(keys, L"B").c_str());
    IniProfile ini;
    ini.AddSection(L"S")[L"k"] = L"v";
    EXPECT_STREQ(L"v", IniProfile::Lookup(ini.AddSection(L"S"), L"k").c_str());
    EXPECT_EQ(1u, ini.Sections().size());
}

// ---- The progress object -------------------------------------------------------------

TEST(EngineProgress, AnswersForItsTwoInterfacesAndCountsItsReferences) {
    CScriptInitProgressHandler* object = CScriptInitProgressHandler::Create();
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(1u, object->AddRef());
    void* unknown = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_IUnknown, &unknown));
    EXPECT_EQ(static_cast<ISetupInitializationProgress*>(object), unknown);
    void* progress = nullptr;
    ASSERT_EQ(S_OK, object->QueryInterface(IID_ISetupInitializationProgress, &progress));
    EXPECT_EQ(static_cast<ISetupInitializationProgress*>(object), progress);
    const IID others[] = {IID_IDispatch, IID_IClassFactory, GUID_NULL};
    for (const IID& iid : others) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(iid, &p));
        EXPECT_EQ(nullptr, p);
    }
    EXPECT_EQ(E_POINTER, object->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(4u, object->AddRef());
    EXPECT_EQ(3u, object->Release());
    EXPECT_EQ(2u, static_cast<IUnknown*>(unknown)->Release());
    EXPECT_EQ(1u, static_cast<ISetupInitializationProgress*>(progress)->Release());
    EXPECT_EQ(0u, object->Release());  // the last reference deletes it
}

TEST(EngineProgress, DrivesTheProgressWindowAndEndAfterACancelAborts) {
    SetupSettings settings(GetModuleHandleW(nullptr));
    g_Settings = &settings;
    TvSetupDlg::ResetForTests();
    std::wstring dir = MakeScratchDir(L"engine_progress_window");
    WriteFileBytes(dir + L"\\Setup.INI", "[Startup]\r\nSplashTime=0\r\n");
    Session session(GetModuleHandleW(nullptr), &settings);
    session.GetSetupIni().SetPath((dir + L"\\Setup.INI").c_str());
    session.GetSetupIni().Load();
    for (int cancel = 0; cancel < 2; ++cancel) {
        TvSetupDlg::Create(GetModuleHandleW(nullptr), &session, IDD_PROGRESS_SMALL, false);
        ASSERT_NE(nullptr, g_ProgressDialog);
        auto bar = [] { return static_cast<int>(SendDlgItemMessageW(g_ProgressDialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0)); };
        CScriptInitProgressHandler* object = CScriptInitProgressHandler::Create();
        object->AddRef();
        SendDlgItemMessageW(g_ProgressDialog, IDC_PROGRESS_BAR, PBM_SETPOS, 70, 0);
        EXPECT_EQ(S_OK, object->Begin());
        wchar_t status[256] = L"";
        GetDlgItemTextW(g_ProgressDialog, 1003, status, 256);
        EXPECT_STREQ(settings.LoadString(1624).c_str(), status);
        EXPECT_EQ(0, bar());
        EXPECT_EQ(S_OK, object->SetProgress(40));
        EXPECT_EQ(40, bar());
        g_Cancelled = cancel;
        if (cancel) {
            EXPECT_EQ(E_ABORT, object->End());
            EXPECT_TRUE(IsWindowVisible(g_ProgressDialog)) << "a cancelled end leaves the window as it is";
        } else {
            EXPECT_EQ(S_OK, object->End());
            EXPECT_FALSE(IsWindowVisible(g_ProgressDialog));
        }
        EXPECT_EQ(100, bar());
        object->Release();
        g_Cancelled = 0;
        TvSetupDlg::Destroy();
        TvSetupDlg::ResetForTests();
    }
    g_Settings = nullptr;
}

// ---- The engine's entries ------------------------------------------------------------

TEST(EngineModule, RunPassesTheSixArguments) {
    struct Row {
        const char* name;
        std::vector<LANGID> languages;
        const wchar_t* language;  // what the engine gets
    } rows[] = {
        {"one language", {0x0407}, L"0"},         // a single language passes 0 even when chosen
        {"two languages", {0x0409, 0x0407}, L"1031"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineRun run(L"args", "[Startup]\r\nProductCode={PC}\r\n", L"41");
        for (LANGID l : row.languages) run.settings().GetSupportedLanguages().insert(l);
        run.settings().SetLanguage(0x0407);
        run.session->SetProperty(kPropProductCode, zString(L"{PC}"));
        run.session->AddEngineArgument(L"/s", nullptr, false);
        run.session->AddEngineArgument(L"/v", L"A=\"x y\"", true);
        EngineModule engine(zString(run.PlaceEngine().c_str()));
        ASSERT_EQ(1, engine.HasEntryPoint());
        EXPECT_EQ(41, engine.Run(run.session, zString(L"C:\\media\\product.msi")));
        auto calls = run.Calls();
        ASSERT_EQ(1u, calls.size());
        const auto& f = calls[0];
        ASSERT_EQ(13u, f.size());
        EXPECT_EQ(L"RunTVMSISetup", f[0]);
        EXPECT_EQ(L"C:\\media\\product.msi", f[1]);  // the Source flag is set: the text given
        EXPECT_EQ(L"0", f[2]);
        EXPECT_EQ(std::wstring(run.session->GetEngineCommandLine().c_str()), f[3]);
        EXPECT_EQ(L"1", f[4]);
        EXPECT_EQ(row.language, f[5]);
        EXPECT_EQ(ModulePath(nullptr), f[6]);  // no TVSetup.dll in this program's stream: its full path
        EXPECT_EQ(L"3/1", f[9]) << "the engine sees the bridge's reference and its own";
        EXPECT_EQ(L"0x80004002 null", f[10]);
    }
}

TEST(EngineModule, RunForProductResumesTheProductOfTheSetupIniBesideTheLauncher) {
    struct Row {
        const char* ini;  // "setup.ini" beside the launcher; null: none
        const wchar_t* productCode;
    } rows[] = {
        {"[Startup]\r\nProductCode={5A1C}\r\n", L"{5A1C}"},
        {"[startup]\r\nProductCode={5A1C}\r\n", L""},  // exact section names
        {nullptr, L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ini ? row.ini : "no setup.ini");
        EngineRun run(L"product", "[Startup]\r\n", L"-8");
        EnableLogging();
        SetLogFilePath(zString((run.dir + L"\\run.log").c_str()));
        // The launcher is a module in a folder of its own, beside its setup.ini.
        std::wstring launcherDir = MakeScratchDir(L"engine_launcher_" + std::to_wstring(GetCurrentProcessId()));
        std::wstring launcher = launcherDir + L"\\setup.exe";
        ASSERT_TRUE(CopyFileW(StandinPath(L"TVExternalUI.dll").c_str(), launcher.c_str(), FALSE));
        if (row.ini) WriteFileBytes(launcherDir + L"\\setup.ini", row.ini);
        HMODULE module = LoadLibraryW(launcher.c_str());
        ASSERT_NE(nullptr, module);
        g_Instance = module;
        {
            EngineModule engine(zString(run.PlaceEngine().c_str()));
            ASSERT_EQ(1, engine.HasEntryPoint());
            EXPECT_EQ(-8, engine.RunForProduct(zString(L"/reboot /s /v\"A=1\" /pSecret7")));
        }
        g_Instance = GetModuleHandleW(nullptr);
        FreeLibrary(module);
        auto calls = run.Calls();
        ASSERT_EQ(1u, calls.size());
        const auto& f = calls[0];
        ASSERT_EQ(13u, f.size());
        EXPECT_EQ(row.productCode, f[1]);
        EXPECT_EQ(L"1", f[2]);
        EXPECT_EQ(L"/reboot /s /v\"A=1\" /pSecret7", f[3]);  // the engine gets it all
        auto log = LogMessages(run.dir + L"\\run.log");
        EXPECT_NE(log.end(), std::find_if(log.begin(), log.end(), [](const std::wstring& l) {
                      return l.find(L"Launching Vendra engine: ") == 0 && l.find(L"/p***") != std::wstring::npos;
                  }));
        for (const auto& line : log) EXPECT_EQ(std::wstring::npos, line.find(L"Secret7")) << Narrow(line);
        EXPECT_EQ(L"1", f[4]);
        EXPECT_EQ(L"0", f[5]);
        EXPECT_EQ(L"setup.exe", f[6]);  // the launcher's file name
        EXPECT_EQ(L"3/1", f[9]);
    }
}

TEST(EngineModule, MajorUpgradeRemovalPassesItsFourParts) {
    EngineRun run(L"removal", "[Startup]\r\n", L"17");
    EngineModule engine(zString(run.PlaceEngine().c_str()));
    ASSERT_EQ(1, engine.HasEntryPoint());
    EXPECT_EQ(17, engine.RunMajorUpgradeRemoval(zString(L"{OLD}"), 5, -2, zString(L"")));
    auto calls = run.Calls();
    ASSERT_EQ(1u, calls.size());
    ASSERT_EQ(7u, calls[0].size());
    EXPECT_EQ(L"RunTVMSIMajorUpgradeRemoval", calls[0][0]);
    EXPECT_EQ(L"{OLD}", calls[0][1]);
    EXPECT_EQ(L"5", calls[0][2]);
    EXPECT_EQ(L"-2", calls[0][3]);
    EXPECT_EQ(L"", calls[0][4]);
    EXPECT_TRUE(g_reported.empty());
}

// A library without an entry fails with 1670; the removal's missing entry is
// not reported, but it is a failure, never the engine's success (0).
TEST(EngineModule, MissingEntriesFailWith1670) {
    {
        EngineRun run(L"noentry", "[Startup]\r\n");
        std::wstring path = run.PlaceEngine(L"TVExternalUI.dll");
        EngineModule engine(zString(path.c_str()));
        EXPECT_TRUE(engine.IsLoaded());
        EXPECT_EQ(0, engine.HasEntryPoint());
        EXPECT_EQ(1670u, g_ResultCode);
        EXPECT_EQ(std::vector<int>{1670}, g_reported);
    }
    {
        EngineRun run(L"noremoval", "[Startup]\r\n", L"0");
        EngineModule engine(zString(run.PlaceEngine(L"TVSetupNoRemoval.dll").c_str()));
        ASSERT_EQ(1, engine.HasEntryPoint());
        EXPECT_EQ(1670, engine.RunMajorUpgradeRemoval(zString(L"{OLD}"), 1, 2, zString(L"")));
        EXPECT_EQ(1670u, g_ResultCode);
        EXPECT_TRUE(g_reported.empty());
        EXPECT_TRUE(run.Calls().empty());
    }
}

// Loaded by full path, and only from the run's own folder or from a place
// only administrators can change: a missing file, a bare name (which a
// search would find in the current folder) and a copy lying in a folder the
// user can write all fail with 1670, and nothing of them runs.
TEST(EngineModule, RefusedLibrariesAreNeverLoaded) {
    EngineRun run(L"refused", "[Startup]\r\n");
    std::wstring planted = MakeScratchDir(L"engine_planted_" + std::to_wstring(GetCurrentProcessId()));
    ASSERT_TRUE(CopyFileW(StandinPath(L"TVSetup.dll").c_str(), (planted + L"\\TVSetup.dll").c_str(), FALSE));
    wchar_t previousDir[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previousDir);
    SetCurrentDirectoryW(planted.c_str());
    const std::wstring paths[] = {run.dir + L"\\TVSetup.dll" /* missing */, L"TVSetup.dll",
                                  L"." L"\\TVSetup.dll", planted + L"\\TVSetup.dll"};
    for (const auto& path : paths) {
        g_ResultCode = 0;
        g_reported.clear();
        EngineModule engine(zString(path.c_str()));
        EXPECT_FALSE(engine.IsLoaded()) << Narrow(path);
        EXPECT_EQ(0, engine.HasEntryPoint()) << Narrow(path);
        EXPECT_EQ(1670u, g_ResultCode) << Narrow(path);
        EXPECT_EQ(std::vector<int>{1670}, g_reported) << "reported once: " << Narrow(path);
        EXPECT_EQ(nullptr, GetModuleHandleW((planted + L"\\TVSetup.dll").c_str()));
    }
    SetCurrentDirectoryW(previousDir);
    EXPECT_FALSE(IsEngineLocationTrusted(zString((planted + L"\\TVSetup.dll").c_str())));
    EXPECT_TRUE(IsEngineLocationTrusted(zString((run.dir + L"\\TVSetup.dll").c_str())));
    EXPECT_FALSE(IsEngineLocationTrusted(zString((run.dir + L"\\sub\\TVSetup.dll").c_str())));

    // A copy the run made itself loads wherever it lies.
    EngineModule own(zString((planted + L"\\TVSetup.dll").c_str()), EngineModule::kOwnCopy);
    EXPECT_TRUE(own.IsLoaded());
    EXPECT_EQ(1, own.HasEntryPoint());
}

// ---- The engine route of the installation -----------------------------------------

// The engine's result as the installation maps it: the message shown, the
// resume after a restart, and the result itself as the run's result code.
// msi.dll, loaded before, is not loaded while the engine runs.
TEST(EngineModule, InstallationMapsTheEngineResult) {
    struct Row {
        const wchar_t* result;
        std::vector<int> shown;
        bool resume;
    } rows[] = {
        {L"0", {}, false},        {L"1641", {}, false},      {L"3010", {}, false},
        {L"7001", {7001}, false}, {L"1603", {1628}, false},  {L"-3", {}, false},
        {L"-4", {1629}, false},   {L"-7", {1644}, false},    {L"-8", {}, true},
        {L"-2", {1628}, false},   {L"-1", {1628}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.result));
        // No restart key: a resume registers nothing and restarts nothing here.
        EngineRun run(L"route", "[Startup]\r\nScriptDriven=1\r\nSplashTime=0\r\nNoSuppressRebootKey=3\r\n",
                      row.result);
        run.PlaceEngine();
        ASSERT_EQ(0u, tv::dl::Load(tv::dl::Msi));
        MsiAction action(1105, run.session);
        EXPECT_EQ(TRUE, action.InstallMsi(zString(FixturePath(L"TvProps.msi").c_str()), 0));
        EXPECT_EQ(static_cast<DWORD>(_wtoi(row.result)), g_ResultCode);
        EXPECT_EQ(row.shown, g_reported);
        EXPECT_EQ(row.resume, action.IsResumePending());
        auto calls = run.Calls();
        ASSERT_EQ(1u, calls.size());
        ASSERT_EQ(13u, calls[0].size());
        EXPECT_EQ(L"0", calls[0][8]) << "msi.dll loaded while the engine ran";
        EXPECT_NE(std::wstring::npos, calls[0][3].find(L"SETUPEXENAME")) << Narrow(calls[0][3]);
    }
    EXPECT_EQ(0, g_restarts);
}

// No engine library where the route looks: -1 and a log line with the path,
// nothing started; one that lacks its entry: 1670 reported.
TEST(EngineModule, InstallationWithoutAUsableEngine) {
    struct Row {
        const wchar_t* library;  // placed as the run's TVSetup.dll; empty: none
        DWORD result;
        std::vector<int> shown;
    } rows[] = {{L"", 0xFFFFFFFFu, {}}, {L"TVExternalUI.dll", 1670u, {1670}}};
    for (const auto& row : rows) {
        EngineRun run(L"route_none", "[Startup]\r\nScriptDriven=1\r\nSplashTime=0\r\n");
        if (*row.library) run.PlaceEngine(row.library);
        MsiAction action(1105, run.session);
        EXPECT_EQ(FALSE, action.InstallMsi(zString(FixturePath(L"TvProps.msi").c_str()), 0));
        EXPECT_EQ(row.result, g_ResultCode);
        EXPECT_EQ(row.shown, g_reported);
    }
}
