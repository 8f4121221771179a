#pragma once
// Small helpers of the launcher on wide C strings and caller buffers: path
// text, disks and folders, languages, common controls and dialog items.
// Path buffers hold SETUP_PATH_CHARS characters (paths of up to 1,023
// characters). Nothing here throws or shows a message.
#include <windows.h>
#include <cstddef>

#include "foundation/zString.h"

constexpr size_t SETUP_PATH_CHARS = 1024;

// ---- Path text ---------------------------------------------------------

// dest := folder (surrounding quotes removed when it has at least 4
// characters) + a backslash where AddBackslash adds one + name. dest may be
// the folder buffer itself. Returns 1; 0 (and an empty dest) when the result
// does not fit: a cut path could name another file.
int CombinePath(wchar_t* dest, const wchar_t* folder, const wchar_t* name,
                size_t destChars = SETUP_PATH_CHARS);

// folder + a backslash unless the folder is empty or ends in one + name,
// of any length and taken as it is (no quotes removed).
zString JoinPath(const zString& folder, const zString& name);

// Appends a backslash unless the path already ends in one; "" becomes "\" and
// "C:" becomes "C:\". FALSE (path unchanged) when there is no room.
BOOL AddBackslash(wchar_t* path, size_t pathChars = SETUP_PATH_CHARS);

// Splits at the last backslash: folder = the text before it, name = the text
// after it (no backslash: empty folder, the whole text as name). Either out
// may be NULL. 0 for a NULL or empty path.
int SplitPath(const wchar_t* path, wchar_t* folder, wchar_t* name,
              size_t outChars = SETUP_PATH_CHARS);

// As SplitPath at the last "/", or at the last backslash when there is no
// "/"; 0 when there is neither.
int SplitUrlPath(const wchar_t* url, wchar_t* base, wchar_t* name,
                 size_t outChars = SETUP_PATH_CHARS);

BOOL IsUncPathW(const wchar_t* path);
// Exactly "\" or a letter, a colon and a backslash.
BOOL IsRootPath(const wchar_t* path);
// A path the system's file calls and other programs can open: shorter than
// MAX_PATH. When it is not, logs that it is refused for `use` and answers
// false; nothing is ever cut to fit.
bool PathFitsMaxPath(const wchar_t* path, const wchar_t* use);
BOOL IsNotRootPath(const wchar_t* path);
// FALSE for "\\..." and for "X:..."; TRUE for everything else ("\x" too).
BOOL IsRelativePath(const wchar_t* path);
// Removes a leading and a trailing double quote when both are there.
void StripQuotes(wchar_t* text);

// ---- Numbers -----------------------------------------------------------

// An integer text as a signed 32-bit number: base 16 after "0x" (small x
// only), else base 10; conversion stops at the first unfit character, and a
// text without digits gives 0. A NULL or empty text gives whenEmpty: each
// caller says what an absent value means to it.
int ParseIntegerText(const wchar_t* text, int whenEmpty = 0);

// ---- Folders and disks -------------------------------------------------

// Creates every folder of the path from the left; levels that exist or
// cannot be made (a drive root) are passed over. TRUE when the whole path
// exists as a folder afterwards.
BOOL CreateDirectoryPath(const wchar_t* path);

// Free space of the path's drive in KB (0x7FFFFFFF when it does not fit).
// FALSE and 0 when it cannot be read.
BOOL GetFreeDiskKilobytes(const wchar_t* path, DWORD* freeKb);
// Where the free bytes come from: the system (GetDiskFreeSpaceExW) unless a
// test puts in its own answers. nullptr puts back the system's; returns the
// previous query.
typedef BOOL (*FreeSpaceQuery)(const wchar_t* path, ULONGLONG* freeBytes);
FreeSpaceQuery SetFreeSpaceQuery(FreeSpaceQuery query);

// TRUE when the path begins with a drive ("X:") whose free KB exceed kbNeeded.
BOOL HasEnoughDiskSpace(const wchar_t* path, DWORD kbNeeded);

