/*
 * Starts small helper programs through the launch functions and checks what comes back: the exit
 * code, g_ResultCode, the log text and marker files. Before most launches g_ResultCode is set to
 * an odd value such as 77, so that a test can tell a code that was written from one that was left
 * alone. Children that must outlive a call wait on the event of a ChildGate, which is set at the
 * latest when the gate goes out of scope. Where a test expects that something did not happen, a
 * control run often shows that the check would have noticed it. The thread's message queue is
 * shared by all tests, so the tests that post messages or start timers clear them again.
 */
#include <gtest/gtest.h>
#include "foundation/LaunchHelpers.h"
#include "foundation/Log.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "ui/TvSetupDlg.h"
#include <commctrl.h>
#include "support/InstallFixtures.h"
#include "support/TestProcess.h"

#include <string>

namespace {

// BinDir has to end with a backslash, since the name is appended as it is.
std::wstring Tool(const wchar_t* name) { return tvtest::BinDir() + name; }
std::wstring ExitWith() { return tvtest::Quote(Tool(L"exitwith.exe")); }

std::wstring SystemFolder() {
    wchar_t buf[MAX_PATH];
    GetSystemDirectoryW(buf, MAX_PATH);
    return buf;
}

// An event a child waits on, so it ends as soon as the test is done with it.
struct ChildGate {
    // Declared before the event because members are initialised in this order and CreateEventW
    // needs the finished name. The process id keeps two test runs from sharing one event.
    std::wstring name;
    HANDLE event;
    // The event is manual-reset: once set it stays set, so a child that starts to wait late still
    // gets through.
    explicit ChildGate(const wchar_t* tag)
        : name(std::wstring(L"tvtest-") + tag + L"-" + std::to_wstring(GetCurrentProcessId())),
          event(CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
    ~ChildGate() { SetEvent(event); CloseHandle(event); }
};

// The log is UTF-16 with a two-byte mark in front, which is skipped: 10 bytes give (10 - 2) / 2 =
// 4 characters. A missing or shorter file gives an empty text.
std::wstring LogText(const std::wstring& path) {
    std::string bytes = tvtest::ReadFileBytes(path);
    if (bytes.size() < 2) return L"";
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
}

size_t Count(const std::wstring& text, const std::wstring& what) {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t p = text.find(what); p != std::wstring::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

} // namespace

TEST(LaunchHelpers, ResolveProgramTable) {
    std::wstring sys = SystemFolder();
    std::wstring exitwith = Tool(L"exitwith.exe");
    // Cuts the four characters of ".exe", for the row in which the resolver has to add the
    // extension itself.
    std::wstring noExt = exitwith.substr(0, exitwith.size() - 4);
    struct Row { std::wstring in; bool ok; std::wstring program; std::wstring cmd; } rows[] = {
        {tvtest::Quote(exitwith) + L" 1 2", true, exitwith, tvtest::Quote(exitwith) + L" 1 2"},
        {L"  " + exitwith + L" /a", true, exitwith, tvtest::Quote(exitwith) + L" /a"},
        {tvtest::Quote(noExt) + L" x", true, exitwith, tvtest::Quote(exitwith) + L" x"},
        {L"cmd.exe /c exit 3", true, sys + L"\\cmd.exe", tvtest::Quote(sys + L"\\cmd.exe") + L" /c exit 3"},
        {L"CMD /c", true, sys + L"\\CMD.exe", tvtest::Quote(sys + L"\\CMD.exe") + L" /c"},
        {L"\"cmd.exe\"", true, sys + L"\\cmd.exe", tvtest::Quote(sys + L"\\cmd.exe")},
        {L"sub\\prog.exe /a", false, L"", L""},     // relative to the current folder
        {L".\\cmd.exe", false, L"", L""},
        {L"C:prog.exe", false, L"", L""},
        {L"\"C:\\no end", false, L"", L""},
        {L"", false, L"", L""},
        {L"   ", false, L"", L""},
        {L"no-such-program-here.exe", false, L"", L""},
    };
    for (const auto& r : rows) {
        std::wstring program, cmd;
        EXPECT_EQ(r.ok, ResolveLaunchCommand(r.in.c_str(), program, cmd)) << r.in;
        // What a failed call leaves in the two strings is not checked.
        if (!r.ok) continue;
        // Case is ignored because Windows file names do not depend on it, and the resolver may
        // return the system folder or extension in another case.
        EXPECT_EQ(0, _wcsicmp(r.program.c_str(), program.c_str())) << r.in << L" -> " << program;
        EXPECT_EQ(0, _wcsicmp(r.cmd.c_str(), cmd.c_str())) << r.in << L" -> " << cmd;
    }
    std::wstring p, c;
    EXPECT_FALSE(ResolveLaunchCommand(nullptr, p, c));
}

// The row 0x80070005 has its top bit set and shows that all 32 bits come through. The row 0 shows
// that success is written as well and does not leave the 77 in place.
TEST(LaunchHelpers, WaitingFormsPassTheExitCodeThrough) {
    struct Row { const wchar_t* code; DWORD want; } rows[] = {
        {L"3010", 3010}, {L"0", 0}, {L"1603", 1603}, {L"0x80070005", 0x80070005u},
    };
    for (const auto& r : rows) {
        g_ResultCode = 77;
        EXPECT_EQ(r.want, LaunchAndWait((ExitWith() + L" " + r.code).c_str(), 1)) << r.code;
        EXPECT_EQ(r.want, g_ResultCode) << r.code;
        // Set again, or the second form would pass with the code that the first one left behind.
        g_ResultCode = 77;
        EXPECT_EQ(r.want, ShellExecuteAndWaitTicking(Tool(L"exitwith.exe").c_str(), r.code, 0, nullptr, nullptr)) << r.code;
        EXPECT_EQ(r.want, g_ResultCode) << r.code;
    }
}

TEST(LaunchHelpers, MissingProgramLeavesTheResultAlone) {
    std::wstring dir = tvtest::MakeScratchDir(L"LaunchMissing");
    std::wstring log = dir + L"\\launch.log";
    EnableLogging();
    SetLogFilePath(log.c_str());
    g_ResultCode = 1234;
    std::wstring missing = tvtest::Quote(dir + L"\\missing.exe") + L" /x";
    EXPECT_EQ(LAUNCH_NOT_STARTED, LaunchAndWait(missing.c_str(), 1));
    EXPECT_EQ(1234u, g_ResultCode);
    EXPECT_EQ(LAUNCH_NOT_STARTED, ShellExecuteAndWaitTicking((dir + L"\\missing.exe").c_str(), L"", 1, nullptr, nullptr));
    EXPECT_EQ(LAUNCH_NOT_STARTED, ShellExecuteAndWaitTicking(L"exitwith.exe", L"1", 1, nullptr, nullptr)); // not absolute
    EXPECT_EQ(1234u, g_ResultCode);
    EXPECT_FALSE(LaunchNoWait(missing.c_str(), 1));
    std::wstring text = LogText(log);
    // The two launch texts cannot be mistaken for each other: "(no wait)" stands before the colon,
    // so this search does not find the line of LaunchNoWait.
    EXPECT_EQ(1u, Count(text, L"Attempting to launch: " + missing)) << text;
    EXPECT_EQ(0u, Count(text, L"exit code")) << text;
    EXPECT_EQ(1u, Count(text, L"Attempting to launch (no wait): " + missing)) << text;
    EXPECT_EQ(1u, Count(text, L"Launch result 0")) << text;

    // Control: a program that does start writes the exit code line, so the count of 0 above was
    // not just a search for the wrong text.
    LaunchAndWait((ExitWith() + L" 3010").c_str(), 1);
    text = LogText(log);
    EXPECT_EQ(1u, Count(text, L"exit code 3010")) << text;
}

TEST(LaunchHelpers, CloseMessageEndsTheWaitAndStaysQueued) {
    ChildGate gate(L"close");
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // make the thread's queue
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_CLOSE, 0, 0));
    g_ResultCode = 0;
    DWORD start = GetTickCount();
    // The child waits for the gate, which is set only at the end of the test, so the posted
    // WM_CLOSE is what has to end this call.
    DWORD code = LaunchAndWait((ExitWith() + L" 5 --wait-event " + gate.name).c_str(), 1);
    // STILL_ACTIVE is what Windows reports as the exit code of a process that has not ended. The
    // caller gets it, and g_ResultCode as well.
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), g_ResultCode);
    EXPECT_LT(GetTickCount() - start, 10000u);
    // The wait may look at the message but not take it, because the caller's own message loop
    // still has to see it.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_CLOSE), msg.message);
}

