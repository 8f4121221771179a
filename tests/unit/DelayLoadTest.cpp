/*
 * Checks from several sides that libraries bound at run time come from the system folder and not
 * from beside the program. A small PE reader lists what the launcher images import, and the path
 * policy is tried on plain strings. The function table is then bound, unloaded and bound again
 * inside the test process, so those tests share its loaded-module state. The last step runs probe
 * programs from scratch folders with planted DLLs and reads the outcome from their exit codes.
 */
#include <gtest/gtest.h>
#include "foundation/DelayLoad.h"
#include <delayimp.h>
#include "support/StreamPacker.h"
#include "support/TestProcess.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

using tv::dl::LoadChoice;

namespace {

// GetSystemDirectoryW returns the length without the terminator and normally no trailing
// backslash, so callers add the separator themselves.
std::wstring SystemFolder() {
    wchar_t buffer[MAX_PATH];
    UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

// A read past the end gives 0 instead of failing, so a truncated image shows up as missing tables
// or names; memcpy avoids an unaligned access.
uint32_t U32(const std::string& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t U16(const std::string& b, size_t at) {
    uint16_t v = 0;
    if (at + 2 <= b.size()) memcpy(&v, b.data() + at, 2);
    return v;
}

// Names of the libraries in a PE file's import and delay-import tables,
// lower case; a table that cannot be read gives "(unreadable)".
std::set<std::string> ImportedLibraries(const std::string& b) {
    std::set<std::string> names;
    // The dword at offset 60 locates the PE signature; the optional header follows 4 signature
    // bytes and a 20-byte file header.
    const size_t nt = U32(b, 60), opt = nt + 24;
    const bool plus = U16(b, opt) == 0x20b;
    // The data directories start later in a 64-bit image (magic 0x20b), whose optional header has
    // wider fields.
    const size_t dirs = opt + (plus ? 112 : 96);
    // The section headers follow the optional header, whose size is stored in the file header and
    // must be read from there.
    const size_t sections = opt + U16(b, nt + 20);
    const unsigned count = U16(b, nt + 6);
    // Turns a memory address relative to the image base into a file position through the section
    // that covers it. With a section at 0x1000 whose data starts at 0x400 in the file, 0x1234
    // becomes 0x400 + 0x234 = 0x634.
    auto fileOffset = [&](uint32_t rva) -> size_t {
        for (unsigned i = 0; i < count; ++i) {
            size_t s = sections + i * 40;
            uint32_t va = U32(b, s + 12), size = std::max(U32(b, s + 8), U32(b, s + 16));
            if (rva >= va && rva < va + size) return U32(b, s + 20) + (rva - va);
        }
        return std::string::npos;
    };
    auto name = [&](uint32_t rva) {
        size_t at = fileOffset(rva);
        if (at == std::string::npos || at >= b.size()) return std::string("(unreadable)");
        std::string n(b.c_str() + at);
        std::transform(n.begin(), n.end(), n.begin(), [](char c) { return char(tolower((unsigned char)c)); });
        return n;
    };
    // Import descriptors (20 bytes, name at 12) and delay descriptors (32 bytes, name at 4).
    const struct { unsigned dir, size, nameAt; } tables[] = {{1, 20, 12}, {13, 32, 4}};
    // Directory 1 holds the imports and 13 the delay imports; each directory entry is 8 bytes with
    // the address first. A zero address means the image has no such table, which is no error.
    for (const auto& t : tables) {
        uint32_t rva = U32(b, dirs + t.dir * 8);
        if (!rva) continue;
        size_t at = fileOffset(rva);
        if (at == std::string::npos) {
            names.insert("(unreadable)");
            continue;
        }
        // A descriptor with a zero name ends the table. Running off the end of the file first adds
        // the marker, which is not in the known list and so fails the import test.
        for (;; at += t.size) {
            if (at + t.size > b.size()) {
                names.insert("(unreadable)");
                break;
            }
            uint32_t n = U32(b, at + t.nameAt);
            if (!n) break;
            names.insert(name(n));
        }
    }
    return names;
}

} // namespace

// The launcher starts from a download folder where anyone may have left a
// DLL: everything it imports when it starts must be a library the system
// always takes from its own folder (the known DLLs). Everything else, above
// all VERSION, binds at run time through the table.
TEST(DelayLoad, TheLauncherImportsOnlyKnownSystemLibraries) {
    const std::set<std::string> known = {"advapi32.dll", "gdi32.dll",  "kernel32.dll", "msvcrt.dll",
                                         "ole32.dll",    "oleaut32.dll", "rpcrt4.dll", "shell32.dll",
                                         "shlwapi.dll",  "user32.dll"};
    for (const std::wstring& image : {tvtest::LauncherImage64(), tvtest::LauncherImage32()}) {
        SCOPED_TRACE(std::string(image.begin(), image.end()));
        std::string bytes = tvtest::ReadFileBytes(image);
        // An empty image would read as zeros and give no names, leaving the loop below nothing to
        // reject.
        ASSERT_GT(bytes.size(), 1024u);
        std::set<std::string> imported = ImportedLibraries(bytes);
        EXPECT_TRUE(imported.count("kernel32.dll")); // the walk found the table
        for (const std::string& name : imported) EXPECT_TRUE(known.count(name)) << name;
    }
}

TEST(DelayLoadPolicy, ChoosesTheSystemFolderOnly) {
    struct Case {
        const char* name;
        const char* folder;
        LoadChoice choice;
        const char* path;
    } cases[] = {
        {"msi.dll", "C:\\windows\\system32", LoadChoice::FullPath, "C:\\windows\\system32\\msi.dll"},
        {"VERSION.dll", "C:\\windows\\system32\\", LoadChoice::FullPath,
         "C:\\windows\\system32\\VERSION.dll"},
        {"api-ms-win-core-synch-l1-2-0.dll", "C:\\windows\\system32", LoadChoice::Default, ""},
        // The API-set test is case-sensitive, as the loader hands the name over.
        {"API-MS-WIN-CORE-synch-l1-2-0.dll", "C:\\w", LoadChoice::FullPath,
         "C:\\w\\API-MS-WIN-CORE-synch-l1-2-0.dll"},
        {"api-ms-win-crt-runtime-l1-1-0.dll", "C:\\w", LoadChoice::FullPath,
         "C:\\w\\api-ms-win-crt-runtime-l1-1-0.dll"},
        {nullptr, "C:\\w", LoadChoice::Refuse, ""},
        {"", "C:\\w", LoadChoice::Refuse, ""},
        {"msi.dll", "", LoadChoice::Refuse, ""},
        {"msi.dll", nullptr, LoadChoice::Refuse, ""},
    };
    for (const Case& c : cases) {
        // The old content shows that the path is overwritten in every case: Default and Refuse
        // must leave it empty.
        std::string path = "stale";
        EXPECT_EQ(c.choice, tv::dl::ChooseLibraryPath(c.name, c.folder, path))
            << (c.name ? c.name : "(null)");
        EXPECT_EQ(c.path, path) << (c.name ? c.name : "(null)");
    }
}

TEST(DelayLoadPolicy, RefusesAPathThatWouldBeCut) {
    std::string folder = "C:\\" + std::string(240, 'f');   // 243 characters
    std::string path;
    // 243 + "\" + 14 = 258: still below 259.
    EXPECT_EQ(LoadChoice::FullPath, tv::dl::ChooseLibraryPath("abcdefghij.dll", folder.c_str(), path));
    EXPECT_EQ(258u, path.size());
    // One letter more makes 243 + 1 + 15 = 259, the first length refused.
    EXPECT_EQ(LoadChoice::Refuse, tv::dl::ChooseLibraryPath("abcdefghijk.dll", folder.c_str(), path));
    EXPECT_TRUE(path.empty());
    std::wstring wpath;
    EXPECT_EQ(LoadChoice::FullPath, tv::dl::ChooseLibraryPath(L"msi.dll", L"C:\\s", wpath));
    EXPECT_EQ(L"C:\\s\\msi.dll", wpath);
}

TEST(DelayLoad, EveryTableEntryBindsInTheSystemLibraries) {
    for (unsigned lib = 0; lib < tv::dl::LibraryCount; ++lib) {
        auto library = static_cast<tv::dl::Library>(lib);
        // Without the library no entry can resolve, so the test stops here.
        ASSERT_EQ(0u, tv::dl::Load(library)) << lib;
        for (unsigned i = 0; i < tv::dl::detail::EntryCounts[lib]; ++i) {
            // Starts nonzero so that the 0 expected below proves Resolve wrote it; the check past
            // the end starts from 0 for the same reason.
            DWORD error = 1;
            EXPECT_NE(nullptr, tv::dl::Resolve(library, i, &error))
                << tv::dl::detail::EntryNames[lib][i];
            EXPECT_EQ(0u, error);
        }
        DWORD error = 0;
        // An index equal to the count is one past the last entry and must be refused, not read
        // from the table.
        EXPECT_EQ(nullptr, tv::dl::Resolve(library, tv::dl::detail::EntryCounts[lib], &error));
        EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), error);
    }
}

