/*
 * Wraps Win32 path calls and builds on them the listing, creation and deletion of folder trees and
 * the removal of the running program after it ends. The wrappers look their entry points up by
 * name at run time and prefer the wide form. A failed delete goes into a global error record,
 * which DeleteTree and CreateDirectoryTree clear when they start. Self-removal is first stored by
 * RequestDeleteSelf; StartRequestedDeleteSelf later starts a hidden cmd that waits on a pipe until
 * this process is gone.
 */
#include "foundation/FileSystem.h"
#include "foundation/SystemFacts.h"
#include "foundation/Exceptions.h"
#include "foundation/zpath.h"
#include "foundation/RunState.h"
#include <shlwapi.h>
#include <cwchar>

DWORD g_LastErrorCode = 0;
zString g_LastErrorText;
// Grows by one entry with each RecordError until ClearLastErrors. A failure in CreateDirectoryTree
// sets the last code and text but adds no entry.
std::vector<ErrorRecordEntry> g_ErrorList;

// The last text is left standing, so it describes a current failure only while the code is not 0.
void ClearLastErrors() {
    g_LastErrorCode = 0;
    g_ErrorList.clear();
}

void RecordError(DWORD code, const zString& text) {
    g_LastErrorText = text;
    g_LastErrorCode = code;
    g_ErrorList.push_back(ErrorRecordEntry{code, text});
}

void SetLastErrorText(const zString& text) { g_LastErrorText = text; }

namespace {

// The path in the ANSI code page, for the ANSI entry points.
struct AnsiPath {
    explicit AnsiPath(const zString& path) : copy(path) {}
    // The pointer comes from the copy held here. A temporary AnsiPath lives to the end of the full
    // expression, which covers the API call it is passed to; the pointer must not be kept longer.
    const char* get() { return copy.GetAnsi(); }
    zString copy;
};

void FillRecord(FindRecord& record, const WIN32_FIND_DATAW& data) {
    record.dwFileAttributes = data.dwFileAttributes;
    record.ftCreationTime = data.ftCreationTime;
    record.ftLastAccessTime = data.ftLastAccessTime;
    record.ftLastWriteTime = data.ftLastWriteTime;
    record.nFileSizeHigh = data.nFileSizeHigh;
    record.nFileSizeLow = data.nFileSizeLow;
    record.dwReserved0 = data.dwReserved0;
    record.dwReserved1 = data.dwReserved1;
    record.cFileName = data.cFileName;
    record.cAlternateFileName = data.cAlternateFileName;
}

// Chosen by the type of the data. The names are converted, so callers get the same kind of record
// whichever entry point ran.
void FillRecord(FindRecord& record, const WIN32_FIND_DATAA& data) {
    record.dwFileAttributes = data.dwFileAttributes;
    record.ftCreationTime = data.ftCreationTime;
    record.ftLastAccessTime = data.ftLastAccessTime;
    record.ftLastWriteTime = data.ftLastWriteTime;
    record.nFileSizeHigh = data.nFileSizeHigh;
    record.nFileSizeLow = data.nFileSizeLow;
    record.dwReserved0 = data.dwReserved0;
    record.dwReserved1 = data.dwReserved1;
    record.cFileName = zString(data.cFileName);
    record.cAlternateFileName = zString(data.cAlternateFileName);
}

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

zString JoinPath(const zString& left, const zString& right) { return zpath::Combine(left, right); }

// Works on a copy because the zpath function changes its argument in place.
zString WithBackslash(const zString& path) {
    zString result(path);
    zpath::AddBackslash(result);
    return result;
}

zString WithoutBackslash(const zString& path) {
    zString result(path);
    zpath::RemoveBackslash(result);
    return result;
}

// The folder part of a file path (a drive root keeps its backslash).
zString FolderOf(const zString& path) { return zpath::GetDirectory(path, false, false); }

// Removes what `path` is while already known not to be a root.
bool RemoveTree(const zString& folder) {
    // The link test comes before any listing: descending into a junction would delete the contents
    // of the folder it points to.
    DWORD attributes = GetFileAttributesWA(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A junction or symbolic link: remove the link itself.
        if (attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesWA(folder, attributes & ~FILE_ATTRIBUTE_READONLY);
        return RemoveDirectoryWA(folder) != FALSE;
    }
    // Three passes split the entries by these two bits: both set is a linked folder, the directory
    // bit alone a plain folder, no directory bit a file. Each listing is complete before its
    // entries are deleted, so no search is running over a folder while it changes.
    const DWORD linkOrFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    std::vector<zString> links, folders, files;
    const zString all(L"*.*", 3);
    ListFolder(folder, links, all, linkOrFolder, linkOrFolder);
    for (const zString& link : links)
        RemoveTree(link);
    ListFolder(folder, folders, all, FILE_ATTRIBUTE_DIRECTORY, linkOrFolder);
    for (const zString& sub : folders)
        RemoveTree(sub);
    ListFolder(folder, files, all, ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY),
               FILE_ATTRIBUTE_DIRECTORY);
    for (const zString& file : files)
        ForceDeleteFile(file);
    // Results of the inner deletions are not collected. Whatever could not be deleted keeps the
    // folder from being empty, so this call fails and gives the answer, while the error list holds
    // the single failures.
    return RemoveDirectoryWA(folder) != FALSE;
}

} // namespace

