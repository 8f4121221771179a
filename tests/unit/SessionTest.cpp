// The session's switches, command-line builders, properties, Setup.INI
// readers, exit-code mapping and language choice, driven in-process.
#include <gtest/gtest.h>
#include "support/TestProcess.h"
#include "support/MachineKey.h"
#include "support/DialogDriver.h"
#include "launcher/ResumeValues.h"
#include "launcher/Session.h"
#include "launcher/TvSetup.h"
#include "launcher/Action.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "ui/SessionDialogs.h"
#include "foundation/ErrorReporting.h"
#include <shellapi.h>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Splits a builder's text the way a started program would see it. The tail has to begin with a
// space, as the builders' text does, or its first switch would be joined to "x.exe". An empty tail
// gives an empty list.
std::vector<std::wstring> SplitCommandLine(const std::wstring& tail) {
    std::wstring line = L"x.exe" + tail;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> out;
    for (int i = 1; i < argc; ++i) out.push_back(argv[i]);
    // One block holds the pointers and their strings, so a single LocalFree is enough, and it
    // comes after the strings have been copied.
    LocalFree(argv);
    return out;
}

// A session over a Setup.INI written into a scratch folder, loaded before
// any switch so that no disk step runs behind the test's back.
struct SessionFixture {
    std::wstring dir;
    SetupSettings settings{GetModuleHandleW(nullptr)};
    Session* session = nullptr;

    // Puts the session together by hand: settings and globals first, then the session and its
    // folders, then the loaded Setup.INI. The default text names a package and nothing else.
    explicit SessionFixture(const std::wstring& name, const std::string& ini = "[Startup]\r\nPackageName=p.msi\r\n") {
        // Parallel test processes share the scratch area: one folder each.
        dir = tvtest::MakeScratchDir(name + L"_" + std::to_wstring(GetCurrentProcessId()));
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", ini);
        g_Settings = &settings;
        settings.SetSilent(true);  // no usage box may block a test
        // The temp folder is a global buffer of 1024 characters that the session code reads; here
        // it points to the scratch folder, where this Setup.INI lies.
        lstrcpynW(g_TempFolder, dir.c_str(), 1024);
        // Global as well, so a code left by an earlier test in the same process must not be taken
        // for this one's.
        g_ResultCode = 0;
        session = new Session(GetModuleHandleW(nullptr), &settings);
        session->SetLauncherPath((dir + L"\\setup.exe").c_str());
        session->SetLauncherFolder(dir.c_str());
        IniFile& f = session->GetSetupIni();
        f.SetPath((dir + L"\\Setup.INI").c_str());
        f.Load();
        // Silent mode covers only the setup above. Tests start without it, and the switch table
        // relies on that to see /s turn it on and other switches leave it off.
        settings.SetSilent(false);
    }
    ~SessionFixture() {
        // The session goes while the settings it points to still exist; the globals are reset so
        // that nothing refers to them or to the removed folder afterwards.
        delete session;
        g_Settings = nullptr;
        g_TempFolder[0] = 0;
        tvtest::RemoveTree(dir);
    }
};

// One switch, written without its leading slash, with what it must change.
struct SwitchRow {
    const wchar_t* text;
    const wchar_t* engineTail;  // what the engine command line gains
    // May be empty for switches where the engine text is all there is to compare; the test asks
    // before it calls.
    std::function<void(Session&, SetupSettings&)> check;
};

// A switch that adds nothing to the engine line has an empty tail. Instance numbers show the
// limits: "7" gives 7, "default" gives -1, and both "7a" and 99999999999, which exceeds the 32-bit
// maximum of 2147483647, give -3. A plain "install" is told apart from these and gives -4.
const SwitchRow kSwitchRows[] = {
    {L"s", L" /s", [](Session&, SetupSettings& st) { EXPECT_TRUE(st.GetSilent()); }},
    {L"S", L" /s", [](Session&, SetupSettings& st) { EXPECT_TRUE(st.GetSilent()); }},
    {L"SMS", L" /SMS", [](Session&, SetupSettings& st) { EXPECT_FALSE(st.GetSilent()); }},
    {L"show_reboot_msg", L"", [](Session&, SetupSettings& st) {
         // Begins with an s like the silent switch, so the longer name has to be recognised first.
         // SMS is a second such case.
         EXPECT_TRUE(st.GetShowRebootMessage());
         EXPECT_FALSE(st.GetSilent());
     }},
    {L"auto", L" /auto", [](Session& s, SetupSettings& st) {
         EXPECT_TRUE(st.GetAutomatic());
         EXPECT_STREQ(L" /auto", s.GetScriptCommandLine().c_str());
     }},
    {L"a", L" /a", [](Session& s, SetupSettings&) { EXPECT_EQ(1, s.GetMsiOperation()); }},
    {L"bC:\\cache", L"", [](Session& s, SetupSettings&) {
         // The value follows the letter without a gap. The next row, a bare b, leaves the property
         // unset instead of setting it to an empty text.
         EXPECT_STREQ(L"C:\\cache", s.GetProperty(kPropCacheFolder).c_str());
     }},
    {L"b", L"", [](Session& s, SetupSettings&) { EXPECT_FALSE(s.HasProperty(kPropCacheFolder)); }},
    {L"c", L"", [](Session& s, SetupSettings&) {
         // A bare c selects media kind 1 and counts as an existing extraction; with a further
         // letter, as in cx, the kind is 2 and there is no extraction.
         EXPECT_EQ(1, s.GetMediaKind());
         EXPECT_TRUE(s.HasExistingExtraction());
     }},
    {L"cx", L"", [](Session& s, SetupSettings&) {
         EXPECT_EQ(2, s.GetMediaKind());
         EXPECT_FALSE(s.HasExistingExtraction());
     }},
    {L"debuglog\"C:\\x.log\"", L"", nullptr},
    {L"dx y", L" /d\"x y\"", [](Session& s, SetupSettings&) {
         // The value has a space and is therefore quoted. This switch goes to the script command
         // line as well as to the engine's.
         EXPECT_STREQ(L" /d\"x y\"", s.GetScriptCommandLine().c_str());
     }},
    {L"embed{abc}", L"", nullptr},
    {L"eprq", L"", nullptr},
    {L"f1C:\\a.txt", L" /f1C:\\a.txt", [](Session& s, SetupSettings&) { EXPECT_TRUE(s.HasResponseFile()); }},
    {L"f2C:\\b.txt", L" /f2C:\\b.txt", [](Session& s, SetupSettings&) { EXPECT_FALSE(s.HasResponseFile()); }},
    {L"fvomus", L" /fvomus", nullptr},
    {L"hide_progress", L"", [](Session& s, SetupSettings&) { EXPECT_TRUE(s.IsHideProgress()); }},
    {L"hide_splash", L"", [](Session& s, SetupSettings&) { EXPECT_FALSE(s.IsHideProgress()); }},
    {L"instance=default", L"", [](Session& s, SetupSettings&) { EXPECT_EQ(-1, s.GetInstanceId()); }},
    {L"instance=7", L"", [](Session& s, SetupSettings&) { EXPECT_EQ(7, s.GetInstanceId()); }},
    {L"instance=7a", L"", [](Session& s, SetupSettings&) { EXPECT_EQ(-3, s.GetInstanceId()); }},
    {L"instance=99999999999", L"", [](Session& s, SetupSettings&) { EXPECT_EQ(-3, s.GetInstanceId()); }},
    {L"install", L"", [](Session& s, SetupSettings&) { EXPECT_EQ(-4, s.GetInstanceId()); }},
    {L"jum", L" /jum", [](Session& s, SetupSettings&) {
         // The letter j selects operation 3, and the letters after it are kept for later as they
         // were given.
         EXPECT_EQ(3, s.GetMsiOperation());
         EXPECT_STREQ(L"um", s.GetProperty(kPropOptionLetters).c_str());
     }},
    {L"L0x0407", L"", [](Session&, SetupSettings& st) { EXPECT_EQ(1031, st.GetAskedLanguage()); }},
    {L"l1031", L"", [](Session&, SetupSettings& st) { EXPECT_EQ(1031, st.GetAskedLanguage()); }},
    {L"l0XC0A", L"", [](Session&, SetupSettings& st) { EXPECT_EQ(0xC0A, st.GetAskedLanguage()); }},
    {L"l", L"", [](Session&, SetupSettings& st) { EXPECT_EQ(0, st.GetAskedLanguage()); }},
    {L"m1x", L" /m1x", nullptr},
    {L"m2y", L" /m2y", nullptr},
    {L"mz", L" /mz", nullptr},
    {L"noscript_uninst", L" /noscript_uninst", [](Session& s, SetupSettings&) { EXPECT_EQ(1, s.GetRunKind()); }},
    {L"npkg.msi", L"", [](Session& s, SetupSettings&) {
         // The package name taken from the switch replaces the p.msi of the fixture's Setup.INI.
         EXPECT_STREQ(L"pkg.msi", s.GetProperty(kPropPackageName).c_str());
         EXPECT_EQ(2, s.GetRunKind());
         EXPECT_TRUE(s.HasExistingExtraction());
     }},
    // The password goes nowhere but its own buffer.
    {L"psecret", L"", [](Session& s, SetupSettings&) {
         // The empty engine tail of this row and the empty script line together show that the
         // password is passed on to neither.
         EXPECT_STREQ(L"secret", g_CommandLinePassword);
         EXPECT_STREQ(L"", s.GetScriptCommandLine().c_str());
     }},
    {L"q\"C:\\setup.exe\"", L"", nullptr},
    {L"removeonly", L" /removeonly", nullptr},
    {L"runas", L"", nullptr},
    {L"runfromtemp", L"", nullptr},
    {L"rebootnow", L"", nullptr},
    {L"removeasmajorupgrade", L"", nullptr},
    {L"rx", L" /r", nullptr},
    {L"tempdisk1folder\"C:\\t\"", L"", [](Session& s, SetupSettings&) { EXPECT_EQ(1, s.GetRunKind()); }},
    {L"TV_temp", L"", [](Session& s, SetupSettings&) { EXPECT_EQ(1, s.GetRunKind()); }},
    {L"tC:\\S", L"", [](Session& s, SetupSettings&) {
         // The folder is kept twice, in the session and in a global, and the two have to agree.
         EXPECT_STREQ(L"C:\\S", s.GetSetupFolder());
         EXPECT_STREQ(L"C:\\S", g_SetupFolder);
         EXPECT_EQ(3, s.GetRunKind());
     }},
    {L"uAhttp://h/a.exe", L"", [](Session& s, SetupSettings&) {
         // The second letter chooses which address is set, in either case: uA, uw and uM are all
         // recognised.
         EXPECT_STREQ(L"http://h/a.exe", s.GetProperty(kPropEngineUrl9x).c_str());
     }},
    {L"uwhttp://h/w.exe", L"", [](Session& s, SetupSettings&) {
         EXPECT_STREQ(L"http://h/w.exe", s.GetProperty(kPropEngineUrlNt).c_str());
     }},
    {L"uMhttp://h/p.msi", L"", [](Session& s, SetupSettings&) {
         EXPECT_STREQ(L"http://h/p.msi", s.GetProperty(kPropPackageUrl).c_str());
     }},
    {L"uninst", L" /uninst", nullptr},
    {L"ux", L"", nullptr},
    {L"vX=1", L" /v\"X=1\"", [](Session& s, SetupSettings&) {
         // The value of /v is quoted even without a space in it.
         EXPECT_STREQ(L"X=1", s.GetProperty(kPropMsiProperties).c_str());
     }},
    {L"verbose\"C:\\v.log\"", L" /verbose\"\\\"C:\\v.log\\\"\"", [](Session& s, SetupSettings&) {
         // The value carries quotes of its own, which are escaped within the outer pair. Unlike
         // /v, the switch leaves the MSI properties unset.
         EXPECT_FALSE(s.HasProperty(kPropMsiProperties));
     }},
    {L"w", L"", nullptr},
    {L"x", L"", [](Session& s, SetupSettings&) { EXPECT_EQ(4, s.GetMsiOperation()); }},
    {L"zabc", L" /zabc", nullptr},
};

