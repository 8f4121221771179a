// The engine libraries a script-driven package carries in its Binary table
// (real wixl packages read through Wine's msi.dll): copied out, their
// resources unpacked into %TEMP%\<TempPathGuid> and entered for deferred
// deletion, and the libraries whose resources must not be unpacked.
#include "msiaction/MsiAction.h"
#include "foundation/DelayLoad.h"
#include "foundation/Log.h"
#include "launcher/DeleteAction.h"
#include "launcher/IniFile.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "support/InstallFixtures.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

// TempPathGuid of the two libraries in TvEngine.msi.
const wchar_t kGuidA[] = L"{5E1A0C11-7D0B-4C2E-9F3A-1B2C3D4E5F60}";
const wchar_t kGuidB[] = L"7C9E2B40-3F18-4D6A-A1B2-C3D4E5F60718";

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring TempRoot() {
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    return t;
}

size_t CountLines(const std::vector<std::wstring>& lines, const std::wstring& part) {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::wstring::npos;
    return n;
}

// A silent script-driven run with its own temporary folder and log. The
// resource folders of the test packages are shared names: the tests that
// make them hold their lock and start without them.
class PackageRun {
public:
    explicit PackageRun(const std::wstring& name, const char* scriptDriven = "1") : settings_(GetModuleHandleW(nullptr)) {
        dir = MakeScratchDir(L"engine_pkg_" + name + L"_" + std::to_wstring(GetCurrentProcessId()));
        log = dir + L"\\run.log";
        wcscpy(g_TempFolder, dir.c_str());
        settings_.SetSilent(true);
        g_Settings = &settings_;
        EnableLogging();
        SetLogFileLineOutput(false);
        SetLogFilePath(zString(log.c_str()));
        WriteFileBytes(dir + L"\\Setup.INI", std::string("[Startup]\r\nScriptDriven=") + scriptDriven + "\r\n");
        session = new Session(GetModuleHandleW(nullptr), &settings_);
        session->GetSetupIni().SetPath((dir + L"\\Setup.INI").c_str());
        session->GetSetupIni().Load();
        RemoveTree(TempRoot() + kGuidA);
        RemoveTree(TempRoot() + kGuidB);
    }
    ~PackageRun() {
        delete session;
        g_Settings = nullptr;
        g_TempFolder[0] = 0;
        RemoveTree(TempRoot() + kGuidA);
        RemoveTree(TempRoot() + kGuidB);
    }
    std::vector<std::wstring> Log() const { return LogMessages(log); }
    // Files the extraction left in the run's folder besides its own.
    std::vector<std::wstring> Leftovers() const {
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            std::wstring n = fd.cFileName;
            if (n != L"." && n != L".." && n != L"Setup.INI" && n != L"run.log" && n != L"_TVMSIDEL.INI") out.push_back(n);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
        return out;
    }

    EngineResourceLock lock;
    Session* session = nullptr;
    std::wstring dir, log;

private:
    SetupSettings settings_;
};

} // namespace

TEST(EnginePackage, EveryEngineLibraryUnpacksIntoTheFolderItsConfigurationNames) {
    PackageRun run(L"both");
    MsiAction action(1105, run.session);
    EXPECT_FALSE(action.ExtractEngineFromPackage(zString(FixturePath(L"TvEngine.msi").c_str())));

    const std::wstring a = TempRoot() + kGuidA, b = TempRoot() + kGuidB;
    EXPECT_EQ("first engine resource\r\n", ReadFileBytes(a + L"\\engine.txt"));
    EXPECT_TRUE(Exists(a + L"\\TvConfig.ini"));
    EXPECT_EQ("second engine resource\r\n", ReadFileBytes(b + L"\\engine.txt"));
    EXPECT_EQ("first engine resource\r\n", ReadFileBytes(b + L"\\more.txt"));
    EXPECT_TRUE(run.Leftovers().empty()) << "the copies taken out of the package go: " << Narrow(run.Leftovers()[0]);

    auto lines = run.Log();
    EXPECT_EQ(2u, CountLines(lines, L"Extracting resources for '")) << "two engine libraries; Other.bin is none";
    EXPECT_EQ(1u, CountLines(lines, L"' to '" + a + L"'"));
    EXPECT_EQ(1u, CountLines(lines, L"' to '" + b + L"'"));
    EXPECT_EQ(5u, CountLines(lines, L"Extracting resource: "));

    // The folders and their files go with the run's deferred deletion.
    IniFile list((run.dir + L"\\_TVMSIDEL.INI").c_str());
    ASSERT_TRUE(list.Load());
    ASSERT_NE(nullptr, list.FindSection(L"Folders"));
    EXPECT_EQ(2u, list.FindSection(L"Folders")->size());
    DeleteAction deletion;
    bool done = false;
    for (int i = 0; i < 12 && !done; ++i) done = deletion.TryDelete();
    EXPECT_TRUE(done);
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(b));
}

