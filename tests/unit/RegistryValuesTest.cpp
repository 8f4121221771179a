// The two registry helpers against Wine's registry.
#include <gtest/gtest.h>
#include "foundation/RegistryValues.h"
#include "foundation/FileSystem.h"
#include "launcher/TvSetup.h"
#include "launcher/SetupSettings.h"

#include <string>

namespace {

// Gives a test its own key under HKCU, named after the process id so that runs side by side do not
// share values. If the creation fails, key stays null, which is why the tests assert on it before
// use. The destructor closes the handle first and then removes the key with whatever the test left
// in it.
struct ScratchKey {
    std::wstring path = L"Software\\TvSetupTest\\RegValues" + std::to_wstring(GetCurrentProcessId());
    HKEY key = nullptr;
    ScratchKey() { RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr); }
    ~ScratchKey() {
        if (key) RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    }
    // Writes exactly the bytes given and adds no terminator, so a row can store a text that is cut
    // short or ends in half a character.
    void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    }
};

TEST(RegistryValues, ReadRegistryStringTakesTerminatedTextsOnly) {
    ScratchKey k;
    ASSERT_NE(nullptr, k.key);
    // Takes 10,002 bytes with its terminator, far more than the other rows. It must outlive rows,
    // whose expect pointer refers to its buffer.
    const std::wstring longText(5000, L'x');
    const DWORD number = 7;
    struct Row {
        const wchar_t* name;
        DWORD type;
        std::wstring data;  // bytes as written, terminators included where wanted
        DWORD bytes;        // 0: the whole data
        const wchar_t* expect;
        DWORD code;
    } rows[] = {
        {L"sz", REG_SZ, std::wstring(L"abc", 4), 0, L"abc", 0},
        {L"expand", REG_EXPAND_SZ, std::wstring(L"%TEMP%\\x", 9), 0, L"%TEMP%\\x", 0},
        {L"multi", REG_MULTI_SZ, std::wstring(L"one\0two\0", 9), 0, L"one", 0},
        {L"empty", REG_SZ, std::wstring(L"", 1), 0, L"", 0},
        {L"long", REG_SZ, longText + L'\0', 0, longText.c_str(), 0},
        // The registry itself counts a terminator that lies right behind the
        // data, as the system does: these carry a letter there.
        {L"unterminated", REG_SZ, std::wstring(L"abcd", 4), 6, L"(default)", ERROR_INVALID_DATA},
        {L"multi_one_terminator", REG_MULTI_SZ, std::wstring(L"one\0x", 5), 8, L"(default)", ERROR_INVALID_DATA},
        {L"odd_bytes", REG_SZ, std::wstring(L"ab", 3), 3, L"(default)", ERROR_INVALID_DATA},
        {L"no_bytes", REG_SZ, std::wstring(), 0, L"(default)", ERROR_INVALID_DATA},
        {L"missing", REG_NONE, std::wstring(), 0, L"(default)", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& r : rows) {
        // REG_NONE marks the row that stays unwritten, so that its read meets a missing value. A
        // row with bytes set stores less than its data: 6 of the 8 bytes of abcd leave abc without
        // a terminator, and 3 bytes of ab are one and a half characters.
        if (r.type != REG_NONE)
            k.Set(r.name, r.type, r.data.data(),
                  r.bytes ? r.bytes : static_cast<DWORD>(r.data.size() * sizeof(wchar_t)));
    }
    k.Set(L"dword", REG_DWORD, &number, sizeof(number));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Seeding a code that no row expects proves that the helper sets it itself, the 0 on
        // success included.
        g_LastErrorCode = 12345;
        zString v = ReadRegistryString(HKEY_CURRENT_USER, zString(k.path.c_str()), zString(r.name),
                                       zString(L"(default)"), KEY_READ);
        EXPECT_STREQ(r.expect, v.c_str());
        EXPECT_EQ(r.code, g_LastErrorCode);
    }
    // A number is refused as a text although the value exists. The last row left
    // ERROR_FILE_NOT_FOUND behind, so the ERROR_INVALID_DATA expected below has to come from this
    // call.
    zString v = ReadRegistryString(HKEY_CURRENT_USER, zString(k.path.c_str()), zString(L"dword"), zString(L"d"),
                                   KEY_READ);
    EXPECT_STREQ(L"d", v.c_str());
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), g_LastErrorCode);
    // A missing key: the default and the open's error.
    v = ReadRegistryString(HKEY_CURRENT_USER, zString((k.path + L"\\absent").c_str()), zString(L"sz"), zString(L"d"),
                           KEY_READ);
    EXPECT_STREQ(L"d", v.c_str());
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), g_LastErrorCode);
}

