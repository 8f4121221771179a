#pragma once
// Path strings.
//
// 1. Path operations on both string forms (zString and zStringI): pure text
//    work with the backslash as the only separator; nothing touches the file
//    system, "." and ".." mean nothing, no case changes. They are static
//    members of zpath taking the string as first argument, for example
//        zString dir = zpath::GetDirectory(path, false, false);
//        zpath::AddBackslash(folder);            // in place
//    plus the free AppendPath() pair.
// 2. The polymorphic BSTR-backed strings _zstring<ztraits<0>>,
//    _zstring<ztraits<1>> and zpath (URLs, command-line parts), which can be
//    deleted through a base pointer. The traits argument selects nothing.
#include <windows.h>
#include <oleauto.h>

#include "foundation/Bstr.h"
#include "foundation/zString.h"

namespace tv {
namespace path_detail {
template <class T>
struct same {
    typedef T type;
};

// Keeps the thread's last error over a polymorphic string's construction and
// destruction: the first member saves it, the last member restores it.
struct save_last_error {
    DWORD value;
    save_last_error() : value(GetLastError()) {}
    save_last_error(const save_last_error&) : value(GetLastError()) {}
    save_last_error& operator=(const save_last_error&) { return *this; }
    ~save_last_error() { SetLastError(value); }
};
struct restore_last_error {
    save_last_error* saved;
    explicit restore_last_error(save_last_error* s) : saved(s) { SetLastError(s->value); }
    restore_last_error(const restore_last_error&) = delete;
    restore_last_error& operator=(const restore_last_error&) { return *this; }
    ~restore_last_error() { saved->value = GetLastError(); }
};
} // namespace path_detail
} // namespace tv

template <int N>
struct ztraits {};

template <class Traits>
class _zstring;

// BSTR-backed text; an empty text is a null BSTR.
template <class Traits>
class _zstring {
public:
    typedef unsigned int size_type;
    static const size_type npos = 0xFFFFFFFFu;

    _zstring() : _restore(&_save) {}
    // NULL gives a null BSTR; allocation failure raises E_OUTOFMEMORY.
    _zstring(const wchar_t* text) : _text(text), _restore(&_save) {}
    // count below 0 raises E_INVALIDARG; 0 gives a null BSTR.
    _zstring(int count, const wchar_t* text) : _text(count, text), _restore(&_save) {}
    _zstring(const _zstring& other) : _text(other._text), _restore(&_save) { SetLastError(_save.value); }
    template <class T>
    explicit _zstring(const tv::_stringx<T>& s)
        : _text(static_cast<int>(s.length()), s.c_str()), _restore(&_save) {}
    virtual ~_zstring() {}

    _zstring& operator=(const _zstring& other) {
        if (_text.get() != other._text.get()) _text = other._text;
        return *this;
    }
    _zstring& operator=(const wchar_t* text) {
        _text = text;
        return *this;
    }

    const wchar_t* c_str() const { return _text.c_str(); }
    BSTR bstr() const { return _text.get(); }
    size_type length() const { return _text.Length(); }
    bool empty() const { return length() == 0; }
    zString ToString() const { return zString(c_str(), length()); }

    bool operator==(const _zstring& other) const {
        return length() == other.length() && wmemcmp(c_str(), other.c_str(), length()) == 0;
    }
    bool operator!=(const _zstring& other) const { return !(*this == other); }

    // The last character; 0 for an empty text.
    wchar_t LastChar() const { return length() ? c_str()[length() - 1] : 0; }

    // count characters from pos; npos, or a range beyond the end, means to the end.
    _zstring<ztraits<0>> Mid(size_type pos, size_type count = npos) const {
        size_type n = length();
        if (pos > n) pos = n;
        if (count == npos || count > n - pos) count = n - pos;
        return _zstring<ztraits<0>>(static_cast<int>(count), c_str() + pos);
    }

    // Both quotes when the text starts and ends with one, else a leading
    // quote alone, else a trailing quote alone.
    _zstring& StripQuotes() {
        size_type n = length();
        bool lead = n && c_str()[0] == L'"';
        bool trail = n && c_str()[n - 1] == L'"';
        if (lead && trail)
            *this = n >= 2 ? Mid(1, n - 2).c_str() : L"";
        else if (lead)
            *this = Mid(1).bstr();
        else if (trail)
            *this = Mid(0, n - 1).bstr();
        return *this;
    }

