/*
 * Compares dotted versions and decides whether the running system fits the OS sections of
 * "Setup.INI". MatchesAnyOsRequirement goes through the sections named in a list and asks
 * CheckOsRequirement about each until one fits; that tests the version numbers first and, on NT
 * systems, the service pack. The system's facts and the INI values come through an
 * OsRequirementSource, so the rules themselves hold no state. The file also reads version
 * resources and looks for the Administrators group in the caller's token.
 */
#include "foundation/OsRequirements.h"

#include "foundation/DelayLoad.h"
#include "foundation/SystemFacts.h"

#include <cwchar>

namespace {

// Longer version texts are cut here before they are parsed.
constexpr size_t kMaxVersionText = 259;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads up to four dot-separated unsigned parts; reading stops at the first
// part that does not begin with a digit, and unread parts stay 0.
void ParseVersion(const wchar_t* text, DWORD parts[4]) {
    wchar_t buf[kMaxVersionText + 1];
    size_t len = wcslen(text);
    if (len > kMaxVersionText) len = kMaxVersionText;
    wmemcpy(buf, text, len);
    buf[len] = 0;
    VersionToDots(buf);
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    const wchar_t* p = buf;
    for (int i = 0; i < 4; ++i) {
        if (!IsDigit(*p)) break;
        unsigned long long v = 0;
        for (; IsDigit(*p); ++p) {
            // Once v is past 32 bits it stops growing but the digits are still consumed, so a
            // number of any length neither overflows the 64 bits nor spills into the next part.
            if (v <= 0xFFFFFFFFull) v = v * 10 + static_cast<unsigned>(*p - L'0');
        }
        parts[i] = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(v);
        if (*p != L'.') break;
        ++p;
    }
}

} // namespace

void VersionToDots(wchar_t* text) {
    if (!text) return;
    for (; *text; ++text)
        if (!IsDigit(*text)) *text = L'.';
}

int CompareVersions(const wchar_t* a, const wchar_t* b) {
    if (!a || !b) return 0;
    DWORD pa[4], pb[4];
    ParseVersion(a, pa);
    ParseVersion(b, pb);
    for (int i = 0; i < 4; ++i) {
        if (pa[i] > pb[i]) return -1;
        if (pa[i] < pb[i]) return 1;
    }
    return 0;
}

void GetFileVersionAndLanguages(const wchar_t* path, wchar_t* version, size_t versionChars,
                                wchar_t* languages, size_t languageChars) {
    // Both outputs are emptied first, so each early return below leaves valid texts.
    if (version && versionChars) version[0] = 0;
    if (languages && languageChars) languages[0] = 0;
    if (!path || !*path) return;
    DWORD ignored = 0;
    DWORD size = tv::version::GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return;
    std::vector<BYTE> data(size);
    if (!tv::version::GetFileVersionInfoW(path, 0, size, data.data())) return;

    // Will point into data, as trans does below, so neither may be used after data is gone.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLen = 0;
    if (version && versionChars &&
        tv::version::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLen) && fixed &&
        fixedLen >= sizeof(VS_FIXEDFILEINFO)) {
        _snwprintf(version, versionChars, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                   LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                   LOWORD(fixed->dwFileVersionLS));
        // _snwprintf writes no terminator when the text fills the buffer.
        version[versionChars - 1] = 0;
    }

    DWORD* trans = nullptr;
    UINT transLen = 0;
    if (!languages || languageChars == 0) return;
    if (!tv::version::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&trans),
                        &transLen) || !trans)
        return;
    size_t limit = languageChars < LANGUAGE_LIST_CHARS ? languageChars : LANGUAGE_LIST_CHARS;
    size_t used = 0;
    // Each entry holds the language in its low word and the code page in its high word: 0x04B00409
    // gives 1033.
    for (UINT i = 0; i < transLen / sizeof(DWORD); ++i) {
        wchar_t item[16];
        int n = _snwprintf(item, 16, i == 0 ? L"%u" : L",%u", static_cast<unsigned>(LOWORD(trans[i])));
        // The test leaves room for the terminator. With a limit of 8, "1033" fits, but ",1031"
        // would make 9 characters, so the list ends after the first number.
        if (n <= 0 || used + static_cast<size_t>(n) >= limit) break; // whole numbers only
        wmemcpy(languages + used, item, n);
        used += n;
        languages[used] = 0;
    }
}

