/*
 * Runs the setup helpers for paths, integer text, folders, languages and dialog items against
 * fixed expectations. Many cases are tables fed through one loop that puts the row's input in the
 * failure message, so a new edge case is often just a new row. Two local wrappers supply the
 * buffers for CombinePath and AddBackslash and return strings that compare by value. The folder
 * tests work on the real disk in scratch directories, and the UI test uses real windows and points
 * the global g_Settings at a local object for part of its run.
 */
#include <gtest/gtest.h>
#include "foundation/SetupUtils.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "support/TestProcess.h"

#include <string>

namespace {

// The buffer is filled with '#' first, so the text ends in the right place only if CombinePath
// writes its own terminator. That includes the failing case, where the callers expect an empty
// string. The return code is passed on only when rc is given.
std::wstring Combine(const std::wstring& folder, const std::wstring& name, int* rc = nullptr) {
    wchar_t out[SETUP_PATH_CHARS];
    wmemset(out, L'#', SETUP_PATH_CHARS);
    int r = CombinePath(out, folder.c_str(), name.c_str());
    if (rc) *rc = r;
    return out;
}

// The input is copied with wcscpy, so it must be shorter than SETUP_PATH_CHARS. The result of
// AddBackslash is dropped here; the case with no room is checked directly in AddBackslashTable.
std::wstring Backslashed(const std::wstring& in) {
    wchar_t buf[SETUP_PATH_CHARS] = {};
    wcscpy(buf, in.c_str());
    AddBackslash(buf);
    return buf;
}

} // namespace

TEST(SetupUtilsPaths, CombinePathTable) {
    struct Row { const wchar_t* folder; const wchar_t* name; const wchar_t* want; } rows[] = {
        {L"\"C:\\Program Files\"", L"a.txt", L"C:\\Program Files\\a.txt"},
        {L"C:\\", L"a.txt", L"C:\\a.txt"},
        {L"", L"a.txt", L"\\a.txt"},
        {L"C:", L"a.txt", L"C:\\a.txt"},
        {L"C:\\T\\", L"Setup.INI", L"C:\\T\\Setup.INI"},
        {L"\\\\srv\\share", L"x", L"\\\\srv\\share\\x"},
        {L"\"ab\"", L"x", L"ab\\x"},          // 4 characters: quotes go
        {L"\"a\"", L"x", L"\"a\"\\x"},        // 3 characters: kept
        {L"\"C:\\dir", L"x", L"\"C:\\dir\\x"}, // only a leading quote: kept
        {L"C:\\d", L"", L"C:\\d\\"},
    };
    for (const auto& r : rows) {
        int rc = 0;
        EXPECT_EQ(std::wstring(r.want), Combine(r.folder, r.name, &rc)) << r.folder << L" + " << r.name;
        EXPECT_EQ(1, rc);
    }
}

TEST(SetupUtilsPaths, JoinPathTable) {
    // Unlike CombinePath: an empty folder adds no backslash, quotes stay,
    // and there is no length limit.
    const std::wstring longFolder(2000, L'a');
    struct Row { std::wstring folder, name, want; } rows[] = {
        {L"C:\\t", L"a.msi", L"C:\\t\\a.msi"},
        {L"C:\\t\\", L"a.msi", L"C:\\t\\a.msi"},
        {L"C:\\", L"setup.exe", L"C:\\setup.exe"},
        {L"", L"a.msi", L"a.msi"},
        {L"C:\\t", L"", L"C:\\t\\"},
        {L"\"C:\\a b\"", L"x", L"\"C:\\a b\"\\x"},
        {longFolder, L"x", longFolder + L"\\x"},
    };
    for (const auto& r : rows) {
        // The comparison uses length() and not the terminator, so a wrong stored length shows up
        // as a mismatch. The message is cut to 40 characters because one folder is 2,000 long.
        zString got = JoinPath(zString(r.folder.c_str()), zString(r.name.c_str()));
        EXPECT_EQ(r.want, std::wstring(got.c_str(), got.length())) << r.folder.substr(0, 40);
    }
}