// An ending message queued behind another message still ends the wait.
TEST(LaunchHelpers, EndingMessageBehindAnotherEndsTheWait) {
    for (UINT ending : {static_cast<UINT>(WM_CLOSE), static_cast<UINT>(WM_QUIT)}) {
        ChildGate gate(L"behind");
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // make the thread's queue
        ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
        // WM_QUIT comes from PostQuitMessage, which only marks the queue. Windows hands it out
        // once no posted message is left, so here it stays behind WM_APP.
        if (ending == WM_QUIT)
            PostQuitMessage(0);
        else
            ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), ending, 0, 0));
        DWORD start = GetTickCount();
        // The child's timeout of 11 seconds lies above the limit of 10 checked below. A wait that
        // overlooked the message would run until the child ends and fail the time check instead of
        // hanging.
        DWORD code = LaunchAndWait((ExitWith() + L" 5 --timeout 11000 --wait-event " + gate.name).c_str(), 1);
        EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code) << ending;
        EXPECT_LT(GetTickCount() - start, 10000u);
        // Empties the queue, or a leftover WM_CLOSE or WM_QUIT would end the wait of the next
        // round or the next test at once.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    }
}

TEST(LaunchHelpers, NoWaitReturnsWhileTheChildRuns) {
    ChildGate gate(L"nowait");
    std::wstring dir = tvtest::MakeScratchDir(L"LaunchNoWait");
    std::wstring marker = dir + L"\\ran.txt";
    g_ResultCode = 55;
    DWORD start = GetTickCount();
    EXPECT_TRUE(LaunchNoWait((ExitWith() + L" 9 --marker " + tvtest::Quote(marker) +
                              L" --wait-event " + gate.name).c_str(), 1));
    // The gate is still closed at this point, so a call that waited for the child could not have
    // returned in time.
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(55u, g_ResultCode);
    SetEvent(gate.event);
    // Nothing waits for this child, so its marker is polled for up to 100 times 50 ms, 5 seconds
    // in all.
    for (int i = 0; i < 100 && GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(marker.c_str()));
}

