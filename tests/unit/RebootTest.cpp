// The restart before the installation: the resume command registered per
// NoSuppressRebootKey and form, its values (only administrators may read
// them, secrets never stored), the package taken from the temporary folder
// next time, the restart asked for only when something will resume, and the
// resumed run reading the values back. HKEY_LOCAL_MACHINE is private to each
// test and the restart is a recorder.
#include "msiaction/MsiAction.h"
#include "launcher/ResumeValues.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "foundation/ErrorReporting.h"
#include "support/ActionSession.h"
#include "support/DialogAnswerer.h"
#include "support/MachineKey.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>

using namespace tvtest;

namespace {

// NoSuppressRebootKey picks among these three: 0 is RunOnce, 1 is RunOnceEx (the value lands in
// its subkey 0001) and 2 is Run.
const wchar_t kRunOnce[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wchar_t kRunOnceEx[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx";
const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

// Each wide character is cut to one char, which suits the ASCII texts of the trace messages and
// nothing else.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// startupExtra comes before the [Languages] header, so its keys belong to [Startup]. packageType
// becomes the Type that Reboot may rewrite.
std::wstring RebootIni(const std::wstring& startupExtra, const std::wstring& packageType) {
    return L"[Startup]\r\nPackageName=TvProps.msi\r\n" + startupExtra +
           L"\r\n[Languages]\r\nDefault=0x0409\r\nSupported=0x0409\r\n\r\n[TvProps.msi]\r\nType=" + packageType +
           L"\r\n";
}

// A silent run about to restart, its machine keys private, its restarts counted.
class RebootRun : public ActionSession {
public:
    RebootRun(const std::wstring& name, bool loose, const std::wstring& startupExtra = L"",
              const std::wstring& packageType = L"1")
        : ActionSession(name, RebootIni(startupExtra, packageType), loose) {}
    // The launcher the commands start: this program's copy in the temporary
    // folder (Wine lets users change every file, so never the original).
    std::wstring LauncherCopy() const { return temp + L"\\unit_tests.exe"; }

    // Members are built after the base class and destroyed before it, so the session's folders and
    // settings exist for the whole life of the private key and the recorder.
    PrivateMachineKey machine;
    RestartRecorder restarts;
};

// The runner is a plain function without a context argument, so what it receives is kept in these
// globals.
int g_errorShown = 0;
bool g_errorRestart = false;
std::wstring g_errorText;
// Answers at once instead of opening a dialog, which would block the test.
int RecordError(const wchar_t* text, bool restart, HWND) {
    ++g_errorShown;
    g_errorRestart = restart;
    g_errorText = text;
    return 1;
}

// Clears the record before its runner goes in, so counts start at 0 for each recorder, and puts
// the previous runner back at the end of the scope so that later tests do not inherit this one.
struct ErrorDialogRecorder {
    ErrorDialogRunner previous;
    ErrorDialogRecorder() {
        g_errorShown = 0;
        g_errorRestart = false;
        g_errorText.clear();
        previous = SetErrorDialogRunner(RecordError);
    }
    ~ErrorDialogRecorder() { SetErrorDialogRunner(previous); }
};

} // namespace

// Each row calls Reboot once and checks the result three ways: the exact command text, the
// separate values behind its placeholders, and the arguments the command splits into.
TEST(Reboot, ResumeCommandPerKeyAndForm) {
    struct Row {
        const wchar_t* name;
        DWORD key;           // NoSuppressRebootKey
        bool loose;          // media kind 2: form B, no "/c"
        bool redistReboot;   // a .NET redistributable asked for the restart: form B
        const wchar_t* runKey;
        const wchar_t* valueKey;  // where "TVSetup" lands
    } rows[] = {
        {L"runonce", 0, false, false, kRunOnce, kRunOnce},
        {L"runonceex", 1, false, false, kRunOnceEx, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx\\0001"},
        {L"run", 2, false, false, kRun, kRun},
        {L"loose", 0, true, false, kRunOnce, kRunOnce},
        {L"redist", 0, false, true, kRunOnce, kRunOnce},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        // Rows get separate session names, and everything a row registers goes with its run at the
        // end of the loop body.
        RebootRun run(std::wstring(L"reboot_form_") + row.name, row.loose,
                      L"NoSuppressRebootKey=" + std::to_wstring(row.key) + L"\r\n");
        // Reboot writes to machine keys, so the test must not go on without the private one.
        ASSERT_TRUE(run.machine.ok());
        MsiAction action(1105, run.session());
        if (row.redistReboot) {
            int kind = 0, needed = 0, ran = 0;
            // 3010 is the Windows Installer code for success with a restart required. The action
            // remembers it, so the Reboot call below has to use the same object.
            ASSERT_TRUE(action.HandleRedistResult(3010, kind, needed, ran, TRUE));
        }
        // The text mixes blanks, quotes and a doubled backslash before a closing quote. None of it
        // has to survive quoting in the command, which carries only %TV_V%; the text itself is
        // stored unchanged in its own value.
        const std::wstring props = L"/qn TVTESTPROP=\"a b\" PATHPROP=\"C:\\x\\\\\"";
        EXPECT_TRUE(action.Reboot(props.c_str(), FALSE));
        EXPECT_EQ(1, run.restarts.count());

        // Either condition alone is enough for form B, which lacks /k and /w. Only loose media
        // also drop /c.
        const bool formA = !row.loose && !row.redistReboot;
        std::wstring launcher = L"\"" + run.LauncherCopy() + L"\" ";
        // The blanks are part of the comparison. An install has no operation switch, which leaves
        // two blanks before /l1033, and the loose row ends in a blank because nothing follows it.
        // 1033 is 0x0409 in decimal.
        std::wstring expected = launcher + (formA ? L"/k " : L"") + L" /l1033 /t%TV_T% /e%TV_E%" +
                                (formA ? L" /w" : L"") + L" /v\"%TV_V%\" " + (row.loose ? L"" : L"/c");
        std::wstring stored = run.machine.GetString(row.valueKey, L"TVSetup");
        EXPECT_EQ(expected, stored);
        // The registered command names this copy, so the file has to be there when the command
        // runs.
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(run.LauncherCopy().c_str()));
        // Only the key of this value holds it.
        for (const wchar_t* other : {kRunOnce, kRun, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx\\0001"}) {
            if (std::wstring(other) == row.valueKey) continue;
            EXPECT_EQ(L"(missing)", run.machine.GetString(other, L"TVSetup"));
        }

        // The values, quoted as the switches read them.
        EXPECT_EQ(L"\"" + run.media + L"\"", run.machine.GetString(kResumeValuesKey, kResumeSetupFolder));
        // Unlike the setup folder, the temporary folder is stored with a trailing backslash inside
        // the quotes.
        EXPECT_EQ(L"\"" + run.temp + L"\\\"", run.machine.GetString(kResumeValuesKey, kResumeTempFolder));
        EXPECT_EQ(props, run.machine.GetString(kResumeValuesKey, kResumeProperties));
        // The key's security descriptor is compared as text, so any change to who may read the
        // values shows up here.
        EXPECT_EQ(kResumeValuesSddl, run.machine.KeySddl(kResumeValuesKey));

        // Split back as the resumed launcher gets it.
        auto args = SplitArgs(stored);
        // The list is built in command order. Splitting removes the quotes, and the doubled blanks
        // must not produce empty arguments.
        std::vector<std::wstring> want = {run.LauncherCopy()};
        if (formA) want.push_back(L"/k");
        for (const wchar_t* a : {L"/l1033", L"/t%TV_T%", L"/e%TV_E%"}) want.push_back(a);
        if (formA) want.push_back(L"/w");
        want.push_back(L"/v%TV_V%");
        if (!row.loose) want.push_back(L"/c");
        EXPECT_EQ(want, args);
    }
}

TEST(Reboot, OperationSwitchLogAndEmptyPropertiesInTheCommand) {
    struct Row {
        int operation;
        const wchar_t* letters;
        const wchar_t* sw;
    } rows[] = {{kOpInstall, L"", L""},     {kOpAdmin, L"", L"/a"},   {kOpRepair, L"omus", L"/fomus"},
                {kOpAdvertise, L"m", L"/jm"}, {kOpUninstall, L"", L"/x"}, {kOpPatch, L"", L"/p"}};
    for (const auto& row : rows) {
        // Only repair and advertise carry their letters: "omus" turns /f into /fomus and "m" turns
        // /j into /jm. An install gives an empty switch.
        EXPECT_EQ(row.sw, W(ResumeOperationSwitch(row.operation, zString(row.letters))));
    }
    ResumeCommandParts parts;
    parts.launcher = L"C:\\Program Files\\Vendor\\setup.exe";
    parts.operationSwitch = L"/fomus";
    // The language goes into the switch in decimal: 1031 gives /l1031.
    parts.language = 1031;
    parts.setupFolder = L"D:\\dist";
    parts.tempFolder = L"C:\\T\\";
    parts.properties = L"";
    parts.formA = true;
    parts.useResumeSwitch = true;
    parts.logPath = L"C:\\logs\\setup log.txt";
    zString full, stored;
    // One call fills both texts from the same parts: the full one spells out the folders, the
    // stored one has %TV_T% and %TV_E% in their place. The log path is written out in both.
    BuildResumeCommand(parts, full, stored);
    EXPECT_EQ(L"\"C:\\Program Files\\Vendor\\setup.exe\" /k /fomus /l1031 /t\"D:\\dist\" /e\"C:\\T\\\" /w /v\"\" /c "
              L"/debuglog\"C:\\logs\\setup log.txt\"",
              W(full));
    // No properties: no placeholder and no value for them.
    EXPECT_EQ(L"\"C:\\Program Files\\Vendor\\setup.exe\" /k /fomus /l1031 /t%TV_T% /e%TV_E% /w /v\"\" /c "
              L"/debuglog\"C:\\logs\\setup log.txt\"",
              W(stored));
    auto args = SplitArgs(W(stored));
    // The ten are the launcher, /k, /fomus, /l, /t, /e, /w, /v, /c and /debuglog. The count is
    // asserted first because args[9] is read below.
    ASSERT_EQ(10u, args.size());
    EXPECT_EQ(L"/v", args[7]);
    EXPECT_EQ(L"/debuglogC:\\logs\\setup log.txt", args[9]);
}

TEST(Reboot, AfterRebootLongPropertiesAndSecretsInTheStoredValues) {
    RebootRun run(L"reboot_values", false);
    ASSERT_TRUE(run.machine.ok());
    MsiAction action(1105, run.session());
    // 300 characters are more than a MAX_PATH buffer of 260 holds, so a cut on writing or reading
    // back would show.
    const std::wstring longValue(300, L'x');
    // One secret has a quoted value with a blank and stands in the middle, the other has a
    // mixed-case name and stands last. Cutting at the first blank would leave part of the first
    // value behind.
    const std::wstring props = L"/qn DBPASSWORD=\"s3cr3t value\" LONGPROP=" + longValue + L" Admin_Password=hunter2";
    // TRUE adds AFTERREBOOT=1 after the remaining properties; the calls with FALSE store them
    // without it.
    EXPECT_TRUE(action.Reboot(props.c_str(), TRUE));
    // The secrets are left out, their names kept for the question.
    EXPECT_EQ(L"/qn LONGPROP=" + longValue + L" AFTERREBOOT=1",
              run.machine.GetString(kResumeValuesKey, kResumeProperties));
    EXPECT_EQ(L"DBPASSWORD Admin_Password", run.machine.GetString(kResumeValuesKey, kResumeAskProperties));
    // The search covers all text under the private key, so a secret copied into the resume command
    // would be found too.
    std::wstring everything = run.machine.AllText();
    EXPECT_EQ(std::wstring::npos, everything.find(L"s3cr3t")) << "a secret reached the registry";
    EXPECT_EQ(std::wstring::npos, everything.find(L"hunter2")) << "a secret reached the registry";

    // The resumed run reads the values back, long text included, and asks
    // for the secrets (a silent run cannot: 1209 and nothing installed).
    SetupSettings settings(GetModuleHandleW(nullptr));
    settings.SetSilent(true);
    g_Settings = &settings;
    // A second session stands for the run after the restart: it knows only what the settings file
    // and the registry hold.
    Session resumed(GetModuleHandleW(nullptr), &settings);
    resumed.GetSetupIni().SetPath(run.iniPath.c_str());
    resumed.GetSetupIni().Load();
    // ParseSwitch takes a switch without its slash. The placeholder makes it fetch the stored
    // value, whose outer quotes are gone in GetSetupFolder.
    ASSERT_TRUE(resumed.ParseSwitch(L"t%TV_T%"));
    // This one switch brings back two things: the properties, and the names of those left out.
    ASSERT_TRUE(resumed.ParseSwitch(L"v%TV_V%"));
    EXPECT_EQ(run.media, std::wstring(resumed.GetSetupFolder()));
    EXPECT_EQ(L"/qn LONGPROP=" + longValue + L" AFTERREBOOT=1", W(resumed.GetProperty(kPropMsiProperties)));
    std::vector<std::wstring> asked;
    for (const auto& n : resumed.GetPropertiesToAsk()) asked.push_back(W(n));
    EXPECT_EQ((std::vector<std::wstring>{L"DBPASSWORD", L"Admin_Password"}), asked);
    // Read once: the values and their key are gone, the temporary folder's
    // value still waits for "/e".
    EXPECT_EQ(L"(missing)", run.machine.GetString(kResumeValuesKey, kResumeProperties));
    EXPECT_EQ(L"(missing)", run.machine.GetString(kResumeValuesKey, kResumeAskProperties));
    zString folder;
    // Taking a value returns it with its quotes and deletes it. This is the last one, so the key
    // itself goes as well.
    ASSERT_TRUE(TakeResumeValue(kResumeTempFolder, folder));
    EXPECT_EQ(L"\"" + run.temp + L"\\\"", W(folder));
    EXPECT_FALSE(run.machine.HasKey(kResumeValuesKey));

    MsiAction again(1105, &resumed);
    // Cleared first, so that the 1209 below can only come from Execute.
    g_ResultCode = 0;
    EXPECT_FALSE(again.Execute());
    EXPECT_EQ(1209u, g_ResultCode);
    // The global points at a local object and must not outlive it.
    g_Settings = nullptr;
}

// The rows set the limits of a secret: the name contains "password" in any case, which takes
// PasswordHint along. Text inside another property's quotes does not count, nor does a word
// without "=". A doubled quote does not end a value.
TEST(Reboot, SecretPropertiesAreCutOutWholeAndOnlyThem) {
    struct Row {
        const wchar_t* in;
        const wchar_t* out;
        const wchar_t* names;
    } rows[] = {
        {L"A=1 B=2", L"A=1 B=2", L""},
        {L"PASSWORD=x", L"", L"PASSWORD"},
        {L"PASSWORD=\"a b\" A=1", L"A=1", L"PASSWORD"},
        {L"A=\"x PASSWORD=y\" B=1", L"A=\"x PASSWORD=y\" B=1", L""},
        {L"/qn DB_PASSWORD=\"say \"\"hi\"\" there\" X=2", L"/qn X=2", L"DB_PASSWORD"},
        {L"MyPassword=1 PasswordHint=2 OTHER=3", L"OTHER=3", L"MyPassword PasswordHint"},
        {L"PASSWORDLESS", L"PASSWORDLESS", L""},
    };
    for (const auto& row : rows) {
        std::vector<zString> names;
        // The return value is what may be stored; the names go to the vector in the order found.
        // Blanks around a removed property must not pile up: "/qn DB_PASSWORD=... X=2" becomes
        // "/qn X=2".
        zString out = RemoveSecretProperties(zString(row.in), names);
        EXPECT_EQ(row.out, W(out)) << row.in;
        std::wstring joined;
        for (const auto& n : names) joined += (joined.empty() ? L"" : L" ") + W(n);
        EXPECT_EQ(row.names, joined) << row.in;
    }
}

TEST(Reboot, NoSuppressRebootKey3RegistersNothingYetTakesThePackageFromTheTemporaryFolder) {
    RebootRun run(L"reboot_key3", false, L"NoSuppressRebootKey=3\r\n");
    ASSERT_TRUE(run.machine.ok());
    // Both flags are set beforehand so that the checks can tell them apart: key 3 clears the
    // pending restart and keeps the needed one.
    run.session()->SetRebootNeeded(true);
    run.session()->SetRebootPending(true);
    MsiAction action(1105, run.session());
    // The call succeeds although nothing is registered and no restart is asked for.
    EXPECT_TRUE(action.Reboot(L"A=1", FALSE));
    EXPECT_EQ(0, run.restarts.count());
    EXPECT_FALSE(run.session()->IsRebootPending()) << "the end of the run must not restart either";
    EXPECT_TRUE(run.session()->IsRebootNeeded()) << "the temporary folder stays";
    EXPECT_EQ(L"(missing)", run.machine.GetString(kRunOnce, L"TVSetup"));
    EXPECT_FALSE(run.machine.HasKey(kResumeValuesKey));
    // A fresh object reads the file from disk, so the change of Type from 1 to 4 is seen as
    // written and not just as held in the session.
    IniFile ini(run.iniPath.c_str());
    ini.Load();
    wchar_t type[16] = L"";
    ini.GetValue(L"TvProps.msi", L"Type", L"", type, 16);
    EXPECT_STREQ(L"4", type);
}

TEST(Reboot, NothingRegisteredMeansNoRestartAndTheFolderGoes) {
    // 7 names no key: nothing would resume the run.
    RebootRun run(L"reboot_nokey", false, L"NoSuppressRebootKey=7\r\n");
    ASSERT_TRUE(run.machine.ok());
    run.session()->SetRebootNeeded(true);
    run.session()->SetRebootPending(true);
    MsiAction action(1105, run.session());
    // In contrast to key 3, an unknown key is a failure: the result is 1628 and both flags are
    // cleared, so the temporary folder is not kept for a run that will not come.
    EXPECT_FALSE(action.Reboot(L"A=1", FALSE));
    EXPECT_EQ(1628u, g_ResultCode);
    EXPECT_EQ(0, run.restarts.count());
    EXPECT_FALSE(run.session()->IsRebootPending());
    EXPECT_FALSE(run.session()->IsRebootNeeded());
    EXPECT_FALSE(action.IsResumePending());
    EXPECT_FALSE(run.machine.HasKey(kResumeValuesKey));
    // No value or key named TVSetup may be left anywhere under the private key, not only in the
    // three usual places.
    EXPECT_EQ(std::wstring::npos, run.machine.AllText().find(L"TVSetup"));
}

// Types 1 and 2 become 4. Type 0 stays as it is unless a package URL is set. The downloaded mark
// is Y for type 2 and for a URL, and absent for type 1.
TEST(Reboot, PackageTypeBecomesTheTemporaryFolderForStreamWebAndUrlPackages) {
    struct Row {
        const wchar_t* type;
        bool url;       // "/UM" gave the package's URL
        bool loose;
        const wchar_t* after;
        const wchar_t* downloaded;  // the mark of a package fetched from the web
    } rows[] = {
        {L"1", false, false, L"4", L""},  {L"2", false, false, L"4", L"Y"}, {L"0", false, false, L"0", L""},
        {L"0", true, false, L"4", L"Y"},  {L"2", false, true, L"4", L"Y"},  {L"0", false, true, L"0", L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(std::wstring(row.type) + (row.url ? L" url" : L"") + (row.loose ? L" loose" : L"")));
        RebootRun run(L"reboot_type", row.loose, L"", row.type);
        // The URL must be in the session before Reboot, which uses it to treat a type 0 package
        // like one from the web.
        if (row.url) run.session()->SetProperty(kPropPackageUrl, zString(L"http://127.0.0.1/p.msi"));
        MsiAction action(1105, run.session());
        EXPECT_TRUE(action.Reboot(L"", FALSE));
        // Loose media: the resumed run reads copies in the temporary
        // folder, and the media keep their own files.
        std::wstring settingsFile = run.temp + L"\\Setup.INI";
        IniFile ini(settingsFile.c_str());
        ASSERT_TRUE(ini.Load());
        wchar_t type[16] = L"";
        ini.GetValue(L"TvProps.msi", L"Type", L"", type, 16);
        EXPECT_STREQ(row.after, type);
        wchar_t downloaded[16] = L"";
        ini.GetValue(L"TvProps.msi", kDownloadedKey, L"", downloaded, 16);
        EXPECT_STREQ(row.downloaded, downloaded);
        if (row.loose) {
            // The language file has to come along with the settings file, since the resumed run
            // looks for both in the temporary folder.
            EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((run.temp + L"\\0x0409.ini").c_str()));
            // The file on the media is read again and must still hold the row's own type, for
            // example 2 while the copy says 4.
            IniFile original(run.iniPath.c_str());
            ASSERT_TRUE(original.Load());
            original.GetValue(L"TvProps.msi", L"Type", L"", type, 16);
            EXPECT_STREQ(row.type, type);
        }
    }
}

TEST(Reboot, SettingsFileThatCannotBeReadIsNotReplacedByTheOneKey) {
    RebootRun run(L"reboot_unreadable", false);
    ASSERT_TRUE(run.machine.ok());
    const std::wstring missing = run.temp + L"\\Gone.INI";
    // The settings path is pointed at a file that does not exist. The Windows profile functions
    // create a missing file on writing, so an unchecked write of Type would leave a new file with
    // that single key.
    lstrcpynW(g_SetupIniPath, missing.c_str(), 1024);
    MsiAction action(1105, run.session());
    EXPECT_TRUE(action.Reboot(L"A=1", FALSE));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(missing.c_str()))
        << "a settings file holding only the package's Type was written";
    // Failing to update the settings file does not stop the restart.
    EXPECT_EQ(1, run.restarts.count());
}

TEST(Reboot, RunWithUserInterfaceOffersTheRestartInsteadOfRestarting) {
    RebootRun run(L"reboot_ui", false);
    // The run starts silent, and a silent run restarts without asking. Clearing the flag sends
    // Reboot to the error dialog instead.
    run.settings().SetSilent(false);
    ErrorDialogRecorder dialog;
    MsiAction action(1105, run.session());
    // Offering the restart already counts as success; the recorder's answer does not lead to a
    // restart here.
    EXPECT_TRUE(action.Reboot(L"A=1", FALSE));
    EXPECT_EQ(0, run.restarts.count());
    EXPECT_EQ(1, g_errorShown);
    EXPECT_TRUE(g_errorRestart);
    EXPECT_NE(std::wstring::npos, g_errorText.find(L"Please click Restart")) << g_errorText.c_str();
}

TEST(Reboot, RestartFirstHandsOverPropertiesWithoutLauncherPathAndInstallsNothing) {
    RebootRun run(L"reboot_install", false);
    run.session()->SetProperty(kPropMsiProperties, zString(L"X=1"));
    MsiAction action(1105, run.session());
    // This call ends in Reboot, so success here means that the restart was asked for. The package
    // path has a blank but must not show up in the stored properties, which stay exactly X=1.
    EXPECT_TRUE(action.InstallMsi(zString(L"C:\\p\\a b.msi"), 1));
    EXPECT_EQ(L"X=1", run.machine.GetString(kResumeValuesKey, kResumeProperties));
    EXPECT_EQ(1, run.restarts.count());
    EXPECT_EQ(0u, g_ResultCode);
}

// ---- Restart entries of the Windows Installer --------------------------------

TEST(Reboot, InstallerRestartEntriesRunThroughTheLauncher) {
    const wchar_t* entries = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\RunOnceEntries";
    struct Row {
        const wchar_t* value;
        // Only the arguments after msiexec survive, with their leading blank. The program may be a
        // full path, quoted, in capitals or without its extension; a different program, or msiexec
        // without arguments, is left alone.
        const wchar_t* after;  // "" : left as it is
        const wchar_t* runKey;
    } rows[] = {
        {L"C:\\windows\\system32\\msiexec.exe /I {X} AFTERREBOOT=1", L" /I {X} AFTERREBOOT=1", kRunOnce},
        {L"\"C:\\win dows\\system32\\MSIEXEC.EXE\" /i {X}", L" /i {X}", kRunOnce},
        {L"msiexec /fomus {X}", L" /fomus {X}", kRunOnce},
        {L"C:\\tools\\other.exe /I {X}", L"", kRunOnce},
        {L"C:\\windows\\system32\\msiexec.exe", L"", kRunOnce},
        // Not in RunOnce: RunOnceEx is looked at next.
        {L"C:\\windows\\system32\\msiexec.exe /I {X}", L" /I {X}", kRunOnceEx},
        {L"C:\\windows\\system32\\msiexec.exe /I {X}", L"", kRun},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(std::wstring(row.value) + L" in " + row.runKey));
        RebootRun run(L"reboot_entries", false);
        ASSERT_TRUE(run.machine.ok());
        // An installer entry with no restart entry of its name comes first
        // and does not end the walk.
        run.machine.SetString(entries, L"{A}", L"");
        // The name is what links the two keys: an installer entry {X} refers to the value {X} in a
        // run key.
        run.machine.SetString(entries, L"{X}", L"");
        run.machine.SetString(row.runKey, L"{X}", row.value);
        MsiAction action(1105, run.session());
        // An empty expectation marks a row in which the value has to stay untouched and the call
        // has to return FALSE.
        const bool rewritten = *row.after != 0;
        EXPECT_EQ(rewritten, action.HasPendingInstallerRunOnce(zString(L"")) != FALSE);
        std::wstring now = run.machine.GetString(row.runKey, L"{X}");
        if (rewritten) {
            // The launcher takes the place of msiexec and /% introduces the old arguments, for
            // example "...unit_tests.exe" /% /I {X}.
            EXPECT_EQ(L"\"" + run.LauncherCopy() + L"\" /%" + row.after, now);
        } else {
            EXPECT_EQ(row.value, now);
        }
    }
    // An entry the name buffer cannot hold stays as it is.
    RebootRun run(L"reboot_entries_long", false);
    run.machine.SetString(entries, L"{Y}", L"");
    // The value comes to 281 characters: 31 for the program, 10 up to "P=" and 240 for the filler.
    // Rewriting a cut copy would lose arguments, so it is skipped.
    std::wstring longEntry = L"C:\\windows\\system32\\msiexec.exe /I {Y} P=" + std::wstring(240, L'x');
    run.machine.SetString(kRunOnce, L"{Y}", longEntry);
    MsiAction action(1105, run.session());
    EXPECT_FALSE(action.HasPendingInstallerRunOnce(zString(L"")));
    EXPECT_EQ(longEntry, run.machine.GetString(kRunOnce, L"{Y}"));
}

