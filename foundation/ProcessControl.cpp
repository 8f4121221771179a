/*
 * Starts a program directly or through the shell and, when the flags ask for it, waits for it and
 * for the processes it started. LaunchProcess records the new process in g_LastProcess, then
 * WaitForProcessTree waits for the root and looks for further processes one at a time, through a
 * job object when there is one and otherwise by following parent ids in a process list. The list
 * comes from a replaceable source, a system snapshot or a slower per-process query. The last
 * process and last exit code are shared state that each launch overwrites.
 */
#include "foundation/ProcessControl.h"

#include "foundation/FileSystem.h"
#include "foundation/DelayLoad.h"
#include "foundation/LaunchHelpers.h"
#include "foundation/SystemFacts.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <set>
#include <string>
#include <vector>

namespace {

// Owns its handles: they stay open after LaunchProcess returns, until CloseLastProcess or the next
// launch closes them. A caller that needs a handle longer must duplicate it.
PROCESS_INFORMATION g_LastProcess = {};
// WaitForProcess stores the code of each process it sees end, children included; LaunchProcess
// finally puts the launched program's own code back.
DWORD g_LastExitCode = 0;
ProcessListSource g_ProcessListSource = nullptr;

// Waiting and reading times and exit codes need no more than these.
const DWORD kWaitRights = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
const DWORD kQueryRights = PROCESS_QUERY_LIMITED_INFORMATION;

// Systems before Vista know only the full query right.
HANDLE OpenProcessWith(DWORD rights, DWORD pid) {
    HANDLE h = OpenProcess(rights, FALSE, pid);
    if (!h && (rights & PROCESS_QUERY_LIMITED_INFORMATION))
        h = OpenProcess((rights & ~PROCESS_QUERY_LIMITED_INFORMATION) | PROCESS_QUERY_INFORMATION, FALSE, pid);
    return h;
}

// A program path with a blank in quotes; quotes it has already stay as they are.
zString QuoteWhenBlank(const zString& file) {
    // Only a space asks for quotes. Each end is tested on its own, so a path that is already
    // quoted does not get a second pair.
    if (file.Find(L' ') == zString::npos) return file;
    zString q;
    if (file[0] != L'"') q += L"\"";
    q += file;
    if (file.LastChar() != L'"') q += L"\"";
    return q;
}

// The command line as the error text: the program without its quotes.
zString ErrorText(const zString& file, const zString& params) {
    if (file.empty()) return params;
    zString t(file);
    t += L" ";
    t += params;
    return t;
}

// Looks for the name anywhere and in any case, so a full path matches as well. Entries from
// GetProcessListFallback have no name and are therefore never skipped.
bool IsSkippedName(const zString& name) {
    return zStringI(name.c_str()).Find(L"PSTORES.EXE") != zStringI::npos;
}

// A matching entry counts unless it is older than its parent: then the
// parent id it names belonged to another process.
bool CreatedSinceParent(DWORD id, bool parentTimeKnown, const FILETIME& parentCreated) {
    // parentCreated is not filled in when the time is unknown, so it must not be read then.
    if (!parentTimeKnown) return true;
    FILETIME created, e, k, u;
    // A process whose times cannot be read still counts, as does one created at the same moment as
    // its parent.
    if (!GetProcessTimesOf(id, nullptr, &created, &e, &k, &u)) return true;
    return CompareFileTime(&created, &parentCreated) >= 0;
}

// Climbs the parent ids starting at from. With 30 started by 20 and 20 by 10, the search for 10
// begins at 20 and then finds 10. The comparison comes before the lookup, so the parent may have
// left the list already; a missing link in between ends the climb.
bool ReachesParent(const ProcessList& list, DWORD from, DWORD parent) {
    std::set<DWORD> visited;
    DWORD id = from;
    while (id != 0) {
        if (id == parent) return true;
        if (!visited.insert(id).second) return false;  // a cycle of parent ids
        auto it = list.find(id);
        if (it == list.end()) return false;
        id = it->second.parentId;
    }
    return false;
}

// The part of the child search that may skip processes already waited for
// (a process that has ended can still be listed for a moment).
DWORD FindChild(DWORD parent, HANDLE parentHandle, BOOL descendants, const std::set<DWORD>& waited) {
    if (parent == 0) return 0;
    FILETIME parentCreated, e, k, u;
    // An open handle still gives the creation time after the parent has ended, when its id alone
    // may no longer lead to it.
    bool parentTimeKnown = GetProcessTimesOf(parent, parentHandle, &parentCreated, &e, &k, &u) != FALSE;
    ProcessList list;
    GetProcessList(list);
    for (const auto& entry : list) {
        DWORD id = entry.first;
        if (id == parent || waited.count(id)) continue;
        bool match = descendants ? ReachesParent(list, entry.second.parentId, parent)
                                 : entry.second.parentId == parent;
        if (!match || IsSkippedName(entry.second.exeName)) continue;
        if (CreatedSinceParent(id, parentTimeKnown, parentCreated)) return id;
    }
    return 0;
}

// A process of the job other than the root and those waited for already.
DWORD FindJobProcess(HANDLE job, DWORD root, const std::set<DWORD>& waited) {
    // The structure itself has room for one id, so this holds 64.
    std::vector<BYTE> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 63 * sizeof(ULONG_PTR));
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto* ids = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        ZeroMemory(buffer.data(), buffer.size());
        BOOL ok = QueryInformationJobObject(job, JobObjectBasicProcessIdList, ids, static_cast<DWORD>(buffer.size()),
                                            nullptr);
        if (!ok && GetLastError() != ERROR_MORE_DATA) return 0;
        // With ERROR_MORE_DATA the list is complete only if both counts agree. Otherwise the
        // buffer grows and the query runs again: 100 assigned processes get room for 117 ids,
        // which leaves some spare for processes that join in the meantime. After 8 tries the
        // answer is 0, as for no process.
        if (ok || ids->NumberOfProcessIdsInList == ids->NumberOfAssignedProcesses) {
            std::set<DWORD> members;
            for (DWORD i = 0; i < ids->NumberOfProcessIdsInList; ++i)
                members.insert(static_cast<DWORD>(ids->ProcessIdList[i]));
            ProcessList names;
            GetProcessList(names);
            for (DWORD id : members) {
                if (id == root || id == 0 || waited.count(id)) continue;
                auto it = names.find(id);
                // An id that is not in the process list has no name to test and is returned like
                // the others.
                if (it != names.end() && IsSkippedName(it->second.exeName)) continue;
                return id;
            }
            return 0;
        }
        buffer.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                      (ids->NumberOfAssignedProcesses + 16) * sizeof(ULONG_PTR));
    }
    return 0;
}