BOOL CreateDirectoryWA(const zString& path, LPSECURITY_ATTRIBUTES attributes) {
    typedef BOOL(WINAPI * WideFn)(LPCWSTR, LPSECURITY_ATTRIBUTES);
    typedef BOOL(WINAPI * AnsiFn)(LPCSTR, LPSECURITY_ATTRIBUTES);
    if (auto wide = Kernel32<WideFn>("CreateDirectoryW"))
        return wide(path.c_str(), attributes);
    if (auto ansi = Kernel32<AnsiFn>("CreateDirectoryA"))
        return ansi(AnsiPath(path).get(), attributes);
    return FALSE;
}

// Failure is INVALID_HANDLE_VALUE, not null, also when neither entry point is found;
// tv::file::Open tests for that value.
HANDLE CreateFileWA(const zString& path, DWORD access, DWORD share,
                    LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                    HANDLE templateFile) {
    typedef HANDLE(WINAPI * WideFn)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                    HANDLE);
    typedef HANDLE(WINAPI * AnsiFn)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                    HANDLE);
    if (auto wide = Kernel32<WideFn>("CreateFileW"))
        return wide(path.c_str(), access, share, attributes, disposition, flags, templateFile);
    if (auto ansi = Kernel32<AnsiFn>("CreateFileA"))
        return ansi(AnsiPath(path).get(), access, share, attributes, disposition, flags,
                    templateFile);
    return INVALID_HANDLE_VALUE;
}

// A wide path call whose failure goes into the error record.
static BOOL CallRecordingFailure(const char* name, const zString& path) {
    // The failing path itself becomes the error text. The last error is read while the arguments
    // are evaluated, before RecordError copies strings and could disturb it.
    typedef BOOL(WINAPI * WideFn)(LPCWSTR);
    auto wide = Kernel32<WideFn>(name);
    if (!wide)
        return FALSE;
    BOOL ok = wide(path.c_str());
    if (!ok)
        RecordError(GetLastError(), path);
    return ok;
}

BOOL DeleteFileWA(const zString& path) { return CallRecordingFailure("DeleteFileW", path); }

BOOL RemoveDirectoryWA(const zString& path) { return CallRecordingFailure("RemoveDirectoryW", path); }

DWORD GetFileAttributesWA(const zString& path) {
    typedef DWORD(WINAPI * WideFn)(LPCWSTR);
    typedef DWORD(WINAPI * AnsiFn)(LPCSTR);
    if (auto wide = Kernel32<WideFn>("GetFileAttributesW"))
        return wide(path.c_str());
    if (auto ansi = Kernel32<AnsiFn>("GetFileAttributesA"))
        return ansi(AnsiPath(path).get());
    return 0;
}

BOOL SetFileAttributesWA(const zString& path, DWORD attributes) {
    typedef BOOL(WINAPI * WideFn)(LPCWSTR, DWORD);
    typedef BOOL(WINAPI * AnsiFn)(LPCSTR, DWORD);
    if (auto wide = Kernel32<WideFn>("SetFileAttributesW"))
        return wide(path.c_str(), attributes);
    if (auto ansi = Kernel32<AnsiFn>("SetFileAttributesA"))
        return ansi(AnsiPath(path).get(), attributes);
    return FALSE;
}

