/*
 * Compares tables of inputs with wanted answers for version comparison, section matching, file
 * versions and group membership. The section tests write kSetupIni to a scratch folder and pass a
 * FixtureSource to CheckOsRequirement or MatchesAnyOsRequirement; the operating-system facts come
 * from fields that must be set before each call, the section values from the written file.
 * RealSystemVersions uses no such source: it stores a Wine version in the registry, starts
 * oscheck.exe and reads the answer from the exit code.
 */
#include <gtest/gtest.h>
#include "foundation/OsRequirements.h"
#include "support/TestProcess.h"

#include <string>
#include <vector>

// The sign says which side is newer: 1 for the second argument, -1 for the first, 0 for a tie.
// Parts compare as numbers from the left, so 3.1 against 3.0.4000.2435 gives -1 at the second
// part, and 4.05 ties with 4.5.
TEST(CompareVersions, Table) {
    struct Row { const wchar_t* a; const wchar_t* b; int want; } rows[] = {
        {L"4.05.0.0", L"4.5", 0},
        {L"2.0.2600.0", L"2.9.0.0", 1},
        {L"3.1", L"3.0.4000.2435", -1},
        {L"v2.0", L"1.0", 1},             // a non-digit start reads as 0.0.0.0
        {L"", L"", 0},
        {L"", L"0.0.0.1", 1},
        {L"1", L"1.0.0.0", 0},            // missing parts are 0
        {L"1.2.3.4.5", L"1.2.3.4", 0},    // a fifth part is not read
        {L"1.2.3.4.9", L"1.2.3.5", 1},
        {L"4294967295", L"4294967294", -1},
        {L"99999999999999999999", L"4294967295", 0}, // saturates, never wraps
        {L"4294967296", L"1", -1},        // not 0 after a wrap
        {L"1..2", L"1.0.0.0", 0},         // an empty part ends the reading
        {L"1-2_3 4", L"1.2.3.4", 0},      // any non-digit separates
        {L"1.20.1827.0", L"1.20.1827", 0},
        {L"10.0", L"9.99", -1},
        {L"+5", L"5", 1},                 // a sign is a separator, not part of the number
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.want, CompareVersions(r.a, r.b)) << r.a << L" vs " << r.b;
        // Swapping the arguments must flip the sign, so each row also proves the opposite order; a
        // wanted 0 stays 0.
        EXPECT_EQ(-r.want, CompareVersions(r.b, r.a)) << r.b << L" vs " << r.a;
    }
    // A null on either side counts as a tie, even against 1.0, so a result of 0 alone does not
    // prove that two versions were read.
    EXPECT_EQ(0, CompareVersions(nullptr, L"1.0"));
    EXPECT_EQ(0, CompareVersions(L"1.0", nullptr));
    EXPECT_EQ(0, CompareVersions(nullptr, nullptr));
    // Only the first 259 characters count.
    std::wstring longA = std::wstring(258, L'.') + L"1";
    // longA has its 1 at index 258, the last character that counts, and longB has it at index 259,
    // one past the limit. The leading dot ends the reading at once, so both read as 0.0.0.0.
    std::wstring longB = std::wstring(259, L'.') + L"1";
    EXPECT_EQ(0, CompareVersions(longA.c_str(), longB.c_str()));
    // Even the 259 nines that are read exceed 32 bits, so the part stops at 4294967295 and ties
    // with it.
    std::wstring huge(5000, L'9');
    EXPECT_EQ(0, CompareVersions(huge.c_str(), L"4294967295"));
}

TEST(CompareVersions, VersionToDots) {
    // The text is changed in place, so it must be a writable array and not a literal. Each
    // character other than 0 to 9 becomes one dot and the length stays the same; U+0663 is a digit
    // in Unicode but still becomes a dot.
    wchar_t t[] = L"v1,2-b3\x0663";
    VersionToDots(t);
    EXPECT_STREQ(L".1.2..3.", t);
    VersionToDots(nullptr);
}

namespace {

// Reads a fixture Setup.INI with the system's profile functions; the OS
// facts and engine version are set per row.
class FixtureSource : public OsRequirementSource {
public:
    // The path must be a full one, because the profile functions look for a bare file name in the
    // Windows folder.
    explicit FixtureSource(std::wstring path) : path_(std::move(path)) {}
    DWORD major = 0, minor = 0, build = 0, platform = 2;
    std::wstring msiVersion;
    // False stands for a service-pack key that cannot be read. GetCsdVersion then still writes
    // csd, so the caller has to go by the returned bool.
    bool haveKey = true;
    // The service pack number sits in the high byte: 0x200 is SP2 and 0x300 is SP3.
    DWORD csd = 0;