void SystemProcessList(ProcessList& out) {
    typedef HANDLE(WINAPI * SnapshotFn)(DWORD, DWORD);
    typedef BOOL(WINAPI * WalkFn)(HANDLE, LPPROCESSENTRY32W);
    // These functions are looked up at run time; if one is missing, the list comes from the
    // fallback.
    auto snapshot = Kernel32<SnapshotFn>("CreateToolhelp32Snapshot");
    auto first = Kernel32<WalkFn>("Process32FirstW");
    auto next = Kernel32<WalkFn>("Process32NextW");
    if (!snapshot || !first || !next) {
        GetProcessListFallback(out);
        return;
    }
    HANDLE snap = snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        GetProcessListFallback(out);
        return;
    }
    PROCESSENTRY32W entry;
    ZeroMemory(&entry, sizeof(entry));
    // The size must be set before the first call, or the walk fails.
    entry.dwSize = sizeof(entry);
    for (BOOL more = first(snap, &entry); more; more = next(snap, &entry)) {
        if (entry.th32ProcessID == 0) continue;
        entry.szExeFile[MAX_PATH - 1] = 0;
        ProcessEntry& e = out[entry.th32ProcessID];
        e.parentId = entry.th32ParentProcessID;
        e.exeName = entry.szExeFile;
        entry.dwSize = sizeof(entry);
    }
    CloseHandle(snap);
}

