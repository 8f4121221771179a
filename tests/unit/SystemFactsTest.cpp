/*
 * Checks the helpers that report facts about the system: string resource lookup by language, GUID
 * text, OS version and architecture, interface language, administrator membership and installed
 * product names. Expected values come from fixed tables, from a prepared resource DLL, or from
 * state the test sets up itself, such as a redirected registry root or a restricted thread token.
 * Those two changes reach beyond the call under test, so each is undone before its test ends. The
 * DLL search check runs in a child process and is judged by its exit code.
 */
#include <gtest/gtest.h>
#include "foundation/SystemFacts.h"
#include "foundation/FileSystem.h"
#include "support/TestProcess.h"

// The order is the language itself, its primary language with the default sublanguage, 0x0400,
// then 0. For 0x0C0A the primary part is 0x0A, which gives 0x040A second. Duplicates stay in, so
// 0x0407 fills the first two places.
TEST(SystemFacts, StringTableLanguageOrder) {
    struct Case {
        int language;
        LANGID order[4];
    } cases[] = {
        {0x0407, {0x0407, 0x0407, 0x0400, 0}},
        {0x0807, {0x0807, 0x0407, 0x0400, 0}},
        {0x0409, {0x0409, 0x0409, 0x0400, 0}},
        {0x0C0A, {0x0C0A, 0x040A, 0x0400, 0}},
    };
    for (const Case& c : cases) {
        // Left uninitialised: the call has to write all four entries, including the closing 0.
        LANGID order[4];
        StringResourceLanguages(c.language, order);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.order[i], order[i]) << std::hex << c.language << " " << i;
    }
}

TEST(SystemFacts, FindStringResourceFallsBackLanguageByLanguage) {
    // Loaded as data, so only its resources are used and none of its code runs.
    HMODULE module = LoadLibraryExW((tvtest::BinDir() + L"standins\\tvstrings.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    struct Case {
        // String tables are stored in blocks of 16, numbered id / 16 + 1: ids 1 to 5 lie in block
        // 1, 20 in block 2 and 37 in block 3. A block can exist for a language and still hold an
        // empty string for one id, which must count as not found there.
        UINT id;
        int language;
        const wchar_t* expected;   // null: not found
    } cases[] = {
        // (Languages whose blocks all exist: where a language has no block
        // at all, the system's own lookup may already fall back.)
        {1, 0x0807, L"swiss one"},
        {2, 0x0807, L"german two"},      // empty in the Swiss block
        {3, 0x0807, L"default three"},
        {4, 0x0807, L"neutral four"},
        {2, 0x0407, L"german two"},
        {20, 0x0407, L"neutral twenty"}, // a block only the neutral language has
        {5, 0x0807, nullptr},
        {37, 0x0807, nullptr},           // a block nobody has
    };
    for (const Case& c : cases) {
        // The preset text shows that a failed lookup leaves the output untouched.
        zString out(L"unchanged");
        bool found = FindStringResource(out, c.id, c.language, module);
        EXPECT_EQ(c.expected != nullptr, found) << c.id << " " << std::hex << c.language;
        EXPECT_STREQ(c.expected ? c.expected : L"unchanged", out.c_str())
            << c.id << " " << std::hex << c.language;
    }
    FreeLibrary(module);
}

TEST(SystemFacts, GuidText) {
    GUID guid = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
    zString text;
    EXPECT_STREQ(L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", FormatUuid(text, guid).c_str());
    zString a, b;
    NewGuidString(a);
    NewGuidString(b);
    ASSERT_EQ(36u, a.length());
    EXPECT_TRUE(a != b);
    for (zString::size_type i = 0; i < a.length(); ++i) {
        wchar_t c = a[i];
        // Groups of 8-4-4-4-12 digits put the dashes at 8, 13, 18 and 23, 36 characters in all.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(L'-', c);
        else
            EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) << i;
    }
}

TEST(SystemFacts, VersionAndArchitecture) {
    EXPECT_TRUE(IsPlatformNT());
    EXPECT_FALSE(IsPlatformWindows());
    EXPECT_TRUE(IsNt5OrLater());
    EXPECT_GE(GetOsMajorVersion(), 5u);
    // This build is 64-bit: it never runs under WOW64, so redirection
    // requests are refused.
    EXPECT_TRUE(Is64BitOs());
    EXPECT_TRUE(IsAMD64System());
    EXPECT_FALSE(IsIA64System());
    EXPECT_FALSE(IsWow64());
    EXPECT_FALSE(Wow64FsRedirection(0));
    EXPECT_FALSE(Wow64FsRedirection(1));
    zString path;
    // The expected path appends the name straight to the folder, so the argument's leading
    // backslash must not add a second separator.
    EXPECT_STREQ((GetSystemFolder(0) + L"cmd.exe").c_str(), GetSystemPath(path, zString(L"\\cmd.exe")).c_str());
}

TEST(SystemFacts, UserInterfaceLanguageFromTheRegistry) {
    EXPECT_NE(0, GetUserInterfaceLanguage());
    // HKEY_USERS redirected to a key of our own.
    HKEY root = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\TvSetupTests\\Users", 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &root, nullptr));
    // Holds for the whole process until it is reset below. setValue writes through root, and the
    // code under test finds the same keys under HKEY_USERS.
    ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_USERS, root));
    auto setValue = [&](const wchar_t* key, const wchar_t* name, const wchar_t* text) {
        HKEY k = nullptr;
        RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    };
    // Nothing there: English.
    EXPECT_EQ(0x409, GetUserInterfaceLanguageFromRegistry());
    // The values of real systems ("00000407") do not fit 10 bytes.
    setValue(L".Default\\Control Panel\\desktop\\ResourceLocale", nullptr, L"00000407");
    setValue(L".DEFAULT\\Control Panel\\International", L"Locale", L"00000407");
    EXPECT_EQ(0x409, GetUserInterfaceLanguageFromRegistry());
    // Four digits and the terminator take 5 * 2 = 10 bytes, which just fits; the text is read as
    // hexadecimal. ResourceLocale still holds the long value, so Locale decides.
    setValue(L".DEFAULT\\Control Panel\\International", L"Locale", L"0407");
    EXPECT_EQ(0x407, GetUserInterfaceLanguageFromRegistry());
    // Now both values are readable, and ResourceLocale wins over the 0407 in Locale.
    setValue(L".Default\\Control Panel\\desktop\\ResourceLocale", nullptr, L"040c");
    EXPECT_EQ(0x40C, GetUserInterfaceLanguageFromRegistry());
    // A null key restores the real HKEY_USERS; this comes before the substitute key is emptied and
    // closed.
    RegOverridePredefKey(HKEY_USERS, nullptr);
    // With no subkey name this clears what is below root but keeps root itself, which is deleted
    // by name at the end.
    RegDeleteTreeW(root, nullptr);
    RegCloseKey(root);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TvSetupTests\\Users");
}

