#pragma once
// File and folder utilities: kernel32 wrappers that prefer the wide entry
// point and fall back to the ANSI one, the module's error record, existence
// tests, forced and recursive deletion, recursive creation, folder listing,
// the system folder, and small holders that release on every way out.
#include <windows.h>
#include <vector>
#include "foundation/zString.h"

// ---- Error record ------------------------------------------------------

struct ErrorRecordEntry {
    DWORD code;
    zString text;
};

// The last recorded failure (code and, as a rule, the path) and every
// failure since the last ClearLastErrors. Main thread only.
extern DWORD g_LastErrorCode;
extern zString g_LastErrorText;
extern std::vector<ErrorRecordEntry> g_ErrorList;

void ClearLastErrors();                             // code 0, list emptied, text kept
void RecordError(DWORD code, const zString& text);  // text, code, and appended to the list
void SetLastErrorText(const zString& text);         // text only

// ---- Holders -----------------------------------------------------------

template <class T, class Traits>
class ScopedResource {
public:
    ScopedResource() : m_value(Traits::Empty()) {}
    explicit ScopedResource(T value) : m_value(value) {}
    ScopedResource(const ScopedResource&) = delete;
    ScopedResource& operator=(const ScopedResource&) = delete;
    ~ScopedResource() { Release(); }

    void Release() {
        if (m_value != Traits::Empty()) {
            Traits::Free(m_value);
            m_value = Traits::Empty();
        }
    }
    T Get() const { return m_value; }
    operator T() const { return m_value; }
    bool IsValid() const { return m_value != Traits::Empty(); }
    void Attach(T value) {
        Release();
        m_value = value;
    }
    T Detach() {
        T value = m_value;
        m_value = Traits::Empty();
        return value;
    }
    // For out-parameters: releases what it holds first.
    T* Receive() {
        Release();
        return &m_value;
    }

private:
    T m_value;
};

struct RegKeyTraits {
    static HKEY Empty() { return nullptr; }
    static void Free(HKEY key) { RegCloseKey(key); }
};
struct LocalMemTraits {
    static HLOCAL Empty() { return nullptr; }
    static void Free(HLOCAL p) { LocalFree(p); }
};
struct SidTraits {
    static PSID Empty() { return nullptr; }
    static void Free(PSID sid) { FreeSid(sid); }
};
struct FindHandleTraits {
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Free(HANDLE h) { FindClose(h); }
};

typedef ScopedResource<HKEY, RegKeyTraits> RegKeyHolder;
typedef ScopedResource<HLOCAL, LocalMemTraits> LocalMemHolder;
typedef ScopedResource<PSID, SidTraits> SidHolder;
typedef ScopedResource<HANDLE, FindHandleTraits> FindHandle;

// Undoes a per-user override of HKEY_CLASSES_ROOT when armed.
class ClassesRootOverrideGuard {
public:
    explicit ClassesRootOverrideGuard(bool armed = false) : m_armed(armed) {}
    ClassesRootOverrideGuard(const ClassesRootOverrideGuard&) = delete;
    ClassesRootOverrideGuard& operator=(const ClassesRootOverrideGuard&) = delete;
    ~ClassesRootOverrideGuard() { Release(); }
    void Arm() { m_armed = true; }
    void Release() {
        if (m_armed) {
            RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
            m_armed = false;
        }
    }

private:
    bool m_armed;
};

// ---- Wide-then-ANSI wrappers ---------------------------------------------

// The fixed part of the system's find data, then both names.
struct FindRecord {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    zString cFileName;
    zString cAlternateFileName;
};

BOOL CreateDirectoryWA(const zString& path, LPSECURITY_ATTRIBUTES attributes);
HANDLE CreateFileWA(const zString& path, DWORD access, DWORD share,
                    LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                    HANDLE templateFile);