// The layout must match what NtQueryInformationProcess fills in for information class 0, so the
// unused fields have to stay. The pointer-sized members keep it right for both 32-bit and 64-bit
// builds.
struct BasicProcessInformation {
    LONG exitStatus;
    PVOID pebBaseAddress;
    ULONG_PTR affinityMask;
    LONG basePriority;
    ULONG_PTR uniqueProcessId;
    ULONG_PTR inheritedFromUniqueProcessId;
};

} // namespace

// ---- Process list ------------------------------------------------------------

ProcessListSource SetProcessListSource(ProcessListSource source) {
    // Returns the former source so that a caller can put it back; NULL selects the system's own
    // list.
    ProcessListSource old = g_ProcessListSource;
    g_ProcessListSource = source;
    return old;
}

void GetProcessList(ProcessList& out) {
    if (g_ProcessListSource) g_ProcessListSource(out);
    else SystemProcessList(out);
}

void GetProcessListFallback(ProcessList& out) {
    typedef LONG(WINAPI * QueryFn)(HANDLE, int, PVOID, ULONG, PULONG);
    HMODULE ntdll = GetModuleHandleW(L"Ntdll.dll");
    auto query = ntdll ? reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
                             GetProcAddress(ntdll, "NtQueryInformationProcess")))
                       : nullptr;
    // A busy system has more than 256 processes: the list grows until every
    // id fits, or a child could be missed.
    std::vector<DWORD> ids(256);
    DWORD bytes = 0;
    for (;;) {
        DWORD size = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!tv::psapi::EnumProcesses(ids.data(), size, &bytes)) return;
        // A completely full buffer may mean that ids were cut off: 256 ids fill all 1024 bytes, so
        // the next round asks for 512. The growth ends at 65536.
        if (bytes < size || ids.size() >= 65536) break;
        ids.resize(ids.size() * 2);
    }
    if (!query) return;
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        // A process that cannot be opened is left out, and a chain of parents that runs through it
        // is then broken.
        HANDLE h = OpenProcessWith(kQueryRights, ids[i]);
        if (!h) continue;
        BasicProcessInformation info;
        ZeroMemory(&info, sizeof(info));
        LONG status = query(h, 0, &info, sizeof(info), nullptr);
        CloseHandle(h);
        // A negative status is a failure.
        if (status < 0 || info.uniqueProcessId == 0) continue;
        ProcessEntry& e = out[static_cast<DWORD>(info.uniqueProcessId)];
        e.parentId = static_cast<DWORD>(info.inheritedFromUniqueProcessId);
        e.exeName = zString();
    }
}

BOOL GetProcessTimesOf(DWORD pid, HANDLE process, FILETIME* creation, FILETIME* exitTime, FILETIME* kernel,
                       FILETIME* user) {
    // A given handle takes precedence and the id is then ignored. Only a handle opened here is
    // closed here.
    if (pid == 0 && !process) return FALSE;
    HANDLE opened = nullptr;
    if (!process) {
        opened = OpenProcessWith(kQueryRights, pid);
        if (!opened) return FALSE;
        process = opened;
    }
    BOOL ok = GetProcessTimes(process, creation, exitTime, kernel, user);
    if (opened) CloseHandle(opened);
    return ok;
}

DWORD GetProcessIdOf(HANDLE process) {
    typedef DWORD(WINAPI * GetIdFn)(HANDLE);
    auto getId = Kernel32<GetIdFn>("GetProcessId");
    return getId && process ? getId(process) : 0;
}

DWORD FindChildProcess(DWORD parent, HANDLE parentHandle, BOOL descendants) {
    // Nothing is skipped here, so repeated calls can return the same child; WaitForProcessTree
    // keeps its own set of ids for that reason.
    return FindChild(parent, parentHandle, descendants, std::set<DWORD>());
}

// ---- Waits ---------------------------------------------------------------------

DWORD WaitForProcess(HANDLE process, int, DWORD timeout) {
    DWORD r = WaitForSingleObject(process, timeout);
    if (r == WAIT_OBJECT_0) {
        DWORD code = 0;
        // After a time-out g_LastExitCode keeps its earlier value.
        if (GetExitCodeProcess(process, &code)) g_LastExitCode = code;
    }
    return r;
}

