/*
 * Tests the text work a launcher does around starting its own copy: reading its role from the
 * switches, building the relaunch line, and parsing the Windows Installer, signature and removal
 * commands. The relaunch tests feed one tail both to an ArgumentList and to the system's splitter,
 * because the role reader takes both. Readers can take switches out of the list, and the command
 * is built from what is left, so the order of the calls matters.
 */
#include <gtest/gtest.h>
#include <objbase.h>
#include <shellapi.h>
#include <string>
#include "launcher/SetupSteps.h"

namespace {

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

// Holds the tail as the system splits it behind a fixed program name, which contains a blank and
// so is quoted. CommandLineToArgvW returns one block, and LocalFree releases it with its strings.
struct Argv {
    wchar_t** argv = nullptr;
    int argc = 0;
    explicit Argv(const std::wstring& tail) {
        std::wstring line = L"\"D:\\media dir\\setup.exe\" " + tail;
        argv = CommandLineToArgvW(line.c_str(), &argc);
    }
    ~Argv() { LocalFree(argv); }
};

const wchar_t kCopy[] = L"C:\\T\\{G}\\setup.exe";
const wchar_t kTemp[] = L"C:\\T\\{G}";
const wchar_t kLauncher[] = L"D:\\media dir\\setup.exe";
const wchar_t kDefaultLog[] = L"D:\\media dir\\Talvenor.log";

} // namespace

