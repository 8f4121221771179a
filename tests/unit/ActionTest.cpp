// The operating-system and disk actions: the facts recorded, the once-only
// disk step, and the Setup.INI keys read into the session.
#include <gtest/gtest.h>
#include "support/ActionSession.h"
#include "support/TestProcess.h"
#include "foundation/ErrorReporting.h"
#include "foundation/SetupUtils.h"
#include "launcher/Action.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include <string>

namespace {

// Runs the operating-system and disk actions against a real Session and a scratch Setup.INI, then
// compares what they left in the session and in the process-wide variables. A test builds an
// ActionFixture, adjusts the session or the globals, and calls either Execute or, through Read,
// just the Setup.INI step. SpaceScope and CaptureDialog replace the free-space query and the error
// dialog, so disk shortage can be tested without a full disk or a window. Since g_Settings,
// g_SetupIniPath, g_DiskActionDone and g_ResultCode outlive a test, those that depend on the last
// two set them first and reset them at the end.
struct ActionFixture {
    std::wstring dir;
    SetupSettings settings{GetModuleHandleW(nullptr)};
    Session* session = nullptr;

    // The folder name depends only on the process id, so fixtures must not overlap: a second one
    // would share the folder, and the first to go would remove it. g_Settings is set before the
    // Session is made, and the Windows 7 facts keep the results independent of the system that
    // runs the tests.
    ActionFixture(const std::string& ini, bool silent) {
        dir = tvtest::MakeScratchDir(L"action_" + std::to_wstring(GetCurrentProcessId()));
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", ini);
        g_Settings = &settings;
        settings.SetSilent(silent);
        session = new Session(GetModuleHandleW(nullptr), &settings);
        lstrcpynW(g_SetupIniPath, (dir + L"\\Setup.INI").c_str(), 1024);
        session->SetOsInfo(tvtest::WindowsSevenFacts());
    }
    // The session holds a pointer to settings, so it is deleted here, while that member still
    // exists. Clearing g_Settings keeps it from pointing at a destroyed object.
    ~ActionFixture() {
        delete session;
        g_Settings = nullptr;
        tvtest::RemoveTree(dir);
    }
    // Calls the reading step directly, so neither the once-only flag nor the search for a
    // temporary location in Execute plays a part.
    BOOL Read() {
        DiskAction disk(1106, session);
        return disk.ReadSetupIni();
    }
};

// Each List section names OS sections by its keys, and one match is enough. With the fixture's
// facts Win7 (6.1) matches and Xp (5.1) does not, so ListWin7 and ListBoth match and ListXp fails.
const char kOsSections[] =
    "[ListWin7]\r\nWin7=\r\n[ListXp]\r\nXp=\r\n[ListBoth]\r\nXp=\r\nWin7=\r\n"
    "[Win7]\r\nMajorVer=6\r\nMinorVer=1\r\nPlatformId=2\r\nMinorVerMax=2\r\n"
    "[Xp]\r\nMajorVer=5\r\nMinorVer=1\r\nPlatformId=2\r\nMinorVerMax=2\r\n";

TEST(OSAction, RecordsTheRunningSystem) {
    ActionFixture f("", true);
    // Wipes the facts the fixture put in, so that the values checked below can only come from
    // Execute.
    OsInfo empty;
    f.session->SetOsInfo(empty);
    OSAction os(1103, f.session);
    EXPECT_TRUE(os.Execute());
    EXPECT_EQ(1, os.GetState());
    OSVERSIONINFOW vi = {};
    // GetVersionExW fails unless the size is filled in. Asking the system in the same process,
    // rather than expecting fixed numbers, lets the test hold on whichever version it runs.
    vi.dwOSVersionInfoSize = sizeof(vi);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(&vi);
#pragma GCC diagnostic pop
    const OsInfo& info = f.session->GetOsInfo();
    EXPECT_EQ(2u, info.kind);
    EXPECT_EQ(1u, info.supported);
    EXPECT_EQ(vi.dwMajorVersion, info.major);
    EXPECT_EQ(vi.dwMinorVersion, info.minor);
    EXPECT_EQ(vi.dwBuildNumber, info.build);
    EXPECT_EQ(2u, info.platformId);
}

TEST(DiskAction, RunsOncePerProcess) {
    ActionFixture f("[Startup]\r\nPackageName=p.msi\r\n", true);
    // A major version of 99 serves as a marker: had the OS action run, it would have overwritten
    // it.
    OsInfo marker;
    marker.major = 99;
    f.session->SetOsInfo(marker);
    // Pretends that an earlier disk action finished, so Execute has to succeed without doing its
    // work.
    g_DiskActionDone = true;
    DiskAction disk(1106, f.session);
    EXPECT_TRUE(disk.Execute());
    // Neither the OS action nor Setup.INI was touched.
    EXPECT_EQ(99u, f.session->GetOsInfo().major);
    // The fixture fills only g_SetupIniPath, so the path in the session's own Setup.INI object
    // stays empty until an action sets it.
    EXPECT_EQ(0u, f.session->GetSetupIni().Path().length());
    g_DiskActionDone = false;
}

TEST(DiskAction, LooseMediaReadsSetupIniBesideTheLauncher) {
    ActionFixture f("[Startup]\r\nPackageName=p.msi\r\n", true);
    f.session->SetLauncherFolder(f.dir.c_str());
    // Clears the path the fixture stored, so the comparison below proves that Execute found the
    // file through the launcher folder.
    g_SetupIniPath[0] = 0;
    g_DiskActionDone = false;
    DiskAction disk(1106, f.session);
    ASSERT_TRUE(disk.Execute());
    EXPECT_TRUE(g_DiskActionDone);
    EXPECT_EQ(2, f.session->GetMediaKind());
    EXPECT_STREQ((f.dir + L"\\Setup.INI").c_str(), g_SetupIniPath);
    EXPECT_STREQ(L"p.msi", f.session->GetProperty(kPropPackageName).c_str());
    g_DiskActionDone = false;
}

TEST(DiskAction, UpgradeModeFromOnUpgrade) {
    // A missing OnUpgrade gives the same modes as 1: mode 1 in a silent run and 0 otherwise. The
    // value 2 gives mode 1 even when not silent, 0 gives mode 2, and the out-of-range 7 ends in
    // mode 2 as well.
    struct Row {
        const char* line;
        bool silent;
        int mode;
    } rows[] = {
        {"OnUpgrade=1\r\n", true, 1}, {"OnUpgrade=1\r\n", false, 0}, {"", true, 1},
        {"", false, 0},               {"OnUpgrade=2\r\n", false, 1}, {"OnUpgrade=0\r\n", true, 2},
        {"OnUpgrade=7\r\n", false, 2},
    };
    for (const auto& r : rows) {
        ActionFixture f(std::string("[Startup]\r\nPackageName=p.msi\r\n") + r.line, r.silent);
        ASSERT_TRUE(f.Read());
        EXPECT_EQ(r.mode, f.session->GetUpgradeMode()) << r.line << " silent " << r.silent;
    }
}

TEST(DiskAction, KeysBecomePropertiesAndFields) {
    ActionFixture f("[Startup]\r\nPackageName=p.msi\r\nProductCode={P}\r\nPackageCode={K}\r\nUpgradeCode={U}\r\n"
                    "ProductVersion=1.2\r\nMode=2\r\nCmdLine=INSTALLDIR=\"%TEMP%\\x y\"\r\n[Info]\r\nDiskSpace=10\r\n",
                    true);
    ASSERT_TRUE(f.Read());
    Session& s = *f.session;
    EXPECT_STREQ(L"{P}", s.GetProperty(kPropProductCode).c_str());
    EXPECT_STREQ(L"{K}", s.GetProperty(kPropPackageCode).c_str());
    EXPECT_STREQ(L"{U}", s.GetProperty(kPropUpgradeCode).c_str());
    EXPECT_STREQ(L"1.2", s.GetProperty(kPropProductVersion).c_str());
    // Setup.INI has no key for this property, so the "0" is a default.
    EXPECT_STREQ(L"0", s.GetProperty(kPropBillboardType).c_str());
    EXPECT_EQ(10u, s.GetRequiredDiskSpaceKb());
    EXPECT_EQ(2, s.GetMsiOperation());
    // Without an [MsiVersion] section the property is not set at all.
    EXPECT_FALSE(s.HasProperty(kPropMsiVersion));

    wchar_t temp[1024];
    // The expected text is expanded by the system too, so the test does not depend on where the
    // temporary folder lies.
    ExpandEnvironmentStringsW(L"INSTALLDIR=\"%TEMP%\\x y\"", temp, 1024);
    EXPECT_STREQ(temp, s.GetProperty(kPropMsiProperties).c_str());
    int argc = 0;
    // CommandLineToArgvW reads the first word as the program name under simpler quoting rules,
    // hence the x.exe in front. The value holds quotes and a space, and must still come back as
    // the one argument that starts with /v.
    std::wstring line = L"x.exe" + std::wstring(s.GetEngineCommandLine().c_str());
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_EQ(2, argc);
    EXPECT_EQ(std::wstring(L"/v") + temp, argv[1]);
    // The array and its strings are one block, so a single LocalFree releases both.
    LocalFree(argv);
}

TEST(DiskAction, DefaultsAndSwitchesComeFirst) {
    ActionFixture f("[Startup]\r\nPackageName=p.msi\r\nMode=2\r\nCmdLine=A=1\r\n", true);
    // A /v switch and an /a switch were given before Setup.INI was read.
    f.session->SetProperty(kPropMsiProperties, zString(L"B=2"));
    // Both values are in place before Read, so Mode=2 and CmdLine=A=1 from the file must lose
    // against them.
    f.session->SetMsiOperation(kOpAdmin);
    ASSERT_TRUE(f.Read());
    EXPECT_STREQ(L"B=2", f.session->GetProperty(kPropMsiProperties).c_str());
    EXPECT_EQ(kOpAdmin, f.session->GetMsiOperation());
    // There is no DiskSpace key here, so 8000 is the default. The engine command line stays empty
    // because the file's CmdLine was passed over.
    EXPECT_EQ(8000u, f.session->GetRequiredDiskSpaceKb());
    EXPECT_STREQ(L"", f.session->GetEngineCommandLine().c_str());
}

TEST(DiskAction, MissingPackageNameFailsTheRead) {
    // A missing key, an empty value and an empty file must all fail alike.
    for (const char* ini : {"[Startup]\r\nProduct=x\r\n", "[Startup]\r\nPackageName=\r\n", ""}) {
        ActionFixture f(ini, true);
        EXPECT_FALSE(f.Read()) << ini;
    }
}

TEST(DiskAction, DotNetFlags) {
    // A leading v in either case is ignored. The short "2.0" sets no flag and leaves the service
    // pack at -1 despite DotNetSPRequired=1, while 3.5.21022 sets no flag either but does record
    // the service pack.
    struct Row {
        const char* version;
        bool v10, v11, v20;
        int sp;
    } rows[] = {
        {"2.0", false, false, false, -1},        {"v2.0.50727", false, false, true, 1},
        {"2.0.50727", false, false, true, 1},    {"V1.1.4322", false, true, false, 1},
        {"1.0.3705", true, false, false, 1},     {"3.5.21022", false, false, false, 1},
    };
    for (const auto& r : rows) {
        ActionFixture f(std::string("[Startup]\r\nPackageName=p.msi\r\nDotNetSPRequired=1\r\nDotNetVersion=") + r.version +
                            "\r\n",
                        true);
        ASSERT_TRUE(f.Read());
        EXPECT_EQ(r.v10, f.session->IsDotNet10()) << r.version;
        EXPECT_EQ(r.v11, f.session->IsDotNet11()) << r.version;
        EXPECT_EQ(r.v20, f.session->IsDotNet20()) << r.version;
        EXPECT_EQ(r.sp, f.session->GetDotNetServicePack()) << r.version;
    }
}

TEST(DiskAction, EngineVersionIsTheNewestWhoseSystemsMatch) {
    // The highest matching version wins, not the first in the file. In the first row 3.1 is newer
    // but lists only Xp, so 2.0 is chosen; in the third both match, so 3.1 is.
    struct Row {
        const char* msiVersion;
        const wchar_t* chosen;
    } rows[] = {
        {"2.0=ListWin7\r\n3.1=ListXp\r\n", L"2.0"},
        {"3.1=ListXp\r\n2.0=ListWin7\r\n", L"2.0"},
        {"2.0=ListWin7\r\n3.1=ListBoth\r\n", L"3.1"},
        {"4.5=ListXp\r\n3.1=ListXp\r\n", L"3.1"},    // none match: the oldest stays
        // 3.1 and 3.01 are the same version and both match here: they keep
        // the order in which the list gives its keys (by name, "3.01" first,
        // whatever the file's order).
        {"3.1=ListWin7\r\n3.01=ListBoth\r\n", L"3.01"},
        {"3.01=ListBoth\r\n3.1=ListWin7\r\n", L"3.01"},
    };
    for (const auto& r : rows) {
        // The row's lines must directly follow the [MsiVersion] header. The OS sections come last
        // because their first header ends that section.
        ActionFixture f(std::string("[Startup]\r\nPackageName=p.msi\r\n[MsiVersion]\r\n") + r.msiVersion + kOsSections,
                        true);
        ASSERT_TRUE(f.Read());
        EXPECT_STREQ(r.chosen, f.session->GetProperty(kPropMsiVersion).c_str()) << r.msiVersion;
    }
}

} // namespace