TEST(DelayLoad, MsiUnloadsAndLoadsAgain) {
    // The result is not checked, because whether an earlier test left the library loaded depends
    // on which tests ran.
    tv::dl::Unload(tv::dl::Msi);
    EXPECT_FALSE(tv::dl::IsLoaded(tv::dl::Msi));
    // A product code that is not installed.
    EXPECT_EQ(INSTALLSTATE_UNKNOWN,
              tv::msi::MsiQueryProductStateW(L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
    // Nothing loaded the library explicitly: the call above did so on first use.
    ASSERT_TRUE(tv::dl::IsLoaded(tv::dl::Msi));
    wchar_t path[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(tv::dl::Module(tv::dl::Msi), path, MAX_PATH));
    EXPECT_EQ(0, lstrcmpiW((SystemFolder() + L"\\msi.dll").c_str(), path));

    EXPECT_TRUE(tv::dl::Unload(tv::dl::Msi));
    EXPECT_FALSE(tv::dl::IsLoaded(tv::dl::Msi));
    // Asks the system itself, which also requires that nothing else in the process still holds
    // msi.dll.
    EXPECT_EQ(nullptr, GetModuleHandleW(L"msi.dll"));
    EXPECT_FALSE(tv::dl::Unload(tv::dl::Msi));

    wchar_t buffer[64];
    DWORD size = 64;
    // This error is the installer's own answer, so the call got through to the library after it
    // had been unloaded.
    EXPECT_EQ(static_cast<UINT>(ERROR_UNKNOWN_PRODUCT),
              tv::msi::MsiGetProductInfoW(L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
                                          INSTALLPROPERTY_INSTALLEDPRODUCTNAME, buffer, &size));
    EXPECT_TRUE(tv::dl::IsLoaded(tv::dl::Msi));
    EXPECT_NE(nullptr, GetModuleHandleW(L"msi.dll"));
}

TEST(DelayLoad, FailedBindingsAnswerInsteadOfCrashing) {
    using tv::dl::detail::FailWith;
    // The second template argument picks the form of failure: the plain code, the code as an
    // HRESULT, or a fixed value with the code left in the last error. The extra parentheses keep
    // the template's comma from splitting the macro's arguments.
    EXPECT_EQ(126u, (FailWith<UINT, tv::dl::ErrorCode>(126)));
    EXPECT_EQ(HRESULT_FROM_WIN32(127), (FailWith<LONG, tv::dl::HResult>(127)));
    SetLastError(0);
    EXPECT_EQ(FALSE, (FailWith<BOOL, FALSE>(127)));
    EXPECT_EQ(127u, GetLastError());
    SetLastError(0);
    EXPECT_EQ(nullptr, (FailWith<HINTERNET, nullptr>(126)));
    EXPECT_EQ(126u, GetLastError());
    EXPECT_EQ(INSTALLSTATE_UNKNOWN, (FailWith<INSTALLSTATE, INSTALLSTATE_UNKNOWN>(126)));
}

TEST(DelayLoad, APlantedLibraryBesideTheProgramIsNotLoaded) {
    std::wstring dir = tvtest::MakeScratchDir(L"planted") + L"\\";
    std::wstring exe = dir + L"dlprobe.exe";
    // The program is copied because the default search looks in the program's own folder, where
    // the planted copy must lie.
    ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"dlprobe.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"planted\\psapi.dll").c_str(),
                          (dir + L"psapi.dll").c_str(), FALSE));
    // The control: a bare-name load from that folder does get the planted copy.
    auto bare = tvtest::RunChild(tvtest::Quote(exe) + L" /bare", 30000, dir);
    ASSERT_TRUE(bare.started);
    EXPECT_EQ(10u, bare.exitCode);
    // The same program without the switch must end differently; the control has shown that the
    // planted file can be loaded.
    auto r = tvtest::RunChild(tvtest::Quote(exe), 30000, dir);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
}