BOOL IsAdministratorsMember() {
    HANDLE token = nullptr;
    // A thread that impersonates someone is judged by that identity. Only the absence of a thread
    // token leads on to the process token; another failure answers FALSE.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        if (GetLastError() != ERROR_NO_TOKEN) return FALSE;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FALSE;
    }
    BOOL found = FALSE;
    DWORD size = 0;
    // The first call only asks for the size, so it is expected to fail with this error.
    if (!GetTokenInformation(token, TokenGroups, nullptr, 0, &size) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
        std::vector<BYTE> buf(size);
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID admins = nullptr;
        if (GetTokenInformation(token, TokenGroups, buf.data(), size, &size) &&
            AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                     0, 0, 0, 0, 0, &admins)) {
            auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buf.data());
            for (DWORD i = 0; i < groups->GroupCount && !found; ++i)
                if (EqualSid(groups->Groups[i].Sid, admins)) found = TRUE;
            FreeSid(admins);
        }
    }
    CloseHandle(token);
    return found;
}

BOOL OsVersionMatches(const OsRequirement& req, DWORD major, DWORD minor, DWORD build,
                      DWORD platform) {
    if (req.majorVer != major) return FALSE;
    if (req.minorVer > minor) return FALSE;
    if (req.buildNo > build) return FALSE;
    if (req.platformId != platform) return FALSE;
    if (!(minor < req.minorVerMax)) return FALSE;
    return TRUE;
}

DWORD RequiredServicePackLevel(const OsRequirement& req, const wchar_t* requiredMsiVersion) {
    if (req.majorVer == 4 &&
        CompareVersions(requiredMsiVersion ? requiredMsiVersion : L"", L"1.20.1827.0") >= 0)
        return 0x300;
    return req.servicePack;
}

bool OsRequirementSource::GetCsdVersion(DWORD& csdVersion) {
    csdVersion = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Windows", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof(value);
    if (RegQueryValueExW(key, L"CSDVersion", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(value))
        csdVersion = value;
    RegCloseKey(key);
    return true;
}

OsRequirement ReadOsRequirement(const wchar_t* section, OsRequirementSource& source) {
    OsRequirement r;
    r.majorVer = source.GetIniNumber(section, L"MajorVer");
    r.minorVer = source.GetIniNumber(section, L"MinorVer");
    r.buildNo = source.GetIniNumber(section, L"BuildNo");
    r.platformId = source.GetIniNumber(section, L"PlatformId");
    r.minorVerMax = source.GetIniNumber(section, L"MinorVerMax");
    r.servicePack = source.GetIniNumber(section, L"ServicePack");
    return r;
}

BOOL CheckServicePack(const wchar_t* section, OsRequirementSource& source) {
    OsRequirement req = ReadOsRequirement(section, source);
    DWORD level = RequiredServicePackLevel(req, source.GetRequiredMsiVersion().c_str());
    if (level == 0) return TRUE;
    DWORD csd = 0;
    // A level that cannot be found out does not rule the system out.
    if (!source.GetCsdVersion(csd)) return TRUE;
    // Level 0x300 against an installed 0x200 fails; 0x300 or more passes.
    return csd < level ? FALSE : TRUE;
}

BOOL CheckOsRequirement(const wchar_t* section, OsRequirementSource& source) {
    if (!section) return FALSE;
    DWORD major = 0, minor = 0, build = 0, platform = 0;
    source.GetOsVersion(major, minor, build, platform);
    if (!OsVersionMatches(ReadOsRequirement(section, source), major, minor, build, platform))
        return FALSE;
    // The service pack is looked at only after the version fits, and only on the NT platform.
    return platform == VER_PLATFORM_WIN32_NT ? CheckServicePack(section, source) : TRUE;
}

BOOL MatchesAnyOsRequirement(const wchar_t* listSection, OsRequirementSource& source) {
    if (!listSection) return FALSE;
    std::vector<std::wstring> keys;
    if (!source.GetIniSectionKeys(listSection, keys)) return FALSE;
    // The key names are themselves section names; their values play no part. An empty list matches
    // nothing.
    for (const auto& k : keys)
        if (CheckOsRequirement(k.c_str(), source)) return TRUE;
    return FALSE;
}

BOOL IsWin9xPlatform() { return IsPlatformWindows() ? TRUE : FALSE; }