// The record is filled only on success, so after a failed search it still holds what the caller
// had in it.
HANDLE FindFirstFileWA(const zString& path, FindRecord& record) {
    typedef HANDLE(WINAPI * WideFn)(LPCWSTR, LPWIN32_FIND_DATAW);
    typedef HANDLE(WINAPI * AnsiFn)(LPCSTR, LPWIN32_FIND_DATAA);
    if (auto wide = Kernel32<WideFn>("FindFirstFileW")) {
        WIN32_FIND_DATAW data;
        HANDLE h = wide(path.c_str(), &data);
        if (h != INVALID_HANDLE_VALUE)
            FillRecord(record, data);
        return h;
    }
    if (auto ansi = Kernel32<AnsiFn>("FindFirstFileA")) {
        WIN32_FIND_DATAA data;
        HANDLE h = ansi(AnsiPath(path).get(), &data);
        if (h != INVALID_HANDLE_VALUE)
            FillRecord(record, data);
        return h;
    }
    return INVALID_HANDLE_VALUE;
}

// FALSE means the last entry has passed or an error occurred; ListFolder ends its loop on either.
BOOL FindNextFileWA(HANDLE find, FindRecord& record) {
    typedef BOOL(WINAPI * WideFn)(HANDLE, LPWIN32_FIND_DATAW);
    typedef BOOL(WINAPI * AnsiFn)(HANDLE, LPWIN32_FIND_DATAA);
    if (auto wide = Kernel32<WideFn>("FindNextFileW")) {
        WIN32_FIND_DATAW data;
        BOOL ok = wide(find, &data);
        if (ok)
            FillRecord(record, data);
        return ok;
    }
    if (auto ansi = Kernel32<AnsiFn>("FindNextFileA")) {
        WIN32_FIND_DATAA data;
        BOOL ok = ansi(find, &data);
        if (ok)
            FillRecord(record, data);
        return ok;
    }
    return FALSE;
}

// The flags name the kinds that count: both together accept a file or a folder, and 0 accepts
// nothing.
bool PathExists(const zString& path, unsigned flags) {
    DWORD attributes = GetFileAttributesWA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // An entry whose attributes may not be read can still be found by a search, which takes
        // them from the listing of the parent folder. Other errors count as absent.
        if (GetLastError() != ERROR_ACCESS_DENIED)
            return false;
        FindRecord record;
        FindHandle find(FindFirstFileWA(path, record));
        if (!find.IsValid())
            return false;
        attributes = record.dwFileAttributes;
    }
    bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return ((flags & PathFile) && !folder) || ((flags & PathFolder) && folder);
}

