/*
 * Turns a command line into a full program path plus a rebuilt command line, starts the child, and
 * in the waiting variants hands back its exit code. The two CreateProcessW launchers share one
 * path: CreateChild has ResolveLaunchCommand settle the program first, so nothing is started from
 * a relative path. The shell variants skip that step and accept just an absolute file. Both kinds
 * of wait keep an eye on the thread's message queue and store the exit code in g_ResultCode, which
 * stays untouched when no child was started.
 */
#include "foundation/LaunchHelpers.h"

#include "foundation/Log.h"
#include "foundation/RunState.h"
#include "foundation/SetupHost.h"

#include <shellapi.h>
#include <vector>

namespace {

// Accepts a drive path such as C:\x or a UNC path such as \\server. C:x and \x are refused because
// they depend on the current folder or drive, and forward slashes do not count as separators here.
bool IsAbsolute(const std::wstring& p) {
    if (p.size() >= 3 && ((p[0] >= L'a' && p[0] <= L'z') || (p[0] >= L'A' && p[0] <= L'Z')) &&
        p[1] == L':' && p[2] == L'\\')
        return true;
    return p.size() >= 3 && p[0] == L'\\' && p[1] == L'\\' && p[2] != L'\\';
}

// The dot must come after the last separator: C:\v1.2\tool has no extension, although its folder
// name contains a dot.
bool HasExtension(const std::wstring& p) {
    size_t slash = p.find_last_of(L"\\/");
    size_t dot = p.find_last_of(L'.');
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

bool IsExistingFile(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring FolderFrom(UINT (WINAPI* get)(LPWSTR, UINT)) {
    wchar_t buf[MAX_PATH + 1];
    UINT n = get(buf, MAX_PATH);
    // When the buffer is too small these functions return the size they need instead of a length,
    // so a large result is treated like a failure and gives an empty string.
    return (n == 0 || n >= MAX_PATH) ? std::wstring() : std::wstring(buf, n);
}

// Search list for bare program names: system folder, Windows folder, then
// the absolute entries of PATH (relative ones would mean the current folder).
std::wstring TrustedSearchPath() {
    std::wstring list = FolderFrom(GetSystemDirectoryW);
    std::wstring windows = FolderFrom(GetWindowsDirectoryW);
    if (!windows.empty()) list += L";" + windows;
    DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n > 0) {
        std::vector<wchar_t> buf(n + 1);
        // The second call returns the length without the terminating null, which is what the
        // string constructor needs.
        n = GetEnvironmentVariableW(L"PATH", buf.data(), n + 1);
        std::wstring path(buf.data(), n);
        size_t start = 0;
        // An empty last entry is still visited. The loop ends because the last pass sets end to
        // the size and start to one beyond it.
        while (start <= path.size()) {
            size_t end = path.find(L';', start);
            if (end == std::wstring::npos) end = path.size();
            std::wstring entry = path.substr(start, end - start);
            // Quotes come off before the test, since a leading quote would make IsAbsolute fail.
            // An entry with a semicolon inside quotes has been split in two, and its halves are
            // dropped: neither is quoted at both ends.
            if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
                entry = entry.substr(1, entry.size() - 2);
            if (IsAbsolute(entry) && entry.find(L'"') == std::wstring::npos) list += L";" + entry;
            start = end + 1;
        }
    }
    return list;
}

void FillStartupInfo(STARTUPINFOW& si, int show) {
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show ? SW_SHOWNORMAL : SW_HIDE);
}

// On success the caller owns both handles in pi and must close them. On failure the reason is in
// the thread's last error.
bool CreateChild(const wchar_t* commandLine, int show, PROCESS_INFORMATION& pi) {
    ZeroMemory(&pi, sizeof(pi));
    std::wstring program, cmd;
    if (!ResolveLaunchCommand(commandLine, program, cmd)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // The limit applies to the rebuilt line, which can be longer than the caller's text because of
    // the added quotes and the full path.
    if (cmd.size() >= LAUNCH_MAX_COMMAND_LINE) {
        LogF(L"utils", __LINE__, L"Command line of %u characters not started (at most %u)",
             static_cast<unsigned>(cmd.size()), static_cast<unsigned>(LAUNCH_MAX_COMMAND_LINE - 1));
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // Process creation may write into the command-line text.
    std::vector<wchar_t> writable(cmd.begin(), cmd.end());
    writable.push_back(0);
    STARTUPINFOW si;
    FillStartupInfo(si, show);
    // Passing the resolved program separately keeps Windows from working out the executable from
    // the command line again. The child inherits no handles.
    return CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, FALSE,
                          NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi) != FALSE;
}

// The progress bar keeps moving while a shell-started child runs.
void StepProgressBar(void*) { CurrentSetupHost().StepProgress(1); }

// Looks for each ending message by itself: a look at the first message only
// would miss one queued behind any other message, and the wait would go on.
bool EndingMessageQueued() {
    MSG msg;
    for (UINT m : {static_cast<UINT>(WM_CLOSE), static_cast<UINT>(WM_QUERYENDSESSION),
                   static_cast<UINT>(WM_QUIT)})
        if (PeekMessageW(&msg, nullptr, m, m, PM_NOREMOVE)) return true;
    return false;
}

} // namespace

// Splits off the first word, resolves it and puts the arguments back unchanged. For example,
// "C:\Tools\run" /s becomes "C:\Tools\run.exe" /s with the quotes kept, provided no file named run
// exists there. On false, out is empty.
bool ResolveLaunchCommand(const wchar_t* commandLine, std::wstring& program, std::wstring& out) {
    program.clear();
    out.clear();
    if (!commandLine) return false;
    const wchar_t* p = commandLine;
    while (*p == L' ' || *p == L'\t') ++p;
    std::wstring first;
    const wchar_t* rest = nullptr;
    if (*p == L'"') {
        const wchar_t* close = wcschr(p + 1, L'"');
        if (!close) return false;
        first.assign(p + 1, close);
        rest = close + 1;
    } else {
        // An unquoted program ends at the first blank, so a path containing blanks must arrive in
        // quotes.
        const wchar_t* end = p;
        while (*end && *end != L' ' && *end != L'\t') ++end;
        first.assign(p, end);
        rest = end;
    }
    // A quote inside the name would break the quoting added around the program below.
    if (first.empty() || first.find(L'"') != std::wstring::npos) return false;

    if (IsAbsolute(first)) {
        program = first;
        // A file that really exists without an extension is used as it is.
        if (!HasExtension(program) && !IsExistingFile(program)) program += L".exe";
    } else if (first.find_first_of(L"\\/:") == std::wstring::npos) {
        std::wstring list = TrustedSearchPath();
        wchar_t found[MAX_PATH * 2];
        // SearchPathW adds .exe just when the name has no extension. A result of the buffer size
        // or more is the space needed, not a found path.
        DWORD n = SearchPathW(list.c_str(), first.c_str(), L".exe", MAX_PATH * 2, found, nullptr);
        if (n == 0 || n >= MAX_PATH * 2) return false;
        program.assign(found, n);
    } else {
        return false; // a relative path would depend on the current folder
    }
    // The rest still begins with its own blank, so no separator is added.
    out = L"\"" + program + L"\"" + rest;
    return true;
}

// When loggedText is given, it replaces the command line in the log. The exit code is not
// collected, and g_ResultCode keeps its value.
BOOL LaunchNoWait(const wchar_t* commandLine, int show, const wchar_t* loggedText) {
    LogF(L"utils", __LINE__, L"Attempting to launch (no wait): %s",
         loggedText ? loggedText : (commandLine ? commandLine : L""));
    PROCESS_INFORMATION pi;
    BOOL created = CreateChild(commandLine, show, pi) ? TRUE : FALSE;
    LogF(L"utils", __LINE__, L"Launch result %d", created);
    if (created) {
        // Gives a windowed child up to one second to become ready for input. The handles are
        // closed afterwards, which does not end the child.
        WaitForInputIdle(pi.hProcess, 1000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return created;
}

DWORD LaunchAndWait(const wchar_t* commandLine, int show, const wchar_t* loggedText) {
    LogF(L"utils", __LINE__, L"Attempting to launch: %s",
         loggedText ? loggedText : (commandLine ? commandLine : L""));
    PROCESS_INFORMATION pi;
    if (!CreateChild(commandLine, show, pi)) return LAUNCH_NOT_STARTED;
    CloseHandle(pi.hThread);
    for (;;) {
        // Wakes for the child's end or for newly arrived input. Messages stay in the queue,
        // because the look at them removes nothing; input already seen does not wake the wait
        // again, so the loop does not spin.
        DWORD w = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, INFINITE, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0 + 1) {
            if (EndingMessageQueued()) break;
            continue;
        }
        break; // the child ended, or the wait failed
    }
    // After an ending message the child may still be running; the code is then STILL_ACTIVE (259).
    // If the query fails, it stays 0.
    DWORD code = 0;
    BOOL read = GetExitCodeProcess(pi.hProcess, &code);
    g_ResultCode = code;
    CloseHandle(pi.hProcess);
    LogF(L"utils", __LINE__, L"Launch result %d, exit code %d", read, static_cast<int>(code));
    return code;
}

// Runs the file through the shell and calls onTimer for each WM_TIMER taken from the queue, so the
// calls come at the pace of the thread's existing timers. No timer is created here, and without
// one onTimer is never called.
DWORD ShellExecuteAndWaitTicking(const wchar_t* file, const wchar_t* parameters, int show,
                                 void (*onTimer)(void*), void* context) {
    if (!file || !IsAbsolute(file)) return LAUNCH_NOT_STARTED;
    SHELLEXECUTEINFOW sei;
    ZeroMemory(&sei, sizeof(sei));
    sei.cbSize = sizeof(sei);
    // No shell error box: the callers report a failed start themselves, and a
    // silent run must not stop at a dialog.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    sei.lpFile = file;
    sei.lpParameters = parameters;
    sei.nShow = show ? SW_SHOWNORMAL : SW_HIDE;
    // Success without a process handle also counts as not started, as there is nothing to wait
    // for.
    if (!ShellExecuteExW(&sei) || !sei.hProcess) return LAUNCH_NOT_STARTED;
    while (MsgWaitForMultipleObjects(1, &sei.hProcess, FALSE, INFINITE, QS_ALLINPUT) ==
           WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Painting must be dispatched: WM_PAINT stays in the queue until the window has been
            // validated, and the inner loop would keep finding it. Timer messages go to the
            // callback instead of their window, and other messages are dropped.
            if (msg.message == WM_PAINT) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            } else if (msg.message == WM_TIMER) {
                if (onTimer) onTimer(context);
            }
            // Leaves the inner loop even if messages keep coming; the outer wait then sees the
            // ended process and stops.
            if (WaitForSingleObject(sei.hProcess, 0) == WAIT_OBJECT_0) break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(sei.hProcess, &code);
    g_ResultCode = code;
    CloseHandle(sei.hProcess);
    return code;
}

DWORD ShellExecuteAndWait(const wchar_t* file, const wchar_t* parameters, int show, Session* session) {
    (void)session; // the progress window is the run's one window, reached directly
    return ShellExecuteAndWaitTicking(file, parameters, show, StepProgressBar, nullptr);
}
