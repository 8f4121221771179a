/*
 * Parses ini text into an ordered model of sections and entries, edits it by name and writes it
 * back. Load splits the decoded text into lines and fills the inherited vector map; SaveAs applies
 * its flags to the model and hands the output to WriteFile, which builds a temporary file and
 * swaps it in. Lookups by name go through Key, so they ignore ASCII case, while Text turns stored
 * names back into plain strings. The path, delimiter, encoding and BOM setting are shared state
 * that Load fills and a later Save reuses. Setters, renames and deletions raise m_modified; a
 * completed load or write lowers it.
 */
#include "foundation/IniFileX.h"
#include "foundation/Exceptions.h"
#include "foundation/File.h"
#include "foundation/FileSystem.h"
#include <cwchar>

namespace {

zStringI Key(const zString& s) { return zStringI(s); }

zString Text(const zStringI& s) { return zString(s); }

const wchar_t* BoolToYesNo(bool value) { return value ? L"Yes" : L"No"; }

// Any text outside these four counts as false, which is how the "No" written by SetBool reads
// back.
bool ParseBool(const zString& value) {
    zStringI v(value);
    return v == zStringI(L"Yes") || v == zStringI(L"Y") || v == zStringI(L"1") ||
           v == zStringI(L"True");
}

// Splits at CR, LF and CRLF; no empty line after a final break; an empty
// text is one empty line.
void SplitLines(const zString& text, std::vector<zString>& lines) {
    const wchar_t* p = text.c_str();
    zString::size_type n = text.length(), start = 0;
    // With "a\r\nb\n", i = 1 stores "a" and skips the LF, so start becomes 3; i = 4 stores "b" and
    // start becomes 5, the length, so no further line follows. Without the skip, each CRLF would
    // yield an extra empty line.
    for (zString::size_type i = 0; i < n; ++i) {
        if (p[i] != L'\r' && p[i] != L'\n')
            continue;
        lines.push_back(zString(p + start, i - start));
        if (p[i] == L'\r' && i + 1 < n && p[i + 1] == L'\n')
            ++i;
        start = i + 1;
    }
    if (start < n || n == 0)
        lines.push_back(zString(p + start, n - start));
}

zString FolderOfFile(const zString& path) {
    zString::size_type slash = path.ReverseFind(L'\\');
    if (slash == zString::npos)
        return zString(L".");
    // The backslash stays on, because "C:\" is the root of the drive while "C:" alone means the
    // current folder on it.
    return path.Mid(0, slash + 1);
}

} // namespace

inifilex::inifilex()
    : m_keysWithoutDelimiter(false), m_modified(false), m_delimiter(L"="), m_encoding(-1),
      m_bom(false), m_lastError(0) {}

inifilex::~inifilex() {}

// The pointer leads into the section vector, so it holds only until a section is added, erased or
// moved.
const inifilesectionx* inifilex::FindSection(const zString& section) const {
    return sections_type::lookup(Key(section));
}

inifilesectionx* inifilex::FindSection(const zString& section) {
    return sections_type::lookup(Key(section));
}

// Only records where and how to write; nothing is read, and the sections already in the model
// stay.
void inifilex::SetFile(const zString& path, const zString& delimiter) {
    m_path = path;
    m_delimiter = delimiter;
}