TEST(SetupUtilsPaths, CombinePathAtTheBufferLimit) {
    // 1,021 + backslash + 1 = 1,023 characters: fits exactly.
    std::wstring folder(1021, L'f');
    int rc = 0;
    std::wstring got = Combine(folder, L"n", &rc);
    EXPECT_EQ(1, rc);
    EXPECT_EQ(folder + L"\\n", got);
    // One more character would not fit: no cut path, an empty result.
    EXPECT_EQ(L"", Combine(folder, L"nn", &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(L"", Combine(std::wstring(1023, L'f'), L"n", &rc));
    EXPECT_EQ(0, rc);
    // This folder is 1,024 characters long on its own, so it fails although no separator or name
    // has to be added.
    EXPECT_EQ(L"", Combine(std::wstring(1023, L'f') + L"\\", L"", &rc));
    EXPECT_EQ(0, rc);
    // A 1,023-character folder that already ends in a backslash plus nothing fits.
    std::wstring full(1022, L'f');
    full += L"\\";
    EXPECT_EQ(full, Combine(full, L"", &rc));
    EXPECT_EQ(1, rc);
    // A smaller destination is honoured.
    wchar_t small[8];
    // C: plus a backslash plus abcd is 7 characters, and the terminator fills the eighth place. A
    // fifth letter would need 9, and the failed call must also wipe the earlier result from the
    // buffer.
    EXPECT_EQ(1, CombinePath(small, L"C:", L"abcd", 8));
    EXPECT_STREQ(L"C:\\abcd", small);
    EXPECT_EQ(0, CombinePath(small, L"C:", L"abcde", 8));
    EXPECT_STREQ(L"", small);
}

TEST(SetupUtilsPaths, CombinePathIntoItsOwnFolderBuffer) {
    // Source and destination are the same memory. Dropping the opening quote moves the text one
    // place to the left, so the work must not read characters it has already overwritten.
    wchar_t buf[SETUP_PATH_CHARS] = L"\"C:\\Program Files\"";
    EXPECT_EQ(1, CombinePath(buf, buf, L"x"));
    EXPECT_STREQ(L"C:\\Program Files\\x", buf);
}

TEST(SetupUtilsPaths, AddBackslashTable) {
    // Adding is idempotent: a path that ends in a backslash stays as it is, while an empty one
    // becomes a lone backslash.
    struct Row { const wchar_t* in; const wchar_t* want; } rows[] = {
        {L"", L"\\"}, {L"\\", L"\\"}, {L"C:", L"C:\\"}, {L"C:\\", L"C:\\"},
        {L"C:\\dir", L"C:\\dir\\"}, {L"C:\\dir\\", L"C:\\dir\\"}, {L"\\\\srv\\share", L"\\\\srv\\share\\"},
    };
    for (const auto& r : rows) EXPECT_EQ(std::wstring(r.want), Backslashed(r.in)) << r.in;

    wchar_t buf[SETUP_PATH_CHARS];
    // 1,022 characters, the backslash and the terminator make 1,024, the last length that works.
    // With one character more the call must refuse and leave the text untouched.
    std::wstring p(1022, L'p');
    wcscpy(buf, p.c_str());
    EXPECT_TRUE(AddBackslash(buf));
    EXPECT_EQ(p + L"\\", std::wstring(buf));
    std::wstring q(1023, L'q');
    wcscpy(buf, q.c_str());
    EXPECT_FALSE(AddBackslash(buf)); // no room for a 1,024th character
    EXPECT_EQ(q, std::wstring(buf));
}

TEST(SetupUtilsPaths, SplitPathAndSplitUrlPath) {
    // SplitPath cuts at the last backslash and drops it, so C:\file.txt yields C: and not C:\.
    // SplitUrlPath prefers the last slash, which keeps a\b whole as a name, and falls back to a
    // backslash when there is no slash, as in the share path. For a bare name the two differ:
    // SplitPath succeeds with an empty folder, SplitUrlPath returns 0.
    struct Row { const wchar_t* in; bool url; int rc; const wchar_t* folder; const wchar_t* name; } rows[] = {
        {L"C:\\dir\\file.txt", false, 1, L"C:\\dir", L"file.txt"},
        {L"C:\\file.txt", false, 1, L"C:", L"file.txt"},
        {L"file.txt", false, 1, L"", L"file.txt"},
        {L"C:\\dir\\", false, 1, L"C:\\dir", L""},
        {L"", false, 0, L"", L""},
        {L"http://host/dir/file.cab", true, 1, L"http://host/dir", L"file.cab"},
        {L"\\\\srv\\share\\file.cab", true, 1, L"\\\\srv\\share", L"file.cab"},
        {L"http://host/a\\b", true, 1, L"http://host", L"a\\b"},
        {L"file.cab", true, 0, L"", L""},
    };
    for (const auto& r : rows) {
        wchar_t folder[SETUP_PATH_CHARS] = {}, name[SETUP_PATH_CHARS] = {};
        int rc = r.url ? SplitUrlPath(r.in, folder, name) : SplitPath(r.in, folder, name);
        EXPECT_EQ(r.rc, rc) << r.in;
        // The two parts are compared only after success; what the buffers hold after a 0 is not
        // pinned down.
        if (rc) {
            EXPECT_STREQ(r.folder, folder) << r.in;
            EXPECT_STREQ(r.name, name) << r.in;
        }
    }
    EXPECT_EQ(0, SplitPath(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, SplitUrlPath(nullptr, nullptr, nullptr));
    // A 1,023-character path splits without overrunning either buffer.
    std::wstring longPath = std::wstring(1000, L'd') + L"\\" + std::wstring(22, L'n');
    wchar_t folder[SETUP_PATH_CHARS], name[SETUP_PATH_CHARS];
    // 1,000 characters, the separator and 22 more make 1,023. The check is fatal because both
    // buffers start uninitialised and are read right after it.
    ASSERT_EQ(1, SplitPath(longPath.c_str(), folder, name));
    EXPECT_EQ(std::wstring(1000, L'd'), std::wstring(folder));
    EXPECT_EQ(std::wstring(22, L'n'), std::wstring(name));
}

TEST(SetupUtilsPaths, PathKindsTable) {
    struct Row { const wchar_t* p; BOOL unc, root, relative; } rows[] = {
        {L"sub\\x", 0, 0, 1}, {L"\\x", 0, 0, 1}, {L"\\", 0, 1, 1}, {L"C:x", 0, 0, 0},
        {L"C:\\x", 0, 0, 0}, {L"C:\\", 0, 1, 0}, {L"c:\\", 0, 1, 0}, {L"C:", 0, 0, 0},
        {L"1:\\", 0, 0, 1}, {L"\\\\server\\share", 1, 0, 0}, {L"", 0, 0, 1}, {L"C:\\\\", 0, 0, 0},
    };
    for (const auto& r : rows) {
        // The values are compared as numbers, so the functions must return exactly 0 or 1 and not
        // just something non-zero.
        EXPECT_EQ(r.unc, IsUncPathW(r.p)) << r.p;
        EXPECT_EQ(r.root, IsRootPath(r.p)) << r.p;
        EXPECT_EQ(!r.root, IsNotRootPath(r.p)) << r.p;
        EXPECT_EQ(r.relative, IsRelativePath(r.p)) << r.p;
    }
}

TEST(SetupUtilsPaths, StripQuotesTable) {
    // Only one outer pair is removed, so a doubled pair round x leaves a single pair. A lone quote
    // is not a pair and stays. Unlike in CombinePath, there is no minimum length of 4: two quotes
    // alone become an empty string.
    struct Row { const wchar_t* in; const wchar_t* want; } rows[] = {
        {L"\"a b\"", L"a b"}, {L"\"\"", L""}, {L"\"", L"\""}, {L"\"a", L"\"a"}, {L"a\"", L"a\""},
        {L"", L""}, {L"\"\"x\"\"", L"\"x\""},
    };
    for (const auto& r : rows) {
        wchar_t buf[32];
        wcscpy(buf, r.in);
        StripQuotes(buf);
        EXPECT_STREQ(r.want, buf) << r.in;
    }
}

// The fallback applies only to null or empty text; abc has no digits and gives 0, not -1. Decimal
// reading stops at the first non-digit, so 12abc gives 12. Only a lower-case 0x switches to
// hexadecimal, which is why 0X10 stops at the X and gives 0. Hexadecimal covers all 32 bits, so
// 0xFFFFFFFF comes back as -1.
TEST(SetupUtilsNumbers, IntegerTextTable) {
    // whenEmpty: -1 as the outer process uses it (a code not set), the
    // result itself as the exit-code mapping uses it, 0 by default.
    struct Row { const wchar_t* text; int whenEmpty; int want; } rows[] = {
        {L"", 0, 0}, {L"", -1, -1}, {L"", 1603, 1603}, {nullptr, -1, -1}, {nullptr, 0, 0},
        {L"0x10", -1, 16}, {L"16", -1, 16}, {L"12abc", -1, 12}, {L"-5", -1, -5},
        {L"0xCCCCCCCC", -1, static_cast<int>(0xCCCCCCCCu)}, {L"0xFFFFFFFF", 0, -1},
        {L"0X10", -1, 0}, {L"abc", -1, 0}, {L"0x", -1, 0}, {L"0xg", -1, 0},
        // Nothing after the prefix but hexadecimal digits counts.
        {L"0x-5", -1, 0}, {L"0x 5", -1, 0}, {L"0x+5", -1, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.want, ParseIntegerText(r.text, r.whenEmpty))
            << (r.text ? r.text : L"(null)") << " / " << r.whenEmpty;
}

TEST(SetupUtilsFolders, CreateDirectoryPathMakesEveryLevel) {
    std::wstring base = tvtest::MakeScratchDir(L"CreateDirectoryPath");
    std::wstring deep = base + L"\\A\\B\\C";
    EXPECT_TRUE(CreateDirectoryPath(deep.c_str()));
    for (const wchar_t* sub : {L"\\A", L"\\A\\B", L"\\A\\B\\C"}) {
        // INVALID_FILE_ATTRIBUTES has all bits set, so testing the directory bit alone would also
        // pass for a missing folder.
        DWORD a = GetFileAttributesW((base + sub).c_str());
        EXPECT_TRUE(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) << sub;
    }
    EXPECT_TRUE(CreateDirectoryPath((deep + L"\\").c_str())); // exists already
    // A file where a folder should be: reported, not claimed.
    ASSERT_TRUE(tvtest::WriteFileBytes(base + L"\\file", "x"));
    EXPECT_FALSE(CreateDirectoryPath((base + L"\\file\\sub").c_str()));
    tvtest::RemoveTree(base);
}

TEST(SetupUtilsFolders, FreeSpaceAndWritableProbe) {
    std::wstring base = tvtest::MakeScratchDir(L"FreeSpace");
    DWORD kb = 0;
    ASSERT_TRUE(GetFreeDiskKilobytes(base.c_str(), &kb));
    ULARGE_INTEGER a, t, f;
    ASSERT_TRUE(GetDiskFreeSpaceExW(base.c_str(), &a, &t, &f));
    // The reference is the total free space of the volume, not the amount available to the caller,
    // which can be lower under quotas. It is capped like the tested function: 3 TB free is
    // 3,221,225,472 KB and is reported as 2,147,483,647.
    ULONGLONG want = f.QuadPart / 1024;
    if (want > 0x7FFFFFFF) want = 0x7FFFFFFF;
    EXPECT_NEAR(static_cast<double>(want), static_cast<double>(kb), 1024.0 * 64); // disk may move
    // Seeded with a non-zero value, so the 0 below proves that the failing call resets the output.
    kb = 123;
    EXPECT_FALSE(GetFreeDiskKilobytes((base + L"\\missing\\deeper").c_str(), &kb));
    EXPECT_EQ(0u, kb);

    EXPECT_TRUE(HasEnoughDiskSpace(base.c_str(), 1));
    EXPECT_FALSE(HasEnoughDiskSpace(base.c_str(), 0xFFFFFFFFu));
    EXPECT_FALSE(HasEnoughDiskSpace(L"relative\\dir", 1));
    EXPECT_FALSE(HasEnoughDiskSpace(L"\\\\srv\\share", 1));

    wchar_t root[8] = {};
    // The result is a zero-based drive index, so 2 means C and the root becomes C:\. No match
    // gives -1, which is why 0 or above counts as found. The machine running this needs a fixed
    // disk with some free space.
    int drive = FindDriveWithFreeSpace(DRIVE_FIXED, 1, root);
    ASSERT_GE(drive, 0);
    EXPECT_EQ(L'A' + drive, root[0]);
    EXPECT_STREQ(L":\\", root + 1);
    EXPECT_EQ(-1, FindDriveWithFreeSpace(DRIVE_FIXED, 0xFFFFFFFFu, root));

    // The probe leaves nothing behind and does not touch a planted file of
    // the old fixed name.
    std::wstring planted = base + L"\\_MSI5166._TV";
    ASSERT_TRUE(tvtest::WriteFileBytes(planted, "keep"));
    EXPECT_TRUE(IsFolderWritable(base.c_str()));
    EXPECT_EQ("keep", tvtest::ReadFileBytes(planted));
    WIN32_FIND_DATAW fd;
    int count = 0;
    HANDLE h = FindFirstFileW((base + L"\\*").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // FindFirstFileW has already delivered the first entry, hence the loop that tests at the end.
    // Names starting with a dot are skipped to leave out the . and .. entries. The planted file
    // makes the count 1; a leftover probe file would make it 2, unless its name began with a dot.
    do { if (fd.cFileName[0] != L'.') ++count; } while (FindNextFileW(h, &fd));
    FindClose(h);
    EXPECT_EQ(1, count);
    EXPECT_FALSE(IsFolderWritable((base + L"\\missing").c_str()));
    tvtest::RemoveTree(base);
}

TEST(SetupUtilsFolders, FileInUse) {
    std::wstring base = tvtest::MakeScratchDir(L"FileInUse");
    std::wstring file = base + L"\\f.txt";
    ASSERT_TRUE(tvtest::WriteFileBytes(file, "x"));
    EXPECT_FALSE(IsFileInUse(file.c_str()));
    // Share mode 0 denies every further open of the file while this handle lives, which is the
    // state the function has to detect.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(IsFileInUse(file.c_str()));
    CloseHandle(h);
    // A missing file also counts as in use, so a true result does not prove that the file exists.
    EXPECT_TRUE(IsFileInUse((base + L"\\missing").c_str()));
    tvtest::RemoveTree(base);
}

TEST(SetupUtilsLanguages, LanguageFileNames) {
    // The name is 0x plus four lower-case digits padded with zeros, without an extension.
    struct Row { LANGID lang; const wchar_t* name; } rows[] = {
        {0x0409, L"0x0409"}, {0x0c0a, L"0x0c0a"}, {0x0007, L"0x0007"}, {0x0000, L"0x0000"},
        {0xFFFF, L"0xffff"},
    };
    for (const auto& r : rows) {
        wchar_t name[16];
        FormatLanguageFileName(r.lang, name);
        EXPECT_STREQ(r.name, name);
    }
    wchar_t path[SETUP_PATH_CHARS], name[16];
    // The language file sits beside the settings file: the last part of the path is replaced by
    // the formatted name plus .ini. The separate name output has no extension and may be null, as
    // the next call shows.
    EXPECT_TRUE(BuildLanguageIniPath(L"C:\\T\\Setup.INI", 0x0409, path, name));
    EXPECT_STREQ(L"C:\\T\\0x0409.ini", path);
    EXPECT_STREQ(L"0x0409", name);
    EXPECT_TRUE(BuildLanguageIniPath(L"C:\\T\\Setup.INI", 0x0c0a, path, nullptr));
    EXPECT_STREQ(L"C:\\T\\0x0c0a.ini", path);
    // No settings file: no language file at all, never one at a root.
    EXPECT_FALSE(BuildLanguageIniPath(L"", 0x0409, path, name));
    EXPECT_STREQ(L"", path);
    EXPECT_FALSE(BuildLanguageIniPath(nullptr, 0x0409, path, name));
    // A bare settings name: not a file in whatever the current folder is.
    EXPECT_FALSE(BuildLanguageIniPath(L"Setup.INI", 0x0409, path, name));
    EXPECT_STREQ(L"", path);
    // The settings path itself fits with 1,013 + 10 = 1,023 characters. The language file name is
    // one character longer than Setup.INI, so the result would need 1,024 plus a terminator and is
    // refused with an empty path.
    std::wstring longSettings = std::wstring(1013, L'd') + L"\\Setup.INI";
    EXPECT_FALSE(BuildLanguageIniPath(longSettings.c_str(), 0x0409, path, name));
    EXPECT_STREQ(L"", path);
}

TEST(SetupUtilsLanguages, CharsetsAndCodePages) {
    UINT cp = 0;
    EXPECT_TRUE(GetAnsiCodePageOfLocale(0x0409, &cp));
    EXPECT_EQ(1252u, cp);
    EXPECT_TRUE(GetAnsiCodePageOfLocale(0x0419, &cp));
    EXPECT_EQ(1251u, cp);
    // The order of the rows matters. The unknown language follows valid ones, so a value left over
    // from the previous call would show, and a valid language follows the unknown one to show that
    // a failed lookup does not spoil the next.
    struct Row { LANGID lang; int charset; } rows[] = {
        {0x0419, RUSSIAN_CHARSET}, {0x0409, ANSI_CHARSET}, {0x0411, SHIFTJIS_CHARSET},
        {0x0408, GREEK_CHARSET}, {0x0409, ANSI_CHARSET},
        // No such language: the default set, not the cached Greek or Western one.
        {0x7F7F, DEFAULT_CHARSET}, {0x0411, SHIFTJIS_CHARSET}, {0x7F7F, DEFAULT_CHARSET},
    };
    for (const auto& r : rows) EXPECT_EQ(r.charset, GetCharsetForLanguage(r.lang)) << std::hex << r.lang;
}

TEST(SetupUtilsUi, LanguageFontAndItemSetters) {
    // Has to run before the progress bar is created below, since that window class must be
    // registered first.
    tv::InitCommonControls();
    HWND dlg = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, dlg);
    // For a child window the menu argument carries the control id, here 1028. The dialog item
    // functions find a child by that id under any parent, so a plain popup window can stand for
    // the dialog.
    HWND item = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 50, 20, dlg,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(1028)),
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, item);
    HWND bar = CreateWindowExW(0, L"msctls_progress32", L"", WS_CHILD, 0, 0, 50, 20, dlg, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(nullptr, bar) << "progress-bar class registered";

    HFONT font = nullptr;
    // The font handed back belongs to the caller, so the test deletes it at the end.
    ASSERT_TRUE(SetLanguageFontFor(item, 0x0419, &font));
    ASSERT_NE(nullptr, font);
    EXPECT_EQ(reinterpret_cast<LRESULT>(font), SendMessageW(item, WM_GETFONT, 0, 0));
    LOGFONTW lf = {};
    ASSERT_TRUE(GetObjectW(font, sizeof(lf), &lf));
    EXPECT_EQ(RUSSIAN_CHARSET, lf.lfCharSet);

    // A null font puts the control back on the system font, for which WM_GETFONT answers 0. This
    // way the next call has a visible change to make.
    SetDlgItemFont(dlg, 1028, nullptr);
    EXPECT_EQ(0, SendMessageW(item, WM_GETFONT, 0, 0));
    SetDlgItemFont(dlg, 1028, font);
    EXPECT_EQ(reinterpret_cast<LRESULT>(font), SendMessageW(item, WM_GETFONT, 0, 0));
    SetDlgItemTextRaw(L"raw text", dlg, 1028);
    wchar_t text[64] = {};
    GetWindowTextW(item, text, 64);
    EXPECT_STREQ(L"raw text", text);

    // The localized forms: the language in use and its string file.
    std::wstring dir = tvtest::MakeScratchDir(L"SetupUtilsUi");
    tvtest::WriteFileBytes(dir + L"\\Setup.INI", "[Startup]\r\n");
    // Texts are looked up by number in the file named after the language, in the section of the
    // same name: language 0x0419, key 1130.
    tvtest::WriteFileBytes(dir + L"\\0x0419.ini", "[0x0419]\r\n1130=OK in Russian\r\n");
    SetupSettings settings(GetModuleHandleW(nullptr));
    settings.SetIniPath(zString((dir + L"\\Setup.INI").c_str()));
    settings.SetLanguage(0x0419);
    // The localized setters take no settings argument and reach them through this global. It
    // points to a local object, so it is set back to null before the function ends.
    g_Settings = &settings;
    HFONT other = nullptr;
    // The font is cleared first, so that the combined call below must set both the text and the
    // font to pass.
    SetDlgItemFont(dlg, 1028, nullptr);
    SetDlgItemUiTextAndFont(dlg, 1028, 1130, font);
    GetWindowTextW(item, text, 64);
    EXPECT_STREQ(L"OK in Russian", text);
    EXPECT_EQ(reinterpret_cast<LRESULT>(font), SendMessageW(item, WM_GETFONT, 0, 0));
    // An id without a text empties the control and does not leave the previous text standing.
    SetDlgItemUiText(dlg, 1028, 1157); // no text anywhere
    GetWindowTextW(item, text, 64);
    EXPECT_STREQ(L"", text);
    // Unlike SetLanguageFontFor, this form is given no language; it must take 0x0419 from the
    // settings to produce the Russian character set.
    ASSERT_TRUE(SetLanguageFont(item, &other));
    LOGFONTW lf2 = {};
    ASSERT_TRUE(GetObjectW(other, sizeof(lf2), &lf2));
    EXPECT_EQ(RUSSIAN_CHARSET, lf2.lfCharSet);
    g_Settings = nullptr;
    DeleteObject(other);
    // Destroying the parent also destroys the label and the progress bar.
    DestroyWindow(dlg);
    DeleteObject(font);
}

TEST(SetupUtilsPaths, FinalPathTable) {
    struct Row { const wchar_t* path; const wchar_t* final; BOOL changed; const wchar_t* want; } rows[] = {
        {L"C:\\users\\x\\AppData\\f.msi", L"\\\\?\\C:\\windows\\system32\\config\\f.msi", TRUE,
         L"C:\\windows\\system32\\config\\f.msi"},
        {L"Z:\\share\\f.msi", L"\\\\?\\UNC\\srv\\share\\f.msi", TRUE, L"\\\\srv\\share\\f.msi"},
        {L"C:\\Dir\\F.msi", L"\\\\?\\c:\\dir\\f.msi", FALSE, L"C:\\Dir\\F.msi"}, // same ignoring case
        {L"C:\\a", L"C:\\b", FALSE, L"C:\\a"},                                   // no prefix
        {L"C:\\a", L"\\\\?", FALSE, L"C:\\a"},
        {L"C:\\a", L"", FALSE, L"C:\\a"},
    };
    for (const auto& r : rows) {
        wchar_t buf[SETUP_PATH_CHARS];
        wcscpy(buf, r.path);
        EXPECT_EQ(r.changed, ApplyFinalPath(buf, r.final)) << r.final;
        EXPECT_STREQ(r.want, buf) << r.final;
    }
    // A final path that does not fit the caller's buffer leaves the path alone.
    wchar_t small[8] = L"C:\\a";
    // Without its prefix the final path has 14 characters and needs 15 places, but only 8 are
    // offered.
    EXPECT_FALSE(ApplyFinalPath(small, L"\\\\?\\C:\\longer\\name", 8));
    EXPECT_STREQ(L"C:\\a", small);
}

TEST(SetupUtilsFolders, DeleteAndRemoveTolerateAbsence) {
    std::wstring base = tvtest::MakeScratchDir(L"DeleteIfExists");
    std::wstring file = base + L"\\f.txt";
    EXPECT_TRUE(DeleteFileIfExists(file.c_str()));          // nothing there
    ASSERT_TRUE(tvtest::WriteFileBytes(file, "x"));
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_FALSE(DeleteFileIfExists(file.c_str()));         // in use: stays
    CloseHandle(h);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.c_str()));
    // Windows refuses to delete a read-only file, so the function must deal with the attribute
    // before it can succeed.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DeleteFileIfExists(file.c_str()));          // read-only goes too
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.c_str()));

    std::wstring sub = base + L"\\sub";
    // The two functions treat absence differently. DeleteFileIfExists returns true when no such
    // file is left, even if there was none, while RemoveFolderIfExists returns true only when it
    // removed a folder in this call.
    EXPECT_FALSE(RemoveFolderIfExists(sub.c_str()));        // nothing there
    CreateDirectoryW(sub.c_str(), nullptr);
    ASSERT_TRUE(tvtest::WriteFileBytes(sub + L"\\keep", "k"));
    EXPECT_FALSE(RemoveFolderIfExists(sub.c_str()));        // not empty
    EXPECT_TRUE(DeleteFileIfExists(sub.c_str()));           // a folder is no file: nothing to do
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(sub.c_str()));
    EXPECT_FALSE(RemoveFolderIfExists((sub + L"\\keep").c_str())); // a file is no folder
    DeleteFileW((sub + L"\\keep").c_str());
    EXPECT_TRUE(RemoveFolderIfExists(sub.c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(sub.c_str()));
    tvtest::RemoveTree(base);
}