// Creates a fresh probe file (a new unique name, never an existing file or
// link) in the folder and deletes it again. TRUE when it could be created.
BOOL IsFolderWritable(const wchar_t* folder);

// Finds a drive of the given type (DRIVE_FIXED 3, DRIVE_REMOTE 4) with more
// than kbNeeded KB free; its root ("X:\") goes into root (at least 4
// characters). Returns the drive number (0 for A:) or -1.
int FindDriveWithFreeSpace(UINT driveType, DWORD kbNeeded, wchar_t* root);

// The last step of finding where a file really lies: a final path from the
// system ("\\?\C:\..." or "\\?\UNC\srv\share\...", the latter meaning
// "\\srv\share\...") replaces path when it differs from it ignoring case.
// TRUE when path was replaced; FALSE (path unchanged) otherwise.
BOOL ApplyFinalPath(wchar_t* path, const wchar_t* finalPath, size_t pathChars = SETUP_PATH_CHARS);

// TRUE when the file cannot be opened for reading without sharing (also when
// it does not exist). Critical-error boxes are suppressed meanwhile.
BOOL IsFileInUse(const wchar_t* path);

// ---- Files and the system ----------------------------------------------

// No such file: TRUE. In use: FALSE. Otherwise clears its attributes and
// deletes it; the deletion's result.
BOOL DeleteFileIfExists(const wchar_t* path);
// No such folder: FALSE. Otherwise removes the (empty) folder; the result.
BOOL RemoveFolderIfExists(const wchar_t* path);

// out := the path under which the file really lies: for a 32-bit process
// under WOW64 the system's final path of the file (so a redirected folder
// shows as what it is), else the path unchanged. out may be path itself.
// TRUE when the path was changed.
BOOL CorrectFilePath(const wchar_t* path, wchar_t* out, size_t outChars = SETUP_PATH_CHARS);
// Restarts the system.
void Reboot();

// ---- Languages ---------------------------------------------------------

// The font character set for a language; DEFAULT_CHARSET when it cannot be
// found. The last answer found is cached.
int GetCharsetForLanguage(LANGID lang);

// The locale's default ANSI code page; FALSE when the locale gives none.
BOOL GetAnsiCodePageOfLocale(LCID lcid, UINT* codePage);

// Re-creates the window's font with the language's character set, sets it on
// the window and hands it out (the caller deletes it). FALSE when no font
// could be made; *font is then NULL.
BOOL SetLanguageFontFor(HWND window, LANGID lang, HFONT* font);

// SetLanguageFontFor with the language in use.
BOOL SetLanguageFont(HWND window, HFONT* font);

// The name of a language's string file without ".ini": "0x" and at least
// four lowercase hexadecimal digits ("0x0409"). name holds 16 characters.
void FormatLanguageFileName(LANGID lang, wchar_t* name);

// path := folder of settingsPath + "\" + name + ".ini"; the name (without
// ".ini") goes to name when it is not NULL (16 characters). FALSE and an
// empty path when settingsPath is empty or has no folder, or the result
// does not fit.
BOOL BuildLanguageIniPath(const wchar_t* settingsPath, LANGID lang, wchar_t* path,
                          wchar_t* name, size_t pathChars = SETUP_PATH_CHARS);

// ---- User interface ----------------------------------------------------

namespace tv {
// Registers the progress-bar class (InitCommonControlsEx when comctl32
// offers it, else the classic call). comctl32 comes from the system folder.
void InitCommonControls();
}

void SetDlgItemFont(HWND dialog, int itemId, HFONT font);
// The item's text := the localized message text of messageId.
void SetDlgItemUiText(HWND dialog, int itemId, DWORD messageId);
void SetDlgItemUiTextAndFont(HWND dialog, int itemId, DWORD messageId, HFONT font);
void SetDlgItemTextRaw(const wchar_t* text, HWND dialog, int itemId);