bool inifilex::Load(const zString& path, const zString& delimiter, bool keysWithoutDelimiter) {
    // The old model goes before the file is opened, so a failed load does not leave the previous
    // file's sections behind.
    sections_type::clear();
    m_keysWithoutDelimiter = keysWithoutDelimiter;
    m_delimiter = delimiter;
    m_path = path;

    zString text;
    // An in-out value: the encoding set so far goes in, and what ReadTextFile leaves there becomes
    // the encoding the next save writes with.
    DWORD codePage = static_cast<DWORD>(m_encoding);
    BYTE bom = 0;
    DWORD error;
    try {
        error = ReadTextFile(path, text, &codePage, &bom);
    } catch (const tv::win32_exception& e) {
        // An exception carrying code 0 is given a nonzero one, as the test below takes 0 for
        // success.
        error = e.code() ? e.code() : static_cast<DWORD>(ERROR_READ_FAULT);
    }
    m_lastError = error;
    if (error) {
        sections_type::clear();
        return false;
    }
    m_encoding = static_cast<int>(codePage);
    m_bom = bom != 0;

    std::vector<zString> lines;
    SplitLines(text, lines);
    zStringI delim(m_delimiter);
    inifilesectionx* current = nullptr;
    for (const zString& line : lines) {
        // Blank lines and comment lines are not stored, so a later save does not write them back.
        // Only the first character is tested and nothing is trimmed: a semicolon after a space
        // starts an ordinary key.
        if (line.empty() || line[0] == L';')
            continue;
        if (line[0] == L'[') {
            zString::size_type close = line.Find(L']', 1);
            if (close == zString::npos) {
                m_lastError = ERROR_INVALID_DATA;
                return false;
            }
            // For "[ab]" close is 3 and Mid(1, 2) gives "ab"; text after the bracket is ignored. A
            // repeated header returns the section already there, so its entries join the first
            // one. Adding a section may move the vector's elements, but current is taken anew from
            // that same insert and so stays usable.
            current = &sections_type::insert(Key(line.Mid(1, close - 1)), inifilesectionx()).second;
            continue;
        }
        // An entry ahead of the first section header has nowhere to go and makes the file
        // malformed.
        if (!current) {
            m_lastError = ERROR_INVALID_DATA;
            return false;
        }
        zStringI folded(line);
        // The first delimiter splits the line, so "a=b=c" with "=" gives key "a" and value "b=c".
        // The search uses the folded copy, but key and value are cut from the line itself and keep
        // their case and spaces.
        zString::size_type p = folded.Find(delim, 0);
        zString key, value;
        if (p == zString::npos) {
            // The whole line becomes a key with an empty value, whatever m_keysWithoutDelimiter
            // says; that flag matters only when writing.
            key = line;
        } else {
            key = line.Mid(0, p);
            value = line.Mid(p + delim.length());
        }
        // The first occurrence of a key wins.
        current->insert(Key(key), inifileentryx(value));
    }
    m_modified = false;
    return true;
}

bool inifilex::Save(int flags, int encoding, bool bom) {
    // SaveAs assigns its path argument to m_path, so it is given a copy rather than a reference to
    // that same member.
    return SaveAs(zString(m_path), flags, encoding, bom);
}

