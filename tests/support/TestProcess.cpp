/*
 * Starts child programs with a time limit and supplies the path, quoting, file and log helpers
 * that tests need around them. Both public run functions go through Run, which owns the process
 * handles and returns the whole outcome in a ChildResult. MakeUnixLink and LinuxRemove start Linux
 * programs through RunChild and then poll the file system, because the end of the child does not
 * show that the work is done. MakeScratchDir builds on BuildDir and RemoveTree, while LogMessages
 * and ImageMachine parse what ReadFileBytes returns.
 */
#include "TestProcess.h"
#include <shellapi.h>
#include "DialogAnswerer.h"
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tvtest {

namespace {

// A null `dialogs` means that nobody answers dialog boxes. When the start fails, the result
// carries only startError, and `dialogs` is left untouched.
ChildResult Run(const std::wstring& commandLine, DWORD timeoutMs, const std::wstring& currentDir,
                const wchar_t* environment, std::vector<std::wstring>* dialogs) {
    ChildResult r;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line, so it gets a modifiable copy with its own
    // terminator.
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(0);
    // Without this flag a UTF-16 environment block would be read as ANSI text. A null block makes
    // the child inherit this process's environment.
    DWORD flags = environment ? CREATE_UNICODE_ENVIRONMENT : 0;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags,
                        (LPVOID)environment, currentDir.empty() ? nullptr : currentDir.c_str(), &si, &pi)) {
        r.startError = GetLastError();
        // Said where the test log shows it: a test's bare "not started" tells nothing.
        fwprintf(stderr, L"RunChild: cannot start (error %lu): %ls\n", r.startError, commandLine.c_str());
        return r;
    }
    r.started = true;
    std::unique_ptr<DialogAnswerer> answerer;
    if (dialogs) answerer.reset(new DialogAnswerer(pi.dwProcessId, DialogAnswer(IDOK)));
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_TIMEOUT) {
        r.timedOut = true;
        TerminateProcess(pi.hProcess, 0xDEAD);
        // TerminateProcess only requests the end, so a second, bounded wait lets the exit code
        // settle before it is read below.
        WaitForSingleObject(pi.hProcess, 5000);
    }
    if (answerer) {
        // The answerer is stopped before its list is copied. The assignment replaces whatever the
        // caller's vector held.
        answerer->Stop();
        *dialogs = answerer->seen;
    }
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

} // namespace

ChildResult RunChild(const std::wstring& commandLine, DWORD timeoutMs,
                     const std::wstring& currentDir, const wchar_t* environment) {
    return Run(commandLine, timeoutMs, currentDir, environment, nullptr);
}

ChildResult RunChildAnsweringDialogs(const std::wstring& commandLine, std::vector<std::wstring>& dialogs,
                                     DWORD timeoutMs, const std::wstring& currentDir, const wchar_t* environment) {
    return Run(commandLine, timeoutMs, currentDir, environment, &dialogs);
}

std::vector<std::wstring> LogMessages(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    // Two bytes make one UTF-16 unit, so an odd last byte is dropped.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    std::vector<std::wstring> out;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(L"\r\n", start);
        // Text after the last line break is not returned, so a line still being written does not
        // appear half finished.
        if (end == std::wstring::npos) break;
        std::wstring line = text.substr(start, end - start);
        size_t stamp = line.find(L"]: ");
        // Skips the three characters of the separator: "[stamp]: Done" becomes "Done". Only the
        // first separator counts, so a later one stays in the message.
        out.push_back(stamp == std::wstring::npos ? line : line.substr(stamp + 3));
        start = end + 2;
    }
    return out;
}

std::wstring BinDir() {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
    std::wstring p(buf, n);
    size_t s = p.find_last_of(L'\\');
    // Keeping s + 1 characters retains the backslash, so callers can append a file name directly.
    return s == std::wstring::npos ? L".\\" : p.substr(0, s + 1);
}

std::wstring UnixToDos(const std::string& unixPath) {
    std::wstring w = L"Z:";
    // The cast through unsigned char prevents sign extension: byte 0xC3 becomes 0x00C3 and not
    // 0xFFC3.
    for (char c : unixPath) w += (c == '/') ? L'\\' : (wchar_t)(unsigned char)c;
    return w;
}