    // Inserts text at pos (clamped to the end); null inserts nothing.
    _zstring& Insert(size_type pos, const wchar_t* text) {
        if (!text || !*text) return *this;
        size_type n = length();
        if (pos > n) pos = n;
        tv::bstr r(static_cast<int>(pos), c_str());
        HRESULT hr = r.Append(text);
        if (SUCCEEDED(hr)) hr = r.Append(c_str() + pos, n - pos);
        if (FAILED(hr)) tv::ThrowHResult(hr);
        _text = static_cast<tv::bstr&&>(r);
        return *this;
    }
    _zstring& Insert(size_type pos, const _zstring* other) { return other ? Insert(pos, other->c_str()) : *this; }

private:
    // Order matters: built first and destroyed last, built last and destroyed first.
    tv::path_detail::save_last_error _save;
    tv::bstr _text;
    tv::path_detail::restore_last_error _restore;

    template <class T>
    friend class _zstring;
};

template <class Traits>
const typename _zstring<Traits>::size_type _zstring<Traits>::npos;

class zpath : public _zstring<ztraits<1>> {
public:
    zpath() {}
    zpath(const wchar_t* text) : _zstring<ztraits<1>>(text) {}
    zpath(const zpath& other) : _zstring<ztraits<1>>(other) {}
    template <class T>
    explicit zpath(const tv::_stringx<T>& s) : _zstring<ztraits<1>>(s) {}
    zpath& operator=(const zpath& other) {
        _zstring<ztraits<1>>::operator=(other);
        return *this;
    }
    zpath& operator=(const wchar_t* text) {
        _zstring<ztraits<1>>::operator=(text);
        return *this;
    }
    ~zpath() override {}

    // ---- path operations on zString and zStringI values ----

    template <class T>
    using str = tv::_stringx<T>;
    template <class T>
    using arg = typename tv::path_detail::same<tv::_stringx<T>>::type;

    // At least 3 characters, the first two backslashes.
    template <class T>
    static bool IsUnc(const str<T>& s) {
        return s.length() >= 3 && s[0] == L'\\' && s[1] == L'\\';
    }

    // UNC; exactly "X:"; or "X:\" at the start.
    template <class T>
    static bool IsAbsolute(const str<T>& s) {
        if (IsUnc(s)) return true;
        if (s.length() == 2) return s[1] == L':';
        return s.length() >= 3 && s[1] == L':' && s[2] == L'\\';
    }

    // \\server\share (or the whole UNC text when it has no second separator
    // after the leading two), a drive "X:", or empty; with the separator
    // flag a backslash is added (a relative path gives "\").
    template <class T>
    static str<T> GetRoot(const str<T>& s, bool withSeparator = false) {
        str<T> root;
        if (IsUnc(s)) {
            typename str<T>::size_type first = s.Find(L'\\', 2);
            typename str<T>::size_type second = first == str<T>::npos ? first : s.Find(L'\\', first + 1);
            root = second == str<T>::npos ? s : s.Mid(0, second);
        } else if (s.length() >= 2 && s[1] == L':') {
            root = s.Mid(0, 2);
        }
        if (withSeparator) AddBackslash(root);
        return root;
    }

    // The folder part: up to the last backslash, measured against the root
    // (a UNC path counts as having an empty root here). Without keepTrailing
    // the backslash goes unless the result is a drive root; stripRoot removes
    // the real root.
    template <class T>
    static str<T> GetDirectory(const str<T>& s, bool keepTrailing = false, bool stripRoot = false) {
        typename str<T>::size_type lastSep = s.ReverseFind(L"\\", str<T>::npos, 1);
        typename str<T>::size_type rootLen = IsUnc(s) ? 0 : GetRoot(s, false).length();
        str<T> dir;
        if (lastSep != str<T>::npos && lastSep >= rootLen)
            dir = s.Mid(0, lastSep + 1);
        else if (!IsUnc(s))
            dir = GetRoot(s, false);
        if (!keepTrailing && dir.length() > rootLen + 1) RemoveBackslash(dir);
        if (stripRoot) {
            str<T> r = GetRoot(dir, false);
            typename str<T>::size_type p = dir.Find(r, 0);
            if (p != str<T>::npos) dir.Erase(p, r.length());
        }
        return dir;
    }

