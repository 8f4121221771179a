/*
 * Prepares the machine for installer tests and cleans up after them. A recorder test takes
 * InstallLock, which first clears a stale override, then creates RecorderOverride, which copies
 * the recorder into place and sets the registry value. It starts its child with the block from
 * RecorderEnvironment and reads the outcome through ReadRecordLines. Tests of real packages use
 * InstallFixture and UninstallProduct instead, which run msiexec silently and wait for it. The
 * locks are named mutexes and the override is in the registry, so both act across processes.
 */
#include "InstallFixtures.h"
#include "TestProcess.h"

namespace tvtest {

const wchar_t* const kPropsProductCode = L"{EA546FB6-5922-40DF-8B45-C57EABADA3F2}";
const wchar_t* const kPropsKey = L"Software\\TvSetupTest\\Props";

std::wstring FixturePath(const std::wstring& name) { return BinDir() + L"fixtures\\" + name; }
std::wstring StandinPath(const std::wstring& name) { return BinDir() + L"standins\\" + name; }

static const wchar_t kOverridesKey[] = L"Software\\Wine\\DllOverrides";

static void RemoveRecorderOverride() {
    HKEY key = nullptr;
    // Opens the key without creating it: where it does not exist there is nothing to remove.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kOverridesKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"msiexec.exe");
        RegCloseKey(key);
    }
}

NamedTestLock::NamedTestLock(const wchar_t* name) {
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    if (mutex_) WaitForSingleObject(mutex_, 600000);  // WAIT_ABANDONED also gives ownership
}

