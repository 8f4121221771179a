/*
 * Drives settings objects through their sources: defaults from construction, the Setup.INI named
 * by SetIniPath, and switches from a command line. Most tests write a small settings file into a
 * scratch folder, point a fresh object at it, read, and compare the getters. SetIniPath has to
 * come before ReadStartup or ReadLanguages, as the read uses that path. Each table row gets its
 * own object, so that no field carries over from the row before.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "launcher/SetupSettings.h"
#include "support/TestProcess.h"

namespace {

// A scratch folder holding Setup.INI; settings pointed at it.
struct IniFixture {
    std::wstring dir;
    std::wstring ini;
    // Only writes the file; the test still has to pass ini to SetIniPath. The destructor removes
    // the folder, so the fixture must outlive the reads.
    explicit IniFixture(const std::wstring& name, const std::string& text) {
        dir = tvtest::MakeScratchDir(name);
        ini = dir + L"\\Setup.INI";
        tvtest::WriteFileBytes(ini, text);
    }
    ~IniFixture() { tvtest::RemoveTree(dir); }
};

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

// Gives the elements in the set's own iteration order, which the tables below expect to be
// ascending.
std::vector<LANGID> Vec(const LanguageSet& s) { return std::vector<LANGID>(s.begin(), s.end()); }

}  // namespace

TEST(SetupSettings, ConstructorGivesTheDocumentedDefaults) {
    SetupSettings s(GetModuleHandleW(nullptr));
    EXPECT_EQ(5, s.GetSplashTime());
    EXPECT_EQ(1, s.GetLogMode());
    EXPECT_EQ(-1, s.GetScriptMode());
    EXPECT_EQ(-1, s.GetCustomSuccessCode());
    EXPECT_EQ(-1, s.GetCustomFailureCode());
    EXPECT_EQ(-1, s.GetCustomAbortCode());
    EXPECT_EQ(0, s.GetLanguage());
    EXPECT_FALSE(s.GetCheckMD5());
    EXPECT_TRUE(s.IsUIAllowed());
    EXPECT_NE(nullptr, s.GetSplashPicture());
    s.SetAutomatic(true);
    EXPECT_FALSE(s.IsUIAllowed());
}

// Without a ScriptDriven key the script mode becomes 4, and in that mode the product code comes
// from ProductGUID, not from ProductCode. Both keys are in the file with different values, so a
// mix-up shows.
TEST(SetupSettings, ScriptMode4ReadsEveryStartupKey) {
    IniFixture f(L"settings_mode4",
                 "[Startup]\r\nProduct=Widget\r\nProductGUID={GUID-4}\r\nProductCode={CODE}\r\n"
                 "MediaFormat=2\r\nLogMode=0\r\nSplashTime=0x0A\r\nAllUsers=No\r\nSmallProgress=y\r\n"
                 "ShowPasswordDialog=True\r\nCompanyName=Acme\r\nCompanyURL=http://acme.test\r\nSkin=s.tvn\r\n"
                 "EnableLangDlg=1\r\n[Languages]\r\nDefault=1031\r\n");
    SetupSettings s(nullptr);
    s.SetIniPath(f.ini.c_str());
    ASSERT_TRUE(s.ReadStartup());
    EXPECT_EQ(4, s.GetScriptMode());
    EXPECT_EQ(L"Widget", W(s.GetProductNameField()));
    EXPECT_EQ(L"{GUID-4}", W(s.GetProductCode()));
    EXPECT_EQ(2, s.GetMediaFormat());
    EXPECT_EQ(0, s.GetLogMode());
    EXPECT_EQ(10, s.GetSplashTime());
    EXPECT_FALSE(s.GetAllUsers());
    EXPECT_TRUE(s.GetSmallProgress());
    EXPECT_TRUE(s.GetShowPasswordDialog());
    EXPECT_TRUE(s.GetCheckMD5());  // default true when the key is missing
    EXPECT_EQ(L"Acme", W(s.GetCompanyName()));
    EXPECT_EQ(L"http://acme.test", W(s.GetCompanyUrl()));
    EXPECT_EQ(L"s.tvn", W(s.GetSkin()));
    EXPECT_EQ(L"setup.exe", W(s.GetLauncherName()));
    // The part before the question mark is left open. Without a question mark, find returns npos
    // and substr throws, which fails the test.
    std::wstring url = W(s.GetErrorReportUrl());
    EXPECT_EQ(L"?ErrorCode=%d : 0x%x&ErrorInfo=%s", url.substr(url.find(L'?')));
    EXPECT_TRUE(s.GetLanguageDialogEnabled());
    EXPECT_EQ(1031, s.GetDefaultLanguage());
}

// ScriptDriven=1 turns off most of the startup section: SplashTime=9 is ignored and the default 5
// stays, cmdline=/s does not make the run silent, and the launcher name stays empty. The product
// code now comes from ProductCode. With no Default key the default language reads as 9.
TEST(SetupSettings, OtherScriptModesReadOnlyProductAndLanguages) {
    IniFixture f(L"settings_mode1",
                 "[Startup]\r\nScriptDriven=1\r\nProduct=Widget\r\nProductGUID={GUID-4}\r\nProductCode={CODE}\r\n"
                 "SplashTime=9\r\nCompanyName=Acme\r\ncmdline=/s\r\n[Languages]\r\nSupported=1033\r\n");
    SetupSettings s(nullptr);
    s.SetIniPath(f.ini.c_str());
    ASSERT_TRUE(s.ReadStartup());
    EXPECT_EQ(1, s.GetScriptMode());
    EXPECT_EQ(L"{CODE}", W(s.GetProductCode()));
    EXPECT_EQ(5, s.GetSplashTime());
    EXPECT_EQ(L"", W(s.GetCompanyName()));
    EXPECT_EQ(L"", W(s.GetLauncherName()));
    EXPECT_FALSE(s.GetSilent());
    EXPECT_EQ(std::vector<LANGID>{1033}, Vec(s.GetSupportedLanguages()));
    EXPECT_EQ(9, s.GetDefaultLanguage());
}

// Items are split at commas, empty ones dropped, duplicates merged and the rest converted to
// 16-bit identifiers. In the third row 0X040C is 1036 and 1033 occurs twice, giving {1033, 1036}.
// Text that is no number gives 0, as x does in the fourth row, and 70000 keeps its low 16 bits,
// 4464. The word all, in lower or upper case, sets a flag and leaves the exact set empty.
TEST(SetupSettings, LanguageListsAreSplitAndConverted) {
    struct Case { const char* supported; const char* exact; const char* rtl; std::vector<LANGID> set;
                  bool allExact; std::vector<LANGID> exactSet; std::vector<LANGID> rtlSet; };
    const Case cases[] = {
        {"0x0409, 1031,,0x0411", "", "", {1031, 1033, 1041}, false, {}, {}},
        {"1033, 0x0411", "all", "", {0, 1033}, true, {}, {}},  // a blank before 0x makes it decimal 0
        {"0X040C,1033,1033", "1031,0x0409", "0x040d,1025", {1033, 1036}, false, {1031, 1033}, {1025, 1037}},
        {"", "ALL", "x", {}, true, {}, {0}},
        {"70000", "", "", {70000 & 0xFFFF}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.supported);
        IniFixture f(L"settings_langs", std::string("[Languages]\r\nSupported=") + c.supported +
                                            "\r\nRequireExactLangMatch=" + c.exact + "\r\nRTLLangs=" + c.rtl + "\r\n");
        SetupSettings s(nullptr);
        s.SetIniPath(f.ini.c_str());
        ASSERT_TRUE(s.ReadLanguages(nullptr));
        EXPECT_EQ(c.set, Vec(s.GetSupportedLanguages()));
        EXPECT_EQ(c.allExact, s.GetAllLanguagesExact());
        EXPECT_EQ(c.exactSet, Vec(s.GetExactMatchLanguages()));
        EXPECT_EQ(c.rtlSet, Vec(s.GetRTLLanguages()));
    }
}

// 1037 is 0x040D, so decimal and hexadecimal entries both match. 0x0801 shares its primary
// language with 0x0401 but has another sublanguage, and is not matched.
TEST(SetupSettings, RightToLeftIsAWholeLanguageMatch) {
    IniFixture f(L"settings_rtl", "[Languages]\r\nRTLLangs=1037,0x0401\r\n");
    SetupSettings s(nullptr);
    s.SetIniPath(f.ini.c_str());
    ASSERT_TRUE(s.ReadStartup());
    EXPECT_TRUE(s.IsRTLLanguage(0x040D));
    EXPECT_TRUE(s.IsRTLLanguage(0x0401));
    EXPECT_FALSE(s.IsRTLLanguage(0x0801));
    EXPECT_FALSE(s.IsRTLLanguage(0x0409));
}

TEST(SetupSettings, CmdlineSwitchesSetFieldsAndTheRestIsKept) {
    struct Case { const char* cmdline; const wchar_t* extra; bool silent, hideProgress; LANGID asked; };
    // The kept text carries a leading blank. /s sets silent and still stays in the text, while
    // /hide_progress and the first language switch are taken out: in the fourth row -L1036 wins
    // and /l1031 is passed on. A longer word such as /sx is no match for /s.
    const Case cases[] = {
        {"/s /v\"/qn REBOOT=R\" /hide_progress", L" /s /v\"/qn REBOOT=R\"", true, true, 0},
        {"/sx", L" /sx", false, false, 0},
        {"/l0x0407", L"", false, false, 1031},
        {"-L1036 /l1031 keep", L" /l1031 keep", false, false, 1036},
        {"/tempdisk1folder:\"C:\\t\" /runfromtemp /TV_temp /clone_wait /auto", L" /auto", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmdline);
        IniFixture f(L"settings_cmdline", std::string("[Startup]\r\ncmdline=") + c.cmdline + "\r\n");
        SetupSettings s(nullptr);
        s.SetIniPath(f.ini.c_str());
        ASSERT_TRUE(s.ReadStartup());
        EXPECT_EQ(std::wstring(c.extra), W(s.GetExtraCommandLine()));
        EXPECT_EQ(c.silent, s.GetSilent());
        EXPECT_EQ(c.hideProgress, s.GetHideProgress());
        EXPECT_EQ(c.asked, s.GetAskedLanguage());
    }
}

// The text is rewritten in place: /no_engine, /reboot_now, /package and /f2 set their fields and
// stay, the other switches here are cut out, and outer blanks are trimmed.
TEST(SetupSettings, ParseLauncherSwitchesTable) {
    SetupSettings s(nullptr);
    zString text = L"  /no_engine /reboot_now /package:x.msi /f2\"C:\\r.iss\" /no_deleter /no_selfdeleter "
                   L"/show_err_dlg /show_err_msg_invalid_identity /hide_splash /hide_usd /ig\"{G}\" "
                   L"/delayedstart:5 /media_path:x /installfromweb:y /extract_all:z /TV_OriginalLauncher:o\t";
    s.ParseLauncherSwitches(text);
    EXPECT_EQ(L"/no_engine /reboot_now /package:x.msi /f2\"C:\\r.iss\"", W(text));
    EXPECT_TRUE(s.GetNoEngine());
    EXPECT_TRUE(s.GetReboot());
    EXPECT_TRUE(s.GetPackageGiven());
    EXPECT_EQ(L"C:\\r.iss", W(s.GetSecondResponseFile()));
    EXPECT_TRUE(s.GetNoDeleter());
    EXPECT_TRUE(s.GetNoSelfDeleter());
    EXPECT_TRUE(s.GetShowErrorDialog());
    EXPECT_FALSE(s.GetShowErrorMessage());  // only the longer switch was given
    EXPECT_TRUE(s.GetShowInvalidIdentityMessage());
    EXPECT_TRUE(s.GetHideSplash());
    EXPECT_TRUE(s.GetHideUsd());
    EXPECT_EQ(L"{G}", W(s.GetInstallGuid()));
    EXPECT_EQ(0, s.GetDelayedStart());  // value dropped here
    // /media_path is likewise cut out without setting the source folder; ParseCommandLine is what
    // records it.
    EXPECT_EQ(L"", W(s.GetSourceFolder()));

    zString none = L" \t ";
    s.ParseLauncherSwitches(none);
    EXPECT_EQ(L"", W(none));
}

// CustomRetCode gates the codes: with N the success code stays at -1 although the file gives 7.
// For the install GUID a switch in cmdline beats the InstallGUID key, and a value set earlier
// survives when the file names none.
TEST(SetupSettings, CustomCodesAndInstallGuid) {
    {
        IniFixture f(L"settings_codes", "[Startup]\r\nCustomRetCode=N\r\nCustomRetCodeOnSuccess=7\r\n");
        SetupSettings s(nullptr);
        s.SetIniPath(f.ini.c_str());
        s.SetInstallGuid(L"{EARLIER}");
        ASSERT_TRUE(s.ReadStartup());
        EXPECT_FALSE(s.GetCustomReturnCode());
        EXPECT_EQ(-1, s.GetCustomSuccessCode());
        EXPECT_EQ(L"{EARLIER}", W(s.GetInstallGuid()));
    }
    {
        IniFixture f(L"settings_codes", "[Startup]\r\nCustomRetCode=Y\r\nCustomRetCodeOnSuccess=7\r\n"
                                        "CustomRetCodeOnFail=0x10\r\nInstallGUID={KEY}\r\ncmdline=/ig{SWITCH}\r\n");
        SetupSettings s(nullptr);
        s.SetIniPath(f.ini.c_str());
        ASSERT_TRUE(s.ReadStartup());
        EXPECT_TRUE(s.GetCustomReturnCode());
        EXPECT_EQ(7, s.GetCustomSuccessCode());
        EXPECT_EQ(16, s.GetCustomFailureCode());
        EXPECT_EQ(-1, s.GetCustomAbortCode());
        EXPECT_EQ(L"{SWITCH}", W(s.GetInstallGuid()));
    }
}

TEST(SetupSettings, UnreadableSettingsChangeNothing) {
    std::wstring dir = tvtest::MakeScratchDir(L"settings_missing");
    // Two ways to have no settings: a path with no file, and an empty path. The default language
    // stays 0 here, whereas a successful read without the key gives 9.
    for (std::wstring path : {dir + L"\\Setup.INI", std::wstring()}) {
        SetupSettings s(nullptr);
        s.SetIniPath(path.c_str());
        EXPECT_FALSE(s.ReadStartup());
        EXPECT_FALSE(s.ReadLanguages(nullptr));
        EXPECT_EQ(-1, s.GetScriptMode());
        EXPECT_EQ(L"", W(s.GetLauncherName()));
        EXPECT_EQ(0, s.GetDefaultLanguage());
    }
    // An entry before the first section belongs to no section: the file
    // reads as the session reads it, not as unreadable.
    tvtest::WriteFileBytes(dir + L"\\Setup.INI", "Product=X\r\n[Startup]\r\nScriptDriven=1\r\n");
    SetupSettings s(nullptr);
    s.SetIniPath((dir + L"\\Setup.INI").c_str());
    EXPECT_TRUE(s.ReadStartup());
    EXPECT_EQ(1, s.GetScriptMode());
    EXPECT_EQ(L"", W(s.GetProductName()));
    tvtest::RemoveTree(dir);
}

TEST(SetupSettings, ParseCommandLineRecordsTheModuleAndTheLauncherKeys) {
    struct Case { const wchar_t* line; const wchar_t* source; const wchar_t* temp; bool web, silent, runFromTemp;
                  int delayed; };
    // The source folder starts as the module's own folder and is replaced only by a value that is
    // not empty, so /media_path:"" and a bare /installfromweb: leave C:\media; the latter still
    // marks the run as from the web. A file URL becomes a path: C| turns into C: and %20 into a
    // blank. /extract_all fills the temporary folder field, and a delay that is no number counts
    // as 0.
    const Case cases[] = {
        {L"", L"C:\\media", L"", false, false, false, 0},
        {L"/delayedstart:12 /s /runfromtemp", L"C:\\media", L"", false, true, true, 12},
        {L"/tempdisk1folder:\"C:\\t 1\" /media_path:\"D:\\src\"", L"D:\\src", L"C:\\t 1", false, false, false, 0},
        {L"/media_path:\"\"", L"C:\\media", L"", false, false, false, 0},
        {L"/installfromweb:http://host/dir", L"http://host/dir", L"", true, false, false, 0},
        {L"/installfromweb:file:///C|/My%20Files", L"C:\\My Files", L"", true, false, false, 0},
        {L"/installfromweb:", L"C:\\media", L"", true, false, false, 0},
        {L"/extract_all:E:\\x /delayedstart:abc", L"C:\\media", L"E:\\x", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line, c.line + wcslen(c.line)));
        SetupSettings s(nullptr);
        s.ParseCommandLine(L"C:\\media\\setup.exe", c.line);
        EXPECT_EQ(L"C:\\media\\setup.exe", W(s.GetModulePath()));
        EXPECT_EQ(std::wstring(c.source), W(s.GetSourceFolder()));
        EXPECT_EQ(std::wstring(c.temp), W(s.GetTempFolder()));
        EXPECT_EQ(c.web, s.GetFromWeb());
        EXPECT_EQ(c.silent, s.GetSilent());
        EXPECT_EQ(c.runFromTemp, s.GetRunFromTemp());
        EXPECT_EQ(c.delayed, s.GetDelayedStart());
    }
    SetupSettings web(nullptr);
    // A network share as module path is not taken for a web source.
    web.ParseCommandLine(L"\\\\srv\\share\\setup.exe", L"");
    EXPECT_FALSE(web.GetFromWeb());
    EXPECT_EQ(L"\\\\srv\\share", W(web.GetSourceFolder()));
}