DWORD WaitForProcessTree(DWORD pid, HANDLE process, int flags, DWORD timeout, HANDLE job) {
    // Waiting for descendants includes waiting for children, and either includes waiting for the
    // root, so the flags are completed before they are tested.
    int children = (flags & kLaunchWaitDescendants) ? kLaunchWaitChildren : (flags & kLaunchWaitChildren);
    if (children) {
        flags |= kLaunchWait;
        if (flags & kLaunchWaitDescendants) flags |= kLaunchWaitChildren;
    }
    // Returns 0 without waiting. As WAIT_OBJECT_0 is also 0, zero means there is nothing to
    // report, and other results are the wait's own code.
    if (!(flags & kLaunchWait) || timeout == 0) return 0;
    if (pid == 0 && children) pid = GetProcessIdOf(process);

    // The time-out applies to each process separately: with 1000 ms, a root and two children can
    // take up to 3000 ms together.
    DWORD r = WaitForProcess(process, flags, timeout);
    if (r != WAIT_OBJECT_0) return r;
    if (!children || pid == 0) return 0;

    const BOOL descendants = (flags & kLaunchWaitDescendants) ? TRUE : FALSE;
    std::set<DWORD> waited;
    for (;;) {
        // The job knows its members even when the process that started them is gone, whereas
        // parent ids lose track there. Direct children are always sought by parent id, because a
        // job does not tell them from deeper ones.
        DWORD id = descendants && job ? FindJobProcess(job, pid, waited) : FindChild(pid, process, descendants, waited);
        if (id == 0) return 0;
        // Without this an ended process that is still listed would be found again and again and
        // the loop would not end.
        waited.insert(id);
        HANDLE child = OpenProcessWith(kWaitRights, id);
        if (!child) return 0;
        r = WaitForProcess(child, flags, timeout);
        CloseHandle(child);
        if (r != WAIT_OBJECT_0) return r;
    }
}

// ---- Last process ----------------------------------------------------------------

const PROCESS_INFORMATION& GetLastProcessInformation() { return g_LastProcess; }
DWORD GetLastProcessExitCode() { return g_LastExitCode; }

void CloseLastProcess() {
    if (g_LastProcess.hThread) CloseHandle(g_LastProcess.hThread);
    if (g_LastProcess.hProcess) CloseHandle(g_LastProcess.hProcess);
    // Clearing the record makes a second call harmless and keeps closed handles from being used.
    ZeroMemory(&g_LastProcess, sizeof(g_LastProcess));
}

// ---- Launch ----------------------------------------------------------------------