TEST(DelayLoadHook, LoadsFromTheSystemFolderOrMakesTheLoadFail) {
    // What delay loading itself would load after the hook: the module the
    // hook answers, else the name left in the record.
    struct Case {
        // Owns the text that szDll points to while the hook runs, and lets the pointer be compared
        // afterwards.
        std::string name;
        bool loads;    // from the system folder
        bool leftAlone; // the default search, for API sets only
    } cases[] = {
        {"version.dll", true, false},
        {"api-ms-win-core-synch-l1-2-0.dll", false, true},
        {"tvdelayed.dll", false, false},                    // not in the system folder
        {std::string(250, 'x') + ".dll", false, false},     // the path would be cut
    };
    for (const Case& c : cases) {
        DelayLoadInfo info = {};
        info.cb = sizeof(info);
        info.szDll = c.name.c_str();
        FARPROC answer = DelayLoadNotifyHook(dliNotePreLoadLibrary, &info);
        if (c.loads) {
            ASSERT_NE(nullptr, answer) << c.name;
            wchar_t loaded[MAX_PATH] = L"";
            GetModuleFileNameW(reinterpret_cast<HMODULE>(answer), loaded, MAX_PATH);
            // The file name is fixed because only the first case loads; another loading case would
            // need its own name here.
            EXPECT_EQ(0, lstrcmpiW((SystemFolder() + L"\\version.dll").c_str(), loaded)) << c.name;
            continue;
        }
        EXPECT_EQ(nullptr, answer) << c.name;
        if (c.leftAlone) {
            // Compares addresses, not text: the hook must not even swap in an equal string.
            EXPECT_EQ(c.name.c_str(), info.szDll) << c.name;
            continue;
        }
        ASSERT_NE(nullptr, info.szDll) << c.name;
        // Here the text is compared. A null answer makes delay loading go on with the name in the
        // record, so the hook has to replace it with one that cannot load.
        EXPECT_NE(c.name, info.szDll) << c.name;
        EXPECT_EQ(nullptr, LoadLibraryA(info.szDll)) << c.name << " -> " << info.szDll;
    }
}

TEST(DelayLoadHook, ADelayImportMissingFromTheSystemFolderIsNotTakenFromBesideTheProgram) {
    std::wstring dir = tvtest::MakeScratchDir(L"delay-planted") + L"\\";
    ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"delayprobe.exe").c_str(), (dir + L"delayprobe.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((tvtest::BinDir() + L"planted\\tvdelayed.dll").c_str(), (dir + L"tvdelayed.dll").c_str(),
                          FALSE));
    auto r = tvtest::RunChild(tvtest::Quote(dir + L"delayprobe.exe"), 30000, dir);
    ASSERT_TRUE(r.started);
    // 126 is the system's code for a module that was not found.
    EXPECT_EQ(126u, r.exitCode); // 10: the planted copy was loaded
}