namespace {

// Free space by where a path lies: the temporary folder, the Windows folder
// or anywhere else (the drive roots).
struct SpaceScope {
    // Static because Query is installed as a plain function and has no object to read the figures
    // from.
    static ULONGLONG temp, windows, drives;
    FreeSpaceQuery previous;
    SpaceScope(ULONGLONG t, ULONGLONG w, ULONGLONG d) {
        temp = t;
        windows = w;
        drives = d;
        // Installed after the figures are set, and the former query is kept so that the destructor
        // can put it back, even when a failed assertion leaves the test early.
        previous = SetFreeSpaceQuery(Query);
    }
    ~SpaceScope() { SetFreeSpaceQuery(previous); }
    static BOOL Query(const wchar_t* path, ULONGLONG* freeBytes) {
        wchar_t tempPath[MAX_PATH + 1], windowsPath[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, tempPath);
        GetWindowsDirectoryW(windowsPath, MAX_PATH + 1);
        // The temporary folder is compared first because it may lie inside the Windows folder, as
        // C:\Windows\Temp does, and would then be given the wrong figure.
        if (_wcsnicmp(path, tempPath, wcslen(tempPath)) == 0) *freeBytes = temp;
        else if (_wcsnicmp(path, windowsPath, wcslen(windowsPath)) == 0) *freeBytes = windows;
        else *freeBytes = drives;
        return TRUE;
    }
};
ULONGLONG SpaceScope::temp, SpaceScope::windows, SpaceScope::drives;

// Returned just as the system gives it, with the closing backslash that GetWindowsDirectoryW
// normally leaves out; the test compares the chosen folder with these exact forms.
std::wstring TempPath() {
    wchar_t p[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, p);
    return p;
}

std::wstring WindowsPath() {
    wchar_t p[MAX_PATH + 1];
    GetWindowsDirectoryW(p, MAX_PATH + 1);
    return p;
}

int g_shownCount = 0;
std::wstring g_shown;
// Answers as if OK had been pressed, so no window holds up the run. The count and the text go to
// globals because a plain function has nowhere else to leave them.
int CaptureDialog(const wchar_t* text, bool, HWND) {
    ++g_shownCount;
    g_shown = text;
    return IDOK;
}

} // namespace