// Printed by gtest when a row fails. The test for values under 128 is needed because iswalnum also
// accepts letters outside ASCII, which would not survive the cast.
void PrintTo(const SwitchRow& row, std::ostream* os) {
    for (const wchar_t* p = row.text; *p; ++p) *os << ((iswalnum(*p) && *p < 128) ? static_cast<char>(*p) : '_');
}

class SwitchTable : public ::testing::TestWithParam<SwitchRow> {};

TEST_P(SwitchTable, AppliesOneSwitch) {
    const SwitchRow& row = GetParam();
    SessionFixture f(L"session_switch");
    // The password buffer is global and is not reset by the fixture, so the row for /p must not
    // find or leave text from another test.
    SecureZeroMemory(g_CommandLinePassword, sizeof(g_CommandLinePassword));
    ASSERT_TRUE(f.session->ParseSwitch(row.text)) << row.text;
    // Checked for each row, so a switch that must not reach the engine is held to that as well.
    EXPECT_STREQ(row.engineTail, f.session->GetEngineCommandLine().c_str()) << row.text;
    if (row.check) row.check(*f.session, f.settings);
    EXPECT_EQ(0u, g_ResultCode);
}

// Test names: the row's index and the switch text with only letters and
// digits kept (test filters treat ":" and other marks specially).
std::string SafeName(size_t index, const std::wstring& text) {
    // The index makes the names unique where the text does not: "s" and "S" could clash where case
    // is ignored, and different marks all turn into an underscore.
    std::string n = std::to_string(index) + "_";
    for (wchar_t c : text) n += (iswalnum(c) && c < 128) ? static_cast<char>(c) : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Session, SwitchTable, ::testing::ValuesIn(kSwitchRows),
                         [](const ::testing::TestParamInfo<SwitchRow>& info) {
                             return SafeName(info.index, info.param.text);
                         });

// Switches that show the usage message and stop the run (each row runs the
// deferred deletion once, so the rows run as separate tests).
struct RejectRow {
    // The texts before the last one must be accepted; they bring the session into the state in
    // which the last one is refused.
    std::vector<const wchar_t*> texts;  // the last one is rejected
};

void PrintTo(const RejectRow& row, std::ostream* os) {
    for (const wchar_t* t : row.texts)
        for (const wchar_t* p = t; *p; ++p) *os << ((iswalnum(*p) && *p < 128) ? static_cast<char>(*p) : '_');
}

class RejectedSwitch : public ::testing::TestWithParam<RejectRow> {};

// Globals, because the dialog runner is a plain function pointer and cannot carry state of its
// own.
std::wstring g_shownText;
int g_shownCount = 0;
// Takes the place of the error dialog: it records the text, opens no window and returns 1 at once.
int CaptureDialog(const wchar_t* text, bool, HWND) {
    g_shownText = text;
    ++g_shownCount;
    return 1;
}

// Compared whole with what the launcher shows, so a change to its wording, spacing or line ends
// has to be made here too.
const wchar_t kUsageText[] =
    L"Command line parameters:\r\n/L language ID\r\n"
    L"/S Hide intialization dialog.  For silent mode use: /S /v/qn\r\n/V parameters to MsiExec.exe\r\n"
    L"/UA<url to InstMsiA.exe>\r\n/UW<url to InstMsiW.exe>\r\n/UM<url to msi package>\r\n/US<url to TvScript.msi>";

TEST_P(RejectedSwitch, ShowsUsageAndFails) {
    SessionFixture f(L"session_reject");
    f.settings.SetSilent(true);
    // The runner is global to the process. The previous one is kept and put back at the end so
    // that later tests get it again.
    ErrorDialogRunner previous = SetErrorDialogRunner(&CaptureDialog);
    g_shownCount = 0;
    const auto& texts = GetParam().texts;
    // Written as i + 1 < size, the loop stops before the last text and does not run at all for a
    // row with one switch.
    for (size_t i = 0; i + 1 < texts.size(); ++i) ASSERT_TRUE(f.session->ParseSwitch(texts[i]));
    EXPECT_EQ(0, g_shownCount);
    // The deferred deletion of the usage path must not remove the fixture.
    g_TempFolder[0] = 0;
    EXPECT_FALSE(f.session->ParseSwitch(texts.back())) << texts.back();
    // Exactly one message: a refusal must neither stay unseen nor be shown twice.
    EXPECT_EQ(1, g_shownCount);
    EXPECT_EQ(std::wstring(kUsageText), g_shownText);
    SetErrorDialogRunner(previous);
}

