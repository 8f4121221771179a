// LaunchProcess and the process-tree waits against real process trees
// (tests/tools/proctree.cpp): each process of a tree holds until the test
// releases it, so "still waiting" and "returned" are decided by the test,
// not by a race of sleeps.
#include <gtest/gtest.h>
#include "foundation/ProcessControl.h"
#include "foundation/FileSystem.h"
#include "support/TestProcess.h"

#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring Tool(const wchar_t* name) { return tvtest::BinDir() + name; }

// How long a wait that must still be going on is watched. A wait that ends
// must end within kEnds.
const DWORD kStillWaiting = 600;
const DWORD kEnds = 15000;

// One tree started by LaunchProcess on a worker thread.
class TreeRun {
public:
    TreeRun(const std::wstring& tree, const std::vector<std::wstring>& tags) {
        static int counter = 0;
        run_ = std::to_wstring(GetCurrentProcessId()) + L"x" + std::to_wstring(++counter);
        for (const auto& tag : tags) {
            up_[tag] = CreateEventW(nullptr, TRUE, FALSE, Name(tag, L"up").c_str());
            go_[tag] = CreateEventW(nullptr, TRUE, FALSE, Name(tag, L"go").c_str());
        }
        params_ = run_ + L" \"" + tree + L"\"";
        done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~TreeRun() {
        for (auto& g : go_) SetEvent(g.second);
        if (worker_.joinable()) worker_.join();
        for (auto& e : up_) CloseHandle(e.second);
        for (auto& e : go_) CloseHandle(e.second);
        CloseHandle(done_);
        CloseLastProcess();
    }

    void Start(int flags, DWORD timeout, const std::wstring& file = Tool(L"proctree.exe")) {
        worker_ = std::thread([this, flags, timeout, file] {
            static const zString verb(L"open");
            result_ = LaunchProcess(zString(file.c_str()), zString(params_.c_str()), zString(), flags, timeout,
                                    SW_HIDE, 0, (flags & kLaunchShell) ? &verb : nullptr);
            lastError_ = g_LastErrorCode;
            SetEvent(done_);
        });
    }
    bool Up(const std::wstring& tag) { return WaitForSingleObject(up_[tag], kEnds) == WAIT_OBJECT_0; }
    void Release(const std::wstring& tag) { SetEvent(go_[tag]); }
    bool Returned(DWORD ms) { return WaitForSingleObject(done_, ms) == WAIT_OBJECT_0; }
    int result() const { return result_; }
    DWORD lastError() const { return lastError_; }

private:
    std::wstring Name(const std::wstring& tag, const wchar_t* what) {
        return L"Local\\tvtest_" + run_ + L"_" + tag + L"_" + what;
    }
    std::wstring run_, params_;
    std::map<std::wstring, HANDLE> up_, go_;
    HANDLE done_;
    std::thread worker_;
    int result_ = 99;
    DWORD lastError_ = 0;
};

// A step of a row: release a process, then the launch must have returned
// (true) or still be waiting (false).
struct Step {
    const wchar_t* release;
    bool returned;
};

struct TreeRow {
    const char* name;
    int flags;
    DWORD timeout;
    std::wstring tree;
    std::vector<std::wstring> tags;  // every process of the tree, all seen up before the first step
    std::vector<Step> steps;
    int result;
};

TEST(ProcessControl, WaitsFollowTheFlagsThroughRealProcessTrees) {
    std::wstring upper = tvtest::MakeScratchDir(L"pstores_upper_" + std::to_wstring(GetCurrentProcessId()));
    std::wstring lower = tvtest::MakeScratchDir(L"pstores_lower_" + std::to_wstring(GetCurrentProcessId()));
    ASSERT_TRUE(CopyFileW(Tool(L"proctree.exe").c_str(), (upper + L"\\PSTORES.EXE").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Tool(L"proctree.exe").c_str(), (lower + L"\\pstores.exe").c_str(), FALSE));
    const std::wstring pstoresUpper = L"S=hold@" + upper + L"\\PSTORES.EXE";
    const std::wstring pstoresLower = L"S=hold@" + lower + L"\\pstores.exe";

    const TreeRow rows[] = {
        // No wait, or a time-out of 0: back at once while the process runs.
        {"flags0", 0, 10000, L"P=hold", {L"P"}, {{nullptr, true}}, 0},
        {"timeout0", kLaunchWait, 0, L"P=hold", {L"P"}, {{nullptr, true}}, 0},
        // Flag 1: the process only; a child it leaves running is not waited for.
        {"flag1", kLaunchWait, 10000, L"P=hold", {L"P"}, {{nullptr, false}, {L"P", true}}, 0},
        {"flag1_child", kLaunchWait, 10000, L"P=exit(A=hold)", {L"P", L"A"}, {{nullptr, true}}, 0},
        // Flag 2: each direct child in turn, not a grandchild.
        {"flag2", kLaunchWaitChildren, 10000, L"P=exit(A=hold(G=hold))", {L"P", L"A", L"G"},
         {{nullptr, false}, {L"A", true}}, 0},
        {"flag2_two", kLaunchWaitChildren, 10000, L"P=exit(A=hold,B=hold)", {L"P", L"A", L"B"},
         {{nullptr, false}, {L"A", false}, {L"B", true}}, 0},
        // Flag 4: every descendant, also one whose own parent has ended.
        {"flag4", kLaunchWaitDescendants, 10000, L"P=exit(A=hold(G=hold))", {L"P", L"A", L"G"},
         {{nullptr, false}, {L"A", false}, {L"G", true}}, 0},
        {"flag4_orphan", kLaunchWaitDescendants, 10000, L"P=exit(A=exit(G=hold))", {L"P", L"A", L"G"},
         {{nullptr, false}, {L"G", true}}, 0},
        // Through the shell: the same waits.
        {"shell_flag1", kLaunchShell | kLaunchWait, 10000, L"P=hold", {L"P"}, {{nullptr, false}, {L"P", true}}, 0},
        {"shell_flag2", kLaunchShell | kLaunchWaitChildren, 10000, L"P=exit(A=hold)", {L"P", L"A"},
         {{nullptr, false}, {L"A", true}}, 0},
        // PSTORES.EXE in either case is never waited for.
        {"pstores_upper_flag2", kLaunchWaitChildren, 10000, L"P=exit(" + pstoresUpper + L")",
         {L"P", L"S"}, {{nullptr, true}}, 0},
        {"pstores_lower_flag4", kLaunchWaitDescendants, 10000, L"P=exit(A=exit(" + pstoresLower + L"))",
         {L"P", L"A", L"S"}, {{nullptr, true}}, 0},
        // Time-outs: the process itself, and a descendant behind an ended child.
        {"timeout_flag1", kLaunchWait, 300, L"P=hold", {L"P"}, {{nullptr, true}}, kLaunchWaitTimedOut},
        {"timeout_flag4", kLaunchWaitDescendants, 300, L"P=exit(A=exit(G=hold))", {L"P", L"A", L"G"},
         {{nullptr, true}}, kLaunchWaitTimedOut},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TreeRun run(row.tree, row.tags);
        run.Start(row.flags, row.timeout);
        for (const auto& tag : row.tags) ASSERT_TRUE(run.Up(tag)) << "process " << tag.c_str() << " never started";
        for (const auto& step : row.steps) {
            if (step.release) run.Release(step.release);
            EXPECT_EQ(step.returned, run.Returned(step.returned ? kEnds : kStillWaiting))
                << "after releasing " << (step.release ? step.release : L"nothing");
        }
        EXPECT_EQ(row.result, run.result());
        if (row.result == kLaunchWaitTimedOut) {
            EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), run.lastError());
        }
    }
    tvtest::RemoveTree(upper);
    tvtest::RemoveTree(lower);
}