// The temporary location is the first of the temporary folder, the Windows
// folder and a fixed or network drive with more room than the setup stream
// takes.
TEST(DiskAction, TemporaryLocationIsTheFirstPlaceWithRoom) {
    const ULONGLONG mb = 1024 * 1024;
    struct Row {
        const char* name;
        ULONGLONG temp, windows, drives;
        DWORD streamBytes;
        BOOL found;
        int where;  // 0 temporary folder, 1 Windows folder, 2 a drive root
    } rows[] = {
        {"temp", 100 * mb, 0, 0, 0, TRUE, 0},
        {"windows", 0, 100 * mb, 0, 0, TRUE, 1},
        {"drive", 0, 0, 100 * mb, 0, TRUE, 2},
        {"nowhere", 0, 0, 0, 0, FALSE, -1},
        // Exactly the stream's size is not room enough: more is needed.
        {"temp exactly full", 10 * mb, 11 * mb, 0, static_cast<DWORD>(10 * mb), TRUE, 1},
        {"all too small", 10 * mb, 10 * mb, 10 * mb, static_cast<DWORD>(10 * mb), FALSE, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ActionFixture f("[Startup]\r\nPackageName=p.msi\r\n", true);
        // In the row "temp exactly full" the stream takes 10 MB: the temporary folder has exactly
        // that and is refused, and the Windows folder with 11 MB is taken. With 10 MB everywhere
        // nothing is found.
        f.session->SetRequiredSpace(row.streamBytes);
        SpaceScope space(row.temp, row.windows, row.drives);
        DiskAction disk(1106, f.session);
        wchar_t buffer[1024] = L"unchanged";
        EXPECT_EQ(row.found, disk.ChooseTempFolder(buffer, 1024));
        if (row.where == 0) {
            EXPECT_STREQ(TempPath().c_str(), buffer);
        } else if (row.where == 1) {
            EXPECT_STREQ(WindowsPath().c_str(), buffer);
        } else if (row.where == 2) {
            EXPECT_EQ(3u, wcslen(buffer)) << std::string(buffer, buffer + wcslen(buffer));
            EXPECT_STREQ(L":\\", buffer + 1);
            UINT type = GetDriveTypeW(buffer);
            EXPECT_TRUE(type == DRIVE_FIXED || type == DRIVE_REMOTE) << type;
        }
    }
}

// No place with room: the disk step stops with 1151 and says why.
TEST(DiskAction, NoTemporaryLocationStopsTheRunWith1151) {
    ActionFixture f("[Startup]\r\nPackageName=p.msi\r\n", true);
    f.session->SetLauncherFolder(f.dir.c_str());
    g_DiskActionDone = false;
    // Cleared so that the 1151 and the single dialog counted below must come from this run.
    g_ResultCode = 0;
    g_shownCount = 0;
    ErrorDialogRunner previous = SetErrorDialogRunner(CaptureDialog);
    {
        // The inner block ends the faked shortage as soon as Execute has returned.
        SpaceScope space(0, 0, 0);
        DiskAction disk(1106, f.session);
        EXPECT_FALSE(disk.Execute());
    }
    SetErrorDialogRunner(previous);
    EXPECT_EQ(1151u, g_ResultCode);
    // A failed step must not count as done, or a later disk action would be skipped as if it had
    // succeeded.
    EXPECT_FALSE(g_DiskActionDone);
    EXPECT_EQ(1, g_shownCount);
    EXPECT_EQ(L"Error writing to the temporary location", g_shown);
    // Nothing was read: the step stopped before Setup.INI.
    EXPECT_EQ(0u, f.session->GetProperty(kPropPackageName).length());
    // The result code is shared by the whole process, so the failure must not carry over into
    // later tests.
    g_ResultCode = 0;
}
