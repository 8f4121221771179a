#pragma once
// Whether the running system satisfies what "Setup.INI" asks for, and the one
// comparison of dotted version texts used everywhere.
#include <windows.h>
#include <cstddef>
#include <string>
#include <vector>

// Compares dotted versions of up to four unsigned parts ("4.5" = "4.5.0.0").
// Every character that is not a decimal digit separates parts; a part too
// large for 32 bits counts as 4294967295. Returns -1 when a is newer, 1 when
// b is newer, 0 when equal or when either is NULL.
int CompareVersions(const wchar_t* a, const wchar_t* b);

// Turns every character that is not a decimal digit into ".", in place.
void VersionToDots(wchar_t* text);

constexpr size_t VERSION_TEXT_CHARS = 64;
constexpr size_t LANGUAGE_LIST_CHARS = 256;

// Reads the file version ("%u.%u.%u.%u") and the languages of its version
// resource ("1033,1031", at most LANGUAGE_LIST_CHARS - 1 characters, whole
// numbers only). Both outputs are empty when the file has no version resource.
void GetFileVersionAndLanguages(const wchar_t* path, wchar_t* version, size_t versionChars,
                                wchar_t* languages, size_t languageChars);

// TRUE when the thread's (else the process's) token holds BUILTIN\Administrators,
// deny-only included.
BOOL IsAdministratorsMember();

// TRUE on the Windows 9x family.
BOOL IsWin9xPlatform();

// One OS section of "Setup.INI"; every key 0 when missing.
struct OsRequirement {
    DWORD majorVer = 0;
    DWORD minorVer = 0;
    DWORD buildNo = 0;
    DWORD platformId = 0;
    DWORD minorVerMax = 0;
    DWORD servicePack = 0;
};

// The version rules of an OS section against the system's facts (no service
// pack): same major and platform, minor and build at least the section's,
// minor below MinorVerMax (so a section without MinorVerMax never matches).
BOOL OsVersionMatches(const OsRequirement& req, DWORD major, DWORD minor, DWORD build,
                      DWORD platform);

// The service-pack level (CSDVersion form, 0x300 = Service Pack 3) a section
// needs; NT 4 sections need 0x300 whenever the required engine is 1.20.1827.0
// or older (also when no engine version is required).
DWORD RequiredServicePackLevel(const OsRequirement& req, const wchar_t* requiredMsiVersion);

// What the OS tests read from a run: the session's OS facts, its parsed
// "Setup.INI" and its required engine version.
class OsRequirementSource {
public:
    virtual ~OsRequirementSource() = default;
    virtual void GetOsVersion(DWORD& major, DWORD& minor, DWORD& build, DWORD& platform) = 0;
    // [section] key read as an unsigned decimal number; 0 when missing.
    virtual DWORD GetIniNumber(const wchar_t* section, const wchar_t* key) = 0;
    // The section's key names in stored order; false when there is no such section.
    virtual bool GetIniSectionKeys(const wchar_t* section, std::vector<std::wstring>& keys) = 0;
    // Session property 4; empty when not set.
    virtual std::wstring GetRequiredMsiVersion() = 0;
    // HKLM "System\CurrentControlSet\Control\Windows" CSDVersion; false when
    // the key cannot be opened (the value itself reads as 0 when missing).
    virtual bool GetCsdVersion(DWORD& csdVersion);
};

OsRequirement ReadOsRequirement(const wchar_t* section, OsRequirementSource& source);
BOOL CheckOsRequirement(const wchar_t* section, OsRequirementSource& source);
BOOL CheckServicePack(const wchar_t* section, OsRequirementSource& source);
// TRUE when some OS section named by a key of the list section matches.
BOOL MatchesAnyOsRequirement(const wchar_t* listSection, OsRequirementSource& source);