TEST(RegistryValues, ReadRegistryStringOpensWithTheAccessGiven) {
    // A value only the 32-bit view of HKLM holds.
    std::wstring path = L"Software\\TvSetupTest\\View" + std::to_wstring(GetCurrentProcessId());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr));
    const wchar_t text[] = L"thirty-two";
    // sizeof counts the terminator too: 11 characters, 22 bytes. Without it the text could be
    // refused as unterminated.
    RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
    RegCloseKey(key);
    EXPECT_STREQ(L"thirty-two", ReadRegistryString(HKEY_LOCAL_MACHINE, zString(path.c_str()), zString(L"v"),
                                                   zString(L"none"), KEY_READ | KEY_WOW64_32KEY)
                                    .c_str());
    // Same path and name as above; only the view flag in the access differs, so a helper that
    // dropped the flag could not give both answers.
    EXPECT_STREQ(L"none", ReadRegistryString(HKEY_LOCAL_MACHINE, zString(path.c_str()), zString(L"v"),
                                             zString(L"none"), KEY_READ | KEY_WOW64_64KEY)
                              .c_str());
    // The delete has to name the 32-bit view as well, because the key was created there.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_32KEY, 0);
}

TEST(RegistryValues, DeleteRegistryValueAnswersWhatTheRegistrySaid) {
    ScratchKey k;
    ASSERT_NE(nullptr, k.key);
    const wchar_t text[] = L"x";
    k.Set(L"present", REG_SZ, text, sizeof(text));
    EXPECT_TRUE(DeleteRegistryValue(HKEY_CURRENT_USER, zString(k.path.c_str()), zString(L"present")));
    EXPECT_EQ(0u, g_LastErrorCode);
    // Asks through the handle still open in k, so this check does not rely on the helpers under
    // test.
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND), RegQueryValueExW(k.key, L"present", nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(DeleteRegistryValue(HKEY_CURRENT_USER, zString(k.path.c_str()), zString(L"present")));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), g_LastErrorCode);
    // Here the key itself is missing, where above only the value was; both give false and the same
    // code.
    EXPECT_FALSE(DeleteRegistryValue(HKEY_CURRENT_USER, zString((k.path + L"\\absent").c_str()), zString(L"v")));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), g_LastErrorCode);
}

TEST(RegistryValues, UninstallLanguageReadsACommandOfAnyLength) {
    // A long uninstall command (the switch far behind 1,024 characters).
    const wchar_t* code = L"{6A1F0C5E-3B1D-4E55-9E0B-5D2B1F7C0A12}";
    std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + code;
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    // The /l switch has 1,525 characters in front of it: 21 before the run of A, 1,500 in the run
    // and 4 after it.
    std::wstring cmd = L"\"C:\\setup.exe\" /x /v\"" + std::wstring(1500, L'A') + L"=1\" /l0x0407";
    RegSetValueExW(k, L"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(cmd.c_str()),
                   static_cast<DWORD>((cmd.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    SetupSettings settings(GetModuleHandleW(nullptr));
    settings.SetProductCode(zString(code));
    // EXPECT lets the test go on after a wrong language, so the key is still removed below.
    EXPECT_EQ(0x0407, GetUninstallLanguage(&settings));
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

} // namespace
