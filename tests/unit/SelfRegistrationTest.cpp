// Self-registration of real servers (tests/standins/selfreg, the exeserver
// tool) into Wine's registry, for the machine and, through the redirection
// of HKEY_CLASSES_ROOT, for the user.
#include <gtest/gtest.h>
#include "foundation/SelfRegistration.h"
#include "foundation/FileSystem.h"
#include "foundation/ProcessControl.h"
#include "support/TestProcess.h"
#include "support/InstallFixtures.h"

#include <oleauto.h>
#include <string>

namespace {

// Relative to a classes root, so the same text serves below HKEY_CLASSES_ROOT, the scratch user's
// Software\Classes and the machine's.
const wchar_t kServerKey[] = L"TvSelfRegTest.Server";
const wchar_t kTypeLibKey[] = L"TypeLib\\{6A0E2F8C-3B1D-4C8E-9F27-5D4B1A7C9E30}";

std::wstring Fixture(const wchar_t* name) { return tvtest::StandinPath(std::wstring(L"selfreg\\") + name); }

// Any failure to open the key for reading counts as absent, not just a missing key.
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The servers of one test, copied under the names the rows need.
struct ServerFolder {
    std::wstring dir;
    explicit ServerFolder(const wchar_t* name)
        : dir(tvtest::MakeScratchDir(std::wstring(name) + std::to_wstring(GetCurrentProcessId()))) {
        // Server.dll, Control.ocx and Notes.txt are copies of one and the same file, so where
        // their rows come out differently, the extension made the difference.
        Copy(Fixture(L"TvSelfReg.dll"), L"Server.dll");
        Copy(Fixture(L"TvSelfReg.dll"), L"Control.ocx");
        Copy(Fixture(L"TvNoEntry.dll"), L"NoEntry.dll");
        Copy(Fixture(L"TvTypeLibOnly.dll"), L"TypeLibOnly.dll");
        Copy(Fixture(L"TvSelfReg.tlb"), L"Library.tlb");
        Copy(tvtest::BinDir() + L"exeserver.exe", L"Server.exe");
        Copy(Fixture(L"TvSelfReg.dll"), L"Notes.txt");
    }
    ~ServerFolder() { tvtest::RemoveTree(dir); }
    void Copy(const std::wstring& from, const wchar_t* to) {
        EXPECT_TRUE(CopyFileW(from.c_str(), (dir + L"\\" + to).c_str(), FALSE)) << to;
    }
    // The zString is returned by value, so a c_str() taken from it is good until the end of the
    // full expression, which is enough for passing it straight to a call.
    zString operator()(const wchar_t* name) const { return zString((dir + L"\\" + name).c_str()); }
};

struct EnvironmentValue {
    const wchar_t* name;
    // A null value removes the variable, so a row without one runs as if it had not been set. The
    // name is kept as a pointer and must outlive the object; the tests pass literals.
    EnvironmentValue(const wchar_t* n, const wchar_t* value) : name(n) { SetEnvironmentVariableW(n, value); }
    ~EnvironmentValue() { SetEnvironmentVariableW(name, nullptr); }
};

// HKEY_CURRENT_USER of this process is a scratch key for the test's time,
// with or without its own "Software\Classes".
struct ScratchUser {
    std::wstring path = L"Software\\TvSetupTest\\User" + std::to_wstring(GetCurrentProcessId());
    HKEY key = nullptr;
    explicit ScratchUser(bool withClasses) {
        // Created through the real HKEY_CURRENT_USER, so this has to come before the redirection
        // below.
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (withClasses) {
            HKEY classes = nullptr;
            RegCreateKeyExW(key, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classes, nullptr);
            if (classes) RegCloseKey(classes);
        }
        RegOverridePredefKey(HKEY_CURRENT_USER, key);
    }
    ~ScratchUser() {
        // The redirection goes first: path is relative to the real HKEY_CURRENT_USER, and while
        // redirected the delete would look for it inside the scratch key itself.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (key) RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    }
    // Asks through the scratch key's own handle, so the answer does not depend on the redirection.
    bool Has(const std::wstring& sub) const { return KeyExists(key, L"Software\\Classes\\" + sub); }
};

// The tests register the same type library: one at a time, so a test that
// looks for the machine's copy sees only its own.
struct RegistrationLock {
    // A named mutex is shared between processes, so tests running in parallel processes wait for
    // each other too.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"TvSetupTestSelfRegistration");
    RegistrationLock() {
        // Waits at most two minutes, so a stuck holder cannot hang the run for good.
        if (mutex) WaitForSingleObject(mutex, 120000);
    }
    ~RegistrationLock() {
        if (mutex) {
            // A mutex belongs to the thread that took it, so the lock must be destroyed on the
            // thread that made it.
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

// HKEY_CLASSES_ROOT is the system's again (not a redirection left behind).
bool ClassesRootIsTheSystems() { return KeyExists(HKEY_CLASSES_ROOT, L"CLSID"); }

TEST(SelfRegistration, ServersRegisterForTheMachineByTheirKind) {
    RegistrationLock lock;
    ServerFolder files(L"selfreg_machine_");
    // The code expected of the no_entry row is measured here, by loading the same file as a type
    // library, instead of being written down as a constant.
    HRESULT noTypeLib = E_FAIL;
    {
        ITypeLib* lib = nullptr;
        noTypeLib = LoadTypeLib(files(L"NoEntry.dll").c_str(), &lib);
        if (lib) lib->Release();
    }
    ASSERT_TRUE(FAILED(noTypeLib));
    // Clears what an interrupted run may have left, or a leftover key could pass for a
    // registration. Normally there is nothing to delete, so the results are ignored.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kServerKey);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kTypeLibKey);

    struct Row {
        const char* name;
        const wchar_t* file;
        const wchar_t* serverResult;  // TV_SELFREG_RESULT, or nullptr
        bool ok;
        // Zero together with ok false means that the row expects no particular code, and the check
        // of the error globals is skipped.
        DWORD code;
        const wchar_t* keyAfter;      // a key of HKEY_CLASSES_ROOT that must exist after registering
    } rows[] = {
        {"dll", L"Server.dll", nullptr, true, 0, kServerKey},
        // Lower-case extension: through DllRegisterServer too.
        {"ocx", L"Control.ocx", nullptr, true, 0, kServerKey},
        // A failing entry point keeps its HRESULT: no type-library attempt.
        {"dll_fails", L"Server.dll", L"80040200", false, 0x80040200, nullptr},
        // No entry point: the type library is tried, and fails with its own HRESULT.
        {"no_entry", L"NoEntry.dll", nullptr, false, static_cast<DWORD>(noTypeLib), nullptr},
        {"no_entry_typelib", L"TypeLibOnly.dll", nullptr, true, 0, kTypeLibKey},
        {"tlb", L"Library.tlb", nullptr, true, 0, kTypeLibKey},
        {"missing_dll", L"Absent.dll", nullptr, false, ERROR_MOD_NOT_FOUND, nullptr},
        {"txt", L"Notes.txt", nullptr, false, 0, nullptr},
        {"no_extension", L"Server", nullptr, false, 0, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EnvironmentValue result(L"TV_SELFREG_RESULT", r.serverResult);
        // A marker no row expects. For a success the expected code is 0, so finding 0 instead of
        // 12345 shows that the call itself set it.
        g_LastErrorCode = 12345;
        EXPECT_EQ(r.ok, SelfRegister(files(r.file), true, false));
        if (r.code || r.ok) {
            EXPECT_EQ(r.code, g_LastErrorCode);
            EXPECT_STREQ(files(r.file).c_str(), g_LastErrorText.c_str());
        }
        if (r.keyAfter) {
            EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, r.keyAfter));
            // Unregistering within the row also clears the way for the next: dll and ocx share one
            // key, no_entry_typelib and tlb the other, and a key left behind would satisfy the
            // later row.
            EXPECT_TRUE(SelfRegister(files(r.file), false, false));
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, r.keyAfter)) << "still registered";
        } else {
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kServerKey));
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
        }
    }
    EXPECT_FALSE(SelfRegister(zString(), true, false));
}

