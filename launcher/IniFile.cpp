/*
 * Reads ini text in several encodings into a map of sections, answers lookups from memory and
 * writes the map back as UTF-16. Load turns the file's bytes into one wide string, which
 * ParseLines walks line by line, reporting sections and entries through callbacks that fill
 * sections_. Lookups and SetValue touch only sections_, so a change reaches the disk only through
 * Save. Comments and unparsed lines are not kept, so saving a loaded file drops them.
 */
#include "launcher/IniFile.h"

#include <algorithm>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

// Orders names without regard to case: neither of "Files" and "FILES" is less than the other, so a
// map ordered by this holds them as one key.
bool IniNameLess::operator()(const zString& a, const zString& b) const {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

namespace IniText {

HANDLE OpenFile(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Takes a zero byte among the first 1024 as the sign of UTF-16, where Latin letters have a zero
// high byte ("A" is 41 00). The rewind is needed because ReadText reads from the current position.
bool IsUtf16File(HANDLE file) {
    unsigned char buffer[1024];
    DWORD got = 0;
    bool utf16 = false;
    if (ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
        for (DWORD i = 0; i < got && !utf16; ++i) utf16 = buffer[i] == 0;
    }
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    return utf16;
}

// Decodes the whole file by its byte-order mark, or by isUtf16 when it has none. Text ends at the
// first zero character; an empty file succeeds with empty text, while a failed read, allocation or
// conversion returns false.
bool ReadText(HANDLE file, bool isUtf16, zString& text) {
    DWORD size = GetFileSize(file, nullptr);
    if (size == INVALID_FILE_SIZE) return false;
    std::vector<unsigned char> buffer;
    try {
        buffer.assign(size_t(size) + 2, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    DWORD got = 0;
    if (size && (!ReadFile(file, buffer.data(), size, &got, nullptr))) return false;
    // A byte-order mark says what the file is, whatever its zero bytes say.
    enum { Ansi, Utf8, Utf16Le, Utf16Be } kind = isUtf16 ? Utf16Le : Ansi;
    size_t skip = 0;
    if (got >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF) {
        kind = Utf8;
        skip = 3;
    } else if (got >= 2 && buffer[0] == 0xFF && buffer[1] == 0xFE) {
        kind = Utf16Le;
        skip = 2;
    } else if (got >= 2 && buffer[0] == 0xFE && buffer[1] == 0xFF) {
        kind = Utf16Be;
        skip = 2;
    }
    if (kind == Utf16Le || kind == Utf16Be) {
        size_t units = (got - skip) / 2;
        const unsigned char* b = buffer.data() + skip;
        std::wstring w;
        w.reserve(units);
        for (size_t i = 0; i < units; ++i) {
            wchar_t c = kind == Utf16Le ? wchar_t(b[2 * i] | (b[2 * i + 1] << 8)) : wchar_t((b[2 * i] << 8) | b[2 * i + 1]);
            if (c == 0) break;
            w.push_back(c);
        }
        text = zString(w.c_str(), zString::size_type(w.size()));
        return true;
    }
    size_t n = 0;
    while (skip + n < got && buffer[skip + n] != 0) ++n;
    // MultiByteToWideChar returns 0 for zero bytes of input, which counts as failure below, so
    // empty text is settled here.
    if (n == 0) {
        text = L"";
        return true;
    }
    const char* bytes = reinterpret_cast<const char*>(buffer.data() + skip);
    UINT codePage = kind == Utf8 ? CP_UTF8 : CP_THREAD_ACP;
    int units = MultiByteToWideChar(codePage, 0, bytes, int(n), nullptr, 0);
    if (units <= 0) return false;
    std::wstring w(size_t(units), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, int(n), &w[0], units);
    text = zString(w.c_str(), zString::size_type(w.size()));
    return true;
}

bool ReadFileText(const wchar_t* path, zString& text) {
    HANDLE file = OpenFile(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = ReadText(file, IsUtf16File(file), text);
    CloseHandle(file);
    return ok;
}

} // namespace IniText

namespace {

bool IsTrimmed(wchar_t c) { return c == L'\n' || c == L'\t' || c == L' '; }

void Trim(const wchar_t*& begin, const wchar_t*& end) {
    while (begin < end && IsTrimmed(*begin)) ++begin;
    while (end > begin && IsTrimmed(end[-1])) --end;
}

zString Text(const wchar_t* begin, const wchar_t* end) {
    return zString(begin, zString::size_type(end - begin));
}

} // namespace

// Merges the file into whatever sections_ already holds: nothing is cleared first, and if reading
// fails sections_ stays as it was.
bool IniFile::Load() {
    zString z;
    if (!IniText::ReadFileText(path_.c_str(), z)) return false;
    ParseText(z);
    return true;
}

// Reports each accepted section before its entries. onEntry never runs without an open section,
// which ParseText relies on when it dereferences current.
void IniText::ParseLines(const zString& z, void (*onSection)(void*, const zString&),
                         void (*onEntry)(void*, const zString&, const zString&), void* context) {
    const wchar_t* all = z.c_str();
    const size_t length = z.length();
    bool open = false;
    // Every CR LF, LF or lone CR ends a line, as the ini model reads files.
    for (size_t pos = 0; pos < length;) {
        size_t lineEnd = pos;
        while (lineEnd < length && all[lineEnd] != L'\r' && all[lineEnd] != L'\n') ++lineEnd;
        size_t next = lineEnd;
        // For "a" followed by CR LF, lineEnd is 1 and next becomes 3; a lone CR or LF advances by
        // 1, and at the end of the text nothing is added.
        if (next < length) next += (all[next] == L'\r' && next + 1 < length && all[next + 1] == L'\n') ? 2 : 1;
        const wchar_t* b = all + pos;
        const wchar_t* e = all + lineEnd;
        pos = next;
        Trim(b, e);
        if (b == e || *b == L';') continue;
        if (*b == L'[') {
            // Without a closing bracket the line falls through and is read as an entry, so "[a=b"
            // gives the key "[a". Text after the bracket is ignored.
            const wchar_t* close = std::find(b + 1, e, L']');
            if (close != e) {
                // A name longer than the profile API's buffer opens no section:
                // its entries cannot be read back through that API either.
                open = unsigned(close - (b + 1)) <= kMaxSectionName;
                if (open) onSection(context, Text(b + 1, close));
                continue;
            }
        }
        const wchar_t* eq = std::find(b, e, L'=');
        if (eq == e || !open) continue;
        const wchar_t* kb = b;
        const wchar_t* ke = eq;
        Trim(kb, ke);
        // Only the key is trimmed again; the value keeps blanks right after "=". The line "a = b"
        // gives the key "a" and the value " b".
        onEntry(context, Text(kb, ke), Text(eq + 1, e));
    }
}

namespace {
struct ParseTarget {
    IniFile* file;
    IniFile::Section* current;
};
} // namespace

void IniFile::ParseText(const zString& z) {
    ParseTarget target{this, nullptr};
    IniText::ParseLines(
        z,
        [](void* c, const zString& name) {
            auto* t = static_cast<ParseTarget*>(c);
            t->current = &t->file->GetOrCreateSection(name.c_str());
        },
        [](void* c, const zString& key, const zString& value) {
            auto* t = static_cast<ParseTarget*>(c);
            (*t->current)[key] = value;
        },
        &target);
}

bool IniFile::GetSectionKeyList(const wchar_t* section, zString& out, const wchar_t* separator) const {
    out = L"";
    const Section* s = FindSection(section);
    if (!s) return false;
    bool first = true;
    for (const auto& kv : *s) {
        if (!first && separator) out += separator;
        first = false;
        out += kv.first;
    }
    return true;
}

// Appends to out without clearing it. The pointers belong to the keys in sections_, so they must
// not be used after their section is removed.
void IniFile::GetSectionNames(std::vector<const wchar_t*>& out) const {
    for (const auto& s : sections_) out.push_back(s.first.c_str());
}

// Writes a byte-order mark and then each unit low byte first, the form ReadText recognizes by FF
// FE. Nothing is escaped: a key containing "=" would be split there on the next Load, so callers
// must pass keys that read back whole.
bool IniFile::Save(const wchar_t* file) {
    if (!file) return false;
    std::wstring text(1, wchar_t(0xFEFF));
    bool first = true;
    for (const auto& s : sections_) {
        if (!first) text += L"\r\n";
        first = false;
        text += L"[";
        text += s.first.c_str();
        text += L"]\r\n";
        for (const auto& kv : s.second) {
            text.append(kv.first.c_str(), kv.first.length());
            text += L"=";
            text.append(kv.second.c_str(), kv.second.length());
            text += L"\r\n";
        }
    }
    HANDLE h = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() * 2);
    for (wchar_t c : text) {
        bytes.push_back((unsigned char)(c & 0xFF));
        bytes.push_back((unsigned char)(c >> 8));
    }
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || written != bytes.size()) return false; // a cut list is not a saved list
    // Only a complete write moves path_; after a failed Save, Load still reads from the earlier
    // path.
    if (path_ != file) path_ = file;
    return true;
}

const IniFile::Section* IniFile::FindSection(const wchar_t* name) const {
    if (!name) return nullptr;
    auto it = sections_.find(zString(name));
    return it == sections_.end() ? nullptr : &it->second;
}

// The result tells whether the section exists, not the key: a missing key yields an empty string
// and true, and defaultValue serves only a missing section.
bool IniFile::GetValue(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                       wchar_t* out, DWORD outChars) const {
    if (!out) return false;
    const Section* s = FindSection(section);
    if (!s) {
        if (outChars) lstrcpynW(out, defaultValue ? defaultValue : L"", int(outChars));
        return false;
    }
    if (key) {
        auto it = s->find(zString(key));
        if (outChars) lstrcpynW(out, it == s->end() ? L"" : it->second.c_str(), int(outChars));
        return true;
    }
    // A null key lists the key names, each copied with its terminator because i runs through the
    // length itself, and one more zero closes the list: "a" and "b" fill five characters. An empty
    // section gets two zeros.
    DWORD at = 0;
    for (const auto& kv : *s) {
        for (DWORD i = 0; i <= kv.first.length() && at < outChars; ++i) out[at++] = kv.first.c_str()[i];
    }
    if (at < outChars) out[at++] = 0;
    if (s->empty() && at < outChars) out[at++] = 0;
    return true;
}

// A null key removes the whole section, a null value only the key. Removing an absent section also
// succeeds. Removing the last key leaves an empty section, whose header Save still writes.
bool IniFile::SetValue(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    if (!section) return false;
    auto it = sections_.find(zString(section));
    if (it == sections_.end()) {
        if (!key) return true;
        it = sections_.emplace(zString(section), Section()).first;
    } else if (!key) {
        sections_.erase(it);
        return true;
    }
    if (value) it->second[zString(key)] = value;
    else it->second.erase(zString(key));
    return true;
}

IniFile::Section& IniFile::GetOrCreateSection(const wchar_t* name) {
    return sections_[zString(name ? name : L"")];
}