bool ForceDeleteFile(const zString& path) {
    // DeleteFile refuses read-only files, so the attributes are reset first. The result of this
    // step is ignored because the delete shows whether it worked; if that fails, the attributes
    // stay reset.
    SetFileAttributesWA(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileWA(path) != FALSE;
}

// Looks at the text alone: "C:" and "C:\" are roots, while "C:a" and "C:\a" are not. "C:/" is not
// recognized here but is by IsRootOfTree, which resolves the path first.
bool IsDriveRoot(const zString& path) {
    zString::size_type n = path.length();
    if (n < 2 || n >= 4 || !IsLetter(path[0]) || path[1] != L':')
        return false;
    return n == 2 || path[2] == L'\\';
}

// Answers for the resolved path, so "C:\Windows\.." counts as a root. An empty path gives false,
// which is why the callers test for it themselves.
bool IsRootOfTree(const zString& path) {
    if (path.empty())
        return false;
    zString full = FullPath(path);
    if (full.empty())
        return true;   // cannot tell: treat as a root, so nothing is deleted
    // Trailing separators and "." do not make a root a folder.
    while (full.length() > 0 && (IsSlash(full.LastChar()) || full.LastChar() == L'.')) {
        // A dot goes only when a separator stands before it: "C:\a\." shrinks to "C:\a", while
        // "C:\name." keeps its dot.
        if (full.LastChar() == L'.' &&
            !(full.length() >= 2 && IsSlash(full[full.length() - 2])))
            break;
        full.Erase(full.length() - 1, 1);
    }
    const wchar_t* p = full.c_str();
    zString::size_type n = full.length();
    if (n == 0)
        return true;
    // The loop above has already cut "C:\" down to this form.
    if (n == 2 && p[1] == L':')
        return true;
    if (n >= 2 && IsSlash(p[0]) && IsSlash(p[1])) {
        // \\server\share, \\?\C:, \\.\C:, \\?\UNC\server\share, \\?\Volume{...}
        zString rest(p + 2);
        bool device = rest.length() >= 2 && (rest[0] == L'?' || rest[0] == L'.') &&
                      IsSlash(rest[1]);
        std::vector<zString> parts;
        zString normalized(rest);
        for (zString::size_type i = 0; i < normalized.length(); ++i)
            if (normalized[i] == L'/')
                normalized[i] = L'\\';
        // Slashes were unified because Split takes one separator. "\\server\share" gives 2 parts
        // and is a root, and with "\dir" added it gives 3 and is not. "\\?\C:" gives "?" and "C:",
        // again 2, while "\\?\UNC\server\share" needs 4.
        normalized.Split(L'\\', 1, parts);
        size_t rootParts = 2;   // server and share
        if (device) {
            // parts[0] is "?" or "."
            if (parts.size() >= 2 && parts[1].CompareNoCase(L"UNC") == 0)
                rootParts = 4;
            else
                rootParts = 2;
        }
        return parts.size() <= rootParts;
    }
    return false;
}

// True means the folder is gone, including when it was not there to begin with. A refused root
// gives false with an empty error record, so a caller can tell it from a deletion that failed.
bool DeleteTree(const zString& folder) {
    ClearLastErrors();
    // The text check and the check of the resolved path both have to pass before anything is
    // touched.
    if (folder.empty() || IsDriveRoot(folder) || IsRootOfTree(folder))
        return false;
    zString full = FullPath(folder);
    if (full.empty())
        return false;
    // Stops at three characters so that the backslash of a drive root would survive.
    while (full.length() > 3 && full.LastChar() == L'\\')
        full.Erase(full.length() - 1, 1);
    if (!PathExists(full, PathFile | PathFolder))
        return true;
    return RemoveTree(full);
}

bool CreateDirectoryTree(const zString& folder) {
    // The added backslash closes the last name, so the loop, which cuts at backslashes, creates
    // that folder too.
    zString path = WithBackslash(folder);
    ClearLastErrors();
    bool unc = zpath::IsUnc(path);
    zString prefix;
    zString::size_type pos = 0;
    unsigned segment = 0;
    for (;;) {
        zString::size_type slash = path.Find(L'\\', pos);
        if (slash == zString::npos)
            break;
        zString part = path.Mid(pos, slash + 1 - pos);
        pos = slash + 1;
        ++segment;
        // The two backslashes that open a UNC path arrive as segments of their own and are
        // appended unchanged.
        if (part.length() == 1)
            prefix.Append(part);
        else
            prefix = JoinPath(prefix, part);
        // These segments exist already and are not created. For "C:\a\b" that is "C:\", so the
        // calls are for "C:\a\" and "C:\a\b\". For "\\server\share\dir" it is the two backslashes,
        // the server and the share, and "dir" is the fifth. The path should therefore be a full
        // one.
        if (segment == 1 || (unc && segment <= 4))
            continue;
        // Creation is tried without looking first, and a folder that already exists is recognized
        // by the error. On a real failure the folders made so far remain, and the text names the
        // one that failed.
        if (!CreateDirectoryWA(prefix, nullptr)) {
            g_LastErrorCode = GetLastError();
            if (g_LastErrorCode == ERROR_ALREADY_EXISTS &&
                PathExists(prefix, PathFolder)) {
                g_LastErrorCode = 0;
                continue;
            }
            // 183 with no folder there: a file stands in the way.
            SetLastErrorText(prefix);
            return false;
        }
    }
    return true;
}

bool CreateDirectoryTreeForFile(const zString& filePath) {
    return CreateDirectoryTree(FolderOf(filePath));
}

// Appends to out without clearing it. A name that fits two of the patterns is added twice, and a
// pattern that finds nothing is passed over, so true does not mean that anything was found.
bool ListFolder(const zString& folder, std::vector<zString>& out, const zString& patterns,
                DWORD wanted, DWORD mask) {
    if (folder.empty())
        return false;
    std::vector<zString> parts;
    patterns.Split(L';', 1, parts);
    for (const zString& pattern : parts) {
        FindRecord record;
        FindHandle find(FindFirstFileWA(JoinPath(folder, pattern), record));
        if (!find.IsValid())
            continue;
        do {
            const zString& name = record.cFileName;
            // These two stand for the folder itself and its parent; RemoveTree would otherwise
            // follow them without end.
            if (!wcscmp(name.c_str(), L".") || !wcscmp(name.c_str(), L".."))
                continue;
            // Only bits in mask are compared, and a mask of 0 accepts everything. With mask 0x410
            // and wanted 0x10 a plain folder (0x10) passes and a junction (0x410) does not.
            if ((record.dwFileAttributes & mask) == (wanted & mask))
                out.push_back(JoinPath(folder, name));
        } while (FindNextFileWA(find.Get(), record));
    }
    return true;
}

// Changes the caller's path and also returns it. The extension is given without its dot, and an
// empty one just strips the old.
zString ChangeExtension(zString& path, const zString& extension) {
    zString::size_type slash = path.ReverseFind(L'\\');
    zString::size_type dot = path.ReverseFind(L'.');
    zString::size_type folderEnd = slash == zString::npos ? 0 : slash + 1;
    if (folderEnd == 0 && path.length() >= 2 && path[1] == L':')
        folderEnd = 2;
    // A dot in a folder name must not count: in "C:\v1.2\name" the dot is at 5 and the name starts
    // at 8, so nothing is cut and the extension is appended.
    if (dot != zString::npos && dot >= folderEnd)
        path.Erase(dot);
    if (!extension.empty())
        path.Append(L".").Append(extension);
    return path;
}

// Mode 1 gives the sysnative folder, which Windows shows to 32-bit processes on a 64-bit system,
// mode 2 syswow64, and other values the system folder. The result ends in a backslash, so a file
// name can be appended directly.
zString GetSystemFolder(int mode) {
    wchar_t buffer[MAX_PATH];
    UINT n;
    if (mode == 1 || mode == 2)
        n = GetWindowsDirectoryW(buffer, MAX_PATH);
    else
        n = GetSystemDirectoryW(buffer, MAX_PATH);
    if (n == 0)
        throw tv::win32_exception(GetLastError());
    // For a buffer that is too small the call returns the size it needs and leaves no usable path.
    if (n >= MAX_PATH)
        throw tv::win32_exception(ERROR_INSUFFICIENT_BUFFER);
    zString folder(buffer, n);
    if (mode == 1)
        folder = JoinPath(folder, L"sysnative");
    else if (mode == 2)
        folder = JoinPath(folder, L"syswow64");
    return WithBackslash(folder);
}

// An empty result means refusal: nothing may be started then.
zString BuildDeleteSelfCommand(const zString& cmdPath, const zString& folder, const zString& exePath) {
    zString target = WithoutBackslash(folder);
    // cmd expands % even inside quotes and a quote would end the quoted path, so a name with such
    // characters could make the command delete something else.
    if (target.empty() || IsDriveRoot(target) || IsRootOfTree(target) ||
        target.FindFirstOf(L"%!^\"") != zString::npos ||
        cmdPath.FindFirstOf(L"%!^\"") != zString::npos ||
        exePath.FindFirstOf(L"%!^\"") != zString::npos)
        return zString();
    // The command first reads its input to its end: the launcher holds the
    // other end until it has ended. Then it tries again, a second apart, while
    // the system still holds the image for a moment. Each "if" takes in the
    // rest of the line, so the tries stop once the work is done (and a new
    // folder of that name made later is never touched).
    const zString self = exePath.empty() ? target : exePath;
    zString command;
    command.Format(L"\"%s\" /c set /p tv_wait= & ", cmdPath.c_str());
    zString attempt;
    // With no exePath the whole tree goes. Otherwise the one file is deleted, and rmdir without /s
    // removes the folder only if it is empty.
    if (exePath.empty())
        attempt.Format(L"rmdir /s /q \"%s\" 2>nul", target.c_str());
    else
        attempt.Format(L"del /f /q \"%s\" 2>nul & if exist \"%s\" rmdir \"%s\" 2>nul", exePath.c_str(),
                       target.c_str(), target.c_str());
    command += attempt;
    // Starts at 1 because the first attempt is already in the line. Two pings lie about a second
    // apart, which makes the pause; existence is tested before it and once more after it.
    for (int i = 1; i < kDeleteSelfTries; ++i) {
        zString again;
        again.Format(L" & if exist \"%s\" ping -n 2 127.0.0.1 >nul & if exist \"%s\" ", self.c_str(), self.c_str());
        command += again;
        command += attempt;
    }
    // cmd reads no longer line.
    if (command.length() >= kCmdLineLimit)
        return zString();
    return command;
}

bool IsDirectlyInSystemTemp(const zString& folder) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH)
        return false;
    // Both sides are made full and lose their trailing backslash, so that FolderOf yields the real
    // parent. With a temp folder "C:\T", "C:\T\a" qualifies, but "C:\T\a\b" and "C:\T" itself do
    // not.
    zString tempFolder = WithoutBackslash(FullPath(zString(temp, n)));
    zString parent = WithoutBackslash(FolderOf(WithoutBackslash(FullPath(folder))));
    return !tempFolder.empty() && zStringI(parent.c_str()) == zStringI(tempFolder.c_str());
}