// ---- The resumed run asks for what was not stored ----------------------------------

TEST(Reboot, ResumedRunWithUserInterfaceAsksForTheLeftOutValues) {
    struct Row {
        // The typed text contains quotes on purpose: they are doubled and the whole value is
        // quoted when it joins the properties.
        const wchar_t* typed;   // null: Cancel
        BOOL result;
        const wchar_t* property;
    } rows[] = {
        {L"say \"hi\"", TRUE, L"A=1 DBPASSWORD=\"say \"\"hi\"\"\""},
        {nullptr, FALSE, L"A=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed ? "typed" : "cancelled");
        RebootRun run(L"reboot_ask", false);
        ASSERT_TRUE(run.machine.ok());
        MsiAction first(1105, run.session());
        // The first run is still silent, so it restarts without a dialog. It stores A=1 and the
        // name DBPASSWORD, which the second session then reads.
        ASSERT_TRUE(first.Reboot(L"A=1 DBPASSWORD=secret", FALSE));

        // Changed only after the first Reboot, because a silent run could not ask the question.
        run.settings().SetSilent(false);
        Session resumed(GetModuleHandleW(nullptr), &run.settings());
        resumed.GetSetupIni().SetPath(run.iniPath.c_str());
        resumed.GetSetupIni().Load();
        ASSERT_TRUE(resumed.ParseSwitch(L"v%TV_V%"));
        MsiAction again(1105, &resumed);
        g_ResultCode = 0;
        BOOL result;
        std::vector<std::wstring> seen;
        {
            // The answerer is active only inside this block, and its record is copied out before
            // it is destroyed.
            DialogAnswerer answerer({row.typed ? DialogAnswer(IDOK, 1000, row.typed) : DialogAnswer(IDCANCEL)});
            result = again.AskLeftOutProperties();
            seen = answerer.seen;
        }
        EXPECT_EQ(row.result, result);
        ASSERT_EQ(1u, seen.size()) << "one question";
        EXPECT_NE(std::wstring::npos, seen[0].find(L"DBPASSWORD:|")) << Narrow(seen[0]);
        EXPECT_EQ(row.property, W(resumed.GetProperty(kPropMsiProperties)));
        // Cancel sets the result to -1, kept as a DWORD; after an answer the cleared 0 remains.
        EXPECT_EQ(row.result ? 0u : static_cast<DWORD>(-1), g_ResultCode);
        // The names are dropped once answered. After Cancel they stay in the list, and the
        // properties stay at A=1.
        EXPECT_EQ(row.result != FALSE, resumed.GetPropertiesToAsk().empty());
    }
}

// ---- The session run's own restart ------------------------------------------------

TEST(Reboot, SessionRunRestartsThroughTheSameSeamOnlyWhenAnswered) {
    struct Row {
        const char* name;
        bool pending;
        bool silent;
        int answer;  // the question's answer in a run with user interface
        int restarts;
    } rows[] = {
        {"silent, pending", true, true, 0, 1},
        {"nothing pending", false, true, 0, 0},
        {"asked, yes", true, false, IDYES, 1},
        {"asked, no", true, false, IDNO, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RebootRun run(L"reboot_session", false);
        run.settings().SetSilent(row.silent);
        Session* session = run.session();
        session->SetRunKind(3);  // only the end of the run
        session->SetRebootNeeded(true);  // keeps the folder: nothing is deleted
        session->SetRebootPending(row.pending);
        std::vector<std::wstring> seen;
        {
            // A silent row supplies no answers because no question may appear; the others supply
            // exactly one.
            DialogAnswerer answerer(row.silent ? std::vector<DialogAnswer>{} : std::vector<DialogAnswer>{row.answer});
            // Run succeeds in every row: declining the restart is not an error.
            EXPECT_TRUE(session->Run());
            seen = answerer.seen;
        }
        EXPECT_EQ(row.restarts, run.restarts.count());
        EXPECT_EQ(row.silent ? 0u : 1u, seen.size());
        // The settings file is still there after Run, because the needed flag keeps the temporary
        // folder whatever the answer was.
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(run.iniPath.c_str()));
    }
}