bool inifilex::WriteFile(const zString& path) {
    // Without a full form the path is written as given.
    zString target = FullPath(path);
    if (target.empty()) target = path;
    // A read-only file is not written over, as creating it anew would fail.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        m_lastError = ERROR_ACCESS_DENIED;
        return false;
    }
    // The result is not tested here: if the folder is still missing, creating the temporary file
    // in it fails next and reports the error.
    CreateDirectoryTreeForFile(target);
    // A new file beside the old one, then swapped in: a failure on the way
    // leaves the old file whole.
    wchar_t temp[MAX_PATH];
    // The temporary file goes in the target's own folder so that both are on one volume, which
    // ReplaceFileW needs. Passing 0 makes the call create the file, so each failure below has to
    // delete it.
    if (!GetTempFileNameW(FolderOfFile(target).c_str(), L"_tv", 0, temp)) {
        m_lastError = ::GetLastError();
        return false;
    }
    zString tempPath(temp);
    try {
        tv::file f;
        DWORD error = f.Open(tempPath, GENERIC_WRITE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                             CREATE_ALWAYS, nullptr, nullptr);
        if (error) {
            DeleteFileW(temp);
            m_lastError = error;
            return false;
        }
        if (m_encoding != -1)
            f.SetCodePage(static_cast<DWORD>(m_encoding));
        // Code page and BOM setting must be in place before WriteBom, and WriteBom must come
        // before any text, since the mark belongs at the very start.
        f.SetBom(m_bom);
        f.WriteBom();
        bool first = true;
        for (const auto& section : *static_cast<sections_type*>(this)) {
            if (!first)
                WriteText(f, zString(L"\r\n"));
            first = false;
            WriteText(f, L"[" + Text(section.first) + L"]\r\n");
            for (const auto& entry : section.second) {
                // An empty value is written as "key" when the flag is set and as "key=" otherwise;
                // Load reads both back as an empty value.
                if (m_keysWithoutDelimiter && entry.second.empty())
                    WriteText(f, Text(entry.first) + L"\r\n");
                else
                    WriteText(f, Text(entry.first) + m_delimiter + entry.second + L"\r\n");
            }
        }
        // Closed before the swap, as an open handle would stand in the way of replacing or moving
        // the file, and inside the try so that an exception from closing also removes the
        // temporary file.
        f.Close();
    } catch (const tv::win32_exception& e) {
        DeleteFileW(temp);
        m_lastError = e.code();
        // The rethrow bypasses the failure branch of SaveAs, so the path is recorded here. Callers
        // of a save must expect both a false result and a win32_exception.
        m_failedSavePath = path;
        throw;
    }
    BOOL replaced = FALSE;
    // ReplaceFileW needs an existing target and carries over properties of the old file such as
    // its security settings. A new target, or a replacement that fails, goes to the plain move
    // below.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        replaced = ReplaceFileW(target.c_str(), temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                nullptr, nullptr);
    if (!replaced)
        replaced = MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    if (!replaced) {
        // Read before DeleteFileW, which may overwrite the thread's error code.
        m_lastError = ::GetLastError();
        DeleteFileW(temp);
        return false;
    }
    return true;
}

// With SaveSkipEmpty an empty model counts as success, and the path, the flags and any existing
// file stay untouched. SaveSorted reorders the model itself, not just the output, and encoding and
// bom are ignored without SaveSetEncoding.
bool inifilex::SaveAs(const zString& path, int flags, int encoding, bool bom) {
    if ((flags & SaveSkipEmpty) && sections_type::empty())
        return true;
    if (flags & SaveSetEncoding) {
        SetEncoding(encoding);
        SetBom(bom);
    }
    if (flags & SaveSorted)
        SortSections();
    if (path.empty())
        return false;
    m_path = path;
    if (!WriteFile(path)) {
        // Makes sure GetLastError gives a nonzero code after a failed write.
        if (!m_lastError)
            m_lastError = ERROR_WRITE_FAULT;
        m_failedSavePath = path;
        return false;
    }
    m_lastError = 0;
    m_modified = false;
    return true;
}

void inifilex::SetDelimiter(const zString& delimiter) { m_delimiter = delimiter; }

zString inifilex::GetDelimiter() { return m_delimiter; }

zString inifilex::GetPath() { return m_path; }

// Existing keys of the target are overwritten, unlike in Load, where the first value wins. An
// empty source section creates no target, since only SetString adds it.
void inifilex::CopySection(const zString& name, const inifilesectionx& section) {
    for (const auto& entry : section)
        SetString(name, Text(entry.first), entry.second);
}

void inifilex::Merge(const inifilex& other, const zString& text, const zString& format) {
    // Merging a model into itself appends to the sections being walked: walk
    // a copy of them.
    sections_type copy;
    if (&other == this)
        copy = other;
    const sections_type& from = &other == this ? copy : static_cast<const sections_type&>(other);
    for (const auto& section : from) {
        zString name;
        // The format receives text first and the section name second: "%s.%s" with "x" and "Main"
        // copies into "x.Main". Sections whose names come out equal are merged into one.
        name.Format(format.c_str(), text.c_str(), section.first.c_str());
        CopySection(name, section.second);
    }
}