TEST(SetupUtilsFolders, CorrectFilePathOutsideWow64) {
    // This test build is 64-bit: no WOW64, so the path comes back unchanged.
    wchar_t out[SETUP_PATH_CHARS];
    // False means that the path was not changed, not that the call failed: the output is filled in
    // either way, and the file need not exist.
    EXPECT_FALSE(CorrectFilePath(L"C:\\windows\\system32\\kernel32.dll", out));
    EXPECT_STREQ(L"C:\\windows\\system32\\kernel32.dll", out);
    EXPECT_FALSE(CorrectFilePath(L"C:\\no\\such\\file.msi", out));
    EXPECT_STREQ(L"C:\\no\\such\\file.msi", out);
    // Input and output may be the same buffer.
    wchar_t inPlace[SETUP_PATH_CHARS] = L"\\\\srv\\share\\f.msi";
    EXPECT_FALSE(CorrectFilePath(inPlace, inPlace));
    EXPECT_STREQ(L"\\\\srv\\share\\f.msi", inPlace);
    wchar_t small[4];
    // Seven characters and a terminator do not fit in 4 places, so the output is empty. The return
    // value is the same as for an unchanged path; only the empty text tells the two apart.
    EXPECT_FALSE(CorrectFilePath(L"C:\\long", small, 4));
    EXPECT_STREQ(L"", small);
}