namespace {

// Looked up at run time because these calls are missing on systems before Windows Vista.
typedef BOOL(WINAPI* InitializeAttributeListFn)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
typedef BOOL(WINAPI* UpdateAttributeFn)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID,
                                        PSIZE_T);
typedef VOID(WINAPI* DeleteAttributeListFn)(LPPROC_THREAD_ATTRIBUTE_LIST);

// Starts the command with `input` as its standard input and, where the system
// can say so, that handle as the only one it inherits.
bool StartWithInput(const zString& command, const zString& folder, HANDLE input) {
    STARTUPINFOEXW startup;
    ZeroMemory(&startup, sizeof(startup));
    // The plain size holds unless the attribute list gets set up. The larger size, the list
    // pointer and the extended flag belong together and are set together below.
    startup.StartupInfo.cb = sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | (input ? STARTF_USESTDHANDLES : 0);
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input;
    DWORD flags = IDLE_PRIORITY_CLASS | CREATE_NO_WINDOW;
    std::vector<BYTE> attributes;
    auto initialize = Kernel32<InitializeAttributeListFn>("InitializeProcThreadAttributeList");
    auto update = Kernel32<UpdateAttributeFn>("UpdateProcThreadAttribute");
    auto release = Kernel32<DeleteAttributeListFn>("DeleteProcThreadAttributeList");
    if (input && initialize && update && release) {
        SIZE_T size = 0;
        // This call fails by design and only reports how many bytes the list needs.
        initialize(nullptr, 1, 0, &size);
        attributes.resize(size);
        auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (size && initialize(list, 1, 0, &size)) {
            // The list keeps the address of input, not its value. The parameter and the attributes
            // buffer both outlive CreateProcessW, as they must.
            if (update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &input, sizeof(input), nullptr, nullptr)) {
                startup.StartupInfo.cb = sizeof(startup);
                startup.lpAttributeList = list;
                flags |= EXTENDED_STARTUPINFO_PRESENT;
            } else {
                // The list pointer stays null here, so the list is not released a second time
                // below, and the process is started the plain way.
                release(list);
            }
        }
    }
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof(process));
    // CreateProcessW may write into the command line, so it gets a writable copy including the
    // terminator.
    std::vector<wchar_t> line(command.c_str(), command.c_str() + command.length() + 1);
    // cmd starts in the system folder: it must not keep the folder it removes
    // busy, nor look for anything in it.
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, input ? TRUE : FALSE, flags, nullptr,
                                  folder.c_str(), reinterpret_cast<STARTUPINFOW*>(&startup), &process);
    if (startup.lpAttributeList) release(startup.lpAttributeList);
    if (!started) return false;
    // Closing these handles does not end the process; it runs on by itself.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace

// True means that cmd was started, not that anything has been removed yet: the removal comes after
// this process ends.
bool DeleteSelfViaCmd(const zString& tempFolder, bool wholeFolder) {
    wchar_t self[1024];
    DWORD n = GetModuleFileNameW(nullptr, self, 1024);
    // A return of 1024 means that the path was cut off, and a cut path must not reach a delete
    // command.
    if (n == 0 || n >= 1024 || !PathFileExistsW(self))
        return false;
    zString exeFolder = FullPath(FolderOf(zString(self, n)));
    zString ownFolder = FullPath(tempFolder);
    // Goes on only when the program lies directly in the given folder, so a copy run from
    // elsewhere does not remove the folder it happens to be in.
    if (exeFolder.empty() || ownFolder.empty() ||
        zStringI(WithoutBackslash(exeFolder).c_str()) !=
            zStringI(WithoutBackslash(ownFolder).c_str()))
        return false;
    zString systemFolder;
    try {
        systemFolder = GetSystemFolder(0);
    } catch (const tv::win32_exception&) {
        return false;
    }
    // The whole tree goes only when the run made the folder: one that was
    // there before (named on the command line) keeps everything but the
    // launcher's own file, and goes only when that leaves it empty.
    zString command = BuildDeleteSelfCommand(systemFolder + L"cmd.exe", exeFolder,
                                             wholeFolder ? zString() : zString(self, n));
    if (command.empty())
        return false;
    // The command waits on a pipe whose writing end this process keeps open
    // until it ends: only then does the removal begin. The handle is let go
    // on purpose; the system closes it with the process.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE reader = nullptr, writer = nullptr;
    if (!CreatePipe(&reader, &writer, &inherit, 0)) reader = writer = nullptr;
    // If cmd inherited the writing end as well, its own copy would keep the pipe open and its
    // input would never end.
    if (writer) SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
    bool started = StartWithInput(command, systemFolder, reader);
    // The child has its own copy of the reading end. The writer is closed only when the start
    // failed and nobody is waiting on it.
    if (reader) CloseHandle(reader);
    if (!started && writer) CloseHandle(writer);
    return started;
}