// Creating a section here does not raise m_modified. The reference holds only until sections are
// added, erased or reordered.
inifilesectionx& inifilex::operator[](const zString& section) {
    return sections_type::insert(Key(section), inifilesectionx()).second;
}

void inifilex::MoveKeyAfter(const zString& section, const zString& key, const zString& afterKey) {
    inifilesectionx* s = FindSection(section);
    if (!s)
        return;
    SetModified(true);
    s->move_after(Key(key), Key(afterKey));
}

// The default stands in only for a missing key; a key with an empty value returns the empty text.
// GetInt and GetBool return their default in both cases.
zString inifilex::GetString(const zString& section, const zString& key, const zString& def) {
    const inifilesectionx* s = FindSection(section);
    const inifileentryx* e = s ? s->lookup(Key(key)) : nullptr;
    return e ? zString(*e) : def;
}

void inifilex::SetString(const zString& section, const zString& key, const zString& value) {
    (*this)[section][Key(key)] = inifileentryx(value);
    SetModified(true);
}

int inifilex::GetInt(const zString& section, const zString& key, int def) {
    if (!KeyExists(section, key))
        return def;
    zString value = GetString(section, key, zString());
    if (value.empty())
        return def;
    const wchar_t* p = value.c_str();
    if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) {
        // The 32-bit pattern: 0xFFFFFFFF is -1, not LONG_MAX.
        return static_cast<int>(wcstoul(p + 2, nullptr, 16));
    }
    // Base 10 throughout, so "010" is 10. Parsing stops at the first character that does not fit:
    // "12abc" gives 12, and text without leading digits gives 0, not the default.
    return static_cast<int>(wcstol(p, nullptr, 10));
}

void inifilex::SetInt(const zString& section, const zString& key, int value) {
    zString text;
    text.Format(L"%d", value);
    SetString(section, key, text);
}

bool inifilex::GetBool(const zString& section, const zString& key, bool def) {
    if (!KeyExists(section, key))
        return def;
    zString value = GetString(section, key, zString());
    if (value.empty())
        return def;
    return ParseBool(value);
}

void inifilex::SetBool(const zString& section, const zString& key, bool value) {
    SetString(section, key, zString(BoolToYesNo(value)));
}

bool inifilex::IsModified() { return m_modified; }

void inifilex::SetModified(bool modified) { m_modified = modified; }

bool inifilex::SectionExists(const zString& section) { return FindSection(section) != nullptr; }

bool inifilex::KeyExists(const zString& section, const zString& key) {
    const inifilesectionx* s = FindSection(section);
    return s && s->contains(Key(key));
}

// Names are appended, so whatever the list already holds stays; a missing section adds nothing.
void inifilex::GetKeyNames(const zString& section, std::vector<zString>& names) {
    const inifilesectionx* s = FindSection(section);
    if (!s)
        return;
    for (const auto& entry : *s)
        names.push_back(Text(entry.first));
}

void inifilex::GetSectionNames(std::vector<zString>& names) {
    for (const auto& section : *static_cast<sections_type*>(this))
        names.push_back(Text(section.first));
}

int inifilex::GetSectionNamesWithPrefix(std::vector<zString>& names, const zString& prefix) {
    for (const auto& section : *static_cast<sections_type*>(this))
        if (StartsWithNoCase(section.first.c_str(), prefix.c_str()))
            names.push_back(Text(section.first));
    return static_cast<int>(names.size());
}