// The first six rows are refused on their own, the empty text among them. The last three combine
// two of a, x and j; each of these sets the operation, and a second one is refused even though it
// is valid alone.
INSTANTIATE_TEST_SUITE_P(Session, RejectedSwitch,
                         ::testing::Values(RejectRow{{L"g"}}, RejectRow{{L"K"}}, RejectRow{{L"o"}},
                                           RejectRow{{L"y"}}, RejectRow{{L"1"}}, RejectRow{{L""}},
                                           RejectRow{{L"a", L"x"}}, RejectRow{{L"x", L"jabc"}},
                                           RejectRow{{L"jabc", L"a"}}),
                         [](const ::testing::TestParamInfo<RejectRow>& info) {
                             std::wstring all;
                             // A slash before each text keeps the switches apart in the name: a
                             // and x give "6__a_x".
                             for (const wchar_t* t : info.param.texts) all += std::wstring(L"/") + t;
                             return SafeName(info.index, all);
                         });

TEST(Session, VSwitchesAppendToThePropertyString) {
    SessionFixture f(L"session_v");
    ASSERT_TRUE(f.session->ParseSwitch(L"vREBOOT=R"));
    ASSERT_TRUE(f.session->ParseSwitch(L"vX=1"));
    // In the property the two values are joined with a space, while the engine line keeps them as
    // two separate /v switches.
    EXPECT_STREQ(L"REBOOT=R X=1", f.session->GetProperty(kPropMsiProperties).c_str());
    EXPECT_STREQ(L" /v\"REBOOT=R\" /v\"X=1\"", f.session->GetEngineCommandLine().c_str());
}

TEST(Session, F3TakesTheSourceRelativeToTheSetupFolder) {
    SessionFixture f(L"session_f3");
    // Must come before /f3: the relative Disk1 is resolved against the setup folder known at that
    // moment.
    ASSERT_TRUE(f.session->ParseSwitch(L"tC:\\S"));
    ASSERT_TRUE(f.session->ParseSwitch(L"f3Disk1"));
    EXPECT_TRUE(f.session->IsTransformFromSource());
    // The setup folder set the source first; /f3 replaces it.
    EXPECT_STREQ(L"C:\\S\\Disk1", f.session->GetSourceFolder());
    // The path of Setup.INI follows the source folder and is kept in a global that other code
    // reads.
    EXPECT_STREQ(L"C:\\S\\Disk1\\Setup.INI", g_SetupIniPath);
}

TEST(Session, PasswordLongerThanItsBufferIsRefused) {
    SessionFixture f(L"session_pw");
    // 120 characters after the switch letter.
    std::wstring longText = L"p" + std::wstring(120, L'a');
    ASSERT_TRUE(f.session->ParseSwitch(longText.c_str()));
    // The switch counts as handled, but the buffer stays empty: a cut password would be a
    // different one and could only confuse the check.
    EXPECT_STREQ(L"", g_CommandLinePassword);
}

// Folders from the command line that no file path of the run fits in are
// refused (the walk then ends with 1203), never cut to another folder.
TEST(Session, FolderSwitchesThatDoNotFitAreRefused) {
    // Lengths on both sides of two limits: MAX_PATH, which is 260, and the 1024 characters of the
    // folder buffers.
    for (size_t length : {259u, 260u, 261u, 1023u, 1024u, 1025u}) {
        SCOPED_TRACE(length);
        SessionFixture f(L"session_long_folder");
        // "C:\" takes up 3 characters, so the whole path has exactly the wanted length.
        const std::wstring folder = L"C:\\" + std::wstring(length - 3, L'f');
        const std::wstring temp = g_TempFolder;
        // MAX_PATH includes the terminator, so 259 characters fit and 260 do not.
        const bool fits = length < MAX_PATH;
        EXPECT_EQ(fits, f.session->ParseSwitch((L"e\"" + folder + L"\"").c_str()));
        // After a refusal the global must still hold the fixture's folder, not a part of the long
        // one.
        EXPECT_EQ(fits ? folder : temp, std::wstring(g_TempFolder));
        // The folder after /e came in quotes and this one without; the limit is the same.
        EXPECT_EQ(fits, f.session->ParseSwitch((L"t" + folder).c_str()));
        if (!fits) {
            EXPECT_STRNE(folder.c_str(), f.session->GetSetupFolder());
        }
    }
}

// A Setup.INI value comes back whole at any length: what it goes into checks
// that it fits there.
TEST(SessionIni, LongValuesAreNeverCut) {
    // Around 1024, where a fixed buffer would cut, and far beyond it with 40000.
    for (size_t length : {1023u, 1024u, 1025u, 40000u}) {
        SCOPED_TRACE(length);
        const std::string value(length, 'v');
        SessionFixture f(L"session_long_value", "[Startup]\r\nPackageName=p.msi\r\nCmdLine=" + value + "\r\n");
        // Comparing the length is enough, since the value consists of one repeated letter.
        EXPECT_EQ(length, f.session->GetIniString(L"Startup", L"CmdLine", L"").length());
    }
}

// --- resume indirection ----------------------------------------------------

// The resume values under a HKEY_LOCAL_MACHINE private to the test.
struct ResumeKey {
    // Declared before key, so the private HKEY_LOCAL_MACHINE is in place when the constructor
    // creates the key, and still there when the destructor closes it.
    tvtest::PrivateMachineKey machine;
    HKEY key = nullptr;
    ResumeKey() {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kResumeValuesKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr);
    }
    ~ResumeKey() {
        if (key) RegCloseKey(key);
    }
    void Set(const wchar_t* name, const wchar_t* value) {
        // The size is given in bytes and includes the terminator: "A=1" takes (3 + 1) * 2 = 8.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    }
    // Opens the key anew by its path instead of using the stored handle, so it also answers false
    // when the whole key has been removed.
    bool Has(const wchar_t* name) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kResumeValuesKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        bool has = RegQueryValueExW(k, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(k);
        return has;
    }
};

TEST(SessionResume, TempFolderComesFromTheRegistryAndTheValueIsDeleted) {
    SessionFixture f(L"session_resume_e");
    ResumeKey k;
    // The value is stored in quotes, and the folder is expected back without them.
    std::wstring quoted = L"\"" + f.dir + L"\"";
    k.Set(L"%TV_E%", quoted.c_str());
    // %TV_E% is no environment variable here but the name of the registry value to read in its
    // place.
    ASSERT_TRUE(f.session->ParseSwitch(L"e%TV_E%"));
    EXPECT_STREQ(f.dir.c_str(), g_TempFolder);
    // The value serves one resume only: once read it must be gone.
    EXPECT_FALSE(k.Has(L"%TV_E%"));
    EXPECT_TRUE(f.session->HasExistingExtraction());
    EXPECT_EQ(2, f.session->GetRunKind());
    EXPECT_STREQ((f.dir + L"\\Setup.INI").c_str(), g_SetupIniPath);
    // The name p.msi stands in the Setup.INI of the folder taken from the registry.
    EXPECT_STREQ(L"p.msi", f.session->GetProperty(kPropPackageName).c_str());
}

TEST(SessionResume, SetupFolderComesFromTheRegistry) {
    SessionFixture f(L"session_resume_t");
    ResumeKey k;
    k.Set(L"%TV_T%", L"\"C:\\T\\\"");
    ASSERT_TRUE(f.session->ParseSwitch(L"t%TV_T%"));
    // The quotes are removed, but the backslash at the end of the folder stays.
    EXPECT_STREQ(L"C:\\T\\", f.session->GetSetupFolder());
    EXPECT_FALSE(k.Has(L"%TV_T%"));
    EXPECT_EQ(3, f.session->GetRunKind());
}