// The role decision and the relaunch command, looked up in the order the
// entry uses: role switches, debuglog, tempdisk1folder, then q and the rest.
TEST(SetupSteps, RoleAndRelaunchCommand) {
    // command is null where the row describes a copy, for which no relaunch line is built.
    // tempSwitch is the value ReadTempFolderSwitch should return, empty if the switch is absent.
    struct Case {
        const wchar_t* tail;
        bool isCopy, runFromTemp, runPrereq, cloneWait;
        const wchar_t* tempSwitch;
        const wchar_t* command; // after the common head "<copy>" /q"<launcher>" /tempdisk1folder"<temp>"
    };
    const std::wstring head = std::wstring(L"\"") + kCopy + L"\" /q\"" + kLauncher + L"\" /tempdisk1folder\"" +
                              kTemp + L"\" ";
    // /runfromtemp is taken out and keeps /TV_temp from being added; /runprerequisites stays and
    // gains /eprq; /debuglog is taken out and comes back as the last switch with its path.
    // Matching ignores case but needs the whole word, so /runfromtempX is passed on.
    const Case cases[] = {
        {L"/s", false, false, false, false, L"", L"/s /TV_temp"},
        {L"/runfromtemp /s", false, true, false, false, L"", L"/s"},
        {L"/RUNFROMTEMP", false, true, false, false, L"", L""},
        {L"/runfromtempX /s", false, false, false, false, L"", L"/runfromtempX /s /TV_temp"},
        {L"", false, false, false, false, L"", L" /TV_temp"}, // empty rest: no "(null)"
        {L"/runprerequisites /s", false, false, true, false, L"", L"/runprerequisites /s /eprq /TV_temp"},
        {L"/s /clone_wait", false, false, false, true, L"", L"/s /clone_wait /TV_temp"},
        {L"/clone_waitX", false, false, false, false, L"", L"/clone_waitX /TV_temp"},
        {L"/debuglog /s", false, false, false, false, L"",
         L"/s /TV_temp /debuglog\"D:\\media dir\\Talvenor.log\""},
        {L"/debuglog\"C:\\my logs\\l.log\" /s", false, false, false, false, L"",
         L"/s /TV_temp /debuglog\"C:\\my logs\\l.log\""},
        {L"/v\"PASSWORD=x y\" /pSecret", false, false, false, false, L"",
         L"/v\"PASSWORD=x y\" /pSecret /TV_temp"}, // passed on; only the log masks
        // A relaunched copy: /q first with a value, eprq holds without runprerequisites.
        // (A backslash before the closing quote is doubled, as the system reads it.)
        {L"/q\"C:\\orig\\setup.exe\" /tempdisk1folder\"C:\\T\\X\\\\\" /s", true, false, false, false, L"C:\\T\\X\\",
         nullptr},
        // /q without a value, and /q with runprerequisites but no eprq: not the copy.
        {L"-q /s", false, false, false, false, L"", L"/s /TV_temp"},
        {L"/qC:\\o\\setup.exe /runprerequisites", false, false, true, false, L"",
         L"/runprerequisites /eprq /TV_temp"},
        {L"/qC:\\o\\setup.exe /runprerequisites /eprq", true, false, true, false, L"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tail, c.tail + wcslen(c.tail)));
        ArgumentList args(c.tail);
        Argv a(c.tail);
        LauncherRole role = ReadRoleSwitches(args, a.argc, a.argv, c.tail);
        EXPECT_EQ(c.isCopy, role.isCopy);
        EXPECT_EQ(c.runFromTemp, role.runFromTemp);
        EXPECT_EQ(c.runPrereq, role.runPrereq);
        zString logPath;
        bool debug = ReadDebugSwitch(args, logPath);
        // The switch without a path leaves logPath empty; the default is filled in here, before
        // the command is built.
        if (debug && logPath.empty()) logPath = kDefaultLog;
        EXPECT_EQ(std::wstring(c.tempSwitch), W(ReadTempFolderSwitch(args)));
        if (!c.command) continue;
        zString command = BuildRelaunchCommand(args, role, debug, logPath, kCopy, kLauncher, kTemp);
        std::wstring expectedHead = head;
        if (wcsncmp(c.tail, L"/qC:\\o", 6) == 0) // the given /q value names the launcher
            expectedHead = std::wstring(L"\"") + kCopy + L"\" /q\"C:\\o\\setup.exe\" /tempdisk1folder\"" + kTemp + L"\" ";
        EXPECT_EQ(expectedHead + c.command, W(command));
        // Still found after the build, so building the command leaves /clone_wait in the list.
        EXPECT_EQ(c.cloneWait, args.FindSwitch(L"clone_wait", nullptr, true, true));

        // The copy sees its own path as the program and the launcher the user started.
        int n = 0;
        wchar_t** seen = CommandLineToArgvW(command.c_str(), &n);
        ASSERT_GE(n, 3);
        EXPECT_STREQ(kCopy, seen[0]);
        LocalFree(seen);
    }
}

// Takes the part after the last backslash and appends .exe unless it already ends so, whatever its
// case: setup.exe.bak ends in .bak and becomes setup.exe.bak.exe. An empty path stays empty rather
// than becoming .exe.
TEST(SetupSteps, CopyFileName) {
    const wchar_t* cases[][2] = {
        {L"D:\\m\\setup", L"setup.exe"},
        {L"D:\\m\\SETUP.EXE", L"SETUP.EXE"},
        {L"D:\\m\\Setup.Exe", L"Setup.Exe"},
        {L"setup", L"setup.exe"},
        {L"D:\\m\\setup.exe.bak", L"setup.exe.bak.exe"},
        {L"", L""},
    };
    for (auto& c : cases) EXPECT_EQ(std::wstring(c[1]), W(CopyFileName(c[0]))) << c[0];
}

// Everything up to the next slash after /% is dropped, and the rest goes behind the quoted system
// path. So -%tag /x {1-2} loses its tag, /%/i needs no blank, and text with no further slash is
// refused.
TEST(SetupSteps, MsiExecCommandRunsFromSystemFolderQuoted) {
    const zString sys(L"C:\\windows\\system32");
    struct Case {
        const wchar_t* tail;
        const wchar_t* command; // null: refused
    };
    const Case cases[] = {
        {L"/% /i pkg.msi", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /i pkg.msi"},
        {L"-%tag /x {1-2} /qn", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /x {1-2} /qn"},
        {L"/%/i a.msi", L"\"C:\\windows\\system32\\MSIEXEC.EXE\" /i a.msi"},
        {L"/% & calc.exe", nullptr}, // no further "/": nothing runs
        {L"/%", nullptr},
        {L"/", nullptr},
    };
    for (const auto& c : cases) {
        zString command(L"untouched");
        bool ok = BuildMsiExecCommand(c.tail, sys, command);
        EXPECT_EQ(c.command != nullptr, ok) << c.tail;
        if (c.command) {
            EXPECT_EQ(std::wstring(c.command), W(command)) << c.tail;
        }
    }
    zString command;
    EXPECT_FALSE(BuildMsiExecCommand(L"/% /i x.msi", zString(), command)); // no system folder: no search
}

TEST(SetupSteps, SignatureCommand) {
    struct Case {
        const wchar_t* tail;
        bool ok;
        const wchar_t *file, *cert;
        bool noFallback;
    };
    // 300 characters are more than MAX_PATH, and such a file name is refused. longTail is a named
    // variable because the table keeps only a pointer into it.
    const std::wstring longPath(300, L'x');
    const std::wstring longTail = L"/g " + longPath + L" /g C:\\c.cer";
    // The certificate runs to the end of the text or to a trailing /s, which is cut off and sets
    // noFallback; the blank before it stays, hence "C:\c.cer ". Another switch such as /x simply
    // remains part of the certificate.
    const Case cases[] = {
        {L"/g C:\\f.exe /g C:\\c.cer /s", true, L"C:\\f.exe", L"C:\\c.cer ", true},
        {L"/g C:\\f.exe /g C:\\c.cer -S", true, L"C:\\f.exe", L"C:\\c.cer ", true},
        {L"/g C:\\f.exe /g C:\\c.cer", true, L"C:\\f.exe", L"C:\\c.cer", false},
        {L"-G C:\\f.exe /g C:\\c.cer /x", true, L"C:\\f.exe", L"C:\\c.cer /x", false},
        {L"/g C:\\f.exe", false, L"", L"", false},
        {L"/g", false, L"", L"", false},
        {longTail.c_str(), false, L"", L"", false},
    };
    for (const auto& c : cases) {
        zString file, cert;
        // Starts as true, so a false result shows that the call wrote it.
        bool noFallback = true;
        EXPECT_EQ(c.ok, ParseSignatureCommand(c.tail, file, cert, noFallback)) << c.tail;
        if (!c.ok) continue;
        EXPECT_EQ(std::wstring(c.file), W(file)) << c.tail;
        EXPECT_EQ(std::wstring(c.cert), W(cert)) << c.tail;
        EXPECT_EQ(c.noFallback, noFallback) << c.tail;
    }
}

TEST(SetupSteps, RemovalText) {
    struct S {
        const wchar_t* text;
        bool ok;
        std::vector<std::wstring> parts;
    };
    // The text needs two or three semicolons and yields four parts, the last one empty when it is
    // left out: a;1;2 and a;1;2; give the same result. One or four semicolons are refused.
    const S splits[] = {
        {L"a;1;2;x", true, {L"a", L"1", L"2", L"x"}},
        {L"a;1;2", true, {L"a", L"1", L"2", L""}},
        {L"a;1;2;", true, {L"a", L"1", L"2", L""}},
        {L";;;", true, {L"", L"", L"", L""}},
        {L"a;1", false, {}},
        {L"a;1;2;3;4", false, {}},
        {L"", false, {}},
    };
    for (const auto& c : splits) {
        std::vector<zString> parts;
        EXPECT_EQ(c.ok, SplitRemovalText(c.text, parts)) << c.text;
        if (!c.ok) continue;
        std::vector<std::wstring> got;
        for (auto& p : parts) got.push_back(W(p));
        EXPECT_EQ(c.parts, got) << c.text;
    }
    // Text that does not split into its parts gives -4.
    EXPECT_EQ(-4, RemoveAsMajorUpgrade(L"a;1", false));
    EXPECT_EQ(-4, RemoveAsMajorUpgrade(L"", false));
}

TEST(SetupSteps, ComSecurityWithExplicitDescriptor) {
    // COM has to be initialised before its security is set, and the ASSERT leaves the test before
    // an unbalanced CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    EXPECT_TRUE(InitComSecurity());
    CoUninitialize();
}

// Every value of the relaunch line reaches the copy exactly, as the system
// splits the line and as the copy's own readers take it back: a folder
// ending in a backslash does not swallow the switches after it, and a quote
// the user left open does not take in the switches appended behind it.
TEST(SetupSteps, RelaunchLineSplitsBackIntoItsValues) {
    struct Case {
        const wchar_t* tail;
        const wchar_t* temp;
        const wchar_t* log;
        std::vector<std::wstring> userArgs; // as the copy's argv holds them
    };
    const Case cases[] = {
        {L"/s", L"C:\\T\\{G}\\", L"C:\\logs\\", {L"/s"}},
        {L"/s /v\"/qn\"", L"C:\\T dir\\x", L"C:\\my logs\\a.log", {L"/s", L"/v/qn"}},
        {L"/s /v\"/qn P=\\\"", L"C:\\T\\{G}", L"C:\\l.log", {L"/s", L"/v/qn P=\""}},
        {L"/s /v\"C:\\x\\", L"C:\\T\\{G}", L"C:\\l.log", {L"/s", L"/vC:\\x\\"}},
        {L"/s /q\"C:\\orig dir\\\\\"", L"C:\\T\\{G}", L"C:\\l.log", {L"/s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tail, c.tail + wcslen(c.tail)));
        ArgumentList args(c.tail);
        Argv a(c.tail);
        LauncherRole role = ReadRoleSwitches(args, a.argc, a.argv, c.tail);
        zString command = BuildRelaunchCommand(args, role, true, c.log, kCopy, kLauncher, c.temp);
        // Looks for /q with a quote right behind it, so the /qn inside /v"/qn" is not mistaken for
        // it.
        bool givenLauncher = wcsstr(c.tail, L"/q\"") != nullptr;
        std::wstring launcher = givenLauncher ? L"C:\\orig dir\\" : kLauncher;

        std::vector<std::wstring> expected = {kCopy, L"/q" + launcher, std::wstring(L"/tempdisk1folder") + c.temp};
        expected.insert(expected.end(), c.userArgs.begin(), c.userArgs.end());
        expected.push_back(L"/TV_temp");
        expected.push_back(std::wstring(L"/debuglog") + c.log);
        int n = 0;
        wchar_t** seen = CommandLineToArgvW(command.c_str(), &n);
        std::vector<std::wstring> got(seen, seen + n);
        LocalFree(seen);
        EXPECT_EQ(expected, got) << W(command).c_str();

        // The copy's readers, on its tail (the line after its program).
        std::wstring copyTail = W(command).substr(wcslen(kCopy) + 3);
        // The tail starts behind the program's two quotes and one blank, hence the 3 above.
        ArgumentList copyArgs(copyTail.c_str());
        zString logPath;
        EXPECT_TRUE(ReadDebugSwitch(copyArgs, logPath));
        EXPECT_EQ(std::wstring(c.log), W(logPath));
        EXPECT_EQ(std::wstring(c.temp), W(ReadTempFolderSwitch(copyArgs)));
        // The value found still has to pass through UnquoteArgument to lose its quotes and doubled
        // backslash; the string is the caller's to free.
        BSTR q = nullptr;
        ASSERT_TRUE(copyArgs.FindSwitch(L"q", &q, false, true));
        EXPECT_EQ(launcher, W(UnquoteArgument(q)));
        SysFreeString(q);
    }
}