void inifilex::GetIndexedValues(const zString& section, std::vector<zString>& values,
                                const zString& keyFormat) {
    const inifilesectionx* s = FindSection(section);
    if (!s)
        return;
    zString previous;
    // Index 0 may be absent so that lists can start at 0 or 1. With "Item%d" and the keys Item1,
    // Item2 and Item4, index 0 is passed over, 1 and 2 are added, and the gap at 3 ends the loop,
    // leaving Item4 unread.
    for (int i = 0;; ++i) {
        zString key;
        key.Format(keyFormat.c_str(), i);
        // A format without the number names one key for every index.
        if (i > 0 && key == previous)
            break;
        const inifileentryx* e = s->lookup(Key(key));
        if (e)
            values.push_back(*e);
        else if (i != 0)
            break;
        previous = key;
    }
}

void inifilex::RenameSection(const zString& from, const zString& to) {
    if (Key(from) == Key(to))
        return;
    // The section keeps its position. If another section already has the new name, nothing is
    // changed or merged.
    if (sections_type::rename(Key(from), Key(to)))
        SetModified(true);
}

void inifilex::RenameKey(const zString& section, const zString& from, const zString& to) {
    inifilesectionx* s = FindSection(section);
    if (!s)
        return;
    // Names differing only in ASCII case count as equal: the stored spelling stays and the model
    // is just marked as modified.
    if (Key(from) == Key(to)) {
        SetModified(true);
        return;
    }
    if (s->rename(Key(from), Key(to)))
        SetModified(true);
}

void inifilex::RenameSectionPrefix(const zString& from, const zString& to) {
    std::vector<zString> names;
    // Names are gathered first, so the renames do not alter the container during the walk. From
    // "Old." to "New.", the section "Old.A" loses its first 4 characters and becomes "New.A"; one
    // whose new name is taken keeps its old name.
    GetSectionNamesWithPrefix(names, from);
    for (const zString& name : names)
        RenameSection(name, to + name.Mid(from.length()));
}

void inifilex::DeleteSection(const zString& section) {
    if (sections_type::erase(Key(section)))
        SetModified(true);
}

void inifilex::DeleteKey(const zString& section, const zString& key) {
    inifilesectionx* s = FindSection(section);
    if (s && s->erase(Key(key)))
        SetModified(true);
}

bool inifilex::ClearSection(const zString& section) {
    inifilesectionx* s = FindSection(section);
    if (!s)
        return false;
    // The section itself stays in its place, so a save still writes its header.
    s->clear();
    SetModified(true);
    return true;
}

// Path, delimiter, encoding and m_modified are left as they are.
void inifilex::Clear() { sections_type::clear(); }

void inifilex::DeleteSectionsWithPrefix(const zString& prefix) {
    std::vector<zString> names;
    // A separate list is needed because each erase shifts the sections behind it.
    GetSectionNamesWithPrefix(names, prefix);
    for (const zString& name : names)
        DeleteSection(name);
}

void inifilex::SortAll() {
    SortSections();
    SortAllKeys();
}

void inifilex::SortSections() { sections_type::sort(); }

void inifilex::SortAllKeys() {
    for (auto& section : *static_cast<sections_type*>(this))
        SortKeys(section.second);
}

void inifilex::SortKeys(inifilesectionx& section) { section.sort(); }

// Goes through operator[], so a name not yet present gains an empty section.
void inifilex::SortKeys(const zString& section) { SortKeys((*this)[section]); }

void inifilex::SetEncoding(int encoding) { m_encoding = encoding; }

void inifilex::SetBom(bool bom) { m_bom = bom; }

DWORD inifilex::GetLastError() { return m_lastError; }

zString inifilex::GetExtraString() { return m_failedSavePath; }

int ReadIniValue(const zString& path, const zString& section, const zString& key, int def) {
    inifilex ini;
    // The whole file is parsed on each call. A malformed file gives the default even when the
    // wanted key stood before the fault.
    if (!ini.Load(path, zString(L"="), false))
        return def;
    return ini.GetInt(section, key, def);
}

zString ReadIniString(const zString& path, const zString& section, const zString& key,
                      const zString& def) {
    inifilex ini;
    if (!ini.Load(path, zString(L"="), false))
        return def;
    return ini.GetString(section, key, def);
}
