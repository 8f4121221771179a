// The hand-over as the 32-bit launcher makes it: the engine and billboard
// libraries (i686 stand-ins, taken from a setup stream) called through their
// __stdcall entries, and a 64-bit package handed to the 64-bit installer with
// file-system redirection turned off around its start.
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "launcher/Action.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "msiaction/EngineModule.h"
#include "msiaction/MsiAction.h"
#include "support/InstallFixtures.h"
#include "support/MachineKey.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <vector>

using namespace tvtest;

// The outside libraries' entries remove their own arguments. A caller that
// assumed otherwise would leave the stack off by their size after each call,
// which no result and often no crash shows: the types say it.
static_assert(std::is_same<ExternalUiInstallFn, int(__stdcall*)(const wchar_t*, const wchar_t*, bool, int)>::value,
              "TVExternalUIInstall is called as __stdcall");
static_assert(std::is_same<RunTVMSISetupFn, int(__stdcall*)(const wchar_t*, int, const wchar_t*,
                                                             ISetupInitializationProgress*, int, const wchar_t*)>::value,
              "RunTVMSISetup is called as __stdcall");
static_assert(std::is_same<RunTVMSIMajorUpgradeRemovalFn,
                           int(__stdcall*)(const wchar_t*, int, int, const wchar_t*)>::value,
              "RunTVMSIMajorUpgradeRemoval is called as __stdcall");

namespace {

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A session of the i686 launcher image: a copy of setup.exe whose setup
// stream carries the stand-in libraries, mapped into this process, with the
// given Setup.INI and a temporary folder of its own.
class LauncherRun {
public:
    LauncherRun(const std::wstring& name, const std::wstring& ini, bool silent) : dir_(MakeScratchDir(name)) {
        std::vector<PackEntry> entries;
        for (const wchar_t* library : {L"TVSetup.dll", L"TVExternalUI.dll"}) {
            PackEntry e;
            e.name = library;
            e.data = ReadFileBytes(StandinPath(library));
            e.compress = true;
            entries.push_back(e);
        }
        image_ = dir_ + L"\\setup.exe";
        ok_ = !entries[0].data.empty() && !entries[1].data.empty() &&
              WriteImageWithStream(BinDir() + L"setup.exe", image_, BuildStream(entries));
        // Mapped as an image only: the launcher's code does not run, its
        // resources and its file (the stream) are what the session uses.
        module_ = ok_ ? LoadLibraryExW(image_.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES) : nullptr;
        ok_ = ok_ && module_;
        settings_ = new SetupSettings(module_ ? module_ : GetModuleHandleW(nullptr));
        settings_->SetSilent(silent);
        savedSettings_ = g_Settings;
        savedResult_ = g_ResultCode;
        wcscpy(savedTemp_, g_TempFolder);
        g_Settings = settings_;
        session_ = new Session(module_ ? module_ : GetModuleHandleW(nullptr), settings_);
        std::wstring iniPath = dir_ + L"\\Setup.INI";
        WriteFileBytes(iniPath, Narrow(ini));
        session_->GetSetupIni().SetPath(iniPath.c_str());
        session_->GetSetupIni().Load();
        OSAction(0, session_).Execute();  // the facts as this 32-bit process finds them
        session_->SetMediaKind(1);  // a setup stream
        session_->SetRunKind(1);
        session_->SetLauncherPath(image_.c_str());
        session_->SetPropertyFromIni(kPropProductCode, L"Startup", L"ProductCode", L"");
        session_->SetPropertyFromIni(kPropBillboardType, L"Startup", L"BillboardType", L"0");
        std::wstring temp = dir_ + L"\\temp\\";
        CreateDirectoryW(temp.c_str(), nullptr);
        wcscpy(g_TempFolder, temp.c_str());
        g_ResultCode = 0;
        // The run's verbose log stays in its folder, for when a test fails.
        ResetLogState();
        EnableLogging();
        SetLogFilePath((dir_ + L"\\setup.log").c_str());
    }
    ~LauncherRun() {
        ResetLogState();
        delete session_;
        g_Settings = savedSettings_;
        delete settings_;
        if (module_) FreeLibrary(module_);
        g_ResultCode = savedResult_;
        wcscpy(g_TempFolder, savedTemp_);
    }
    LauncherRun(const LauncherRun&) = delete;
    LauncherRun& operator=(const LauncherRun&) = delete;