TEST(SystemFacts, AdminTestWithTheProcessTokenAndARestrictedOne) {
    // The Wine user is an administrator.
    EXPECT_TRUE(IsAdmin());
    EXPECT_TRUE(IsTokenInGroup(TRUE, TRUE));

    HANDLE process = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process));
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                         0, 0, 0, 0, &admins));
    // Listing the group as a SID to disable keeps it in the new token, marked deny-only.
    SID_AND_ATTRIBUTES disable = {admins, 0};
    HANDLE restricted = nullptr;
    ASSERT_TRUE(CreateRestrictedToken(process, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted));
    // A thread can only take an impersonation token, and restricting the process token yields a
    // primary one, hence the duplicate.
    HANDLE impersonation = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(restricted, TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr, SecurityImpersonation,
                                 TokenImpersonation, &impersonation));
    ASSERT_TRUE(SetThreadToken(nullptr, impersonation));
    // The answers are collected first and checked after the thread has dropped the token, so a
    // failed expectation can't leave it impersonating.
    bool admin = IsAdmin();
    // With FALSE as the second argument the group's mere presence counts; with TRUE a deny-only
    // entry does not.
    BOOL member = IsTokenInGroup(TRUE, FALSE);
    BOOL honoured = IsTokenInGroup(TRUE, TRUE);
    SetThreadToken(nullptr, nullptr);
    // Deny-only Administrators: present, but not an administrator.
    EXPECT_FALSE(admin);
    EXPECT_TRUE(member);
    EXPECT_FALSE(honoured);
    EXPECT_TRUE(IsAdmin());
    CloseHandle(impersonation);
    CloseHandle(restricted);
    CloseHandle(process);
    FreeSid(admins);
}

// The hardening is in force before the program's own code runs: checked in
// a fresh process that never calls it itself.
TEST(SystemFacts, DllSearchHardeningIsInForceBeforeTheProgramRuns) {
    auto r = tvtest::RunChild(tvtest::Quote(tvtest::BinDir() + L"searchprobe.exe"), 30000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
}

// The name starts filled, so an empty result can't simply be the initial value.
TEST(SystemFacts, InstalledProductNameOfAnUnknownProductIsEmpty) {
    zString name(L"stale");
    EXPECT_TRUE(GetInstalledProductName(name, zString(L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")).empty());
}