TEST(ProcessControl, LastProcessRecordKeepsTheExitCodeAndTheHandle) {
    TreeRun run(L"P=exit:0xC0000135", {L"P"});
    run.Start(kLaunchWait, 10000);
    ASSERT_TRUE(run.Returned(kEnds));
    EXPECT_EQ(0, run.result());
    EXPECT_EQ(0xC0000135u, GetLastProcessExitCode());
    const PROCESS_INFORMATION& pi = GetLastProcessInformation();
    ASSERT_NE(nullptr, pi.hProcess);
    EXPECT_EQ(pi.dwProcessId, GetProcessIdOf(pi.hProcess));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(0xC0000135u, code);
}

TEST(ProcessControl, ProgramThatCannotStartIsReportedWithItsCommandLine) {
    struct Row {
        const char* name;
        int flags;
        std::wstring file;
        DWORD code;
    } rows[] = {
        {"create", kLaunchWait, tvtest::BinDir() + L"no such program.exe", ERROR_FILE_NOT_FOUND},
        {"shell", kLaunchShell | kLaunchWait, tvtest::BinDir() + L"no such program.exe", ERROR_FILE_NOT_FOUND},
        // A bare name is never looked for in the current folder.
        {"bare_name", kLaunchWait, L"proctree.exe", ERROR_FILE_NOT_FOUND},
    };
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    SetCurrentDirectoryW(tvtest::BinDir().c_str());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        static const zString verb(L"open");
        // Without SEE_MASK_FLAG_NO_UI the shell would show its own message.
        int r = LaunchProcess(zString(row.file.c_str()), zString(L"x P=exit"), zString(), row.flags, 1000, SW_HIDE,
                              (row.flags & kLaunchShell) ? SEE_MASK_FLAG_NO_UI : 0, &verb);
        EXPECT_EQ(kLaunchNotStarted, r);
        EXPECT_EQ(row.code, g_LastErrorCode);
        EXPECT_STREQ((row.file + L" x P=exit").c_str(), g_LastErrorText.c_str());
        EXPECT_EQ(nullptr, GetLastProcessInformation().hProcess);
    }
    SetCurrentDirectoryW(cwd);
}