TEST(SelfRegistration, PerUserRegistrationLandsInTheUsersClasses) {
    RegistrationLock lock;
    ServerFolder files(L"selfreg_user_");
    struct Row {
        const char* name;
        const wchar_t* file;
        const wchar_t* key;
    } rows[] = {
        {"dll", L"Server.dll", kServerKey},
        {"typelib_fallback", L"TypeLibOnly.dll", kTypeLibKey},
        {"tlb", L"Library.tlb", kTypeLibKey},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ScratchUser user(true);
        // With a null key RegOverridePredefKey restores the default instead of redirecting, and
        // the registration would land in the real user's classes.
        ASSERT_NE(nullptr, user.key);
        EXPECT_TRUE(SelfRegister(files(r.file), true, true));
        EXPECT_TRUE(user.Has(r.key));
        // Looks in the machine's own branch, because HKEY_CLASSES_ROOT is a merged view and would
        // not tell whose key it found.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(L"Software\\Classes\\") + r.key));
        EXPECT_TRUE(ClassesRootIsTheSystems());
        EXPECT_TRUE(SelfRegister(files(r.file), false, true));
        EXPECT_FALSE(user.Has(r.key));
        EXPECT_TRUE(ClassesRootIsTheSystems());
    }
    {
        // A user without "Software\Classes": refused, nothing written anywhere.
        ScratchUser user(false);
        bool overridden = false;
        EXPECT_FALSE(OverrideClassesRoot(overridden));
        EXPECT_FALSE(overridden);
        EXPECT_FALSE(SelfRegister(files(L"Server.dll"), true, true));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kServerKey));
        EXPECT_FALSE(KeyExists(user.key, std::wstring(L"Software\\Classes\\") + kServerKey));
    }
    {
        ScratchUser user(true);
        bool overridden = false;
        EXPECT_TRUE(OverrideClassesRoot(overridden));
        EXPECT_TRUE(overridden);
        EXPECT_FALSE(ClassesRootIsTheSystems());
        // A successful OverrideClassesRoot leaves the redirection in force for the whole process,
        // so the test has to undo it.
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        EXPECT_TRUE(ClassesRootIsTheSystems());
    }
}