    // The text after the folder part; withoutExtension drops the extension.
    template <class T>
    static str<T> GetFileName(const str<T>& s, bool withoutExtension = false) {
        str<T> t(s);
        if (withoutExtension) t.Erase(t.length() - GetExtension(s).length());
        return t.Mid(GetDirectory(t, true, false).length());
    }

    // From the last dot on, when the dot lies after the folder part; else empty.
    template <class T>
    static str<T> GetExtension(const str<T>& s) {
        typename str<T>::size_type dot = s.ReverseFind(L".", str<T>::npos, 1);
        if (dot != str<T>::npos && dot >= GetDirectory(s, false, false).length()) return s.Mid(dot);
        return str<T>();
    }

    // The last file or folder name, keeping a trailing backslash.
    template <class T>
    static str<T> GetLastComponent(const str<T>& s) {
        bool trailing = s.LastChar() == L'\\';
        str<T> copy(s);
        RemoveBackslash(copy);
        str<T> root = GetRoot(copy, false);
        if (copy != root || IsUnc(copy)) copy = GetFileName(copy, false);
        if (trailing) AddBackslash(copy);
        return copy;
    }

    // In place: appends c when the text is empty or does not end with it.
    template <class T>
    static str<T> AddTrailingChar(str<T>& s, wchar_t c) {
        if (s.empty() || s.LastChar() != c) s += c;
        return s;
    }
    // In place: removes one trailing c (the cached BSTR is released first).
    template <class T>
    static str<T> RemoveTrailingChar(str<T>& s, wchar_t c) {
        if (!s.empty() && s.LastChar() == c) s.Erase(s.length() - 1, 1);
        return s;
    }
    template <class T>
    static str<T> AddBackslash(str<T>& s) {
        return AddTrailingChar(s, L'\\');
    }
    template <class T>
    static str<T> RemoveBackslash(str<T>& s) {
        return RemoveTrailingChar(s, L'\\');
    }

    // In place: joins with exactly one separator where both or neither side
    // has one; only one separator is ever removed or added.
    template <class T>
    static str<T>& AppendWithSeparator(str<T>& s, arg<T> part, wchar_t sep) {
        if (part.empty()) return s;
        if (s.empty()) {
            s = part;
            return s;
        }
        bool partStarts = part[0] == sep;
        bool stringEnds = s.LastChar() == sep;
        if (partStarts && stringEnds) {
            s.Append(part, 1, str<T>::npos);
        } else if (!partStarts && !stringEnds) {
            s += sep;
            s.Append(part);
        } else {
            s.Append(part);
        }
        return s;
    }

    // A copy with the part joined by one backslash.
    template <class T>
    static str<T> Combine(const str<T>& s, const arg<T>& part) {
        str<T> r(s);
        AppendWithSeparator(r, part, L'\\');
        return r;
    }

    // In place: joins the part by one backslash.
    template <class T>
    static str<T>& AppendPart(str<T>& s, const arg<T>& part) {
        return AppendWithSeparator(s, part, L'\\');
    }
};

// In place. Without a trailing backslash, one is appended first unless the
// part is empty or starts with one (so an empty string gains a leading
// backslash before "file"); with one, a leading backslash of the part is
// dropped. Returns true.
template <class T>
bool AppendPath(tv::_stringx<T>& s, const tv::_stringx<T>& part) {
    if (s.LastChar() != L'\\') {
        if (!part.empty() && part[0] != L'\\') s += L'\\';
        s.Append(part);
    } else if (!part.empty() && part[0] == L'\\') {
        s.Append(part, 1, tv::_stringx<T>::npos);
    } else {
        s.Append(part);
    }
    return true;
}

// In place. The same rule, except that the backslash is added only after a
// non-empty string, and then also before an empty part ("C:\dir" + "" gives
// "C:\dir\"; "" + "file" gives "file"). NULL counts as "".
template <class T>
tv::_stringx<T>& AppendPath(tv::_stringx<T>& s, const wchar_t* part) {
    if (!part) part = L"";
    if (s.LastChar() != L'\\') {
        if (!s.empty() && part[0] != L'\\') s += L'\\';
        s.Append(part);
    } else if (part[0] == L'\\') {
        s.Append(part + 1);
    } else {
        s.Append(part);
    }
    return s;
}
