#pragma once
// A small ini reader and writer with the semantics of the profile API
// (GetPrivateProfileString / WritePrivateProfileString): sections and keys
// without regard to case, kept in that order. It holds the session's copy of
// "Setup.INI" and the deferred-deletion list.
#include <windows.h>
#include <map>
#include <vector>
#include "foundation/zString.h"

// Ordering of section names and keys: the C run time's case-insensitive
// wide comparison.
struct IniNameLess {
    bool operator()(const zString& a, const zString& b) const;
};

// Reading the text of an ini file, shared with the engine bridge's reader.
namespace IniText {
// GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING.
HANDLE OpenFile(const wchar_t* path);
// UTF-16 when any of the first 1,024 bytes is zero; the file position goes
// back to the start.
bool IsUtf16File(HANDLE file);
// The whole file as text, up to the first zero character: a byte-order mark
// makes it UTF-8, UTF-16 LE or UTF-16 BE (the mark is skipped); without one
// it is UTF-16 LE when isUtf16, else narrow text in the thread's ANSI code
// page.
bool ReadText(HANDLE file, bool isUtf16, zString& text);
// The whole file at `path` as text, by the two functions above.
bool ReadFileText(const wchar_t* path, zString& text);

// Section names come from a buffer of 260 characters.
const unsigned kMaxSectionName = 259;

// Walks the lines of an ini text: onSection(name) for every "[name]" line
// (a name longer than kMaxSectionName opens no section, and the entries
// after it are skipped), onEntry(key, value) for every "key=value" line in
// an open section. Every CR LF, LF or lone CR ends a line; blanks, tabs and
// line feeds around a line and around a key are trimmed; ";" starts a
// comment line.
void ParseLines(const zString& text, void (*onSection)(void* context, const zString& name),
                void (*onEntry)(void* context, const zString& key, const zString& value), void* context);
} // namespace IniText

class IniFile {
public:
    typedef std::map<zString, zString, IniNameLess> Section;
    typedef std::map<zString, Section, IniNameLess> Sections;
    static const unsigned kMaxSectionName = IniText::kMaxSectionName;

    IniFile() {}
    explicit IniFile(const wchar_t* path) : path_(path) {}

    // Reads the file at Path() and adds its sections and entries; false when
    // it cannot be opened or read. The one reader of "Setup.INI" in both
    // processes: every CR LF, LF or lone CR ends a line; text rules as
    // IniText::ReadText.
    bool Load();
    // Adds the sections and entries of a text, by the rules of Load.
    void ParseText(const zString& text);
    // Writes every section as UTF-16LE with a byte-order mark; on success the
    // path becomes `file`. False when it cannot be created or written.
    bool Save(const wchar_t* file);
    // key null: the section's keys as a double-zero-terminated list. True
    // when the section exists; a missing section gives the default.
    bool GetValue(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                  wchar_t* out, DWORD outChars) const;
    // key null removes the section, value null the key; false only for a
    // null section.
    bool SetValue(const wchar_t* section, const wchar_t* key, const wchar_t* value);
    Section& GetOrCreateSection(const wchar_t* name);

    const Section* FindSection(const wchar_t* name) const;
    // The section's keys joined with the separator; false when the section
    // is absent (out is then empty).
    bool GetSectionKeyList(const wchar_t* section, zString& out, const wchar_t* separator) const;
    // Pointers to the section names in map order (valid while the file is
    // not changed).
    void GetSectionNames(std::vector<const wchar_t*>& out) const;
    const Sections& AllSections() const { return sections_; }
    const zString& Path() const { return path_; }
    void SetPath(const wchar_t* path) { path_ = path; }

private:
    Sections sections_;
    zString path_;
};