TEST(SelfRegistration, ExecutableServersAreStartedWithTheirSwitch) {
    // Nothing here looks at the registry, so no RegistrationLock is taken.
    ServerFolder files(L"selfreg_exe_");
    std::wstring record = files.dir + L"\\record.txt";
    // The started server inherits the variable, so its command line stays exactly what is being
    // tested.
    EnvironmentValue recordVar(L"TV_EXESERVER_RECORD", record.c_str());

    EXPECT_TRUE(SelfRegister(files(L"Server.exe"), true, false));
    EXPECT_TRUE(RegisterExeServer(files(L"Server.exe"), false));
    auto lines = tvtest::ReadRecordLines(record);
    // Asserted, because the next lines index into the vector.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(std::wstring(files(L"Server.exe").c_str()) + L"  /REGSERVER", lines[0]);
    EXPECT_EQ(std::wstring(files(L"Server.exe").c_str()) + L"  /UNREGSERVER", lines[1]);

    // Per user: refused before anything starts.
    EXPECT_FALSE(SelfRegister(files(L"Server.exe"), true, true));
    EXPECT_EQ(2u, tvtest::ReadRecordLines(record).size());

    // A server that runs longer than its 5 s.
    EnvironmentValue sleep(L"TV_EXESERVER_SLEEP", L"20000");
    DWORD start = GetTickCount();
    EXPECT_FALSE(RegisterExeServer(files(L"Server.exe"), true));
    DWORD took = GetTickCount() - start;
    // The lower bound leaves 100 ms for the coarse tick count. The upper one stays below the
    // server's 20000 ms sleep, so passing it shows that the call gave up and did not wait for the
    // server to end.
    EXPECT_GE(took, 4900u);
    EXPECT_LT(took, 15000u);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), g_LastErrorCode);
    // After the timeout the server is still running and its handle is kept. It must be ended and
    // waited for before ServerFolder removes the folder, since Windows does not delete the file of
    // a running program.
    HANDLE left = GetLastProcessInformation().hProcess;
    ASSERT_NE(nullptr, left);
    TerminateProcess(left, 0);
    WaitForSingleObject(left, 10000);
    CloseLastProcess();
}

} // namespace