TEST(ProcessControl, ProgramPathIsQuotedOnlyWhenItHoldsABlank) {
    std::wstring dir = tvtest::MakeScratchDir(L"launch_quote_" + std::to_wstring(GetCurrentProcessId()));
    std::wstring blank = dir + L"\\with blank";
    ASSERT_TRUE(CreateDirectoryW(blank.c_str(), nullptr));
    struct Row {
        std::wstring program;
        std::wstring file;  // as the caller passes it; empty: the program
        std::wstring expectStart;
    } rows[] = {
        {dir + L"\\exitwith.exe", L"", dir + L"\\exitwith.exe 0 --marker "},
        {blank + L"\\exitwith.exe", L"", L"\"" + blank + L"\\exitwith.exe\" 0 --marker "},
        // Quoted already: not quoted again.
        {blank + L"\\exitwith.exe", L"\"" + blank + L"\\exitwith.exe\"", L"\"" + blank + L"\\exitwith.exe\" 0 --marker "},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(CopyFileW(Tool(L"exitwith.exe").c_str(), row.program.c_str(), FALSE));
        std::wstring marker = dir + L"\\marker.txt";
        DeleteFileW(marker.c_str());
        const std::wstring& file = row.file.empty() ? row.program : row.file;
        int r = LaunchProcess(zString(file.c_str()), zString((L"0 --marker " + marker).c_str()), zString(),
                              kLaunchWait, 10000, SW_HIDE, 0, nullptr);
        EXPECT_EQ(0, r);
        std::string bytes = tvtest::ReadFileBytes(marker);
        std::wstring line(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        EXPECT_EQ(row.expectStart + marker, line);
        CloseLastProcess();
    }
    tvtest::RemoveTree(dir);
}

// ---- The child search over lists the system cannot show here ---------------

ProcessList g_fakeList;
std::mutex g_fakeListLock;
void FakeList(ProcessList& out) {
    std::lock_guard<std::mutex> hold(g_fakeListLock);
    out = g_fakeList;
}

struct SourceGuard {
    ProcessListSource old;
    explicit SourceGuard(ProcessListSource s) : old(SetProcessListSource(s)) {}
    ~SourceGuard() { SetProcessListSource(old); }
};

// A real process that holds until the guard goes.
struct HeldProcess {
    HANDLE go;
    PROCESS_INFORMATION pi = {};
    explicit HeldProcess(const std::wstring& tag) {
        std::wstring run = L"held" + std::to_wstring(GetCurrentProcessId());
        go = CreateEventW(nullptr, TRUE, FALSE, (L"Local\\tvtest_" + run + L"_" + tag + L"_go").c_str());
        std::wstring cmd = tvtest::Quote(Tool(L"proctree.exe")) + L" " + run + L" " + tag + L"=hold";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    }
    ~HeldProcess() {
        SetEvent(go);
        if (pi.hProcess) WaitForSingleObject(pi.hProcess, kEnds);
        if (pi.hProcess) CloseHandle(pi.hProcess);
        if (pi.hThread) CloseHandle(pi.hThread);
        CloseHandle(go);
    }
};

TEST(ProcessControl, ChildSearchSkipsReusedIdsAndEndsOnCycles) {
    // Three real processes started in this order: older, parent, newer.
    HeldProcess older(L"O");
    Sleep(20);  // creation times must differ
    HeldProcess parent(L"P");
    Sleep(20);
    HeldProcess newer(L"N");
    ASSERT_NE(0u, older.pi.dwProcessId);
    ASSERT_NE(0u, parent.pi.dwProcessId);
    ASSERT_NE(0u, newer.pi.dwProcessId);
    const DWORD o = older.pi.dwProcessId, p = parent.pi.dwProcessId, n = newer.pi.dwProcessId;
    const DWORD ghost = 0x7FFFFFF0, a = 0x7FFFFFF4, b = 0x7FFFFFF8;

    struct Row {
        const char* name;
        ProcessList list;
        BOOL descendants;
        DWORD expect;
    } rows[] = {
        // The older process names the parent's id: it held that id before.
        {"reused_id", {{o, {p, zString(L"o.exe")}}}, FALSE, 0},
        {"real_child", {{o, {p, zString(L"o.exe")}}, {n, {p, zString(L"n.exe")}}}, FALSE, n},
        {"grandchild", {{n, {ghost, zString(L"n.exe")}}, {ghost, {p, zString(L"gone.exe")}}}, TRUE, n},
        {"grandchild_direct_only", {{n, {ghost, zString(L"n.exe")}}}, FALSE, 0},
        // Parent ids that form a cycle end the walk without a match.
        {"cycle", {{a, {b, zString(L"a.exe")}}, {b, {a, zString(L"b.exe")}}}, TRUE, 0},
        {"self_cycle", {{a, {a, zString(L"a.exe")}}}, TRUE, 0},
        {"pstores", {{n, {p, zString(L"PsToReS.ExE")}}}, FALSE, 0},
    };
    SourceGuard guard(&FakeList);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_fakeList = row.list;
        EXPECT_EQ(row.expect, FindChildProcess(p, parent.pi.hProcess, row.descendants));
    }
    EXPECT_EQ(0u, FindChildProcess(0, nullptr, TRUE));
}

