/*
 * Gives the launcher operations on caller-owned path buffers, disks, files, language data and
 * dialog items. CombinePath, AddBackslash and the two splitting methods refuse a result that does
 * not fit instead of cutting it, so callers must test what they return. CombinePath also serves
 * the folder probe, the language file path and the loading of comctl32, and the free-space checks
 * all end in one replaceable query. Message texts and the current language come from the setup
 * host. What is kept between calls is that query, the probe counter and the last charset found.
 */
#include "foundation/SetupUtils.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SystemFacts.h"
#include "foundation/SetupHost.h"

#include <commctrl.h>
#include <cwchar>
#include <cwctype>

namespace {

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Copies count characters and a terminator when they fit.
bool CopyText(wchar_t* dest, size_t destChars, const wchar_t* src, size_t count) {
    if (!dest || destChars == 0) return false;
    // count leaves out the terminator, so equality is already too long: 3 characters need a
    // destChars of at least 4.
    if (count >= destChars) return false;
    wmemmove(dest, src, count);
    dest[count] = 0;
    return true;
}

// Splits text at position pos (the separator) into before and after.
int SplitAt(const wchar_t* text, const wchar_t* sep, wchar_t* before, wchar_t* after,
            size_t outChars) {
    size_t len = wcslen(text);
    size_t start = 0, beforeLen = 0;
    if (sep) {
        // For "C:\x" the separator is at 2: before gets 2 characters, "C:", and after starts at 3
        // with "x". The separator itself goes to neither.
        beforeLen = static_cast<size_t>(sep - text);
        start = beforeLen + 1;
    }
    bool ok = true;
    if (before) ok = CopyText(before, outChars, text, beforeLen) && ok;
    if (after) ok = CopyText(after, outChars, text + start, len - start) && ok;
    if (!ok) {
        if (before && outChars) before[0] = 0;
        if (after && outChars) after[0] = 0;
        return 0;
    }
    return 1;
}

// Error mode that keeps the system's critical-error and open-file boxes away.
class QuietErrorMode {
public:
    // SetErrorMode replaces the process's whole mode and returns the old one. Objects may nest, as
    // when FindDriveWithFreeSpace reaches GetFreeDiskKilobytes; each puts back what it found, so
    // they must end in reverse order, which their scopes ensure.
    QuietErrorMode() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
    ~QuietErrorMode() { SetErrorMode(previous_); }
    QuietErrorMode(const QuietErrorMode&) = delete;
    QuietErrorMode& operator=(const QuietErrorMode&) = delete;
private:
    UINT previous_;
};

bool IsFolder(const wchar_t* path) {
    DWORD a = GetFileAttributesW(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
    // first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

// ---- Path text ---------------------------------------------------------

int ParseIntegerText(const wchar_t* text, int whenEmpty) {
    if (!text || !text[0]) return whenEmpty;
    // Only a small x marks base 16: "0x1F" gives 31, while "0X1F" is read in base 10 and stops
    // after the 0, giving 0.
    if (text[0] == L'0' && text[1] == L'x') {
        // No sign or blank after the prefix: the first unfit character ends it.
        if (!iswxdigit(text[2])) return 0;
        // The 32-bit pattern: 0xFFFFFFFF is -1.
        return static_cast<int>(wcstoul(text + 2, nullptr, 16));
    }
    // wcstol clamps a number that does not fit: "3000000000" gives 2147483647.
    return static_cast<int>(wcstol(text, nullptr, 10));
}

zString JoinPath(const zString& folder, const zString& name) {
    zString out(folder);
    // An empty folder gets no backslash, so the name stays relative; CombinePath would give
    // "\name" instead.
    if (!out.empty() && out.LastChar() != L'\\') out += L'\\';
    out += name;
    return out;
}

int CombinePath(wchar_t* dest, const wchar_t* folder, const wchar_t* name, size_t destChars) {
    if (!dest || destChars == 0) return 0;
    if (!folder) folder = L"";
    if (!name) name = L"";
    size_t folderLen = wcslen(folder);
    const wchar_t* f = folder;
    // A quoted folder is used without its quotes: C:\a in quotes is 6 characters long, of which 4
    // are taken, from the second on.
    if (folderLen >= 4 && folder[0] == L'"' && folder[folderLen - 1] == L'"') {
        f = folder + 1;
        folderLen -= 2;
    }
    // Built apart from dest: the folder or the name may live in dest.
    wchar_t buf[SETUP_PATH_CHARS + 2];
    size_t nameLen = wcslen(name);
    if (folderLen >= SETUP_PATH_CHARS) { dest[0] = 0; return 0; }
    wmemcpy(buf, f, folderLen);
    buf[folderLen] = 0;
    if (!AddBackslash(buf, SETUP_PATH_CHARS)) { dest[0] = 0; return 0; }
    size_t len = wcslen(buf);
    size_t cap = destChars < SETUP_PATH_CHARS ? destChars : SETUP_PATH_CHARS;
    // name is still intact here even if it lies in dest. On failure dest is emptied, and with it a
    // folder that shared the buffer.
    if (len + nameLen >= cap) { dest[0] = 0; return 0; }
    wmemcpy(buf + len, name, nameLen);
    buf[len + nameLen] = 0;
    wmemcpy(dest, buf, len + nameLen + 1);
    return 1;
}

BOOL AddBackslash(wchar_t* path, size_t pathChars) {
    if (!path) return FALSE;
    size_t len = wcslen(path);
    if (len > 0 && path[len - 1] == L'\\') return TRUE;
    // Needs room for the backslash and the terminator: with a pathChars of 4, "C:" grows to "C:\",
    // but "C:a" is refused.
    if (len + 1 >= pathChars) return FALSE;
    path[len] = L'\\';
    path[len + 1] = 0;
    return TRUE;
}

int SplitPath(const wchar_t* path, wchar_t* folder, wchar_t* name, size_t outChars) {
    if (!path || !*path) return 0;
    return SplitAt(path, wcsrchr(path, L'\\'), folder, name, outChars);
}

int SplitUrlPath(const wchar_t* url, wchar_t* base, wchar_t* name, size_t outChars) {
    if (!url || !*url) return 0;
    const wchar_t* sep = wcsrchr(url, L'/');
    if (!sep) sep = wcsrchr(url, L'\\');
    if (!sep) return 0;
    return SplitAt(url, sep, base, name, outChars);
}

BOOL IsUncPathW(const wchar_t* path) {
    return path && path[0] == L'\\' && path[1] == L'\\';
}

BOOL IsRootPath(const wchar_t* path) {
    if (!path) return FALSE;
    if (path[0] == L'\\' && path[1] == 0) return TRUE;
    return IsAsciiLetter(path[0]) && path[1] == L':' && path[2] == L'\\' && path[3] == 0;
}

BOOL IsNotRootPath(const wchar_t* path) { return !IsRootPath(path); }

bool PathFitsMaxPath(const wchar_t* path, const wchar_t* use) {
    size_t n = path ? wcslen(path) : 0;
    // MAX_PATH (260) counts the terminator, so 259 characters still pass; null counts as length 0.
    if (n < MAX_PATH) return true;
    LogF(L"utils", __LINE__, L"Path of %u characters refused for %s (at most %u): %s", static_cast<unsigned>(n),
         use ? use : L"", static_cast<unsigned>(MAX_PATH - 1), path);
    return false;
}

BOOL IsRelativePath(const wchar_t* path) {
    if (!path) return TRUE;
    if (IsUncPathW(path)) return FALSE;
    if (IsAsciiLetter(path[0]) && path[1] == L':') return FALSE;
    return TRUE;
}

void StripQuotes(wchar_t* text) {
    if (!text) return;
    size_t len = wcslen(text);
    if (len >= 2 && text[0] == L'"' && text[len - 1] == L'"') {
        wmemmove(text, text + 1, len - 2);
        text[len - 2] = 0;
    }
}

// ---- Folders and disks -------------------------------------------------

BOOL CreateDirectoryPath(const wchar_t* path) {
    if (!path || !*path) return FALSE;
    wchar_t buf[SETUP_PATH_CHARS + 1];
    size_t len = wcslen(path);
    if (len >= SETUP_PATH_CHARS) return FALSE;
    wmemcpy(buf, path, len + 1);
    // The added backslash lets the loop make the last level like the others: for "C:\a\b" it tries
    // "C:", "C:\a" and "C:\a\b". A path that already ends in one gains nothing.
    if (!AddBackslash(buf, SETUP_PATH_CHARS + 1)) return FALSE;
    for (wchar_t* p = buf; *p; ++p) {
        if (*p != L'\\' || p == buf) continue;
        *p = 0;
        CreateDirectoryW(buf, nullptr); // existing levels and roots just fail
        *p = L'\\';
    }
    return IsFolder(path) ? TRUE : FALSE;
}

namespace {

BOOL SystemFreeSpace(const wchar_t* path, ULONGLONG* freeBytes) {
    ULARGE_INTEGER avail, total, totalFree;
    if (!GetDiskFreeSpaceExW(path, &avail, &total, &totalFree)) return FALSE;
    *freeBytes = totalFree.QuadPart;
    return TRUE;
}

// Never null: SetFreeSpaceQuery turns null into SystemFreeSpace, so GetFreeDiskKilobytes calls it
// unchecked.
FreeSpaceQuery g_freeSpace = SystemFreeSpace;

} // namespace

FreeSpaceQuery SetFreeSpaceQuery(FreeSpaceQuery query) {
    FreeSpaceQuery previous = g_freeSpace;
    g_freeSpace = query ? query : SystemFreeSpace;
    return previous;
}

BOOL GetFreeDiskKilobytes(const wchar_t* path, DWORD* freeKb) {
    if (freeKb) *freeKb = 0;
    if (!path || !*path || !freeKb) return FALSE;
    wchar_t buf[SETUP_PATH_CHARS + 1];
    size_t len = wcslen(path);
    if (len >= SETUP_PATH_CHARS) return FALSE;
    wmemcpy(buf, path, len + 1);
    // GetDiskFreeSpaceExW wants a share name to end in a backslash; drive paths go in as they are.
    if (IsUncPathW(buf) && !AddBackslash(buf, SETUP_PATH_CHARS + 1)) return FALSE;
    ULONGLONG freeBytes = 0;
    QuietErrorMode quiet;
    if (!g_freeSpace(buf, &freeBytes)) return FALSE;
    // Rounds down, so 1,023 free bytes count as 0 KB. The cap of 0x7FFFFFFF KB, just under 2 TB,
    // keeps the value positive even where it is held as a signed 32-bit number.
    ULONGLONG kb = freeBytes / 1024;
    *freeKb = kb > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<DWORD>(kb);
    return TRUE;
}

BOOL HasEnoughDiskSpace(const wchar_t* path, DWORD kbNeeded) {
    if (!path || !IsAsciiLetter(path[0]) || path[1] != L':') return FALSE;
    DWORD freeKb = 0;
    if (!GetFreeDiskKilobytes(path, &freeKb)) return FALSE;
    // Strictly more is needed: with a kbNeeded of 100, 100 KB free gives FALSE and 101 KB gives
    // TRUE.
    return freeKb > kbNeeded ? TRUE : FALSE;
}

BOOL IsFolderWritable(const wchar_t* folder) {
    if (!folder || !*folder) return FALSE;
    static LONG counter = 0;
    // Only a name that is already taken leads to another try, and the counter makes the next name
    // differ even within the same tick. Any other error, such as a refused access or a missing
    // folder, ends the attempts at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        wchar_t name[64];
        _snwprintf(name, 63, L"_MSI5166_%lx_%lx_%lx._TV", GetCurrentProcessId(), GetTickCount(),
                   static_cast<unsigned long>(InterlockedIncrement(&counter)));
        name[63] = 0;
        wchar_t probe[SETUP_PATH_CHARS];
        if (!CombinePath(probe, folder, name)) return FALSE;
        // CREATE_NEW refuses an existing file or a planted link; the probe
        // vanishes when its handle closes.
        HANDLE h = CreateFileW(probe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return TRUE;
        }
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return FALSE;
    }
    return FALSE;
}

int FindDriveWithFreeSpace(UINT driveType, DWORD kbNeeded, wchar_t* root) {
    DWORD drives = GetLogicalDrives();
    QuietErrorMode quiet;
    for (int i = 0; i < 26; ++i) {
        // Bit 0 stands for A:, so C: is tested as 1 << 2. The first fit in letter order wins, not
        // the drive with the most space.
        if (!(drives & (1u << i))) continue;
        wchar_t r[4] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', 0};
        if (GetDriveTypeW(r) != driveType) continue;
        if (!HasEnoughDiskSpace(r, kbNeeded)) continue;
        if (root) wcscpy(root, r);
        return i;
    }
    return -1;
}

BOOL IsFileInUse(const wchar_t* path) {
    if (!path || !*path) return TRUE;
    QuietErrorMode quiet;
    HANDLE h = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    // Every failure counts as in use, a missing file or a refused access included;
    // DeleteFileIfExists therefore asks PathExists first.
    if (h == INVALID_HANDLE_VALUE) return TRUE;
    CloseHandle(h);
    return FALSE;
}

BOOL ApplyFinalPath(wchar_t* path, const wchar_t* finalPath, size_t pathChars) {
    if (!path || !finalPath || wcsncmp(finalPath, L"\\\\?\\", 4) != 0) return FALSE;
    wchar_t corrected[SETUP_PATH_CHARS];
    // "\\?\UNC\server\share" is "\\server\share"; a bare "\\?\" prefix just goes.
    if (_wcsnicmp(finalPath, L"\\\\?\\UNC\\", 8) == 0) {
        // From index 8 on, "\\?\UNC\srv\share" reads "srv\share", which gets two backslashes in
        // front. A negative result means the text did not fit.
        if (_snwprintf(corrected, SETUP_PATH_CHARS, L"\\\\%s", finalPath + 8) < 0) return FALSE;
    } else {
        if (_snwprintf(corrected, SETUP_PATH_CHARS, L"%s", finalPath + 4) < 0) return FALSE;
    }
    corrected[SETUP_PATH_CHARS - 1] = 0;
    if (_wcsicmp(corrected, path) == 0) return FALSE;
    size_t len = wcslen(corrected);
    if (len >= pathChars) return FALSE;
    LogF(L"utils", __LINE__,
         L"Corrected file path: new path is '%s' (was this on localappdata in system context? old: '%s')",
         corrected, path);
    wmemcpy(path, corrected, len + 1);
    return TRUE;
}

// ---- Files and the system ----------------------------------------------

BOOL DeleteFileIfExists(const wchar_t* path) {
    if (!path || !*path) return FALSE;
    if (!PathExists(zString(path), PathFile)) return TRUE;
    if (IsFileInUse(path)) return FALSE;
    QuietErrorMode quiet;
    // DeleteFileW refuses a read-only file, so the attributes are cleared first.
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path);
}

BOOL RemoveFolderIfExists(const wchar_t* path) {
    if (!path || !*path) return FALSE;
    if (!PathExists(zString(path), PathFolder)) return FALSE;
    QuietErrorMode quiet;
    return RemoveDirectoryW(path);
}

BOOL CorrectFilePath(const wchar_t* path, wchar_t* out, size_t outChars) {
    if (!out || outChars == 0) return FALSE;
    if (!path) path = L"";
    size_t len = wcslen(path);
    if (len >= outChars) { out[0] = 0; return FALSE; }
    // Copied before the checks below, so each later FALSE leaves the unchanged path in out. path
    // may be out itself.
    if (out != path) wmemmove(out, path, len + 1);
    if (IsUncPathW(path) || !IsWow64()) return FALSE;

    using FinalPath = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Looked up at run time because the function exists only from Windows Vista on; importing it
    // would keep the program from starting on older systems.
    FARPROC proc = kernel ? GetProcAddress(kernel, "GetFinalPathNameByHandleW") : nullptr;
    if (!proc) return FALSE;
    HANDLE file = CreateFileW(out, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    wchar_t final[521] = {};
    DWORD n = reinterpret_cast<FinalPath>(reinterpret_cast<void*>(proc))(file, final, 520, 0);
    CloseHandle(file);
    // A value above 520 is the size that would have been needed, not a length written. The spare
    // element of final keeps the text terminated.
    if (n == 0 || n > 520) return FALSE;
    return ApplyFinalPath(out, final, outChars);
}

void Reboot() { RebootSystem(); }

// ---- Languages ---------------------------------------------------------

BOOL GetAnsiCodePageOfLocale(LCID lcid, UINT* codePage) {
    if (codePage) *codePage = 0;
    wchar_t text[20] = {0};
    if (!GetLocaleInfoW(lcid, LOCALE_IDEFAULTANSICODEPAGE, text, 20)) return FALSE;
    wchar_t* end = nullptr;
    unsigned long cp = wcstoul(text, &end, 10);
    // 0 means the locale has no ANSI code page; taking it as CP_ACP would
    // hand out the system's own.
    if (end == text || cp == 0 || cp > 0xFFFF) return FALSE;
    if (codePage) *codePage = static_cast<UINT>(cp);
    return TRUE;
}

int GetCharsetForLanguage(LANGID lang) {
    static bool cached = false;
    static LANGID cachedLang = 0;
    static int cachedCharset = -1;
    // One answer is kept, for the last language that succeeded; a failure is not stored, so it is
    // looked up again next time.
    if (cached && cachedLang == lang) return cachedCharset;
    UINT cp = 0;
    if (!GetAnsiCodePageOfLocale(MAKELCID(lang, SORT_DEFAULT), &cp)) return DEFAULT_CHARSET;
    CHARSETINFO info = {};
    // With TCI_SRCCODEPAGE the first argument carries the code page number itself in place of an
    // address. For language 0x0419 that is 1251, which gives RUSSIAN_CHARSET, 204.
    if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<UINT_PTR>(cp)), &info,
                             TCI_SRCCODEPAGE)) {
        cached = true;
        cachedLang = lang;
        cachedCharset = static_cast<int>(info.ciCharset);
        return cachedCharset;
    }
    return DEFAULT_CHARSET;
}