// A TempPathGuid that is no GUID (here one climbing out of the temporary
// folder), a configuration without it and a library without any stream
// each end with their log line, and nothing is written for them.
TEST(EnginePackage, LibrariesWhoseResourcesMustNotBeUnpacked) {
    PackageRun run(L"bad");
    const std::wstring climbed = TempRoot() + L"..\\x";
    RemoveTree(climbed);
    MsiAction action(1105, run.session);
    EXPECT_FALSE(action.ExtractEngineFromPackage(zString(FixturePath(L"TvEngineBad.msi").c_str())));
    auto lines = run.Log();
    EXPECT_EQ(1u, CountLines(lines, L"TempPathGuid '..\\x' of current tvsetup.dll is not a GUID"));
    EXPECT_EQ(1u, CountLines(lines, L"TVConfig.ini for current tvsetup.dll does not contain TempPathGuid."));
    EXPECT_EQ(1u, CountLines(lines, L"Could not extract tvconfig.ini from current tvsetup.dll"));
    EXPECT_EQ(0u, CountLines(lines, L"Extracting resource"));
    EXPECT_FALSE(Exists(climbed));
    EXPECT_TRUE(run.Leftovers().empty());
}

// The resource folder is made new: one that stands there already (whoever
// put it there) is not taken over and its files stay as they are. Within one
// action a second library may share the folder it made.
TEST(EnginePackage, AResourceFolderIsMadeNewNeverTakenOver) {
    PackageRun run(L"existing");
    const std::wstring a = TempRoot() + kGuidA, b = TempRoot() + kGuidB;
    ASSERT_TRUE(CreateDirectoryW(a.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(a + L"\\engine.txt", "planted"));
    MsiAction action(1105, run.session);
    action.ExtractEngineFromPackage(zString(FixturePath(L"TvEngine.msi").c_str()));
    EXPECT_EQ("planted", ReadFileBytes(a + L"\\engine.txt"));
    EXPECT_FALSE(Exists(a + L"\\TvConfig.ini"));
    EXPECT_EQ(1u, CountLines(run.Log(), L"Resource folder '" + a + L"' is not used"));
    EXPECT_EQ("second engine resource\r\n", ReadFileBytes(b + L"\\engine.txt"));

    const zString library(StandinPath(L"TVSetupRes2.dll").c_str());
    EXPECT_TRUE(action.ExtractEngineResources(library));  // the folder this action made
    MsiAction other(1105, run.session);
    EXPECT_FALSE(other.ExtractEngineResources(library));  // not made by this one
}

TEST(EnginePackage, NothingForAPackageThatIsNotScriptDrivenOrCannotBeOpened) {
    {
        PackageRun run(L"plain", "0");
        MsiAction action(1105, run.session);
        EXPECT_FALSE(action.ExtractEngineFromPackage(zString(FixturePath(L"TvEngine.msi").c_str())));
        EXPECT_FALSE(Exists(TempRoot() + kGuidA));
        EXPECT_EQ(0u, CountLines(run.Log(), L"Extracting"));
    }
    {
        PackageRun run(L"unopenable");
        ASSERT_TRUE(WriteFileBytes(run.dir + L"\\broken.msi", "not a package"));
        MsiAction action(1105, run.session);
        EXPECT_FALSE(action.ExtractEngineFromPackage(zString((run.dir + L"\\broken.msi").c_str())));
        auto lines = run.Log();
        ASSERT_EQ(1u, CountLines(lines, L"Error opening MSI database: "));
        EXPECT_EQ(0u, CountLines(lines, L"Error opening MSI database: 0"));
    }
}

TEST(EnginePackage, RecordStreamToFile) {
    std::wstring dir = MakeScratchDir(L"engine_record_stream");
    MSIHANDLE database = 0, view = 0, record = 0;
    ASSERT_EQ(0u, tv::msi::MsiOpenDatabaseW(FixturePath(L"TvEngine.msi").c_str(), MSIDBOPEN_READONLY, &database));
    ASSERT_EQ(0u, tv::msi::MsiDatabaseOpenViewW(database, L"SELECT * FROM `Binary` WHERE `Name` = 'TVSetup.dll'",
                                                &view));
    ASSERT_EQ(0u, tv::msi::MsiViewExecute(view, 0));
    ASSERT_EQ(0u, tv::msi::MsiViewFetch(view, &record));

    const std::wstring copy = dir + L"\\copy.dll";
    EXPECT_EQ(0u, WriteRecordStreamToFile(record, copy.c_str(), 2, FALSE));
    EXPECT_EQ(ReadFileBytes(StandinPath(L"TVSetupRes.dll")), ReadFileBytes(copy));

    // The name field holds no stream: the installer's own code.
    const UINT notStream = WriteRecordStreamToFile(record, (dir + L"\\name.bin").c_str(), 1, FALSE);
    EXPECT_NE(0u, notStream);
    EXPECT_GT(0x10000u, notStream) << "an installer code, not an HRESULT";
    EXPECT_EQ(static_cast<UINT>(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)),
              WriteRecordStreamToFile(record, (dir + L"\\missing\\x.dll").c_str(), 2, FALSE));

    // A file another holds without sharing: refused, or left as it is when tolerated.
    ASSERT_TRUE(WriteFileBytes(dir + L"\\held.dll", "held"));
    HANDLE held = CreateFileW((dir + L"\\held.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(static_cast<UINT>(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)),
              WriteRecordStreamToFile(record, (dir + L"\\held.dll").c_str(), 2, FALSE));
    EXPECT_EQ(0u, WriteRecordStreamToFile(record, (dir + L"\\held.dll").c_str(), 2, TRUE));
    CloseHandle(held);
    EXPECT_EQ("held", ReadFileBytes(dir + L"\\held.dll"));

    tv::msi::MsiCloseHandle(record);
    tv::msi::MsiCloseHandle(view);
    tv::msi::MsiCloseHandle(database);
}
