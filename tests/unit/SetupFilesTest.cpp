// Getting the setup files from where Setup.INI says they lie (real files in
// a scratch media folder and temporary folder), the resources unpacked
// behind the engine library, and the package cache with a real wixl
// package.
#include "msiaction/MsiAction.h"
#include "msiaction/PackageCache.h"
#include "launcher/DeleteAction.h"
#include "launcher/IniFile.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "foundation/ErrorReporting.h"
#include "support/DialogAnswerer.h"
#include "support/InstallFixtures.h"
#include "support/SetupRun.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <shlobj.h>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

// The length comes from the zString, not from a search for the terminator, so the copy has exactly
// as many characters as the source.
std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

// Windows paths are equal whatever their case, so the tests lower both sides before they compare.
// Each wide character is converted on its own.
std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Each character is cut to one byte, which keeps plain ASCII as it is but loses anything wider.
// That is enough for failure messages and for file contents made from ASCII names.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += static_cast<char>(c);
    return s;
}

} // namespace

// ---- GetFile per location kind ------------------------------------------------

TEST(SetupFiles, EachLocationKindGivesItsPath) {
    struct Row {
        const char* name;
        const wchar_t* section;       // the file's section ("" none)
        // This text is added before any section for the file is opened, so its keys belong to
        // [Startup]. A row with Source=0 therefore changes the whole run, not just p.msi.
        const wchar_t* startupExtra;
        const wchar_t* mediaFile;     // created under the media folder ("" none)
        const wchar_t* tempFile;      // created under the temporary folder
        BOOL result;
        // The kind GetFile must report back through its reference argument, also when it fails or
        // does not know the kind.
        int kind;
        const wchar_t* path;          // expected, with {M} media and {T} temporary folder
        DWORD code;
    } rows[] = {
        {"no section: beside the launcher", L"", L"", L"p.msi", L"", TRUE, 0, L"{M}\\p.msi", 0},
        {"kind 0 in a sub-folder", L"Type=0\r\nLocation=Disk1\\q.msi\r\n", L"", L"Disk1\\q.msi", L"", TRUE, 0,
         L"{M}\\Disk1\\q.msi", 0},
        {"kind 0 missing", L"Type=0\r\n", L"", L"", L"", FALSE, 0, L"{M}\\p.msi", 1155},
        {"kind 0 missing, Source=0", L"Type=0\r\n", L"Source=0\r\n", L"", L"", TRUE, 0, L"{M}\\p.msi", 0},
        {"kind 4 present", L"Type=4\r\n", L"", L"", L"p.msi", TRUE, 4, L"{T}\\p.msi", 0},
        {"kind 4 missing", L"Type=4\r\n", L"", L"p.msi", L"", FALSE, 4, L"{T}\\p.msi", 1155},
        {"kind 3 without script: the URL", L"Type=3\r\nLocation=http://127.0.0.1:1/p.msi\r\n", L"", L"", L"", TRUE,
         3, L"http://127.0.0.1:1/p.msi", 0},
        {"unknown kind: nothing", L"Type=9\r\n", L"", L"", L"", TRUE, 9, L"incoming", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring ini = std::wstring(L"[Startup]\r\nPackageName=p.msi\r\n") + row.startupExtra;
        // The header is written only together with keys. The first row thus has no [p.msi] section
        // at all, which is a different case from a section without Type.
        if (*row.section) ini += std::wstring(L"[p.msi]\r\n") + row.section;
        SetupRun run(L"kind", ini);
        // Disk1 must exist before q.msi can be written into it. Rows whose file lies directly in
        // the media folder simply leave it empty.
        if (*row.mediaFile) {
            CreateDirectoryW((run.media + L"\\Disk1").c_str(), nullptr);
            ASSERT_TRUE(WriteFileBytes(run.media + L"\\" + row.mediaFile, "m"));
        }
        if (*row.tempFile) {
            ASSERT_TRUE(WriteFileBytes(run.temp + L"\\" + row.tempFile, "t"));
        }
        MsiAction action(1105, &run.session());
        // Both out values start with something no handled row expects. "incoming" still there
        // after the call shows that an unknown kind leaves the path alone, and a kind of -1 would
        // show that GetFile never set it.
        zString path(L"incoming");
        int kind = -1;
        EXPECT_EQ(row.result, action.GetFile(L"p.msi", L"p.msi", path, FALSE, kind, FALSE, FALSE));
        EXPECT_EQ(row.kind, kind);
        std::wstring expected = row.path;
        size_t at;
        // At most one marker stands in a row, so one replacement of its three characters is
        // enough: {M}\Disk1\q.msi becomes the media folder followed by \Disk1\q.msi.
        if ((at = expected.find(L"{M}")) != std::wstring::npos) expected.replace(at, 3, run.media);
        if ((at = expected.find(L"{T}")) != std::wstring::npos) expected.replace(at, 3, run.temp);
        EXPECT_EQ(Lower(expected), Lower(W(path)));
        // The result code is shared by all rows. The row after the first 1155 expects 0 again, so
        // an error must not carry over from one run to the next.
        EXPECT_EQ(row.code, g_ResultCode);
    }
}

TEST(SetupFiles, TempFolderKindTakesOnlyAPlainNameInsideTheFolder) {
    // A file planted one folder above the run's temporary folder must never
    // be taken for the package.
    for (const wchar_t* name : {L"..\\p.msi", L"../p.msi", L"C:p.msi", L"CON"}) {
        SCOPED_TRACE(Narrow(name));
        // The section carries the same odd name that GetFile is asked for, so the lookup finds
        // Type=4 and the name itself is what gets refused, not a missing entry.
        SetupRun run(L"plain", L"[Startup]\r\n[" + std::wstring(name) + L"]\r\nType=4\r\n");
        ASSERT_TRUE(WriteFileBytes(run.dir + L"\\p.msi", "planted"));
        MsiAction action(1105, &run.session());
        zString path;
        int kind = -1;
        EXPECT_FALSE(action.GetFile(name, name, path, FALSE, kind, FALSE, FALSE));
        EXPECT_EQ(1155u, g_ResultCode);
        // A caller might use the path in spite of the FALSE, so even the failed call must not hand
        // out the planted file.
        EXPECT_NE(Lower(run.dir + L"\\p.msi"), Lower(W(path)));
    }
}

// The engine check's space test: the required space against the free space
// of the path's drive, the message naming the drive in "C:\\" form.
namespace {
// Filled by RecordReport and read by the disk space test, which empties it before each row so that
// the count belongs to that row alone.
std::vector<std::wstring> g_reported;
// Takes the place of the error dialog, so no window waits for a click. A null text is kept as an
// empty entry and still counts as one report.
int RecordReport(const wchar_t* text, bool, HWND) {
    g_reported.push_back(text ? text : L"");
    return 1;
}
} // namespace

TEST(SetupFiles, DiskSpaceOfTheEngineCheck) {
    struct Row {
        DWORD requiredKb;
        // 4000000000 KB is about 4.1 TB. It still fits a DWORD, but as a byte count it needs more
        // than 32 bits, so the comparison has to be made in a wider type. The row relies on the
        // drive having less free space than that. A requirement of 0 must pass as well.
        BOOL result;
    } rows[] = {{1, TRUE}, {0, TRUE}, {4000000000u, FALSE}};
    ErrorDialogRunner previous = SetErrorDialogRunner(RecordReport);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requiredKb);
        g_reported.clear();
        SetupRun run(L"space", L"[Startup]\r\n", false);
        run.session().SetRequiredDiskSpaceKb(row.requiredKb);
        MsiAction action(1105, &run.session());
        EXPECT_EQ(row.result, action.CheckDiskSpace(run.temp.c_str()));
        EXPECT_EQ(row.result ? 0u : 1201u, g_ResultCode);
        ASSERT_EQ(row.result ? 0u : 1u, g_reported.size());
        if (!row.result) {
            // The drive is the first letter of the temporary path, so that path has to begin with
            // a drive letter. For a folder on C: the text looked for ends in "in C:\. ".
            EXPECT_NE(std::wstring::npos,
                      g_reported[0].find(L"Setup needs 4000000000 KB free disk space in " + run.temp.substr(0, 1) +
                                         L":\\. "))
                << Narrow(g_reported[0]);
        }
    }
    // The runner outlives the test. Without this, later tests in the same process would report
    // into the list here instead of to the runner they expect.
    SetErrorDialogRunner(previous);
}