BOOL SetLanguageFontFor(HWND window, LANGID lang, HFONT* font) {
    if (font) *font = nullptr;
    if (!window || !font) return FALSE;
    HFONT current = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (!current) current = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTW lf = {};
    if (!GetObjectW(current, sizeof(lf), &lf)) return FALSE;
    lf.lfCharSet = static_cast<BYTE>(GetCharsetForLanguage(lang));
    HFONT made = CreateFontIndirectW(&lf);
    if (!made) return FALSE;
    *font = made;
    // The window does not take ownership, so the font must outlive its use there. FALSE asks for
    // no immediate redraw.
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(made), FALSE);
    return TRUE;
}

BOOL SetLanguageFont(HWND window, HFONT* font) {
    return SetLanguageFontFor(window, CurrentSetupHost().Language(), font);
}

void FormatLanguageFileName(LANGID lang, wchar_t* name) {
    if (!name) return;
    // The system's wsprintf gives "0x0409" for "%#04x" (the C run time "0x409").
    wsprintfW(name, L"%#04x", static_cast<unsigned>(lang));
}

BOOL BuildLanguageIniPath(const wchar_t* settingsPath, LANGID lang, wchar_t* path, wchar_t* name,
                          size_t pathChars) {
    wchar_t fileName[16];
    FormatLanguageFileName(lang, fileName);
    if (name) wcscpy(name, fileName);
    if (!path || pathChars == 0) return FALSE;
    // path is emptied before settingsPath is read, so the two must not share a buffer.
    path[0] = 0;
    // No settings file means no language file, never one at a drive root.
    if (!settingsPath || !*settingsPath) return FALSE;
    wchar_t folder[SETUP_PATH_CHARS];
    // A settings file without a folder: no language file, never one in
    // whatever the current folder is.
    if (!SplitPath(settingsPath, folder, nullptr) || !folder[0]) return FALSE;
    wcscat(fileName, L".ini");
    // For "D:\pkg\setup.ini" and 0x0409 the folder is "D:\pkg" and the result "D:\pkg\0x0409.ini".
    return CombinePath(path, folder, fileName, pathChars) ? TRUE : FALSE;
}