bool DeleteSelfViaCmd(bool wholeFolder) { return DeleteSelfViaCmd(zString(g_TempFolder), wholeFolder); }

namespace {

struct DeleteSelfRequest {
    bool pending = false;
    bool wholeFolder = false;
    zString folder;
};

DeleteSelfRequest& TheDeleteSelfRequest() {
    // Built at the first call, so it does not depend on the order in which global objects are
    // initialized.
    static DeleteSelfRequest request;
    return request;
}

} // namespace

// Stores the request without starting anything; a later call replaces an earlier one.
void RequestDeleteSelf(const zString& tempFolder, bool wholeFolder) {
    DeleteSelfRequest& request = TheDeleteSelfRequest();
    request.pending = true;
    request.wholeFolder = wholeFolder;
    request.folder = tempFolder;
}

bool StartRequestedDeleteSelf() {
    DeleteSelfRequest& request = TheDeleteSelfRequest();
    if (!request.pending) return false;
    // Cleared before the attempt, so a start that fails is not repeated by a second call. False
    // therefore covers both no request and a failed start.
    request.pending = false;
    return DeleteSelfViaCmd(request.folder, request.wholeFolder);
}

// Resolves the path against the current directory without asking whether it exists. Failures give
// an empty string, which the deleting functions take as a reason to refuse.
zString FullPath(const zString& path) {
    if (path.empty()) return zString();
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return zString();
    std::vector<wchar_t> buffer(n);
    DWORD m = GetFullPathNameW(path.c_str(), n, buffer.data(), nullptr);
    // The first call counts the terminator and the second does not: "C:\a" gives 5, then 4. A
    // second result that is not smaller means the path grew in between, as it can when the current
    // directory changes.
    if (m == 0 || m >= n) return zString();
    return zString(buffer.data(), m);
}
