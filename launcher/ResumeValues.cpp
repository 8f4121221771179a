/*
 * Keeps a few text values in one protected registry key across a restart. The writer calls
 * OpenResumeValuesForWriting, which restricts the key and clears old values before handing it out,
 * then WriteResumeValue for each text. The resumed run calls TakeResumeValue, which deletes what
 * it reads and removes the key once it is empty. Protection has to come before the first write, or
 * a value could be readable under the key's earlier access list.
 */
#include "launcher/ResumeValues.h"
#include "foundation/FileSystem.h"
#include <sddl.h>
#include <vector>

const wchar_t kResumeValuesKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\TVSetupResume";
const wchar_t kResumeSetupFolder[] = L"%TV_T%";
const wchar_t kResumeTempFolder[] = L"%TV_E%";
const wchar_t kResumeProperties[] = L"%TV_V%";
const wchar_t kResumeAskProperties[] = L"%TV_ASK%";
const wchar_t kResumeValuesSddl[] = L"D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)";

namespace {

// Longest text a value may hold: what fits on a command line.
const DWORD kMaxValueChars = 32767;

// The values cleared before a new set is written. A name left out of this list could carry an old
// run's text into the next resume.
const wchar_t* const kAllValues[] = {kResumeSetupFolder, kResumeTempFolder, kResumeProperties,
                                     kResumeAskProperties};

bool Protect(HKEY key) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kResumeValuesSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    LocalMemHolder holder(descriptor);
    // Set on the open key: a key made earlier (or by someone else) keeps no
    // entry of its own.
    return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor) ==
           ERROR_SUCCESS;
}

void DeleteKeyWhenEmpty() {
    RegKeyHolder key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kResumeValuesKey, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return;
    DWORD values = 0, subkeys = 0;
    if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    // The handle is let go before the delete, because the registry removes a key only when its
    // last handle is closed.
    key.Release();
    if (values == 0 && subkeys == 0) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kResumeValuesKey);
}

} // namespace

bool OpenResumeValuesForWriting(HKEY& out) {
    out = nullptr;
    RegKeyHolder key;
    // WRITE_DAC is what allows Protect to replace the access list of the opened key.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kResumeValuesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE | WRITE_DAC, nullptr, key.Receive(), nullptr) != ERROR_SUCCESS)
        return false;
    if (!Protect(key.Get())) return false;
    for (const wchar_t* name : kAllValues) RegDeleteValueW(key.Get(), name);
    // The caller now owns the handle and has to close it; on the failure paths above the holder
    // keeps it and out stays null.
    out = key.Detach();
    return true;
}

bool WriteResumeValue(HKEY key, const wchar_t* name, const zString& value) {
    // REG_SZ data includes the terminator: "abc" is stored as 8 bytes.
    const DWORD bytes = static_cast<DWORD>((value.length() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
           ERROR_SUCCESS;
}

void DeleteResumeValues() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kResumeValuesKey); }

bool TakeResumeValue(const wchar_t* name, zString& value) {
    value = L"";
    RegKeyHolder key;
    LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kResumeValuesKey, 0, KEY_READ | KEY_WRITE, key.Receive());
    // The key goes with its last value: no key is no value.
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ &&
        bytes <= kMaxValueChars * sizeof(wchar_t)) {
        // One character more than the data, since registry text need not end in a zero. For 8
        // bytes the buffer has 5 characters and the zero goes to index 4.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, 0);
        DWORD got = bytes;
        if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) ==
                ERROR_SUCCESS &&
            type == REG_SZ && got <= bytes) {
            buffer[got / sizeof(wchar_t)] = 0;
            value = buffer.data();
        }
    }
    // Deleted even when it could not be used, for example because of a wrong type or too great a
    // length, so that no later run meets it again.
    RegDeleteValueW(key.Get(), name);
    key.Release();
    DeleteKeyWhenEmpty();
    return true;
}