// A child that has ended can still be listed for a while (its process
// object lives on while anyone holds it): it is waited for once, and the
// wait ends.
TEST(ProcessControl, EndedChildThatIsStillListedEndsTheWait) {
    std::wstring run = L"ended" + std::to_wstring(GetCurrentProcessId());
    auto start = [&](const wchar_t* tag, PROCESS_INFORMATION& pi) {
        std::wstring cmd = tvtest::Quote(Tool(L"proctree.exe")) + L" " + run + L" " + tag + L"=exit";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        return CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE;
    };
    PROCESS_INFORMATION parent = {}, child = {};
    ASSERT_TRUE(start(L"P", parent));
    Sleep(20);
    ASSERT_TRUE(start(L"C", child));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(parent.hProcess, kEnds));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.hProcess, kEnds));
    g_fakeList = {{child.dwProcessId, {parent.dwProcessId, zString(L"proctree.exe")}}};
    SourceGuard guard(&FakeList);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD r = 99;
    std::thread waiter([&] {
        r = WaitForProcessTree(parent.dwProcessId, parent.hProcess, kLaunchWaitChildren, 10000);
        SetEvent(done);
    });
    bool ended = WaitForSingleObject(done, kEnds) == WAIT_OBJECT_0;
    if (!ended) {
        // Lets a looping wait end, so the test can report.
        std::lock_guard<std::mutex> hold(g_fakeListLock);
        g_fakeList.clear();
    }
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(0u, r);
    CloseHandle(done);
    for (auto* pi : {&parent, &child}) {
        CloseHandle(pi->hProcess);
        CloseHandle(pi->hThread);
    }
}

TEST(ProcessControl, FallbackListHasParentsButNoNames) {
    std::wstring dir = tvtest::MakeScratchDir(L"fallback_" + std::to_wstring(GetCurrentProcessId()));
    ASSERT_TRUE(CopyFileW(Tool(L"proctree.exe").c_str(), (dir + L"\\PSTORES.EXE").c_str(), FALSE));
    {
        // A real child named PSTORES.EXE of this process.
        std::wstring run = L"fb" + std::to_wstring(GetCurrentProcessId());
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, (L"Local\\tvtest_" + run + L"_S_go").c_str());
        std::wstring cmd = tvtest::Quote(dir + L"\\PSTORES.EXE") + L" " + run + L" S=hold";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));

        ProcessList list;
        GetProcessListFallback(list);
        ASSERT_TRUE(list.count(pi.dwProcessId));
        EXPECT_EQ(GetCurrentProcessId(), list[pi.dwProcessId].parentId);
        EXPECT_TRUE(list[pi.dwProcessId].exeName.empty());
        EXPECT_FALSE(list.count(0));

        // The system list knows its name and skips it; the fallback cannot.
        ProcessList named;
        GetProcessList(named);
        ASSERT_TRUE(named.count(pi.dwProcessId));
        EXPECT_EQ(0, named[pi.dwProcessId].exeName.CompareNoCase(L"PSTORES.EXE"));
        EXPECT_EQ(0u, FindChildProcess(GetCurrentProcessId(), nullptr, FALSE));
        {
            SourceGuard guard(&GetProcessListFallback);
            EXPECT_EQ(pi.dwProcessId, FindChildProcess(GetCurrentProcessId(), nullptr, FALSE));
        }
        SetEvent(go);
        WaitForSingleObject(pi.hProcess, kEnds);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        CloseHandle(go);
    }
    tvtest::RemoveTree(dir);
}

} // namespace