// ---- User interface ----------------------------------------------------

namespace tv {
void InitCommonControls() {
    wchar_t path[MAX_PATH + 16];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    // A full path keeps LoadLibraryW from searching other folders for the name; CombinePath allows
    // the folder buffer as its destination.
    if (!CombinePath(path, path, L"COMCTL32.DLL", MAX_PATH + 16)) return;
    HMODULE lib = LoadLibraryW(path);
    if (!lib) return;
    using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    using Init = void(WINAPI*)();
    FARPROC ex = GetProcAddress(lib, "InitCommonControlsEx");
    if (ex) {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
        reinterpret_cast<InitEx>(reinterpret_cast<void*>(ex))(&icc);
    } else if (FARPROC classic = GetProcAddress(lib, "InitCommonControls")) {
        reinterpret_cast<Init>(reinterpret_cast<void*>(classic))();
    }
    // The library stays loaded: the window classes just registered live in
    // it, and unloading it would leave them pointing at freed code.
}
} // namespace tv

void SetDlgItemFont(HWND dialog, int itemId, HFONT font) {
    // The item only borrows the font, so the caller must keep it until the item no longer uses it.
    SendDlgItemMessageW(dialog, itemId, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void SetDlgItemUiText(HWND dialog, int itemId, DWORD messageId) {
    zString text = CurrentSetupHost().MessageText(messageId);
    // The text is sent, not posted, so the item has handled it before the local string is
    // destroyed.
    SetDlgItemTextRaw(text.c_str(), dialog, itemId);
}

void SetDlgItemUiTextAndFont(HWND dialog, int itemId, DWORD messageId, HFONT font) {
    SetDlgItemUiText(dialog, itemId, messageId);
    SetDlgItemFont(dialog, itemId, font);
}

void SetDlgItemTextRaw(const wchar_t* text, HWND dialog, int itemId) {
    SendDlgItemMessageW(dialog, itemId, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L""));
}