    // Hands the package over with the properties "X=1" while the stand-ins
    // record into the run's folder and return `result`: the fields of the
    // one line recorded (none when there is not exactly one).
    std::vector<std::wstring> HandOver(const std::wstring& package, const wchar_t* result) {
        session_->SetProperty(kPropMsiProperties, zString(L"X=1"));
        std::wstring record = dir_ + L"\\standin.txt";
        SetEnvironmentVariableW(L"TV_STANDIN_RECORD", record.c_str());
        SetEnvironmentVariableW(L"TV_STANDIN_RESULT", result);
        MsiAction action(1105, session_);
        EXPECT_TRUE(action.InstallMsi(zString(package.c_str()), 0));
        SetEnvironmentVariableW(L"TV_STANDIN_RECORD", nullptr);
        SetEnvironmentVariableW(L"TV_STANDIN_RESULT", nullptr);
        auto lines = ReadRecordLines(record);
        return lines.size() == 1 ? SplitFields(lines[0]) : std::vector<std::wstring>();
    }

    bool ok() const { return ok_; }
    Session* session() { return session_; }
    SetupSettings& settings() { return *settings_; }
    const std::wstring& dir() const { return dir_; }
    const std::wstring& image() const { return image_; }

private:
    std::wstring dir_, image_;
    bool ok_ = false;
    HMODULE module_ = nullptr;
    SetupSettings* settings_ = nullptr;
    SetupSettings* savedSettings_ = nullptr;
    DWORD savedResult_ = 0;
    wchar_t savedTemp_[1024] = {};
    Session* session_ = nullptr;
};

const wchar_t kUnknownProduct[] = L"{6E0F63C9-1E7D-4C36-9D4B-2F3A4C1B5E77}";

std::wstring StartupIni(const std::wstring& package, const std::wstring& productCode, const std::wstring& extra) {
    return L"[Startup]\r\nPackageName=" + package + L"\r\nProductCode=" + productCode + L"\r\n" + extra;
}

} // namespace

TEST(HandOver32, EngineEntryTakesItsArgumentsAndGivesTheResult) {
    struct Row {
        const wchar_t* result;
        DWORD resultCode;
    } rows[] = {{L"0", 0}, {L"3010", 3010}, {L"-4", 0xFFFFFFFC}, {L"1603", 1603}};
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.result));
        LauncherRun run(std::wstring(L"handover32_engine_") + row.result,
                        StartupIni(L"TvProps.msi", kUnknownProduct, L"ScriptDriven=1\r\n"), true);
        ASSERT_TRUE(run.ok());
        std::wstring package = FixturePath(L"TvProps.msi");
        auto f = run.HandOver(package, row.result);
        EXPECT_EQ(row.resultCode, g_ResultCode);
        ASSERT_EQ(13u, f.size());
        EXPECT_EQ(L"RunTVMSISetup", f[0]);
        EXPECT_EQ(Lower(package), Lower(f[1]));  // taken from the source: the package
        EXPECT_EQ(L"0", f[2]);
        EXPECT_NE(std::wstring::npos, f[3].find(L"SETUPEXENAME=\\\"setup.exe\\\"")) << Narrow(f[3]);
        EXPECT_EQ(L"1", f[4]);           // a progress object, driven through its __stdcall methods
        EXPECT_EQ(L"0", f[5]);           // one language
        EXPECT_EQ(L"setup.exe", f[6]);   // the engine came from the stream
        EXPECT_EQ(L"0x00000000", f[7]);  // End answered S_OK
        EXPECT_EQ(L"0", f[8]) << "msi.dll still loaded when the engine ran";
    }
}

