#pragma once
// A general process starter of the library with the waits that go with it:
// CreateProcessW or the shell, a second to become idle, and on request a wait
// for the process and then for the processes it starts. The last started
// process and its exit code stay in a process-wide record. Failures go to the
// library's error record (g_LastErrorCode, g_LastErrorText). Main thread only.
#include <windows.h>
#include <map>
#include "foundation/zString.h"

// Launch flags (bits).
enum LaunchFlag {
    kLaunchWait = 1,             // wait for the process
    kLaunchWaitChildren = 2,     // then for its direct children (implies 1)
    kLaunchWaitDescendants = 4,  // then for all its descendants (implies 2 and 1)
    kLaunchShell = 8,            // start through ShellExecuteExW
};

// Answers of LaunchProcess.
enum LaunchProcessResult {
    kLaunchSucceeded = 0,
    kLaunchNotStarted = -1,
    kLaunchWaitFailed = -2,
    kLaunchWaitTimedOut = -3,
};

// Starts file with params (CreateProcessW: the file, quoted when it holds a
// blank, then a blank and params; an empty file makes params the whole
// command line), or through the shell with the verb (flag 8; verb may be
// NULL). folder empty: no working folder. show: its low 16 bits. extra: the
// creation flags, or the shell's mask bits. The program of a CreateProcessW
// start is an absolute path or a name found in the system folders (never the
// current folder). With flag 4 a CreateProcessW start is put into a job
// object before it runs, so descendants are found even after the process
// between them has ended.
int LaunchProcess(const zString& file, const zString& params, const zString& folder, int flags, DWORD timeout,
                  int show, DWORD extra, const zString* verb);

// Waits for the process (pid 0: taken from the handle) and, as the flags
// ask, for its children or descendants, each with the full time-out. With a
// job, the descendants are the job's other processes. 0, or the first wait
// result that was not WAIT_OBJECT_0.
DWORD WaitForProcessTree(DWORD pid, HANDLE process, int flags, DWORD timeout, HANDLE job = nullptr);

// WaitForSingleObject's result; on WAIT_OBJECT_0 the exit code becomes the
// last exit code.
DWORD WaitForProcess(HANDLE process, int flags, DWORD timeout);

// A running child (or, with descendants, any descendant) of parent, created
// at or after the parent (an older one holds a reused id); never one named
// PSTORES.EXE. 0 when there is none.
DWORD FindChildProcess(DWORD parent, HANDLE parentHandle, BOOL descendants);

struct ProcessEntry {
    DWORD parentId = 0;
    zString exeName;  // without a path; empty from the fallback list
};
typedef std::map<DWORD, ProcessEntry> ProcessList;

// Every running process but id 0 (Toolhelp, else the fallback).
void GetProcessList(ProcessList& out);
// The same from EnumProcesses and NtQueryInformationProcess: no names.
void GetProcessListFallback(ProcessList& out);

// The process's times by id or handle (either may be 0).
BOOL GetProcessTimesOf(DWORD pid, HANDLE process, FILETIME* creation, FILETIME* exitTime, FILETIME* kernel,
                       FILETIME* user);
// GetProcessId where kernel32 has it, else 0.
DWORD GetProcessIdOf(HANDLE process);

// The last started process (handles open until the next launch or
// CloseLastProcess) and the last exit code read.
const PROCESS_INFORMATION& GetLastProcessInformation();
DWORD GetLastProcessExitCode();
void CloseLastProcess();

// Where GetProcessList reads from (nullptr: the system). Tests put in lists
// the system cannot show here (reused ids, cycles of parent ids). Returns the
// source it replaces.
typedef void (*ProcessListSource)(ProcessList& out);
ProcessListSource SetProcessListSource(ProcessListSource source);