TEST(LaunchHelpers, ChildrenInheritNoHandles) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE inheritable = CreateEventW(&sa, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, inheritable);
    wchar_t value[32];
    // An inherited handle has the same value in the child, so the plain number is enough for the
    // child to test it.
    _snwprintf(value, 32, L"%llu", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(inheritable)));
    // _snwprintf writes no terminating zero when the text fills the buffer.
    value[31] = 0;
    // exitwith answers 1 when the handle value is open in the child, 0 when not.
    std::wstring cmd = ExitWith() + L" 0 --probe-handle " + value;
    EXPECT_EQ(0u, LaunchAndWait(cmd.c_str(), 1));
    // Control: a child started with inheritance does see it.
    tvtest::ChildResult r;
    {
        STARTUPINFOW si = {sizeof(si)};
        PROCESS_INFORMATION pi = {};
        // CreateProcessW may write into the command line it is given, so it gets a copy of its
        // own.
        std::wstring c = cmd;
        ASSERT_TRUE(CreateProcessW(nullptr, &c[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
        WaitForSingleObject(pi.hProcess, 30000);
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    EXPECT_EQ(1u, r.exitCode);
    // Closed only after both children have run; with the handle closed earlier, the probe would
    // answer 0 whatever the launch function does.
    CloseHandle(inheritable);
}

namespace {
void CountTick(void* context) { ++*static_cast<int*>(context); }
}

TEST(LaunchHelpers, ShellWaitStepsOnTimerTicks) {
    int ticks = 0;
    // A timer without a window posts WM_TIMER to this thread's queue, where the waiting function
    // finds it. At 20 ms a child of about 600 ms leaves room for some 30 ticks; the test asks for
    // just three, so a slow machine passes too.
    UINT_PTR timer = SetTimer(nullptr, 0, 20, nullptr);
    ASSERT_NE(0u, timer);
    DWORD code = ShellExecuteAndWaitTicking(Tool(L"exitwith.exe").c_str(), L"4 --timeout 600", 0,
                                            CountTick, &ticks);
    KillTimer(nullptr, timer);
    EXPECT_EQ(4u, code);
    EXPECT_GT(ticks, 2);
}

// A program named like the installer, planted beside the launcher and in its
// current folder, never runs: bare names come from the system folders only.
TEST(LaunchHelpers, PlantedMsiexecBesideTheLauncherNeverRuns) {
    std::wstring dir = tvtest::MakeScratchDir(L"LaunchPlanted");
    ASSERT_TRUE(CopyFileW(Tool(L"launchprobe.exe").c_str(), (dir + L"\\launchprobe.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Tool(L"exitwith.exe").c_str(), (dir + L"\\MSIEXEC.EXE").c_str(), FALSE));
    std::wstring marker = dir + L"\\planted-ran.txt";
    // The planted copy would write the marker; the real one just answers.
    SetEnvironmentVariableW(L"TVTEST_EXITWITH_MARKER", marker.c_str());
    // The outer quotes make the whole command one argument of launchprobe.
    std::wstring args = L"\"MSIEXEC.EXE /qn /x {00000000-0000-0000-0000-000000000001}\"";
    for (const wchar_t* mode : {L"wait", L"nowait"}) {
        auto r = tvtest::RunChild(tvtest::Quote(dir + L"\\launchprobe.exe") + L" " + mode + L" " + args,
                                  60000, dir);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        // Without this check the test would also pass if nothing had been started at all.
        EXPECT_NE(LAUNCH_NOT_STARTED, r.exitCode) << mode;
    }
    Sleep(200); // the no-wait child may still be on its way
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(marker.c_str()));
    // Control: run directly by its path, the planted copy does write it.
    auto planted = tvtest::RunChild(tvtest::Quote(dir + L"\\MSIEXEC.EXE") + L" 0", 30000, dir);
    ASSERT_TRUE(planted.started);
    bool controlRan = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_TRUE(controlRan);
    DeleteFileW(marker.c_str());
    // Removed again, or exitwith children of later tests would go on writing this marker.
    SetEnvironmentVariableW(L"TVTEST_EXITWITH_MARKER", nullptr);
}

namespace {
struct ProgressWindowRun {
    SetupSettings settings{GetModuleHandleW(nullptr)};
    // g_Settings is set before the dialog is created and cleared only after it is destroyed, so
    // the window does not outlive the settings.
    ProgressWindowRun() {
        g_Settings = &settings;
        TvSetupDlg::Create(GetModuleHandleW(nullptr), nullptr, IDD_PROGRESS_SMALL, false);
    }
    ~ProgressWindowRun() {
        TvSetupDlg::Destroy();
        g_Settings = nullptr;
    }
    int Position() {
        return static_cast<int>(SendDlgItemMessageW(g_ProgressDialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0));
    }
};
} // namespace

// The bar keeps moving while a shell-started child runs, and starts again
// from 0 once it is full.
TEST(LaunchHelpers, ShellWaitKeepsTheProgressBarMoving) {
    ProgressWindowRun run;
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    // Starts with a full bar, so that the first step has to wrap. The position is read back
    // because a progress bar cuts a value to its range, and 100 has to lie inside it.
    SendDlgItemMessageW(g_ProgressDialog, IDC_PROGRESS_BAR, PBM_SETPOS, 100, 0);
    ASSERT_EQ(100, run.Position());
    DWORD code = ShellExecuteAndWait((tvtest::BinDir() + L"exitwith.exe").c_str(), L"3010 --timeout 1300", 0,
                                     nullptr);
    EXPECT_EQ(3010u, code);
    EXPECT_EQ(3010u, g_ResultCode);
    int wrapped = run.Position();
    EXPECT_LT(wrapped, 100);
    // This shorter run starts from the wrapped position and has to move the bar up, which shows
    // that it goes on counting and does not stay at 0.
    ShellExecuteAndWait((tvtest::BinDir() + L"exitwith.exe").c_str(), L"0 --timeout 800", 0, nullptr);
    EXPECT_GT(run.Position(), wrapped);
}

// The same with the real launcher: "/%" hands the rest of its command line to
// the installer, which must be the system's (here its recorder), not a copy
// planted beside it.
TEST(LaunchHelpers, LauncherNeverRunsAPlantedMsiexec) {
    // Taken before the recorder is put in place and released after it, as locals are destroyed in
    // reverse order.
    tvtest::InstallLock lock;
    tvtest::RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    std::wstring dir = tvtest::MakeScratchDir(L"LaunchPlantedSetup");
    ASSERT_TRUE(CopyFileW(Tool(L"setup.exe").c_str(), (dir + L"\\setup.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Tool(L"exitwith.exe").c_str(), (dir + L"\\MSIEXEC.EXE").c_str(), FALSE));
    // A copy without the extension as well, in case the name is looked up as plain "msiexec".
    ASSERT_TRUE(CopyFileW(Tool(L"exitwith.exe").c_str(), (dir + L"\\msiexec").c_str(), FALSE));
    std::wstring marker = dir + L"\\planted-ran.txt", record = dir + L"\\record.txt";
    // The recorder ends with 1605, which the launcher has to return as its own exit code. The
    // marker variable would give away either planted copy.
    auto env = tvtest::RecorderEnvironment(record, 1605, {{L"TVTEST_EXITWITH_MARKER", marker}});
    auto r = tvtest::RunChild(tvtest::Quote(dir + L"\\setup.exe") +
                                  L" /% /qn /x {00000000-0000-0000-0000-000000000001}",
                              60000, dir, env.data());
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(1605u, r.exitCode);
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    auto lines = tvtest::ReadRecordLines(record);
    ASSERT_EQ(1u, lines.size());
    // The installer is started once, by its full quoted system path, with everything after "/%"
    // passed on unchanged.
    EXPECT_EQ(L"\"" + std::wstring(sys) + L"\\MSIEXEC.EXE\" /qn /x {00000000-0000-0000-0000-000000000001}", lines[0]);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(marker.c_str()));
}

// The system takes a command line of at most 32,766 characters: a longer one
// is not started (and never cut); both starts answer as for a program that
// could not be started, and the result code stays.
TEST(LaunchHelpers, CommandLineLongerThanTheSystemTakesIsNotStarted) {
    struct Row {
        size_t length;
        bool started;
    } rows[] = {{32766, true}, {32767, false}, {32768, false}};
    for (const auto& r : rows) {
        std::wstring line = ExitWith() + L" 7 --timeout 0 ";
        // Fills the line with x up to the exact length. It begins with a quoted full path, which
        // resolving leaves as it is, so the length tested is the length started.
        line += std::wstring(r.length - line.size(), L'x');
        ASSERT_EQ(r.length, line.size());
        g_ResultCode = 77;
        EXPECT_EQ(r.started ? 7u : LAUNCH_NOT_STARTED, LaunchAndWait(line.c_str(), 0)) << r.length;
        // At 32766 characters the child runs and returns 7. One character more and nothing starts,
        // so the 77 stays.
        EXPECT_EQ(r.started ? 7u : 77u, g_ResultCode) << r.length;
        EXPECT_EQ(r.started ? TRUE : FALSE, LaunchNoWait(line.c_str(), 0)) << r.length;
    }
}
