/*
 * Redirects HKEY_LOCAL_MACHINE of this process to a scratch key below HKEY_CURRENT_USER and swaps
 * the restart function for a counter. The helpers open HKEY_LOCAL_MACHINE by its usual name and
 * reach the scratch key through the redirection, so ok() has to be true before they are used.
 * AllText instead walks the held handle. The restart count and the saved function are shared by
 * the whole process, so recorders must not overlap.
 */
#include "MachineKey.h"
#include "foundation/SystemFacts.h"
#include <sddl.h>
#include <shellapi.h>

namespace tvtest {

namespace {

// Kept outside the class because the installed function takes no argument that could lead back to
// a recorder.
int g_restarts = 0;
RestartFunction g_previousRestart = nullptr;

void CountRestart() { ++g_restarts; }

// Appends names and texts one per line, values before subkeys, then descends. A key with the
// string A = x and a subkey B yields A, x, B and then the contents of B. Values of other types
// contribute their name alone.
void CollectText(HKEY key, std::wstring& out) {
    for (DWORD i = 0;; ++i) {
        // A value name can have 16383 characters, plus the terminating null.
        wchar_t name[16384];
        DWORD nameChars = 16384, type = 0, bytes = 0;
        // Without a data buffer the call reports just type and size, which decide whether a second
        // call follows.
        if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) break;
        out += name;
        out += L"\n";
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        // The extra zero element ends the text even when the stored data has no null: 6 bytes give
        // 4 elements, and the last one stays zero.
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, 0);
        // The first call replaced this with the length of the name, which would leave no room for
        // the null in the second call.
        nameChars = 16384;
        if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
            ERROR_SUCCESS) {
            out += data.data();
            out += L"\n";
        }
    }
    for (DWORD i = 0;; ++i) {
        // Key names are limited to 255 characters, so this holds the longest one with its null.
        wchar_t name[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            out += name;
            out += L"\n";
            CollectText(sub, out);
            RegCloseKey(sub);
        }
    }
}

} // namespace

PrivateMachineKey::PrivateMachineKey() {
    static int count = 0;
    // Process id and counter keep objects apart: the second one in process 1234 gets the key
    // 1234_2.
    path_ = L"Software\\TvSetupTest\\Machine\\" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(++count);
    // Process ids are reused, so a run that ended without its destructor may have left a key of
    // this name. Old values would otherwise show up in the new one.
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS)
        return;
    // ok_ turns true after both steps succeed; until then HKEY_LOCAL_MACHINE is still the real
    // one.
    ok_ = RegOverridePredefKey(HKEY_LOCAL_MACHINE, key_) == ERROR_SUCCESS;
}

PrivateMachineKey::~PrivateMachineKey() {
    // The redirection ends before its target key is closed and deleted. This also runs after a
    // failed constructor, where key_ can be null.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
}

bool PrivateMachineKey::SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the null: a value of two characters is stored as 6 bytes.
    bool ok = RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

bool PrivateMachineKey::SetDword(const std::wstring& key, const std::wstring& name, DWORD value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
              ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

std::wstring PrivateMachineKey::GetString(const std::wstring& key, const std::wstring& name) const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"(missing)";
    DWORD type = 0, bytes = 0;
    // A missing key, a missing value and a value of another type give this same answer, while an
    // existing empty string gives an empty result.
    std::wstring out = L"(missing)";
    if (RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, 0);
        if (RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
            ERROR_SUCCESS)
            out = data.data();
    }
    RegCloseKey(k);
    return out;
}

bool PrivateMachineKey::HasKey(const std::wstring& key) const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

std::wstring PrivateMachineKey::KeySddl(const std::wstring& key) const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, READ_CONTROL, &k) != ERROR_SUCCESS) return L"";
    // A descriptor that does not fit makes the read fail, and the result stays empty.
    BYTE buffer[4096];
    DWORD size = sizeof(buffer);
    std::wstring out;
    if (RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, buffer, &size) == ERROR_SUCCESS) {
        wchar_t* text = nullptr;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                 &text, nullptr)) {
            out = text;
            // The conversion allocated the text, and LocalFree is the matching release.
            LocalFree(text);
        }
    }
    RegCloseKey(k);
    return out;
}

std::wstring PrivateMachineKey::AllText() const {
    std::wstring out;
    CollectText(key_, out);
    return out;
}

RestartRecorder::RestartRecorder() {
    g_restarts = 0;
    // The function in force before is kept so that the destructor can put it back.
    g_previousRestart = SetRestartFunction(CountRestart);
}

RestartRecorder::~RestartRecorder() { SetRestartFunction(g_previousRestart); }

int RestartRecorder::count() const { return g_restarts; }

std::vector<std::wstring> SplitArgs(const std::wstring& commandLine) {
    int argc = 0;
    // For an empty command line the system returns the path of the running program, so the result
    // then has one element.
    wchar_t** argv = CommandLineToArgvW(commandLine.c_str(), &argc);
    std::vector<std::wstring> out;
    for (int i = 0; argv && i < argc; ++i) out.push_back(argv[i]);
    if (argv) LocalFree(argv);
    return out;
}

} // namespace tvtest
