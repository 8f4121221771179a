#pragma once
// Running child programs from tests: the full 32-bit exit code (Linux only
// sees the low 8 bits) and a time-out so no test can hang the run.
#include <windows.h>
#include <string>
#include <vector>

namespace tvtest {

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    DWORD exitCode = 0;
    DWORD startError = 0;
};

// Runs a command line (program path quoted by the caller) and waits for it.
// On a time-out the child is terminated and timedOut is set.
ChildResult RunChild(const std::wstring& commandLine, DWORD timeoutMs = 60000,
                     const std::wstring& currentDir = L"",
                     const wchar_t* environment = nullptr);
// The same for a child that may show dialog boxes: each one it shows is
// answered with OK, and its texts (DialogAnswerer::seen) are added to
// `dialogs` in the order they appeared.
ChildResult RunChildAnsweringDialogs(const std::wstring& commandLine, std::vector<std::wstring>& dialogs,
                                     DWORD timeoutMs = 60000, const std::wstring& currentDir = L"",
                                     const wchar_t* environment = nullptr);

// Folder of the running test executable (build/x86_64/bin), with a trailing backslash.
std::wstring BinDir();
// The source tree and build tree as DOS paths (Wine maps / to Z:).
std::wstring SourceDir();
std::wstring BuildDir();
std::wstring UnixToDos(const std::string& unixPath);

// Quotes one argument so that CommandLineToArgvW (and the C run time's
// argv) read exactly this text back: quotes inside are escaped, backslashes
// before a quote (or before the closing quote) are doubled.
std::wstring Quote(const std::wstring& s);
// The same, but an argument without blanks, tabs or quotes stays bare.
std::wstring QuoteArgument(const std::wstring& s);
// The quoted program and each argument through QuoteArgument: a command line
// whose argv is exactly program, args...
std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::wstring>& args);

// A fresh empty folder under the build tree's scratch area, removed by the
// caller's choice (tests leave it for inspection on failure).
std::wstring MakeScratchDir(const std::wstring& name);
bool RemoveTree(const std::wstring& path);

// A Unix symbolic link (relative target) named `name` in `folder`, made from
// the Linux side: the only kind of link Wine keeps (its CreateSymbolicLinkW
// does nothing and junctions are not supported).
bool MakeUnixLink(const std::wstring& relativeTarget, const std::wstring& folder, const std::wstring& name);
// Removes a tree from the Linux side (Wine cannot remove a Unix link).
void LinuxRemove(const std::wstring& dosPath);

std::string ReadFileBytes(const std::wstring& path);
// The machine a PE image is built for (IMAGE_FILE_MACHINE_*; 0 when unreadable).
WORD ImageMachine(const std::wstring& path);
// Lines of a UTF-16 verbose log without their date and time stamp.
std::vector<std::wstring> LogMessages(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

} // namespace tvtest