int LaunchProcess(const zString& file, const zString& params, const zString& folder, int flags, DWORD timeout,
                  int show, DWORD extra, const zString* verb) {
    ClearLastErrors();
    // The record holds the newest process only; the one before is let go.
    CloseLastProcess();
    // Closed on return. No limits are set on the job, so closing it does not end the processes in
    // it.
    HandleHolder job;

    if (flags & kLaunchShell) {
        SHELLEXECUTEINFOW info;
        ZeroMemory(&info, sizeof(info));
        info.cbSize = sizeof(info);
        // Without this flag the shell hands back no process handle. Even with it the handle can be
        // NULL, for example when a running program took the document over, hence the tests for
        // NULL below.
        info.fMask = extra | SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = verb ? verb->c_str() : nullptr;
        info.lpFile = file.c_str();
        info.lpParameters = params.c_str();
        info.lpDirectory = folder.c_str();
        info.nShow = static_cast<WORD>(show);
        if (!ShellExecuteExW(&info)) {
            // A failed start is never a success, whatever hInstApp says.
            INT_PTR code = reinterpret_cast<INT_PTR>(info.hInstApp);
            RecordError(code > 0 && code < 32 ? static_cast<DWORD>(code) : GetLastError(), ErrorText(file, params));
            return kLaunchNotStarted;
        }
        g_LastProcess.hProcess = info.hProcess;
        g_LastProcess.dwProcessId = GetProcessIdOf(info.hProcess);
        if ((flags & kLaunchWaitDescendants) && info.hProcess) {
            // Late, but what it starts from now on is found after it ends.
            job.Attach(CreateJobObjectW(nullptr, nullptr));
            // Without the job, WaitForProcessTree falls back to parent ids.
            if (job.Get() && !AssignProcessToJobObject(job, info.hProcess)) job.Close();
        }
    } else {
        // With an empty file, params is the whole command line and its first token names the
        // program.
        zString commandLine = file.empty() ? params : QuoteWhenBlank(file) + L" " + params;
        std::wstring program, resolved;
        const zString& programText = file.empty() ? params : QuoteWhenBlank(file);
        if (!ResolveLaunchCommand(programText.c_str(), program, resolved)) {
            RecordError(ERROR_FILE_NOT_FOUND, ErrorText(file, params));
            return kLaunchNotStarted;
        }
        // length() leaves out the terminator, so 32766 characters are the most that pass.
        if (commandLine.length() >= LAUNCH_MAX_COMMAND_LINE) {
            RecordError(ERROR_FILENAME_EXCED_RANGE, ErrorText(file, params));
            return kLaunchNotStarted;
        }
        // CreateProcessW may write into the command line, so it gets a copy with its terminator
        // instead of the string's own buffer.
        std::vector<wchar_t> writable(commandLine.c_str(), commandLine.c_str() + commandLine.length() + 1);
        STARTUPINFOW si;
        ZeroMemory(&si, sizeof(si));
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = static_cast<WORD>(show & 0xFFFF);
        // With descendants to wait for, the process joins a job before it
        // runs its first instruction, so everything it starts is a member.
        const bool wantJob = (flags & kLaunchWaitDescendants) != 0;
        // If the caller asked for a suspended process itself, it is not resumed here; that stays
        // with the caller.
        const bool suspend = wantJob && !(extra & CREATE_SUSPENDED);
        if (wantJob) job.Attach(CreateJobObjectW(nullptr, nullptr));
        DWORD creation = extra | (suspend && job.Get() ? CREATE_SUSPENDED : 0);
        // The resolved path is passed as the program, so the system makes no search of its own,
        // while the child still sees the command line built from the caller's text.
        if (!CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, FALSE, creation, nullptr,
                            folder.empty() ? nullptr : folder.c_str(), &si, &g_LastProcess)) {
            // Taken at once, before the calls below can change it.
            DWORD error = GetLastError();
            ZeroMemory(&g_LastProcess, sizeof(g_LastProcess));
            RecordError(error, ErrorText(file, params));
            return kLaunchNotStarted;
        }
        // The process must be resumed even when joining the job failed, so the step below does not
        // depend on the job.
        if (job.Get() && !AssignProcessToJobObject(job, g_LastProcess.hProcess)) job.Close();
        // True only when the bit was added here: with extra 0 the bit remains and the thread is
        // resumed, with CREATE_SUSPENDED in extra it is masked out.
        if (creation & ~extra & CREATE_SUSPENDED) ResumeThread(g_LastProcess.hThread);
    }

    // Holds up the caller for at most a second even when no wait was asked for.
    if (g_LastProcess.hProcess) WaitForInputIdle(g_LastProcess.hProcess, 1000);
    DWORD r = WaitForProcessTree(g_LastProcess.dwProcessId, g_LastProcess.hProcess, flags, timeout, job);
    // A time-out sets no error of its own.
    DWORD waitError = r == WAIT_TIMEOUT ? static_cast<DWORD>(WAIT_TIMEOUT) : GetLastError();
    DWORD code = 0;
    // Read again because children waited for have overwritten the code: a setup that ended with
    // 3010 and whose child ended with 0 gives 3010. A program that is still running gives 259,
    // STILL_ACTIVE.
    if (g_LastProcess.hProcess && GetExitCodeProcess(g_LastProcess.hProcess, &code)) g_LastExitCode = code;
    if (r != 0) {
        RecordError(waitError, ErrorText(file, params));
        // The program is not ended after a time-out; g_LastProcess still holds it for the caller.
        return r == WAIT_TIMEOUT ? kLaunchWaitTimedOut : kLaunchWaitFailed;
    }
    return kLaunchSucceeded;
}