TEST(HandOver32, BillboardEntryTakesItsArgumentsAndGivesTheResult) {
    struct Row {
        const wchar_t* name;
        bool rightToLeft;
        int billboardType;
        const wchar_t* result;
        DWORD resultCode;
    } rows[] = {
        {L"ltr", false, 2, L"77", 77},
        {L"rtl", true, 5, L"-3", 0xFFFFFFFD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        LauncherRun run(std::wstring(L"handover32_billboard_") + row.name,
                        StartupIni(L"TvProps.msi", kUnknownProduct,
                                   L"BillboardType=" + std::to_wstring(row.billboardType) + L"\r\n"),
                        false);
        ASSERT_TRUE(run.ok());
        run.settings().SetLanguage(0x040D);
        if (row.rightToLeft) run.settings().GetRTLLanguages().insert(0x040D);
        std::wstring package = FixturePath(L"TvProps.msi");
        auto f = run.HandOver(package, row.result);
        EXPECT_EQ(row.resultCode, g_ResultCode);
        ASSERT_EQ(6u, f.size());
        EXPECT_EQ(L"TVExternalUIInstall", f[0]);
        EXPECT_EQ(Lower(package), Lower(f[1]));
        EXPECT_EQ(L"X=1 SETUPEXEDIR=\"" + run.dir() + L"\" SETUPEXENAME=\"setup.exe\"", f[2]);
        EXPECT_EQ(row.rightToLeft ? L"1" : L"0", f[3]);
        EXPECT_EQ(std::to_wstring(row.billboardType), f[4]);
    }
}

TEST(HandOver32, SixtyFourBitPackageStartsTheSixtyFourBitInstaller) {
    // The x86_64 recorder stands in for the 64-bit system folder's msiexec;
    // the 32-bit one, reached with redirection on, stays Wine's own.
    InstallLock lock;
    std::wstring recorder = BuildDir() + L"\\..\\x86_64\\bin\\msiexec_recorder.exe";
    ASSERT_EQ(IMAGE_FILE_MACHINE_AMD64, ImageMachine(recorder)) << "build/x86_64 has no msiexec_recorder.exe";
    // The place is named here, not by the code under test: a recorder put
    // into the 32-bit folder would stay there and take every later install.
    wchar_t windows[MAX_PATH];
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    RecorderOverride override(recorder, std::wstring(windows, n) + L"\\sysnative\\msiexec.exe");
    ASSERT_TRUE(override.ok());
    LauncherRun run(L"handover32_x64", StartupIni(L"TvProps64.msi", kUnknownProduct, L""), true);
    ASSERT_TRUE(run.ok());
    run.session()->SetProperty(kPropMsiProperties, zString(L"/qn"));
    std::wstring record = run.dir() + L"\\msiexec.txt";
    SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", record.c_str());
    SetEnvironmentVariableW(L"TV_MSIEXEC_EXIT", L"0x64640000");
    MsiAction action(1105, run.session());
    std::wstring package = FixturePath(L"TvProps64.msi");
    EXPECT_TRUE(action.InstallMsi(zString(package.c_str()), 0));
    SetEnvironmentVariableW(L"TV_MSIEXEC_RECORD", nullptr);
    SetEnvironmentVariableW(L"TV_MSIEXEC_EXIT", nullptr);
    EXPECT_EQ(0x64640000u, g_ResultCode);
    auto lines = ReadRecordLines(record);
    ASSERT_EQ(1u, lines.size()) << "the 64-bit installer did not run";
    auto args = SplitArgs(lines[0]);
    ASSERT_GE(args.size(), 4u) << Narrow(lines[0]);
    EXPECT_EQ(Lower(std::wstring(GetSystemFolder(0).c_str()) + L"msiexec.exe"), Lower(args[0]));
    EXPECT_EQ(L"/i", args[1]);
    EXPECT_EQ(Lower(package), Lower(args[2]));
    EXPECT_EQ(L"/qn", args[3]);
    // Redirection is on again for the rest of the run.
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, ImageMachine(std::wstring(GetSystemFolder(0).c_str()) + L"kernel32.dll"));
}