TEST(SessionResume, PropertiesComeFromTheRegistryAndTheRunValueGoes) {
    SessionFixture f(L"session_resume_v");
    ResumeKey k;
    k.Set(L"%TV_V%", L"A=1 B=\"x y\"");
    HKEY run = nullptr;
    // Created after ResumeKey, so this is the Run key of the private HKEY_LOCAL_MACHINE and not
    // that of the machine.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                    KEY_READ | KEY_WRITE, nullptr, &run, nullptr);
    // 4 bytes: the letter x and its terminator, 2 bytes each.
    RegSetValueExW(run, L"TVSetup", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
    ASSERT_TRUE(f.session->ParseSwitch(L"v%TV_V%"));
    EXPECT_STREQ(L"A=1 B=\"x y\"", f.session->GetProperty(kPropMsiProperties).c_str());
    EXPECT_FALSE(k.Has(L"%TV_V%"));
    // The Run entry would start the setup again at the next logon; taking over the resumed
    // properties has to remove it.
    EXPECT_NE(ERROR_SUCCESS, RegQueryValueExW(run, L"TVSetup", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(run);
    auto args = SplitCommandLine(f.session->GetEngineCommandLine().c_str());
    // The value has a space and quotes of its own, and must still arrive at the engine as a single
    // argument.
    ASSERT_EQ(1u, args.size());
    EXPECT_EQ(L"/vA=1 B=\"x y\"", args[0]);
}

TEST(SessionResume, MissingValueReadsEmpty) {
    SessionFixture f(L"session_resume_missing");
    ResumeKey k;
    // Makes sure the value is absent, whatever was there before.
    RegDeleteValueW(k.key, L"%TV_V%");
    ASSERT_TRUE(f.session->ParseSwitch(L"v%TV_V%"));
    // A missing value is no error: the switch is accepted and the property stays unset.
    EXPECT_FALSE(f.session->HasProperty(kPropMsiProperties));
    // Case matters: anything else is a plain value.
    ASSERT_TRUE(f.session->ParseSwitch(L"v%tv_v%"));
    EXPECT_STREQ(L"%tv_v%", f.session->GetProperty(kPropMsiProperties).c_str());
}

// --- command-line builders -------------------------------------------------

TEST(SessionBuilders, EngineArgumentsSplitBackToTheirValues) {
    struct Row {
        const wchar_t* sw;
        // A null pointer means a switch without a value. An empty text gives the bare switch as
        // well, even when quoting is forced.
        const wchar_t* value;
        // Without it a value is quoted only when it needs to be: C:\a.txt stays bare and C:\a
        // b.txt gets quotes.
        bool force;
        const wchar_t* text;      // engine text appended
        const wchar_t* argument;  // what CommandLineToArgvW gives back
    } rows[] = {
        {L"/s", nullptr, false, L" /s", L"/s"},
        {L"/v", L"Y=\"a b\"", true, L" /v\"Y=\\\"a b\\\"\"", L"/vY=\"a b\""},
        {L"/v", L"INSTALLDIR=\"C:\\My App\\\"", true, L" /v\"INSTALLDIR=\\\"C:\\My App\\\\\\\"\"",
         L"/vINSTALLDIR=\"C:\\My App\\\""},
        {L"/d", L"C:\\dir\\", true, L" /d\"C:\\dir\\\\\"", L"/dC:\\dir\\"},
        {L"/f1", L"C:\\a.txt", false, L" /f1C:\\a.txt", L"/f1C:\\a.txt"},
        {L"/f1", L"C:\\a b.txt", false, L" /f1\"C:\\a b.txt\"", L"/f1C:\\a b.txt"},
        {L"/v", L"", true, L" /v", L"/v"},
        {L"/v", L"P=a\\\\b", true, L" /v\"P=a\\\\b\"", L"/vP=a\\\\b"},
    };
    for (const auto& r : rows) {
        // A new session for each row, since AddEngineArgument appends to what is there.
        SessionFixture f(L"session_builders");
        f.session->AddEngineArgument(r.sw, r.value, r.force);
        EXPECT_STREQ(r.text, f.session->GetEngineCommandLine().c_str()) << r.sw;
        auto args = SplitCommandLine(f.session->GetEngineCommandLine().c_str());
        ASSERT_EQ(1u, args.size()) << r.text;
        EXPECT_EQ(std::wstring(r.argument), args[0]);
    }
}

TEST(SessionBuilders, QuotedValueCannotSwallowLaterSwitches) {
    SessionFixture f(L"session_swallow");
    // The value ends in a backslash and a quote. If these were not escaped, the closing quote
    // would be taken as text and the following /s would end up inside the first argument.
    f.session->AddEngineArgument(L"/v", L"INSTALLDIR=\"C:\\My App\\\"", true);
    f.session->AddEngineArgument(L"/s", nullptr, false);
    auto args = SplitCommandLine(f.session->GetEngineCommandLine().c_str());
    ASSERT_EQ(2u, args.size());
    EXPECT_EQ(L"/s", args[1]);
}

TEST(SessionBuilders, ScriptCommandLineTakesItsSubset) {
    {
        // No ScriptDriven in this file. The script line then takes -d but not /D, so the letter's
        // case counts, and /s goes to the engine alone.
        SessionFixture f(L"session_script0");
        f.session->AddEngineArgument(L"/s", nullptr, false);
        f.session->AddEngineArgument(L"/auto", nullptr, false);
        f.session->AddEngineArgument(L"/no_engine", nullptr, false);
        f.session->AddEngineArgument(L"-d", L"x", false);
        f.session->AddEngineArgument(L"/D", L"y", false);
        EXPECT_STREQ(L" /auto /no_engine -dx", f.session->GetScriptCommandLine().c_str());
        EXPECT_STREQ(L" /s /auto /no_engine -dx /Dy", f.session->GetEngineCommandLine().c_str());
    }
    {
        // With ScriptDriven=3 the response file switch /f1 goes to the script as well, while /v
        // still stays with the engine.
        SessionFixture f(L"session_script3", "[Startup]\r\nPackageName=p.msi\r\nScriptDriven=3\r\n");
        f.session->AddEngineArgument(L"/v", L"A=1", true);
        f.session->AddEngineArgument(L"/f1", L"C:\\a.txt", false);
        EXPECT_STREQ(L" /v\"A=1\" /f1C:\\a.txt", f.session->GetEngineCommandLine().c_str());
        EXPECT_STREQ(L" /f1C:\\a.txt", f.session->GetScriptCommandLine().c_str());
    }
}

TEST(SessionBuilders, ScriptDecisionWaitsForSetupIni) {
    SessionFixture f(L"session_script_late", "[Startup]\r\nPackageName=p.msi\r\nScriptDriven=3\r\n");
    Session& s = *f.session;
    // Replaces the loaded file with an empty one, the state before Setup.INI has been found.
    s.GetSetupIni() = IniFile();
    // A global flag that a disk step would set; clearing it makes such a step visible below.
    g_DiskActionDone = false;
    s.AddEngineArgument(L"/f1", L"C:\\a.txt", false);
    s.AddEngineArgument(L"/v", L"A=1", true);
    // Building arguments read nothing: no disk step ran.
    EXPECT_FALSE(g_DiskActionDone);
    // Still no path, so nothing has tried to locate the file either.
    EXPECT_EQ(0u, s.GetSetupIni().Path().length());
    IniFile& ini = s.GetSetupIni();
    ini.SetPath((f.dir + L"\\Setup.INI").c_str());
    ini.Load();
    s.AddEngineArgument(L"/m1", L"x", false);
    EXPECT_STREQ(L" /f1C:\\a.txt /v\"A=1\" /m1x", s.GetEngineCommandLine().c_str());
    // The /f1 added before the file was loaded is in the script line too. The selection is thus
    // made when the line is read, and not when an argument is appended.
    EXPECT_STREQ(L" /f1C:\\a.txt /m1x", s.GetScriptCommandLine().c_str());
}

TEST(SessionBuilders, PropertiesAndUpgradeArguments) {
    SessionFixture f(L"session_props");
    Session& s = *f.session;
    // The last argument decides what an empty text means: with false the property counts as not
    // set, with true it is set and empty.
    s.SetProperty(kPropMsiProperties, zString(L""), false);
    EXPECT_FALSE(s.HasProperty(kPropMsiProperties));
    s.SetProperty(kPropMsiProperties, zString(L""), true);
    EXPECT_TRUE(s.HasProperty(kPropMsiProperties));

    s.SetProperty(kPropMsiProperties, zString(L"REINSTALLMODE=omus"), false);
    // REINSTALLMODE is already given, so the user's choice is kept and neither REINSTALL nor a
    // second mode is added. The two spaces come from the joining one and the one at the start of
    // the added text.
    s.AddMinorUpgradeArgs();
    EXPECT_STREQ(L"REINSTALLMODE=omus  TV_MINOR_UPGRADE=1", s.GetProperty(kPropMsiProperties).c_str());
    EXPECT_STREQ(L" /v\" TV_MINOR_UPGRADE=1\"", s.GetEngineCommandLine().c_str());

    // Called twice on purpose: the second call must not add the property again.
    s.ScheduleReboot(true);
    s.ScheduleReboot(true);
    zString p = s.GetProperty(kPropMsiProperties);
    // The first and the last match are at the same position, so the text occurs once.
    EXPECT_EQ(p.Find(L"TVSCHEDULEREBOOT=1", 0), p.ReverseFind(L"TVSCHEDULEREBOOT=1"));
    EXPECT_TRUE(s.IsRebootScheduled());
    EXPECT_EQ(5, s.PromptReboot());
}

TEST(SessionBuilders, MinorUpgradeOnEmptyProperties) {
    SessionFixture f(L"session_minor");
    f.session->AddMinorUpgradeArgs();
    // With nothing given beforehand, the reinstall settings are added along with the marker.
    EXPECT_STREQ(L" REINSTALL=ALL REINSTALLMODE=vomus TV_MINOR_UPGRADE=1",
                 f.session->GetProperty(kPropMsiProperties).c_str());
    auto args = SplitCommandLine(f.session->GetEngineCommandLine().c_str());
    ASSERT_EQ(1u, args.size());
    // The leading space belongs to the value and therefore stands inside the argument, right after
    // /v.
    EXPECT_EQ(L"/v REINSTALL=ALL REINSTALLMODE=vomus TV_MINOR_UPGRADE=1", args[0]);
}

TEST(SessionBuilders, GetPercentStaysWithin100) {
    // The small total 99 gives 0 where one might expect 50. More done than the total is held at
    // 100, as with 0xFFFFFFFF of 200. The values near 2^32 would overflow if done were multiplied
    // by 100 in 32 bits; 0xFFFFFF00 of 0xFFFFFFFF must still give 99.
    struct Row { DWORD done, total, percent; } rows[] = {
        {50, 99, 0}, {50, 200, 25}, {0, 1000, 0}, {1000, 1000, 100},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 100}, {0xFFFFFFFFu, 200, 100}, {0xFFFFFF00u, 0xFFFFFFFFu, 99},
    };
    for (const auto& r : rows) EXPECT_EQ(r.percent, GetPercent(r.done, r.total)) << r.done << "/" << r.total;
}

TEST(SessionIni, ReadersTakeBaseTenAndDefaults) {
    SessionFixture f(L"session_ini",
                     "\xEF\xBB\xBF[Startup]\nPackageName=p.msi\nN=12x\nM=-1\nB=yes\nC=no\nHex=0x10\n"
                     "ClickOncePackage= app.application\n[Other]\nk1=a\r\nk2=b\n");
    Session& s = *f.session;
    // Reading stops at the first character that is no digit, so "12x" gives 12 and not the default
    // 5.
    EXPECT_EQ(12u, s.GetIniInt(L"Startup", L"N", 5, 10));
    // The result is unsigned, so -1 comes back as 0xFFFFFFFF.
    EXPECT_EQ(0xFFFFFFFFu, s.GetIniInt(L"Startup", L"M", 5, 10));
    // In base 10 the number ends at the x of "0x10", which leaves 0. The key exists, so the
    // default is not used.
    EXPECT_EQ(0u, s.GetIniInt(L"Startup", L"Hex", 5, 10));
    EXPECT_EQ(5u, s.GetIniInt(L"Startup", L"Missing", 5, 10));
    EXPECT_TRUE(s.GetIniBool(L"Startup", L"B", false));
    EXPECT_FALSE(s.GetIniBool(L"Startup", L"C", true));
    EXPECT_TRUE(s.GetIniBool(L"Startup", L"Missing", true));
    EXPECT_FALSE(s.HasClickOncePackage());
    EXPECT_TRUE(s.HasMsiPackage());
    std::vector<zString> keys;
    ASSERT_TRUE(s.GetIniSectionKeys(L"Other", keys));
    ASSERT_EQ(2u, keys.size());
    // Compares the value of k2 with "b"; a mismatch shows up as "wrong" in the failure message.
    EXPECT_STREQ(L"k2", s.GetIniString(L"Other", L"k2", L"") == L"b" ? L"k2" : L"wrong");
    EXPECT_FALSE(s.GetIniSectionKeys(L"Nope", keys));

    zString list;
    // The section is written [Other] in the file, so its name is found without regard to case.
    EXPECT_TRUE(s.GetSetupIni().GetSectionKeyList(L"OTHER", list, L","));
    EXPECT_STREQ(L"k1,k2", list.c_str());
    EXPECT_FALSE(s.GetSetupIni().GetSectionKeyList(L"Nope", list, L","));
    // The list still held "k1,k2" from the call before; a failed call has to empty it.
    EXPECT_STREQ(L"", list.c_str());
    std::vector<const wchar_t*> names;
    s.GetSetupIni().GetSectionNames(names);
    ASSERT_EQ(2u, names.size());
    // Startup comes first in the file, so the names are not returned in file order.
    EXPECT_STREQ(L"Other", names[0]);
    EXPECT_STREQ(L"Startup", names[1]);
}

TEST(SessionProgress, FileStartAndStatusTextsReachTheProgressControls) {
    SessionFixture f(L"session_progress");
    // Invisible STATIC windows take the place of the progress controls: their window text can be
    // set and read back without a dialog.
    HWND message = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND status = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(message && status);
    auto text = [](HWND w) {
        wchar_t buf[256] = {};
        GetWindowTextW(w, buf, 256);
        return std::wstring(buf);
    };
    Session& s = *f.session;
    s.SetProgressWindows(message, status);
    // The first argument picks the verb: 0 for extracting, 1 for decompressing. An unknown kind
    // such as 7 leaves the verb empty and still shows the file name.
    s.OnFileStart(0, L"a.cab");
    EXPECT_EQ(L"Extracting: a.cab", text(status));
    s.OnFileStart(1, L"b.cab");
    EXPECT_EQ(L"Decompressing: b.cab", text(status));
    s.OnFileStart(7, L"c.cab");
    EXPECT_EQ(L": c.cab", text(status));
    // The title goes to the first of the two windows, the file texts above to the second.
    s.SetDialogTitle(L"title");
    EXPECT_EQ(L"title", text(message));
    // No progress window: nothing asks to cancel.
    EXPECT_FALSE(s.OnProgress(50, 100));
    // The session is not told and still holds both handles, so the two calls that follow run into
    // windows that no longer exist.
    DestroyWindow(message);
    DestroyWindow(status);
    // Destroyed controls are left alone.
    s.SetStatusText(L"x");
    s.ShowActionStatus(1103);
}

TEST(SessionIni, SetupIniLinesEndAtEveryLineFeedInEveryEncoding) {
    // The byte-order mark FF FE of UTF-16 with the low byte first.
    std::string utf16 = std::string("\xFF\xFE", 2);
    for (wchar_t c : std::wstring(L"[S]\nA=\u00e9\nB=2\r\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    // In the rows with a mark, A holds a letter outside ASCII, so a wrong decoding shows at once.
    // The unmarked rows keep to ASCII, as their meaning would depend on the system's code page.
    struct Row {
        const char* name;
        std::string bytes;
        const wchar_t* a;
    } rows[] = {
        {"utf-8 mark, lone LF", "\xEF\xBB\xBF[S]\nA=\xC3\xA9\nB=2\n", L"\u00e9"},
        {"utf-8 mark, CRLF", "\xEF\xBB\xBF[S]\r\nA=\xC3\xA9\r\nB=2\r\n", L"\u00e9"},
        // A lone LF before a CRLF further on still ends its line.
        {"ansi, LF then CRLF", "[S]\nA=x\nB=2\r\n", L"x"},
        {"ansi, no final line end", "[S]\r\nA=x\r\nB=2", L"x"},
        {"utf-16 mark", utf16, L"\u00e9"},
    };
    for (const auto& r : rows) {
        std::wstring dir = tvtest::MakeScratchDir(L"session_ini_enc_" + std::to_wstring(GetCurrentProcessId()));
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", r.bytes);
        IniFile ini((dir + L"\\Setup.INI").c_str());
        ASSERT_TRUE(ini.Load()) << r.name;
        wchar_t a[64] = {}, b[64] = {};
        // The buffer size is in characters. The default "?" would show up in the comparison if the
        // key were not found.
        EXPECT_TRUE(ini.GetValue(L"S", L"A", L"?", a, 64)) << r.name;
        ini.GetValue(L"S", L"B", L"?", b, 64);
        EXPECT_STREQ(r.a, a) << r.name;
        // Finding B shows that the line of A really ended; otherwise "B=2" would be part of A's
        // value.
        EXPECT_STREQ(L"2", b) << r.name;
        tvtest::RemoveTree(dir);
    }
    // A file that cannot be opened makes Load return false.
    IniFile missing(L"C:\\no such folder\\Setup.INI");
    EXPECT_FALSE(missing.Load());
}

TEST(SessionFolders, ExtractFileWithLooseMediaTouchesNothing) {
    SessionFixture f(L"session_extract_loose");
    // A precondition: kind 2 is the loose media, where files lie beside the launcher and nothing
    // has to be extracted.
    ASSERT_EQ(2, f.session->GetMediaKind());
    // The file does not exist anywhere, and the call still succeeds, because for loose media there
    // is nothing to do.
    EXPECT_TRUE(f.session->ExtractFile(L"nothing.bin", true, false, nullptr, true));
    EXPECT_EQ(0u, g_ResultCode);
}

TEST(SessionFolders, RelativeSourceIsTakenFromTheSetupFolder) {
    SessionFixture f(L"session_source");
    f.session->SetSetupFolder(L"C:\\S");
    // Relative, so it is joined to the setup folder; the absolute D:\abs further down replaces the
    // source as it stands.
    f.session->SetSourcePath(L"Disk1");
    EXPECT_STREQ(L"C:\\S\\Disk1", f.session->GetSourceFolder());
    EXPECT_STREQ(L"C:\\S\\Disk1\\Setup.INI", g_SetupIniPath);
    f.session->SetSourcePath(L"D:\\abs");
    EXPECT_STREQ(L"D:\\abs", f.session->GetSourceFolder());
}

TEST(SessionFolders, RequiredEngineVersionTests) {
    SessionFixture f(L"session_msiver");
    Session& s = *f.session;
    // With no version required, both tests pass. The old 1.20.1827.0 then satisfies only the first
    // and 3.1 only the second.
    EXPECT_TRUE(s.RequiredMsiVersionA());
    EXPECT_TRUE(s.RequiredMsiVersionB());
    s.SetProperty(kPropMsiVersion, zString(L"1.20.1827.0"));
    EXPECT_TRUE(s.RequiredMsiVersionA());
    EXPECT_FALSE(s.RequiredMsiVersionB());
    s.SetProperty(kPropMsiVersion, zString(L"3.1"));
    EXPECT_FALSE(s.RequiredMsiVersionA());
    EXPECT_TRUE(s.RequiredMsiVersionB());
}

// --- exit-code mapping -------------------------------------------------------

TEST(TvSetupExitCode, MapsThroughTheCustomCodes) {
    // Mapping takes place only if CustomRetCode is switched on; y, Y and yes do so, N or a missing
    // key do not. A needed reboot or a pending resume also turns it off, and the result is passed
    // through unchanged.
    struct Row {
        // How the codes are read: 0x10 is hexadecimal and gives 16, but 0X10 with a capital X is
        // read as decimal and gives 0. 12abc gives 12 and abc gives 0, whereas an empty value
        // counts as not given and leaves 1603.
        const char* startup;  // extra [Startup] lines
        // What counts as an abort depends on ScriptDriven: without it, or with 4, it is 1602, and
        // -1 counts too in the rows without it. With 1 it is -3, and 1602 is an ordinary failure.
        DWORD result;
        int reboot;  // 1 reboot needed, 2 resume pending
        int expected;
    } rows[] = {
        {"CustomRetCode=y\nCustomRetCodeOnSuccess=0x10\n", 0, 0, 16},
        {"CustomRetCode=Y\nCustomRetCodeOnSuccess=0X10\n", 0, 0, 0},
        {"CustomRetCode=yes\nCustomRetCodeOnSuccess=-5\n", 0, 0, -5},
        {"CustomRetCode=N\nCustomRetCodeOnSuccess=7\n", 0, 0, 0},
        {"CustomRetCodeOnSuccess=7\n", 0, 0, 0},
        {"CustomRetCode=Y\nCustomRetCodeOnFail=8\nCustomRetCodeOnAbort=9\n", 1602, 0, 9},
        {"CustomRetCode=Y\nCustomRetCodeOnFail=8\nCustomRetCodeOnAbort=9\n", static_cast<DWORD>(-1), 0, 9},
        {"CustomRetCode=Y\nCustomRetCodeOnFail=8\nCustomRetCodeOnAbort=9\n", static_cast<DWORD>(-3), 0, 8},
        {"CustomRetCode=Y\nScriptDriven=1\nCustomRetCodeOnFail=8\nCustomRetCodeOnAbort=9\n", 1602, 0, 8},
        {"CustomRetCode=Y\nScriptDriven=1\nCustomRetCodeOnFail=8\nCustomRetCodeOnAbort=9\n", static_cast<DWORD>(-3), 0, 9},
        {"CustomRetCode=Y\nScriptDriven=4\nCustomRetCodeOnFail=8\nCustomRetCodeOnAbort=9\n", 1602, 0, 9},
        {"CustomRetCode=Y\nCustomRetCodeOnFail=8\n", 1603, 0, 8},
        {"CustomRetCode=Y\nCustomRetCodeOnFail=\n", 1603, 0, 1603},
        {"CustomRetCode=Y\nCustomRetCodeOnFail=12abc\n", 1603, 0, 12},
        {"CustomRetCode=Y\nCustomRetCodeOnFail=abc\n", 1603, 0, 0},
        {"CustomRetCode=Y\nCustomRetCodeOnSuccess=0x10\n", 0, 1, 0},
        {"CustomRetCode=Y\nCustomRetCodeOnFail=8\n", 1603, 1, 1603},
        {"CustomRetCode=Y\nCustomRetCodeOnSuccess=0x10\n", 0, 2, 0},
        {"CustomRetCode=Y\nCustomRetCodeOnFail=8\nCustomRetCodeOnAbort=9\n", 1602, 2, 1602},
        // The installer's successes that ask for a restart are no failure:
        // they reach the caller as they are, restart and all.
        {"CustomRetCode=Y\nCustomRetCodeOnSuccess=5\nCustomRetCodeOnFail=8\n", 3010, 0, 3010},
        {"CustomRetCode=Y\nCustomRetCodeOnSuccess=5\nCustomRetCodeOnFail=8\n", 1641, 0, 1641},
    };
    for (const auto& r : rows) {
        std::string ini = std::string("[Startup]\nPackageName=p.msi\n") + r.startup;
        // The same folder name serves each row, since the folder is removed at the end of the row.
        std::wstring dir = tvtest::MakeScratchDir(L"tvsetup_exit_" + std::to_wstring(GetCurrentProcessId()));
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", ini);
        SetupSettings settings(GetModuleHandleW(nullptr));
        g_Settings = &settings;
        TvSetup setup;
        wchar_t prog[] = L"setup.exe";
        wchar_t* argv[] = {prog, nullptr};
        // Only the program name is passed, so no switch influences the mapping.
        ASSERT_TRUE(setup.Initialize(GetModuleHandleW(nullptr), 1, argv, (dir + L"\\setup.exe").c_str(), &settings));
        IniFile& f = setup.GetSession()->GetSetupIni();
        f.SetPath((dir + L"\\Setup.INI").c_str());
        f.Load();
        // Set directly: neither state could be reached here without a real installation.
        setup.GetSession()->SetRebootNeeded(r.reboot == 1);
        setup.GetSession()->SetResumePending(r.reboot == 2);
        // A copy in a variable of its own, so that the check after the call can tell whether the
        // mapping changed its argument.
        DWORD result = r.result;
        EXPECT_EQ(r.expected, setup.MapExitCode(result)) << r.startup << " result " << static_cast<int>(r.result);
        EXPECT_EQ(r.result, result);
        // The settings end with this row, so the global must not go on pointing to them.
        g_Settings = nullptr;
        tvtest::RemoveTree(dir);
    }
}

TEST(TvSetupInit, SilentRunGetsTheResponseFileOfTheLauncherFolder) {
    SetupSettings settings(GetModuleHandleW(nullptr));
    g_Settings = &settings;
    std::wstring dir = tvtest::MakeScratchDir(L"tvsetup_f1_" + std::to_wstring(GetCurrentProcessId()));
    tvtest::WriteFileBytes(dir + L"\\Setup.INI", "[Startup]\nPackageName=p.msi\n");
    // The session reads ScriptDriven while building arguments: give it
    // the fixture folder as its files folder.
    lstrcpynW(g_TempFolder, dir.c_str(), 1024);
    {
        TvSetup setup;
        // The texts are arrays and not literals, because argv takes pointers to writable
        // characters. The count passed to Initialize leaves out the final null.
        wchar_t prog[] = L"setup.exe", s[] = L"/s";
        wchar_t* argv[] = {prog, s, nullptr};
        std::wstring launcher = dir + L"\\My Setup.exe";
        ASSERT_TRUE(setup.Initialize(GetModuleHandleW(nullptr), 2, argv, launcher.c_str(), &settings));
        // No disk step ran while the switches were parsed.
        auto args = SplitCommandLine(setup.GetSession()->GetEngineCommandLine().c_str());
        ASSERT_EQ(2u, args.size());
        EXPECT_EQ(L"/s", args[0]);
        // Without an /f1 of its own, a silent run gets Setup.tvs in the launcher's folder. The
        // name does not depend on that of the launcher, My Setup.exe.
        EXPECT_EQ(L"/f1" + dir + L"\\Setup.tvs", args[1]);
        // The split above removes quotes, so the raw text is searched to see that the path was
        // given in quotes.
        EXPECT_NE(std::wstring::npos,
                  std::wstring(setup.GetSession()->GetEngineCommandLine().c_str()).find(L"/f1\"" + dir));
    }
    {
        TvSetup setup;
        wchar_t prog[] = L"setup.exe", s[] = L"/s", f1[] = L"/f1C:\\r.iss";
        wchar_t* argv[] = {prog, s, f1, nullptr};
        ASSERT_TRUE(setup.Initialize(GetModuleHandleW(nullptr), 3, argv, (dir + L"\\setup.exe").c_str(), &settings));
        // A response file from the command line is kept, and the default one is not added as a
        // second /f1.
        EXPECT_STREQ(L" /s /f1C:\\r.iss", setup.GetSession()->GetEngineCommandLine().c_str());
    }
    g_TempFolder[0] = 0;
    g_Settings = nullptr;
    tvtest::RemoveTree(dir);
}

// --- language choice ---------------------------------------------------------

TEST(LanguageChoice, AvailabilityByPrimaryLanguage) {
    // The primary language is the low ten bits of the ID. 0x080A asks for primary language 0x0A,
    // and the supported 0x0C0A has the same, so it is taken instead. In the second row 0x0809 is
    // marked as exact and is passed over for 0x1009, which leaves 0x0C09.
    struct Row {
        std::vector<LANGID> supported;
        std::vector<LANGID> exact;
        bool allExact;
        LANGID asked;
        bool available;
        LANGID chosen;
    } rows[] = {
        {{0x0409, 0x0C0A}, {}, false, 0x080A, true, 0x0C0A},
        {{0x0809, 0x0C09}, {0x0809}, false, 0x1009, true, 0x0C09},
        {{0x0409}, {}, true, 0x0C09, false, 0x0C09},
        {{0x0409, 0x0809}, {}, false, 0x0C09, true, 0x0409},
        {{0x0409}, {0x0409}, false, 0x0409, true, 0x0409},
        {{0x0407}, {}, false, 0x0409, false, 0x0409},
        {{}, {}, false, 0x0409, false, 0x0409},
    };
    for (const auto& r : rows) {
        SetupSettings settings(GetModuleHandleW(nullptr));
        for (LANGID l : r.supported) settings.GetSupportedLanguages().insert(l);
        for (LANGID l : r.exact) settings.GetExactMatchLanguages().insert(l);
        settings.SetAllLanguagesExact(r.allExact);
        // Goes in as the language asked for and comes back as the one chosen. When nothing fits it
        // must come back unchanged.
        LANGID lang = r.asked;
        EXPECT_EQ(r.available, IsLanguageAvailable(&settings, lang)) << std::hex << r.asked;
        EXPECT_EQ(r.chosen, lang) << std::hex << r.asked;
    }
}

TEST(LanguageChoice, OrderIsSwitchThenProductThenUserSystemAndDefault) {
    // Depends on the account that runs the test, so it is asked for and not written into the
    // table.
    LANGID user = GetUserDefaultLangID();
    // Row by row: an available switch wins; an unavailable one falls back to the suggested
    // language, which is then fixed; 0 means no switch, and 0x0C0C leads to 0x040C through the
    // primary language; with neither available the user's own language is taken and nothing is
    // fixed.
    struct Row {
        std::vector<LANGID> supported;
        LANGID asked, suggested;
        LANGID expected;
        bool fromSwitch, fixed;
    } rows[] = {
        {{0x0407, 0x040C}, 0x0407, 0x040C, 0x0407, true, false},
        {{0x0407, 0x040C}, 0x0411, 0x040C, 0x040C, false, true},
        {{0x0407, 0x040C}, 0x0000, 0x0C0C, 0x040C, false, true},
        {{0x0407, user}, 0x0411, 0x0412, user, false, false},
    };
    for (const auto& r : rows) {
        SetupSettings settings(GetModuleHandleW(nullptr));
        for (LANGID l : r.supported) settings.GetSupportedLanguages().insert(l);
        settings.SetAskedLanguage(r.asked);
        settings.SetScriptMode(1);
        ChooseLanguage(&settings, r.suggested);
        EXPECT_EQ(r.expected, settings.GetLanguage()) << std::hex << r.asked << " " << r.suggested;
        EXPECT_EQ(r.fromSwitch, settings.GetLanguageFromSwitch());
        EXPECT_EQ(r.fixed, settings.GetLanguageFixed());
    }
    // Nothing available: the default, even though it is not supported.
    SetupSettings settings(GetModuleHandleW(nullptr));
    settings.GetSupportedLanguages().insert(0x0436);
    settings.SetDefaultLanguage(0x0415);
    settings.SetScriptMode(1);
    // On a system that uses 0x0436 itself, the one supported language would be chosen before the
    // default, so the check is left out there.
    if (GetUserDefaultLangID() != 0x0436 && GetSystemDefaultLangID() != 0x0436) {
        ChooseLanguage(&settings, 0);
        EXPECT_EQ(0x0415, settings.GetLanguage());
    }
}

TEST(LanguageChoice, InstalledProductUninstallCommandNamesTheLanguage) {
    const wchar_t* code = L"{6A1F0C5E-3B1D-4E55-9E0B-5D2B1F7C0A11}";
    // Written to the user's own hive, with the product code in braces as the name of the key.
    std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + code;
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    // The language is taken from the /l switch inside this command.
    const wchar_t* cmd = L"\"C:\\setup.exe\" /x /l0x0407";
    RegSetValueExW(k, L"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(cmd),
                   static_cast<DWORD>((wcslen(cmd) + 1) * sizeof(wchar_t)));
    RegCloseKey(k);

    SetupSettings settings(GetModuleHandleW(nullptr));
    // Given without braces, although the key has them: the lookup has to add them.
    settings.SetProductCode(zString(L"6A1F0C5E-3B1D-4E55-9E0B-5D2B1F7C0A11"));
    EXPECT_EQ(0x0407, GetUninstallLanguage(&settings));
    settings.GetSupportedLanguages().insert(0x0407);
    settings.GetSupportedLanguages().insert(0x0409);
    settings.SetScriptMode(4);
    // Neither a switch nor a suggestion is given, so 0x0407 can only come from the uninstall
    // command. It is supported and is then fixed.
    ChooseLanguage(&settings, 0);
    EXPECT_EQ(0x0407, settings.GetLanguage());
    EXPECT_TRUE(settings.GetLanguageFixed());
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    // Without the key the answer is 0, for no language.
    EXPECT_EQ(0, GetUninstallLanguage(&settings));
}

// The steps build on each other, so their order matters: each changes one setting of the same
// object and asks again.
TEST(LanguageChoice, LanguageDialogDecision) {
    SetupSettings settings(GetModuleHandleW(nullptr));
    EXPECT_FALSE(ShouldShowLanguageDialog(&settings));
    // Enabled and with an empty list of supported languages, the dialog is shown. One entry leaves
    // nothing to choose and hides it, and two bring it back.
    settings.SetLanguageDialogEnabled(true);
    EXPECT_TRUE(ShouldShowLanguageDialog(&settings));
    settings.GetSupportedLanguages().insert(0x0409);
    EXPECT_FALSE(ShouldShowLanguageDialog(&settings));
    settings.GetSupportedLanguages().insert(0x0407);
    EXPECT_TRUE(ShouldShowLanguageDialog(&settings));
    // A language already fixed needs no question. It is released again below so that the silent
    // mode is tested on its own.
    settings.SetLanguageFixed(true);
    EXPECT_FALSE(ShouldShowLanguageDialog(&settings));
    settings.SetLanguageFixed(false);
    settings.SetSilent(true);
    EXPECT_FALSE(ShouldShowLanguageDialog(&settings));
}

TEST(Password, DigestMatchesOnlyTheExactText) {
    wchar_t stored[16];
    // Stored as an unsigned decimal number, the same form the run tests write to Setup.INI.
    swprintf(stored, 16, L"%u", static_cast<unsigned>(PasswordDigest(L"Open Sesame")));
    // Check is called directly on the object, so no dialog has to be opened for the comparison.
    PasswdDlg dlg(stored);
    EXPECT_TRUE(dlg.Check(L"Open Sesame"));
    EXPECT_FALSE(dlg.Check(L"open sesame"));
    EXPECT_FALSE(dlg.Check(L""));
    // CRC-32 of "123456789" is CBF43926 (the standard check value).
    EXPECT_EQ(PasswordDigestMix(0xCBF43926u), PasswordDigest(L"123456789"));
}

} // namespace

// --- the one question box ----------------------------------------------------

namespace {

// What reached the message box. A new object is assigned before each round, so the count covers
// that round alone.
struct BoxSeen {
    int count = 0;
    HWND owner = nullptr;
    std::wstring text, caption;
    UINT style = 0;
};
BoxSeen g_box;

// Replaces the system's box and has its calling convention, so it can be set as the runner.
int WINAPI RecordBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
    ++g_box.count;
    g_box.owner = owner;
    // Building a std::wstring from a null pointer is undefined, so null is recorded as an empty
    // text.
    g_box.text = text ? text : L"";
    g_box.caption = caption ? caption : L"";
    g_box.style = style;
    // Differs from the default answers the tests pass, IDYES and IDCANCEL, so this value can only
    // have come from the box.
    return IDRETRY;
}

} // namespace

// Silent and automatic runs get the caller's answer and no window, unless
// the caller asks for the box whatever the run (flags 2).
TEST(TvSetupMessage, RunWithoutUserInterfaceAnswersWithoutAWindow) {
    // Round 0 is silent and round 1 automatic; both must behave the same.
    for (int mode = 0; mode < 2; ++mode) {
        SetupSettings settings(GetModuleHandleW(nullptr));
        if (mode == 0) settings.SetSilent(true);
        else settings.SetAutomatic(true);
        g_Settings = &settings;
        g_box = BoxSeen();
        MessageBoxRunner previous = SetMessageBoxRunner(RecordBox);
        // The answer is the one given as the last argument. The second call uses another, so a
        // fixed answer would be noticed.
        EXPECT_EQ(IDYES, ShowMessage(nullptr, zString(L"question"), MB_YESNO, IDYES));
        EXPECT_EQ(IDCANCEL, ShowMessage(nullptr, zString(L"retry?"), MB_RETRYCANCEL, IDCANCEL));
        // The recorder has to be taken out before the next step, which needs a real box on the
        // screen.
        SetMessageBoxRunner(previous);
        EXPECT_EQ(0, g_box.count) << "no box in a run without user interface";
        // A real box, answered No.
        int boxes = 0;
        {
            // Answers the real box once it is up. The call to ShowMessage below blocks until then.
            tvtest::DialogDriver driver({[&](HWND box) {
                ++boxes;
                PostMessageW(box, WM_COMMAND, IDNO, 0);
            }});
            // The caller's answer is IDYES and the box is answered with No, so IDNO shows that the
            // window was really asked.
            EXPECT_EQ(IDNO, ShowMessage(nullptr, zString(L"shown anyway"), MB_YESNO, IDYES, 2));
        }
        EXPECT_EQ(1, boxes);
        g_Settings = nullptr;
    }
}

// With user interface the box shows the product's caption; a right-to-left
// language reads from the right. (The flags are what reaches the system's
// box: Wine's ignores them.)
TEST(TvSetupMessage, BoxReadsFromTheRightInARightToLeftLanguage) {
    // One language of each reading direction; 0x040d is Hebrew and the one entered in the
    // right-to-left list.
    for (LANGID language : {LANGID(0x0409), LANGID(0x040d)}) {
        SCOPED_TRACE(language);
        SetupSettings settings(GetModuleHandleW(nullptr));
        settings.GetRTLLanguages().insert(0x040d);
        settings.SetLanguage(language);
        g_Settings = &settings;
        g_box = BoxSeen();
        MessageBoxRunner previous = SetMessageBoxRunner(RecordBox);
        HWND owner = GetDesktopWindow();
        // IDRETRY is the recorder's answer. IDCANCEL would mean that the box was skipped as in a
        // silent run.
        EXPECT_EQ(IDRETRY, ShowMessage(owner, zString(L"Continue?"), MB_RETRYCANCEL | MB_ICONQUESTION, IDCANCEL));
        SetMessageBoxRunner(previous);
        EXPECT_EQ(1, g_box.count);
        EXPECT_EQ(owner, g_box.owner);
        EXPECT_EQ(L"Continue?", g_box.text);
        EXPECT_EQ(std::wstring(settings.GetWindowTitle().c_str()), g_box.caption);
        // Both flags belong together: one sets the reading order, the other aligns the text to the
        // right.
        const UINT rtl = language == 0x040d ? MB_RTLREADING | MB_RIGHT : 0;
        // Compared as a whole, so the left-to-right round also shows that neither flag is added
        // there.
        EXPECT_EQ(static_cast<UINT>(MB_RETRYCANCEL | MB_ICONQUESTION | rtl), g_box.style);
        g_Settings = nullptr;
    }
}