    void GetOsVersion(DWORD& ma, DWORD& mi, DWORD& b, DWORD& p) override {
        ma = major; mi = minor; b = build; p = platform;
    }
    // A missing key yields the empty default, which wcstoul turns into 0, so absent and 0 look
    // alike. That is why Win2kNoMax never matches: its maximum reads as 0, and no minor version is
    // below 0.
    DWORD GetIniNumber(const wchar_t* section, const wchar_t* key) override {
        wchar_t buf[64] = {};
        GetPrivateProfileStringW(section, key, L"", buf, 64, path_.c_str());
        return wcstoul(buf, nullptr, 10);
    }
    bool GetIniSectionKeys(const wchar_t* section, std::vector<std::wstring>& keys) override {
        std::vector<wchar_t> buf(4096);
        DWORD n = GetPrivateProfileSectionW(section, buf.data(), 4096, path_.c_str());
        // Zero characters means that the section is missing or has no lines; both are reported as
        // no section.
        if (n == 0) return false;
        // The buffer holds the lines one after another, each ended by a null, with an empty string
        // after the last one. The step of wcslen + 1 passes over the terminator.
        for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) {
            std::wstring line = p;
            // Only the key name is handed on. For "NT4=" that is NT4, and a line without an equals
            // sign is kept whole, because find then gives npos.
            keys.push_back(line.substr(0, line.find(L'=')));
        }
        return true;
    }
    std::wstring GetRequiredMsiVersion() override { return msiVersion; }
    bool GetCsdVersion(DWORD& v) override { v = csd; return haveKey; }

private:
    std::wstring path_;
};

// The minor range is half open: WinXP with MinorVer 1 and MinorVerMax 3 takes 5.1 and 5.2. BuildNo
// and ServicePack are minimums, the latter written in decimal, so 512 is 0x200 or SP2. The list
// sections name other sections by their keys; the values there may be empty, as in SupportOSMsi12.
const char kSetupIni[] =
    "[Win2k]\r\nMajorVer=5\r\nMinorVer=0\r\nMinorVerMax=1\r\nPlatformId=2\r\n"
    "[Win2kNoMax]\r\nMajorVer=5\r\nMinorVer=0\r\nPlatformId=2\r\n"
    "[WinXP]\r\nMajorVer=5\r\nMinorVer=1\r\nMinorVerMax=3\r\nBuildNo=2600\r\nPlatformId=2\r\nServicePack=512\r\n"
    "[NT4]\r\nMajorVer=4\r\nMinorVer=0\r\nMinorVerMax=1\r\nPlatformId=2\r\nServicePack=0\r\n"
    "[Win7]\r\nMajorVer=6\r\nMinorVer=1\r\nMinorVerMax=2\r\nPlatformId=2\r\n"
    "[Win98]\r\nMajorVer=4\r\nMinorVer=10\r\nMinorVerMax=11\r\nPlatformId=1\r\nServicePack=768\r\n"
    "[SupportOS]\r\nWin2k=1\r\nWinXP=1\r\nWin7=1\r\n"
    "[SupportOSMsi12]\r\nNT4=\r\nWin98=\r\n"
    "[WinXPAnySP]\r\nMajorVer=5\r\nMinorVer=1\r\nMinorVerMax=2\r\nPlatformId=2\r\n"
    "[SupportOSWine]\r\nWin2k=1\r\nWinXPAnySP=1\r\nWin7=1\r\n"
    "[Nowhere]\r\nNoSuchSection=1\r\nAlsoMissing=1\r\n";

// Callers pass different names, so one test does not overwrite the Setup.INI of another.
std::wstring WriteFixture(const wchar_t* name) {
    std::wstring dir = tvtest::MakeScratchDir(name);
    std::wstring path = dir + L"\\Setup.INI";
    tvtest::WriteFileBytes(path, kSetupIni);
    return path;
}

} // namespace