NamedTestLock::~NamedTestLock() {
    if (mutex_) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

InstallLock::InstallLock() : NamedTestLock(L"TvSetupTestInstallLock") {
    // Only a lock holder sets the override: one left behind by a test that
    // was killed while holding the lock goes now.
    RemoveRecorderOverride();
}

static std::wstring SystemFolder() {
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    // n is the length without the terminator; a failed call returns 0 and gives an empty string.
    return std::wstring(buf, n);
}

bool EnsureMsiexecRecorder() {
    return EnsureMsiexecRecorder(BinDir() + L"msiexec_recorder.exe", SystemFolder() + L"\\msiexec.exe");
}

bool EnsureMsiexecRecorder(const std::wstring& recorder, const std::wstring& target) {
    std::string want = ReadFileBytes(recorder);
    // Without recorder bytes to compare, stop before the target is touched.
    if (want.empty()) return false;
    // The usual case after the first run: the target already matches, so no mutex is needed.
    if (ReadFileBytes(target) == want) return true;
    HANDLE m = CreateMutexW(nullptr, FALSE, L"TvSetupTestRecorderSwap");
    if (m) WaitForSingleObject(m, 60000);
    // Compares again under the mutex, because another process may have made the copy during the
    // wait. FALSE lets CopyFileW overwrite the existing file.
    bool ok = ReadFileBytes(target) == want || CopyFileW(recorder.c_str(), target.c_str(), FALSE);
    if (m) {
        ReleaseMutex(m);
        CloseHandle(m);
    }
    return ok;
}

RecorderOverride::RecorderOverride()
    : RecorderOverride(BinDir() + L"msiexec_recorder.exe", SystemFolder() + L"\\msiexec.exe") {}

RecorderOverride::RecorderOverride(const std::wstring& recorder, const std::wstring& target) {
    // The file has to be in place before the override makes Wine look for a native msiexec.exe. On
    // failure ok_ stays false and the registry is left alone.
    if (!EnsureMsiexecRecorder(recorder, target)) return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kOverridesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    static const wchar_t value[] = L"native";
    // The size is in bytes and includes the terminating null, as REG_SZ expects: 7 characters, 14
    // bytes.
    ok_ = RegSetValueExW(key, L"msiexec.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value)) ==
          ERROR_SUCCESS;
    RegCloseKey(key);
}

// Also runs when ok_ is false, since the constructor returns normally then. It deletes the value
// and does not bring back an earlier one.
RecorderOverride::~RecorderOverride() { RemoveRecorderOverride(); }

std::vector<wchar_t> EnvironmentWith(const std::vector<std::pair<std::wstring, std::wstring>>& vars) {
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a row of null-terminated strings, and an empty string marks its end.
    for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
        std::wstring e = p;
        bool replaced = false;
        for (const auto& v : vars) {
            std::wstring prefix = v.first + L"=";
            // The prefix includes the equals sign, and case is ignored as Windows does for
            // variable names: PATH replaces "Path=..." but leaves "PATHEXT=..." alone.
            if (e.size() >= prefix.size() && _wcsnicmp(e.c_str(), prefix.c_str(), prefix.size()) == 0)
                replaced = true;
        }
        if (!replaced) entries.push_back(e);
    }
    if (block) FreeEnvironmentStringsW(block);
    for (const auto& v : vars) entries.push_back(v.first + L"=" + v.second);
    std::vector<wchar_t> out;
    for (const auto& e : entries) {
        out.insert(out.end(), e.begin(), e.end());
        out.push_back(0);
    }
    // This second null after the last entry's own ends the block; without it the child would read
    // on past the end.
    out.push_back(0);
    return out;
}

std::vector<wchar_t> RecorderEnvironment(const std::wstring& recordFile, DWORD exitCode,
                                         const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
    std::vector<std::pair<std::wstring, std::wstring>> vars = {
        {L"TV_MSIEXEC_RECORD", recordFile},
        {L"TV_MSIEXEC_EXIT", std::to_wstring(exitCode)},
    };
    vars.insert(vars.end(), extra.begin(), extra.end());
    return EnvironmentWith(vars);
}

std::vector<std::wstring> ReadRecordLines(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    // Takes the bytes as UTF-16 units; an odd last byte is dropped by the division.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        // A last line without a line feed still counts, while a final line feed adds no empty
        // line: "a\nb\n" gives "a" and "b".
        if (end == std::wstring::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::wstring> SplitFields(const std::wstring& line) {
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find(L'\t', start);
        // Empty fields are kept so positions stay fixed: "a", two tabs and "b" give three fields,
        // and an empty line gives one empty field.
        fields.push_back(line.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
        if (tab == std::wstring::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::wstring ReadPropsValue(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPropsKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return L"(missing)";
    wchar_t buf[2048];
    // Holds back one character, because a stored string may lack its terminator; the null is
    // written after the read. A value too long for the buffer fails the query and reads as
    // "(missing)".
    DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
    LONG r = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return L"(missing)";
    buf[size / sizeof(wchar_t)] = 0;
    return buf;
}

void UninstallProps() { UninstallProduct(kPropsProductCode); }

static std::wstring SystemMsiexec() {
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    // The quotes keep the path one argument even if it has spaces.
    return Quote(std::wstring(sys) + L"\\msiexec.exe");
}

void UninstallProduct(const wchar_t* productCode) {
    // Wine's own msiexec: the override is not inherited from this process.
    RunChild(SystemMsiexec() + L" /x " + productCode + L" /qn", 120000);
}

DWORD InstallFixture(const std::wstring& name) {
    ChildResult r = RunChild(SystemMsiexec() + L" /i " + Quote(FixturePath(name)) + L" /qn", 120000);
    // A child that did not start or ran past two minutes gives 0xFFFFFFFF, so a caller testing for
    // 0 sees a failure.
    return r.started && !r.timedOut ? r.exitCode : 0xFFFFFFFF;
}

const wchar_t* const kInstanceAProductCode = L"{1D4E7A90-2B6C-4E3F-8A15-9C7B0D2E4F61}";
const wchar_t* const kInstanceBProductCode = L"{8C2F5B31-6E4A-4D97-B0C3-1A8E7F6D5B42}";
const wchar_t* const kInstanceUpgradeCode = L"{7B3C1E52-4A9D-4F08-B1E6-2C5D8A9F3E71}";

InstanceProducts::InstanceProducts() {
    // The second package is tried only if the first one installed.
    ok_ = InstallFixture(L"TvInstA.msi") == 0 && InstallFixture(L"TvInstB.msi") == 0;
}

InstanceProducts::~InstanceProducts() {
    // Both removals run whatever ok_ says, so a half-finished set-up is undone too.
    UninstallProduct(kInstanceAProductCode);
    UninstallProduct(kInstanceBProductCode);
}

} // namespace tvtest
