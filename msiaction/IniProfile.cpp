/*
 * Reads an ini file into nested maps, one key map for each section, and answers lookups from them
 * without touching the file again. Load has to run before GetString, which on an unloaded object
 * treats every section as missing. A section appearing twice is merged into one map, and a later
 * value for the same key replaces the earlier one.
 */
#include "msiaction/IniProfile.h"
#include "launcher/IniFile.h"

bool IniProfile::Load() {
    zString text;
    if (!IniText::ReadFileText(m_path.c_str(), text)) return false;
    struct Target {
        IniProfile* profile;
        KeyMap* current;
    } target{this, nullptr};
    // The target holds a pointer into the section map while parsing goes on. That works because a
    // std::map keeps its elements in place when others are inserted.
    IniText::ParseLines(
        text,
        [](void* c, const zString& name) {
            auto* t = static_cast<Target*>(c);
            t->current = &t->profile->AddSection(name.c_str());
        },
        [](void* c, const zString& key, const zString& value) { (*static_cast<Target*>(c)->current)[key] = value; },
        &target);
    return true;
}

IniProfile::KeyMap& IniProfile::AddSection(const wchar_t* name) { return m_sections[zString(name ? name : L"")]; }

zString IniProfile::JoinKeys(const KeyMap& keys, wchar_t separator) {
    zString out;
    for (const auto& kv : keys) {
        out += kv.first;
        out += separator == L'\n' ? L'\n' : separator;
    }
    return out;
}

zString IniProfile::Lookup(const KeyMap& keys, const wchar_t* key) {
    auto it = keys.find(zString(key ? key : L""));
    return it == keys.end() ? zString() : it->second;
}

bool IniProfile::GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue, wchar_t* out,
                           DWORD outChars) const {
    if (!out) return false;
    auto s = m_sections.find(zString(section ? section : L""));
    // A null section name counts as missing even when the file has a section with an empty name.
    if (!section || s == m_sections.end()) {
        if (outChars) lstrcpynW(out, defaultValue ? defaultValue : L"", int(outChars));
        return false;
    }
    if (key) {
        if (outChars) lstrcpynW(out, Lookup(s->second, key).c_str(), int(outChars));
        return true;
    }
    // Every key ends with a zero already; one more ends the list. A list cut
    // by the buffer still ends with two zeros.
    zString list = JoinKeys(s->second, 0);
    if (outChars < 2) {
        if (outChars) out[0] = 0;
        return true;
    }
    // Room for two zeros is kept. Keys A and BC give a list of 5 characters; with outChars 6, n
    // becomes 4, the list is cut after C, and out[4] and out[5] are both zero.
    DWORD n = list.length() < outChars - 1 ? DWORD(list.length()) : outChars - 2;
    for (DWORD i = 0; i < n; ++i) out[i] = list.c_str()[i];
    out[n] = 0;
    if (n == 0 || out[n - 1] != 0) out[n + 1] = 0;
    return true;
}