std::wstring SourceDir() { return UnixToDos(TV_SOURCE_DIR); }
std::wstring BuildDir() { return UnixToDos(TV_BINARY_DIR); }

// Backslashes are counted and held back until the next character decides their number. One
// backslash before a quote becomes 1 * 2 + 1 = 3, the last of which escapes the quote; two at the
// very end become four, so the closing quote still closes.
std::wstring Quote(const std::wstring& s) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : s) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring QuoteArgument(const std::wstring& s) {
    // An empty argument needs its quotes, or it would vanish from the child's argv.
    return (s.empty() || s.find_first_of(L" \t\"") != std::wstring::npos) ? Quote(s) : s;
}

std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring line = Quote(program);
    for (const auto& a : args) line += L" " + QuoteArgument(a);
    return line;
}

bool MakeUnixLink(const std::wstring& relativeTarget, const std::wstring& folder, const std::wstring& name) {
    // The folder is the child's current directory, so the bare link name is created there. Target
    // and name go in unquoted and must not contain blanks.
    auto r = RunChild(L"\"Z:\\bin\\ln\" -s " + relativeTarget + L" " + name, 30000, folder);
    // Wine does not wait for a Unix program: wait for its result.
    std::wstring link = folder + L"\\" + name;
    // Polls for at most 100 * 20 ms = 2 s.
    for (int i = 0; i < 100 && GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
    return r.started && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void LinuxRemove(const std::wstring& dos) {
    if (GetFileAttributesW(dos.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    // Cuts off the two characters of the drive, so the path must be on Z:, as in Z:\a\b to /a/b.
    // It is passed unquoted and must not contain blanks.
    std::wstring u = dos.substr(2);
    for (auto& c : u)
        if (c == L'\\') c = L'/';
    // Wine does not wait for a Unix program: wait for the folder to go.
    RunChild(L"\"Z:\\bin\\rm\" -rf " + u, 30000);
    for (int i = 0; i < 100 && GetFileAttributesW(dos.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
}

bool RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            std::wstring full = path + L"\\" + n;
            // Links to directories are not descended into, so the contents of their targets
            // survive.
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                RemoveTree(full);
            } else {
                // DeleteFileW refuses read-only files, so the attributes are reset first.
                // RemoveDirectoryW then takes directory links, which DeleteFileW does not delete.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (!DeleteFileW(full.c_str())) RemoveDirectoryW(full.c_str());
            }
        } while (FindNextFileW(h, &fd));
        // The search handle must be closed first, since an open one can keep the folder from going
        // away.
        FindClose(h);
    }
    // Failures further down are not reported separately, but whatever they leave behind makes this
    // last removal fail. A missing folder also gives false.
    return RemoveDirectoryW(path.c_str()) != 0;
}

std::wstring MakeScratchDir(const std::wstring& name) {
    std::wstring base = BuildDir() + L"\\scratch";
    CreateDirectoryW(base.c_str(), nullptr);
    std::wstring dir = base + L"\\" + name;
    // Clears what an earlier run left under the same name.
    RemoveTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

std::string ReadFileBytes(const std::wstring& path) {
    std::string out;
    // Full sharing lets a file be read while another process still has it open, such as a log. A
    // file that cannot be opened gives the same empty string as an empty one.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got) out.append(buf, got);
    CloseHandle(h);
    return out;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // Empty input skips the write; `put` stays 0 and matches the size, so creating an empty file
    // succeeds.
    BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    CloseHandle(h);
    return ok && put == bytes.size();
}

WORD ImageMachine(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    // 0x40 bytes is the size of the DOS header, whose last four bytes, at 0x3C, hold the offset of
    // the PE header.
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return 0;
    DWORD nt = 0;
    memcpy(&nt, bytes.data() + 0x3C, sizeof(nt));
    // Six bytes are needed there: the four-byte signature and the two-byte machine field behind
    // it. The explicit length keeps the signature's two zero bytes in the comparison string.
    if (nt + 6 > bytes.size() || bytes.compare(nt, 4, std::string("PE\0\0", 4)) != 0) return 0;
    WORD machine = 0;
    memcpy(&machine, bytes.data() + nt + 4, sizeof(machine));
    return machine;
}

} // namespace tvtest