TEST(SetupFiles, UrlFileNameIsOnePlainName) {
    struct Row {
        const wchar_t* url;
        const wchar_t* name;
    } rows[] = {
        {L"http://127.0.0.1:8/dir/p.msi", L"p.msi"},
        {L"ftp://127.0.0.1/a b.cab", L"a b.cab"},
        {L"\\\\server\\share\\x.exe", L"x.exe"},
        {L"plain.msi", L"plain.msi"},
        {L"http://127.0.0.1/get?file=p.msi", L""},
        {L"http://127.0.0.1/p.msi?token=1", L""},
        {L"http://127.0.0.1/p.msi#part", L""},
        {L"http://127.0.0.1/dir/", L""},
        {L"http://127.0.0.1/dir/..", L""},
        {L"http://127.0.0.1/a\\..\\..\\evil.exe", L""},
        {L"http://127.0.0.1/x/..\\evil.exe", L""},
        {L"http://127.0.0.1/CON", L""},
        {L"http://127.0.0.1/c:evil.exe", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.url));
        EXPECT_EQ(std::wstring(row.name), W(UrlFileName(zString(row.url))));
    }
}

// ---- Resources behind the engine library -----------------------------------------

namespace {
// The result is a launcher image with the entries in its stream. It is only read as a file, so the
// .dll name does not matter. EXPECT is used because a function that returns a value cannot contain
// a fatal ASSERT.
std::wstring PackStream(const std::wstring& dir, const std::vector<PackEntry>& entries) {
    std::wstring path = dir + L"\\carrier.dll";
    EXPECT_TRUE(WriteImageWithStream(LauncherImage64(), path, BuildStream(entries)));
    return path;
}
PackEntry Entry(const wchar_t* name, const std::string& data) {
    PackEntry e;
    e.name = name;
    e.data = data;
    return e;
}
} // namespace