BOOL DeleteFileWA(const zString& path);       // records a failure
BOOL RemoveDirectoryWA(const zString& path);  // records a failure
DWORD GetFileAttributesWA(const zString& path);
BOOL SetFileAttributesWA(const zString& path, DWORD attributes);
HANDLE FindFirstFileWA(const zString& path, FindRecord& record);
BOOL FindNextFileWA(HANDLE find, FindRecord& record);

// ---- Operations ----------------------------------------------------------

enum { PathFile = 4, PathFolder = 8 };

// flags: PathFile, PathFolder or both: which kinds of item count.
bool PathExists(const zString& path, unsigned flags);
// Clears read-only and deletes; false (and recorded) when it stays.
bool ForceDeleteFile(const zString& path);
// Removes a folder with everything in it. Links (junctions, symbolic links)
// inside are removed, never followed. Drive and share roots in any spelling
// are refused. True when the folder is gone or was never there.
bool DeleteTree(const zString& folder);
// Creates every missing folder of the path; false when one cannot be made
// (a file standing where a folder should be included).
bool CreateDirectoryTree(const zString& folder);
// The same for the folder that holds `filePath`.
bool CreateDirectoryTreeForFile(const zString& filePath);
// Appends the full paths of the items of `folder` that match one of the
// ";"-separated patterns and whose (attributes & mask) == (wanted & mask).
bool ListFolder(const zString& folder, std::vector<zString>& out, const zString& patterns,
                DWORD wanted, DWORD mask);
// The full form of a path (GetFullPathNameW), of any length; empty when the
// system makes none (an empty path among them). Nothing is cut to fit.
zString FullPath(const zString& path);
// "C:" and "C:\" (a letter, a colon, at most a backslash).
bool IsDriveRoot(const zString& path);
// Whether the path names a drive, volume or share root in any spelling
// ("C:", "C:\\", "C:\.", "\\srv\share\", "\\?\C:\" ...), after making it a
// full path.
bool IsRootOfTree(const zString& path);
// Replaces the extension (given without the dot; empty removes it).
zString ChangeExtension(zString& path, const zString& extension);
// mode 0: the system folder; 1: the 64-bit system folder as a 32-bit process
// reaches it ("sysnative"); 2: the 32-bit system folder of 64-bit Windows
// ("syswow64"). Ends with a backslash. Throws tv::win32_exception.
zString GetSystemFolder(int mode);
// Starts a hidden, idle-priority command processor that removes the
// folder of the running program once this process has ended, only when that
// folder is `tempFolder` (the run's own temporary folder): with wholeFolder
// (the run made the folder) the folder and all it holds, else the program's
// file and then the folder only if that leaves it empty. False when the
// folder is not the program's, is a root, or holds a character cmd would
// expand ('%', '!', '^').
bool DeleteSelfViaCmd(const zString& tempFolder, bool wholeFolder);
// The same for the run's own temporary folder, g_TempFolder.
bool DeleteSelfViaCmd(bool wholeFolder);
// The end of the deferred deletion asks for DeleteSelfViaCmd here; the
// program's entry starts it as the last thing the process does, after
// everything the run writes (the last request counts).
void RequestDeleteSelf(const zString& tempFolder, bool wholeFolder);
// Starts what was requested, once; false when nothing was or it failed.
bool StartRequestedDeleteSelf();
// How often the command tries, a second apart, after the program ended.
constexpr int kDeleteSelfTries = 5;
// The longest line the command processor reads.
constexpr size_t kCmdLineLimit = 8191;
// The command line for `cmdPath`: it reads its input to its end (the
// launcher's end), then removes `folder` with all it holds or, when
// `exePath` is given, deletes that file and then the folder only if it is
// empty, trying up to kDeleteSelfTries times while it is not done. Empty when
// a path must not be handed to cmd, or the line would be too long for it.
zString BuildDeleteSelfCommand(const zString& cmdPath, const zString& folder,
                               const zString& exePath = zString());
// Whether the folder lies directly inside the system's temporary folder.
bool IsDirectlyInSystemTemp(const zString& folder);
