#pragma once
// Helpers for tests that hand packages to the Windows Installer: the wixl-built
// packages, the stand-in libraries, the msiexec recorder, a lock that keeps
// installations (and the recorder swap) from running at the same time, and
// reading back what the test package wrote.
#include <windows.h>
#include <string>
#include <utility>
#include <vector>

namespace tvtest {

// bin\fixtures\<name> (TvProps.msi, TvProps64.msi, TvFail.msi).
std::wstring FixturePath(const std::wstring& name);
// bin\standins\<name> (TVSetup.dll, TVExternalUI.dll).
std::wstring StandinPath(const std::wstring& name);

// Product code of TvProps.msi and the key its Props component writes (32-bit view).
extern const wchar_t* const kPropsProductCode;
extern const wchar_t* const kPropsKey;

// A lock shared by every test process of the prefix, held while it lives
// (waits up to ten minutes; one left by a killed holder is taken over).
class NamedTestLock {
public:
    explicit NamedTestLock(const wchar_t* name);
    ~NamedTestLock();
    NamedTestLock(const NamedTestLock&) = delete;
    NamedTestLock& operator=(const NamedTestLock&) = delete;
private:
    HANDLE mutex_;
};

// Only one installation runs at a time in the prefix (the installer's own
// mutex would fail a second one with 1618). Held for the whole test.
class InstallLock : NamedTestLock {
public:
    InstallLock();
};

// The engine packages' resource folders (%TEMP%\<TempPathGuid>) have fixed
// names: one test at a time unpacks them. Needs no InstallLock (take that
// first where both are held).
class EngineResourceLock : NamedTestLock {
public:
    EngineResourceLock() : NamedTestLock(L"TvSetupTestEngineResources") {}
};

// Copies the recorder over system32\msiexec.exe once. Wine still runs its own
// msiexec for it unless the override below is in place.
bool EnsureMsiexecRecorder();
// The same for another recorder and place (a 32-bit test puts the 64-bit
// recorder into the 64-bit system folder).
bool EnsureMsiexecRecorder(const std::wstring& recorder, const std::wstring& target);

// While it lives, every msiexec.exe started in the prefix is the recorder
// (HKCU\Software\Wine\DllOverrides msiexec.exe=native; Wine takes WINE*
// variables only from the Unix environment, so a per-child
// WINEDLLOVERRIDES does not reach it). Hold an InstallLock around it.
class RecorderOverride {
public:
    RecorderOverride();
    // With the given recorder copied to target first.
    RecorderOverride(const std::wstring& recorder, const std::wstring& target);
    ~RecorderOverride();
    RecorderOverride(const RecorderOverride&) = delete;
    RecorderOverride& operator=(const RecorderOverride&) = delete;
    bool ok() const { return ok_; }
private:
    bool ok_ = false;
};

// The current environment with the given variables set (or replaced), as a
// CREATE_UNICODE_ENVIRONMENT block.
std::vector<wchar_t> EnvironmentWith(const std::vector<std::pair<std::wstring, std::wstring>>& vars);
// Environment for a run under RecorderOverride: the recorder records into
// recordFile and exits with exitCode; extra variables are added as given.
std::vector<wchar_t> RecorderEnvironment(const std::wstring& recordFile, DWORD exitCode,
                                         const std::vector<std::pair<std::wstring, std::wstring>>& extra = {});

// Lines of a UTF-16LE record file (recorder, stand-ins); empty when missing.
std::vector<std::wstring> ReadRecordLines(const std::wstring& path);
// Splits a stand-in record line at its tabs.
std::vector<std::wstring> SplitFields(const std::wstring& line);

// A value under kPropsKey; "(missing)" when the key or value is absent.
std::wstring ReadPropsValue(const std::wstring& name);
// Removes TvProps.msi's product with Wine's msiexec (no error when absent).
void UninstallProps();
// Removes a product by its code with Wine's msiexec (no error when absent).
void UninstallProduct(const wchar_t* productCode);
// Installs bin\fixtures\<name> with Wine's msiexec; its exit code.
DWORD InstallFixture(const std::wstring& name);

// Two products of one family (one upgrade code): TvInstA.msi ("Tv Instance
// A", 1.0.0.0) and TvInstB.msi ("Tv Instance B", 2.0.0.0).
extern const wchar_t* const kInstanceAProductCode;
extern const wchar_t* const kInstanceBProductCode;
extern const wchar_t* const kInstanceUpgradeCode;

// Both installed while it lives (hold an InstallLock around it).
class InstanceProducts {
public:
    InstanceProducts();
    ~InstanceProducts();
    InstanceProducts(const InstanceProducts&) = delete;
    InstanceProducts& operator=(const InstanceProducts&) = delete;
    bool ok() const { return ok_; }
private:
    bool ok_ = false;
};

} // namespace tvtest