TEST(SetupFiles, ResourcesGoIntoTheFolderAndEachIsListedForDeletion) {
    SetupRun run(L"resources", L"[Startup]\r\n");
    std::wstring carrier = PackStream(run.dir, {Entry(L"a.dll", "A"), Entry(L"b.ini", "B")});
    std::wstring one = run.temp + L"\\one", two = run.temp + L"\\two";
    CreateDirectoryW(one.c_str(), nullptr);
    CreateDirectoryW(two.c_str(), nullptr);
    STREAM stream(carrier.c_str());
    ASSERT_TRUE(stream.IsValid());
    // The folder travels through the untyped context argument as a bare pointer, so the string
    // must stay alive and unchanged until ExtractAll returns. The result is 1 when everything was
    // unpacked and 0 when the callback stopped it.
    ASSERT_EQ(1, stream.ExtractAll(ExtractResourceCallback, (void*)one.c_str(), nullptr));
    ASSERT_EQ(1, stream.ExtractAll(ExtractResourceCallback, (void*)two.c_str(), nullptr));
    EXPECT_EQ("A", ReadFileBytes(one + L"\\a.dll"));
    EXPECT_EQ("B", ReadFileBytes(two + L"\\b.ini"));
    // Same names from two folders: four entries, none replacing another,
    // each file listed once.
    IniFile list;
    // The list is read back from disk after both passes, so the check covers what the second pass
    // did to the entries of the first.
    list.SetPath(DeleteAction::ListPath().c_str());
    ASSERT_TRUE(list.Load());
    const IniFile::Section* files = list.FindSection(L"Files");
    ASSERT_NE(nullptr, files);
    EXPECT_EQ(4u, files->size());
    for (const std::wstring& file : {one + L"\\a.dll", one + L"\\b.ini", two + L"\\a.dll", two + L"\\b.ini"}) {
        bool found = false;
        // Only the values are compared, because the keys may take any form that keeps equal names
        // apart. Four entries in all and four different paths found together prove that each file
        // is listed exactly once.
        for (const auto& kv : *files)
            if (_wcsicmp(kv.second.c_str(), file.c_str()) == 0) found = true;
        EXPECT_TRUE(found) << Narrow(file);
    }
}

TEST(SetupFiles, ResourceWithAHostileNameStopsTheUnpacking) {
    SetupRun run(L"resources_hostile", L"[Startup]\r\n");
    std::wstring carrier = PackStream(run.dir, {Entry(L"..\\evil.dll", "E")});
    std::wstring folder = run.temp + L"\\engine";
    CreateDirectoryW(folder.c_str(), nullptr);
    STREAM stream(carrier.c_str());
    ASSERT_TRUE(stream.IsValid());
    EXPECT_EQ(0, stream.ExtractAll(ExtractResourceCallback, (void*)folder.c_str(), nullptr));
    // From the folder "engine" the climbing name leads to evil.dll directly in the temporary
    // folder, so that is where a file would show up if the name were merely joined.
    EXPECT_FALSE(Exists(run.temp + L"\\evil.dll"));
}