TEST(OsRequirements, SectionsAgainstOsFacts) {
    FixtureSource src(WriteFixture(L"OsRequirements"));
    struct Row {
        const wchar_t* section; DWORD major, minor, build, platform, csd; const wchar_t* msi; BOOL want;
    } rows[] = {
        {L"Win2k", 5, 0, 2195, 2, 0x400, L"3.1", TRUE},
        {L"Win2k", 5, 1, 2600, 2, 0x300, L"3.1", FALSE},   // minor not below MinorVerMax
        {L"Win2kNoMax", 5, 0, 2195, 2, 0, L"3.1", FALSE},  // no MinorVerMax: never
        {L"Win2k", 5, 0, 2195, 1, 0, L"3.1", FALSE},       // platform differs
        {L"Win2k", 6, 0, 6000, 2, 0, L"3.1", FALSE},       // major differs
        {L"WinXP", 5, 1, 2600, 2, 0x200, L"3.1", TRUE},    // SP2 required, SP2 there
        {L"WinXP", 5, 1, 2600, 2, 0x100, L"3.1", FALSE},   // SP1 is too old
        {L"WinXP", 5, 1, 2599, 2, 0x300, L"3.1", FALSE},   // build too old
        {L"WinXP", 5, 2, 3790, 2, 0x200, L"3.1", TRUE},
        {L"NT4", 4, 0, 1381, 2, 0x200, L"1.20.1827.0", FALSE}, // NT 4 with an old engine needs SP3
        {L"NT4", 4, 0, 1381, 2, 0x300, L"1.20.1827.0", TRUE},
        {L"NT4", 4, 0, 1381, 2, 0x200, L"", FALSE},         // no engine version: old engine rule
        {L"NT4", 4, 0, 1381, 2, 0x200, L"2.0.2600.0", TRUE}, // newer engine: section's own 0
        {L"Win98", 4, 10, 2222, 1, 0, L"1.20.1827.0", TRUE}, // not NT: no service-pack test
        {L"NoSuchSection", 0, 0, 0, 2, 0, L"", FALSE},
    };
    for (const auto& r : rows) {
        // One source serves all rows, so each fact a row depends on is set again here. Only
        // haveKey stays true throughout the table.
        src.major = r.major; src.minor = r.minor; src.build = r.build; src.platform = r.platform;
        src.csd = r.csd; src.msiVersion = r.msi;
        EXPECT_EQ(r.want, CheckOsRequirement(r.section, src))
            << r.section << L" on " << r.major << L"." << r.minor << L"." << r.build;
    }
    // A system whose service-pack key cannot be read passes the service-pack test.
    src.major = 4; src.minor = 0; src.build = 1381; src.platform = 2; src.msiVersion = L"";
    // With no engine version NT4 needs SP3, which a csd of 0 would fail; only the unreadable key
    // turns the answer to TRUE.
    src.csd = 0; src.haveKey = false;
    EXPECT_TRUE(CheckOsRequirement(L"NT4", src));
}

// One matching section is enough for a list: 6.1 fails Win2k and WinXP but passes Win7, so
// SupportOS passes.
TEST(OsRequirements, ListSections) {
    FixtureSource src(WriteFixture(L"OsRequirementLists"));
    struct Row { const wchar_t* list; DWORD major, minor, build, platform; BOOL want; } rows[] = {
        {L"SupportOS", 5, 0, 2195, 2, TRUE},
        {L"SupportOS", 5, 1, 2600, 2, TRUE},
        {L"SupportOS", 6, 1, 7601, 2, TRUE},
        {L"SupportOS", 6, 2, 9200, 2, FALSE},
        {L"SupportOS", 4, 0, 1381, 2, FALSE},
        {L"SupportOSMsi12", 4, 10, 2222, 1, TRUE},
        {L"Nowhere", 5, 0, 2195, 2, FALSE},   // keys name no existing section
        {L"NoSuchList", 5, 0, 2195, 2, FALSE},
    };
    // SP3 meets the SP2 that WinXP asks for, which leaves version and platform to decide the rows.
    src.csd = 0x300;
    src.msiVersion = L"3.1";
    for (const auto& r : rows) {
        src.major = r.major; src.minor = r.minor; src.build = r.build; src.platform = r.platform;
        EXPECT_EQ(r.want, MatchesAnyOsRequirement(r.list, src)) << r.list << L" on " << r.major << L"." << r.minor;
    }
}

