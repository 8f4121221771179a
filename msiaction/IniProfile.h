#pragma once
// The engine bridge's own read-only ini reader: the rules of the profile
// API (GetPrivateProfileString) like IniFile, but section names and keys
// are compared exactly, case included. Files in the ANSI code page or UTF-16.
#include <windows.h>
#include <map>
#include "foundation/zString.h"

class IniProfile {
public:
    typedef std::map<zString, zString> KeyMap;
    typedef std::map<zString, KeyMap> SectionMap;

    IniProfile() {}
    explicit IniProfile(const wchar_t* path) : m_path(path ? path : L"") {}

    // Reads the file at the path and adds its sections and entries; false
    // when it cannot be opened or read.
    bool Load();
    // Like IniFile::GetValue: a missing section gives the default and
    // false, a missing key "" and true, a null key the section's keys as a
    // double-zero-terminated list (cut to the buffer, still terminated).
    bool GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue, wchar_t* out,
                   DWORD outChars) const;

    // The map's keys in order, each followed by a line feed; a separator
    // other than a line feed replaces every line feed (0 gives the key list
    // of GetString).
    static zString JoinKeys(const KeyMap& keys, wchar_t separator);
    // The value of the key, or "" when absent.
    static zString Lookup(const KeyMap& keys, const wchar_t* key);
    // The section's key map, created empty when missing.
    KeyMap& AddSection(const wchar_t* name);

    const SectionMap& Sections() const { return m_sections; }
    const zString& Path() const { return m_path; }

private:
    SectionMap m_sections;
    zString m_path;
};