// ---- The package cache ----------------------------------------------------------

namespace {

// CSIDL_APPDATA has the value 26, so this is the folder a CacheRoot of 26 stands for. The function
// needs a buffer of at least MAX_PATH characters.
std::wstring AppDataFolder() {
    wchar_t folder[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

std::wstring Code(const std::wstring& package) {
    zString code;
    EXPECT_TRUE(GetPackageCode(package.c_str(), code));
    return W(code);
}

// The package as the run has it: extracted into the temporary folder.
std::wstring PackageInTemp(SetupRun& run, const wchar_t* fixture = L"TvProps.msi") {
    // The file is called TvProps.msi whichever fixture it comes from, since the tests look up the
    // section and the cached copy by that name.
    std::wstring path = run.temp + L"\\TvProps.msi";
    EXPECT_TRUE(CopyFileW(FixturePath(fixture).c_str(), path.c_str(), FALSE));
    return path;
}

// Each search starts again from the front, so the value must not contain the key or the loop would
// never end. A package code has braces too, but never the text {C}.
std::wstring Fill(std::wstring text, const std::wstring& key, const std::wstring& value) {
    for (size_t at; (at = text.find(key)) != std::wstring::npos;) text.replace(at, key.size(), value);
    return text;
}

} // namespace

TEST(PackageCache, PackageCodeIsTheSummaryRevisionNumber) {
    std::wstring code = Code(FixturePath(L"TvProps.msi"));
    // A GUID in text form has 32 digits and 4 hyphens, and the two braces make it 38 characters.
    ASSERT_EQ(38u, code.size());
    EXPECT_EQ(L'{', code[0]);
    EXPECT_NE(code, Code(FixturePath(L"TvFail.msi")));
    zString none;
    // A file that exists but is no package must fail just like a path that leads nowhere.
    EXPECT_FALSE(GetPackageCode((BinDir() + L"unit_tests.exe").c_str(), none));
    EXPECT_FALSE(GetPackageCode(L"C:\\no such folder\\x.msi", none));
}

TEST(PackageCache, WhereThePackageIsCached) {
    // One row writes to the user's real application data folder. The process number keeps test
    // runs at the same time apart, and the whole subfolder is removed after the last row.
    const std::wstring unique = L"TvCacheTest\\" + std::to_wstring(GetCurrentProcessId());
    struct Row {
        const char* name;
        const wchar_t* section;   // {D} the scratch folder, {U} a unique folder name
        const wchar_t* cacheSwitch;
        const wchar_t* target;    // "" not cached; {A} application data, {C} package code
    } rows[] = {
        {"no CacheRoot", L"", nullptr, L""},
        {"CacheRoot below -1", L"CacheRoot=-5\r\nCacheFolder={D}\\c\r\n", nullptr, L""},
        {"CacheRoot -1: CacheFolder as it is", L"CacheRoot=-1\r\nCacheFolder={D}\\c\\sub\r\n", nullptr,
         L"{D}\\c\\sub\\TvProps.msi"},
        {"CacheRoot 26: application data, folder, package code", L"CacheRoot=26\r\nCacheFolder={U}\r\n", nullptr,
         L"{A}\\{U}\\{C}\\TvProps.msi"},
        {"/b wins, its quotes removed", L"CacheRoot=26\r\nCacheFolder={U}\r\n", L"\"{D}\\b\"", L"{D}\\b\\TvProps.msi"},
        {"/b without CacheRoot", L"", L"{D}\\b2", L"{D}\\b2\\TvProps.msi"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Setup.INI must name the cache folder before the run that reads it is made. This first
        // run is there only to supply a scratch folder whose path is already known.
        SetupRun probe(L"cache_where", L"[Startup]\r\n");
        std::wstring section = Fill(Fill(row.section, L"{D}", probe.dir), L"{U}", unique);
        SetupRun run(L"cache_where", L"[Startup]\r\nPackageName=TvProps.msi\r\n[TvProps.msi]\r\n" +
                                         Fill(section, L"{D}", probe.dir));
        std::wstring package = PackageInTemp(run);
        // The switch value is set as a property on the finished session, so it can be tried both
        // with and without a CacheRoot in Setup.INI.
        if (row.cacheSwitch) run.session().SetProperty(kPropCacheFolder, zString(Fill(row.cacheSwitch, L"{D}", probe.dir).c_str()));
        zString path(package.c_str());
        // The path goes in as the package in the temporary folder and comes out as the one to
        // install from. Where nothing is cached it must come back unchanged, still with TRUE.
        ASSERT_TRUE(CacheMsiPackage(run.session(), zString(L"TvProps.msi"), path));
        EXPECT_EQ(0u, g_ResultCode);
        // For CacheRoot 26 the markers fill up to the application data folder, then TvCacheTest
        // and the process number, then the package code in its braces, then TvProps.msi.
        std::wstring expected = *row.target ? Fill(Fill(Fill(Fill(row.target, L"{D}", probe.dir), L"{U}", unique),
                                                        L"{A}", AppDataFolder()),
                                                   L"{C}", Code(package))
                                            : package;
        EXPECT_EQ(Lower(expected), Lower(W(path)));
        // The source is read again after the call, so this also shows that the package was copied
        // and is still in the temporary folder.
        EXPECT_EQ(ReadFileBytes(package), ReadFileBytes(W(path)));
        if (!*row.target) {
            // The row with CacheRoot=-5 names this folder, so a cache that is switched off must
            // not even create it.
            EXPECT_FALSE(Exists(probe.dir + L"\\c"));
        }
    }
    RemoveTree(AppDataFolder() + L"\\" + unique);
}

TEST(PackageCache, ExistingCopyIsReplacedWholeOrKept) {
    SetupRun run(L"cache_replace", L"");
    const std::wstring cache = run.dir + L"\\cache";
    struct Row {
        const char* name;
        const wchar_t* source;   // the run's package; "" one that cannot be read
        BOOL result;
        DWORD code;
        const wchar_t* cachedAfter;  // fixture whose bytes the cache holds afterwards
    } rows[] = {
        // A different package under the same name: a silent run replaces it.
        {"different package, silent", L"TvProps.msi", TRUE, 0, L"TvProps.msi"},
        // The copy fails: the cached package stays whole, and a silent run
        // cannot ask for another place.
        {"copy fails", L"", FALSE, 1610, L"TvFail.msi"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetupRun r(L"cache_replace", L"[Startup]\r\n[TvProps.msi]\r\nCacheRoot=-1\r\nCacheFolder=" + cache + L"\r\n");
        CreateDirectoryW(cache.c_str(), nullptr);
        // Each row starts with TvFail.msi under the name of the other package. FALSE lets the copy
        // overwrite what the row before left there, and the bytes later tell which of the two
        // packages the cache holds.
        ASSERT_TRUE(CopyFileW(FixturePath(L"TvFail.msi").c_str(), (cache + L"\\TvProps.msi").c_str(), FALSE));
        // absent.msi is never created, so the copy fails at its source while the cache folder
        // itself can be written to.
        zString path(*row.source ? PackageInTemp(r).c_str() : (r.temp + L"\\absent.msi").c_str());
        EXPECT_EQ(row.result, CacheMsiPackage(r.session(), zString(L"TvProps.msi"), path));
        EXPECT_EQ(row.code, g_ResultCode);
        EXPECT_EQ(ReadFileBytes(FixturePath(row.cachedAfter)), ReadFileBytes(cache + L"\\TvProps.msi"));
        // Nothing staged is left beside it.
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((cache + L"\\*").c_str(), &fd);
        int files = 0;
        if (h != INVALID_HANDLE_VALUE) {
            do {
                // The entries "." and ".." are folders and do not count. A staging file left
                // behind would make the total 2.
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        EXPECT_EQ(1, files);
    }
}

TEST(PackageCache, UnwritableCacheStopsASilentRunWith1610) {
    SetupRun probe(L"cache_unwritable", L"");
    // A file stands where the path needs a folder, so afile\sub cannot be created whatever rights
    // the test runs with.
    ASSERT_TRUE(WriteFileBytes(probe.dir + L"\\afile", "x"));
    for (const std::wstring& section :
         {L"CacheRoot=-1\r\nCacheFolder=" + probe.dir + L"\\afile\\sub\r\n",
          // A CSIDL number with no folder: the cabinets must not land in the current folder.
          std::wstring(L"CacheRoot=9999\r\nCacheFolder=x\r\n")}) {
        SCOPED_TRACE(Narrow(section));
        // The cabinet is listed and present on purpose: if the failure were noticed only after the
        // cabinets were moved, it would be missing from the temporary folder.
        SetupRun run(L"cache_unwritable", L"[Startup]\r\n[TvProps.msi]\r\nCab0=http://127.0.0.1:1/TvCabs1.cab\r\n" + section);
        std::wstring package = PackageInTemp(run);
        ASSERT_TRUE(WriteFileBytes(run.temp + L"\\TvCabs1.cab", "cab"));
        // Noted before the call, because an empty cache folder joined to a file name would give a
        // path relative to the current folder.
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        zString path(package.c_str());
        EXPECT_FALSE(CacheMsiPackage(run.session(), zString(L"TvProps.msi"), path));
        EXPECT_EQ(1610u, g_ResultCode);
        EXPECT_TRUE(Exists(run.temp + L"\\TvCabs1.cab"));
        EXPECT_FALSE(Exists(std::wstring(cwd) + L"\\TvCabs1.cab"));
    }
}

TEST(PackageCache, RunningFromTheCacheCopiesNothing) {
    SetupRun run(L"cache_self", L"");
    std::wstring cache = run.dir + L"\\cache";
    SetupRun r(L"cache_self", L"[Startup]\r\n[TvProps.msi]\r\nCacheRoot=-1\r\nCacheFolder=" + cache +
                                  L"\r\nCab0=http://127.0.0.1:1/TvCabs1.cab\r\n");
    CreateDirectoryW(cache.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(FixturePath(L"TvProps.msi").c_str(), (cache + L"\\TvProps.msi").c_str(), FALSE));
    ASSERT_TRUE(WriteFileBytes(r.temp + L"\\TvCabs1.cab", "cab"));
    // The path handed in is already the place the settings lead to. Copying would put the file
    // onto itself, so the call must succeed, change nothing and leave the listed cabinet where it
    // is.
    zString path((cache + L"\\TvProps.msi").c_str());
    EXPECT_TRUE(CacheMsiPackage(r.session(), zString(L"TvProps.msi"), path));
    EXPECT_EQ(Lower(cache + L"\\TvProps.msi"), Lower(W(path)));
    EXPECT_TRUE(Exists(r.temp + L"\\TvCabs1.cab"));
    EXPECT_FALSE(Exists(cache + L"\\TvCabs1.cab"));
}

TEST(PackageCache, CabinetsAndTransformGoBesideTheCachedPackage) {
    SetupRun probe(L"cache_cabs", L"");
    const std::wstring cache = probe.dir + L"\\cache";
    // Only the last part of each URL matters here, nothing is downloaded. Cab2 has no plain file
    // name and must not make the call fail. Cab3 is absent, so the numbering stops there and Cab4
    // is never reached.
    SetupRun run(L"cache_cabs", L"[Startup]\r\n[TvProps.msi]\r\nCacheRoot=-1\r\nCacheFolder=" + cache +
                                    L"\r\nCab0=http://127.0.0.1:1/d/TvCabs1.cab\r\nCab1=http://127.0.0.1:1/d/TvCabs2.cab"
                                    L"\r\nCab2=http://127.0.0.1:1/a\\..\\..\\evil.cab\r\nCab4=http://127.0.0.1:1/late.cab\r\n");
    run.settings().GetSupportedLanguages().insert(0x0407);
    std::wstring package = PackageInTemp(run);
    // Each cabinet holds its own name as its content, so a file that ends up under the wrong name
    // in the cache would be noticed.
    for (const wchar_t* cab : {L"TvCabs1.cab", L"TvCabs2.cab", L"late.cab"})
        ASSERT_TRUE(WriteFileBytes(run.temp + L"\\" + cab, Narrow(cab)));
    ASSERT_TRUE(WriteFileBytes(run.temp + L"\\1033.MST", "transform"));
    run.session().SetProperty(kPropLangTransform, zString((run.temp + L"\\1033.MST").c_str()));
    zString path(package.c_str());
    ASSERT_TRUE(CacheMsiPackage(run.session(), zString(L"TvProps.msi"), path));
    EXPECT_EQ(Lower(cache + L"\\TvProps.msi"), Lower(W(path)));
    // Moved, not copied: the temporary folder no longer has them.
    for (const wchar_t* cab : {L"TvCabs1.cab", L"TvCabs2.cab"}) {
        EXPECT_EQ(Narrow(cab), ReadFileBytes(cache + L"\\" + cab));
        EXPECT_FALSE(Exists(run.temp + L"\\" + cab));
    }
    // The list ends at the first missing key.
    EXPECT_TRUE(Exists(run.temp + L"\\late.cab"));
    EXPECT_FALSE(Exists(cache + L"\\late.cab"));
    EXPECT_EQ("transform", ReadFileBytes(cache + L"\\1033.MST"));
    // The property has to follow the file, otherwise the installation would still be pointed at
    // the transform in the temporary folder.
    EXPECT_EQ(Lower(cache + L"\\1033.MST"), Lower(W(run.session().GetProperty(kPropLangTransform))));
}

TEST(PackageCache, TransformThatCannotBeCopiedKeepsItsPath) {
    SetupRun probe(L"cache_nomst", L"");
    const std::wstring cache = probe.dir + L"\\cache";
    SetupRun run(L"cache_nomst", L"[Startup]\r\n[TvProps.msi]\r\nCacheRoot=-1\r\nCacheFolder=" + cache + L"\r\n");
    run.settings().GetSupportedLanguages().insert(0x0407);
    std::wstring package = PackageInTemp(run);
    // The transform is never written, so copying it must fail. 1031 is 0x0407 in decimal, the
    // language added above.
    const std::wstring missing = run.temp + L"\\1031.MST";
    run.session().SetProperty(kPropLangTransform, zString(missing.c_str()));
    zString path(package.c_str());
    // A transform that cannot be copied does not fail the call: the package is cached all the same
    // and the property keeps naming the old place.
    ASSERT_TRUE(CacheMsiPackage(run.session(), zString(L"TvProps.msi"), path));
    EXPECT_EQ(Lower(missing), Lower(W(run.session().GetProperty(kPropLangTransform))));
    EXPECT_FALSE(Exists(cache + L"\\1031.MST"));
}

TEST(PackageCache, InteractiveRunAsksBeforeReplacingAnotherPackage) {
    // The shell's folder browser needs COM on the calling thread. It is released only after the
    // last row, when no dialog can be open any more.
    CoInitialize(nullptr);
    struct Row {
        const char* name;
        std::vector<DialogAnswer> answers;  // the question, then the folder browser
        BOOL result;
        const wchar_t* cachedAfter;
        size_t dialogs;
    } rows[] = {
        {"Yes replaces", {IDYES}, TRUE, L"TvProps.msi", 1},
        // No asks for another folder; cancelling that ends the run, the
        // result code untouched.
        {"No, then cancel", {IDNO, IDCANCEL}, FALSE, L"TvFail.msi", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetupRun probe(L"cache_ask", L"");
        const std::wstring cache = probe.dir + L"\\cache";
        // The last argument is false here, unlike in the silent runs above, so that this run may
        // ask its questions.
        SetupRun run(L"cache_ask", L"[Startup]\r\n[TvProps.msi]\r\nCacheRoot=-1\r\nCacheFolder=" + cache + L"\r\n",
                     false);
        CreateDirectoryW(cache.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(FixturePath(L"TvFail.msi").c_str(), (cache + L"\\TvProps.msi").c_str(), FALSE));
        std::wstring package = PackageInTemp(run);
        zString path(package.c_str());
        BOOL result;
        std::vector<std::wstring> seen;
        {
            // The answerer lives only around the call that opens the dialogs. What it saw is
            // copied out first, because it is gone once the block ends.
            DialogAnswerer answerer(row.answers);
            result = CacheMsiPackage(run.session(), zString(L"TvProps.msi"), path);
            seen = answerer.seen;
        }
        EXPECT_EQ(row.result, result);
        // Unlike the silent run, which fails with 1610, a run the user cancels leaves the code at
        // 0, so only the FALSE tells the caller to stop.
        EXPECT_EQ(0u, g_ResultCode);
        EXPECT_EQ(ReadFileBytes(FixturePath(row.cachedAfter)), ReadFileBytes(cache + L"\\TvProps.msi"));
        // This stops the row if the number of dialogs is wrong, so the next line can read the
        // first one without checking for an empty list.
        ASSERT_EQ(row.dialogs, seen.size());
        EXPECT_NE(std::wstring::npos, Lower(seen[0]).find(Lower(cache + L"\\TvProps.msi"))) << Narrow(seen[0]);
    }
    CoUninitialize();
}