TEST(OsRequirements, FileVersionAndLanguages) {
    wchar_t version[VERSION_TEXT_CHARS], langs[LANGUAGE_LIST_CHARS];
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    std::wstring kernel = std::wstring(sys) + L"\\kernel32.dll";
    GetFileVersionAndLanguages(kernel.c_str(), version, VERSION_TEXT_CHARS, langs, LANGUAGE_LIST_CHARS);
    EXPECT_NE(L'\0', version[0]);
    EXPECT_EQ(0, CompareVersions(version, version));
    EXPECT_EQ(-1, CompareVersions(version, L"0.0.0.1"));
    std::wstring fixture = tvtest::BinDir() + L"fixtures\\versioned.dll";
    GetFileVersionAndLanguages(fixture.c_str(), version, VERSION_TEXT_CHARS, langs, LANGUAGE_LIST_CHARS);
    EXPECT_STREQ(L"4.5.6001.22308", version);
    EXPECT_STREQ(L"1033,1031", langs);
    // A short list buffer keeps whole numbers only.
    wchar_t shortList[8];
    // The full list needs ten characters with its terminator. Eight would hold "1033,10", so the
    // cut number is dropped together with its comma.
    GetFileVersionAndLanguages(fixture.c_str(), version, VERSION_TEXT_CHARS, shortList, 8);
    EXPECT_STREQ(L"1033", shortList);
    // A file without a version resource gives two empty texts.
    std::wstring dir = tvtest::MakeScratchDir(L"FileVersion");
    std::wstring plain = dir + L"\\plain.txt";
    tvtest::WriteFileBytes(plain, "no resource");
    // Old text in both buffers shows that the call empties them and does not just leave them
    // alone.
    wcscpy(version, L"stale");
    wcscpy(langs, L"stale");
    GetFileVersionAndLanguages(plain.c_str(), version, VERSION_TEXT_CHARS, langs, LANGUAGE_LIST_CHARS);
    EXPECT_STREQ(L"", version);
    EXPECT_STREQ(L"", langs);
}

TEST(OsRequirements, AdministratorsMemberCountsDenyOnly) {
    // The Wine user is an administrator.
    EXPECT_TRUE(IsAdministratorsMember());
    HANDLE process = nullptr, restricted = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process));
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                         0, 0, 0, 0, 0, 0, &admins));
    SID_AND_ATTRIBUTES disable = {admins, 0};
    // Disabling a group does not remove it from the new token; it stays there marked deny-only, so
    // it can refuse access but not grant it.
    ASSERT_TRUE(CreateRestrictedToken(process, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted));
    HANDLE impersonation = nullptr;
    // A thread accepts only an impersonation token, and the restricted token is a primary one like
    // its source.
    ASSERT_TRUE(DuplicateToken(restricted, SecurityImpersonation, &impersonation));
    ASSERT_TRUE(SetThreadToken(nullptr, impersonation));
    // This check is an EXPECT, so a failure still reaches RevertToSelf and later tests do not run
    // under the restricted token.
    EXPECT_TRUE(IsAdministratorsMember()); // a deny-only group still counts here
    RevertToSelf();
    CloseHandle(impersonation);
    CloseHandle(restricted);
    CloseHandle(process);
    FreeSid(admins);
}

// End to end: the system's own version answers under Wine's per-program
// Version setting.
TEST(OsRequirements, RealSystemVersions) {
    std::wstring ini = WriteFixture(L"OsRequirementsWine");
    HKEY key = nullptr;
    // Wine looks up AppDefaults by program name, so the setting affects oscheck.exe and leaves
    // this test program's own version alone.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER,
                                             L"Software\\Wine\\AppDefaults\\oscheck.exe", 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    struct Row { const wchar_t* version; const wchar_t* list; DWORD want; } rows[] = {
        // Wine keeps the prefix's service pack in the registry whatever the
        // program's version, so these sections ask for none.
        {L"win2k", L"SupportOSWine", 1},
        {L"winxp", L"SupportOSWine", 1},
        {L"win7", L"SupportOSWine", 1},
        {L"nt40", L"SupportOSWine", 0},
        {L"win10", L"SupportOSWine", 0},
        {L"nt40", L"SupportOSMsi12", 1},
    };
    std::wstring tool = tvtest::Quote(tvtest::BinDir() + L"oscheck.exe");
    for (const auto& r : rows) {
        // The value has to be stored before the child starts, so each row runs a new process. The
        // size is in bytes and includes the terminator.
        RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(r.version),
                       static_cast<DWORD>((wcslen(r.version) + 1) * sizeof(wchar_t)));
        auto res = tvtest::RunChild(tool + L" " + tvtest::Quote(ini) + L" " + r.list, 30000);
        ASSERT_TRUE(res.started);
        EXPECT_EQ(r.want, res.exitCode) << r.version << L" " << r.list;
    }
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\oscheck.exe");
}

TEST(OsRequirements, NotTheWindows9xFamily) { EXPECT_FALSE(IsWin9xPlatform()); }
