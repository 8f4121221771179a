/*
 * Builds the string class in layers: a store that manages the memory, traits that decide when
 * characters match, and a template that joins the two into a case-sensitive and a case-insensitive
 * form. Assignments, appends and erasures go through the store's replace, which handles growth and
 * sources that overlap the text. Calls that write into a buffer take another route: GetBuffer and
 * GetBSTR, then ReleaseBuffer, or a BstrWriter record, with the cached BSTR copied back into the
 * text up to its first NUL. Until then the text and the cached copy can differ. Holders for
 * handles and comparison helpers that ignore the locale follow at the end.
 */
#pragma once
// The launcher's string: UTF-16 text with value semantics. Heap blocks are
// BSTRs; a cached BSTR copy serves as the writable buffer for Win32 and COM
// calls; construction, copying and destruction keep the thread's last error
// so strings can be built between a failing call and its GetLastError.
#include <windows.h>
#include <oleauto.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace tv {

// Plain arithmetic on the 26 letters: no locale is consulted, and accented letters come back
// unchanged.
inline wchar_t ascii_upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - (L'a' - L'A')) : c; }
inline wchar_t ascii_lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c + (L'a' - L'A')) : c; }

// Ordinal traits: code units compare as they are.
struct char_traits : std::char_traits<wchar_t> {
    static bool eq(wchar_t a, wchar_t b) { return a == b; }
    static bool lt(wchar_t a, wchar_t b) { return a < b; }
    static int compare(const wchar_t* a, const wchar_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        return 0;
    }
    static const wchar_t* find(const wchar_t* s, size_t n, wchar_t c) {
        for (size_t i = 0; i < n; ++i)
            if (s[i] == c) return s + i;
        return nullptr;
    }
    // Whole-text ordering: -1, 0 or 1; the shorter text is less on a common prefix.
    static int order(const wchar_t* a, size_t na, const wchar_t* b, size_t nb) {
        int r = compare(a, b, na < nb ? na : nb);
        if (r != 0) return r;
        return na < nb ? -1 : (na > nb ? 1 : 0);
    }
};

// Case-insensitive traits: only the ASCII letters fold.
struct char_traitsi : std::char_traits<wchar_t> {
    // eq folds up and lt folds down, yet both take the same letters as equal. The direction
    // matters only for the order: the underscore is 0x5F, below small a (0x61) but above capital A
    // (0x41).
    static bool eq(wchar_t a, wchar_t b) { return ascii_upper(a) == ascii_upper(b); }
    static bool lt(wchar_t a, wchar_t b) { return ascii_lower(a) < ascii_lower(b); }
    // Like the run time's counted case-insensitive compare: stops at a NUL.
    static int compare(const wchar_t* a, const wchar_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int ca = ascii_lower(a[i]), cb = ascii_lower(b[i]);
            if (ca != cb) return ca - cb;
            if (ca == 0) return 0;
        }
        return 0;
    }
    static const wchar_t* find(const wchar_t* s, size_t n, wchar_t c) {
        for (size_t i = 0; i < n; ++i)
            if (eq(s[i], c)) return s + i;
        return nullptr;
    }
    // Difference of the first differing characters (folded to small letters);
    // on a common prefix the shorter text is -1, the longer 1.
    static int order(const wchar_t* a, size_t na, const wchar_t* b, size_t nb) {
        // The result is a difference and not just a sign: abc against ABD gives -1, but a against
        // C gives -2. A NUL found in both texts at the same place ends the comparison with 0,
        // whatever follows it.
        size_t n = na < nb ? na : nb;
        for (size_t i = 0; i < n; ++i) {
            int ca = ascii_lower(a[i]), cb = ascii_lower(b[i]);
            if (ca != cb) return ca - cb;
            if (ca == 0) return 0;
        }
        return na < nb ? -1 : (na > nb ? 1 : 0);
    }
};

namespace detail {

// Text storage: up to 7 characters in the small buffer, then a BSTR block.
// (GCC's bounds check follows the growth path even for short constant texts
// that can never take it, and warns where the copy is inlined.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
struct text_store {
    // Three rules hold between calls: length does not exceed capacity, the character at length is
    // a NUL, and a capacity above 7 is the sole sign that u holds a heap pointer. A change of
    // capacity must therefore go together with the matching change of u.
    static const unsigned int small_capacity = 7;
    static const unsigned int max_size = 0x7FFFFFFEu;

    // The two members share storage: writing heap destroys the short text, so growth copies the
    // text out before it sets the pointer.
    union {
        wchar_t small[small_capacity + 1];
        wchar_t* heap;
    } u;
    unsigned int length;
    unsigned int capacity;

    // The other constructors delegate here first, so the object already counts as constructed and
    // its destructor runs even when their own body throws.
    text_store() : length(0), capacity(small_capacity) { u.small[0] = 0; }
    text_store(const wchar_t* p, unsigned int n) : text_store() { init(p, n); }
    text_store(const text_store& o) : text_store() { init(o.ptr(), o.length); }
    text_store(unsigned int count, wchar_t c) : text_store() { append_fill(count, c); }
    text_store& operator=(const text_store&) = delete;
    ~text_store() { release(); }

    bool is_heap() const { return capacity > small_capacity; }
    wchar_t* ptr() { return is_heap() ? u.heap : u.small; }
    const wchar_t* ptr() const { return is_heap() ? u.heap : u.small; }

    void release() {
        if (is_heap()) SysFreeString(u.heap);
        capacity = small_capacity;
        length = 0;
        u.small[0] = 0;
    }

    // Rounds n up to one less than a multiple of 8, then takes one and a half times the old
    // capacity if that is larger, so that repeated appends do not reallocate each time. With
    // capacity 23 and n 24, cap is 31; 11 > 10 holds, so the result is 23 + 11 = 34. With capacity
    // 15 and n 16, 7 > 7 fails and 23 stands.
    unsigned int grown_capacity(unsigned int n) const {
        unsigned int cap = n | 7u;
        if (cap > max_size) cap = max_size;
        if (capacity / 2 > cap / 3) {
            cap = (capacity > max_size - capacity / 2) ? max_size : capacity + capacity / 2;
        }
        return cap;
    }

    static wchar_t* alloc_block(unsigned int cap) {
        // One more than the capacity, for the terminator. A null source leaves the characters
        // unset, so the callers must fill in the text and its NUL.
        wchar_t* b = SysAllocStringLen(nullptr, cap + 1);
        if (!b) throw std::bad_alloc();
        return b;
    }

    // First text of an empty store.
    void init(const wchar_t* s, unsigned int n) {
        // No old block is freed here, so the store must still be in its small state. A first text
        // of 10 characters gets capacity 15.
        if (n > max_size) throw std::length_error("zString: text too long");
        wchar_t* p = u.small;
        if (n > small_capacity) {
            unsigned int cap = grown_capacity(n);
            p = alloc_block(cap);
            u.heap = p;
            capacity = cap;
        }
        if (n) wmemcpy(p, s, n);
        p[n] = 0;
        length = n;
    }

    // Makes room for newLength characters, keeping the text.
    void reserve(unsigned int newLength) {
        if (newLength <= capacity) return;
        if (newLength > max_size) throw std::length_error("zString: text too long");
        unsigned int cap = grown_capacity(newLength);
        // The new block is complete before the old one is freed: if the allocation throws, the
        // text is unchanged. Copying length + 1 characters takes the terminator along.
        wchar_t* b = alloc_block(cap);
        wmemcpy(b, ptr(), length + 1);
        if (is_heap()) SysFreeString(u.heap);
        u.heap = b;
        capacity = cap;
    }

    void append_fill(unsigned int n, wchar_t c) {
        // Written as a subtraction because length + n could wrap around in 32 bits.
        if (n > max_size - length) throw std::length_error("zString: text too long");
        reserve(length + n);
        wchar_t* p = ptr();
        for (unsigned int i = 0; i < n; ++i) p[length + i] = c;
        length += n;
        p[length] = 0;
    }

    // text[pos, pos + count) := s[0, n); pos must be at most the length.
    void replace(unsigned int pos, unsigned int count, const wchar_t* s, unsigned int n) {
        // Splits the text into a head of pos characters, count characters to drop, and a tail.
        // Replacing 1 character at position 1 of abcd by XY leaves a tail of 2 and a newLength of
        // 5: aXYcd.
        if (pos > length) throw std::out_of_range("zString: position beyond the text");
        if (count > length - pos) count = length - pos;
        if (n > max_size - (length - count)) throw std::length_error("zString: text too long");
        unsigned int tail = length - pos - count;
        unsigned int newLength = length - count + n;
        wchar_t* p = ptr();
        if (newLength > capacity) {
            unsigned int cap = grown_capacity(newLength);
            wchar_t* b = alloc_block(cap);
            // s may point into the old text. It is read before that block is freed, so appending a
            // string to itself works when the text has to grow.
            wmemcpy(b, p, pos);
            if (n) wmemcpy(b + pos, s, n);
            wmemcpy(b + pos + n, p + pos + count, tail);
            b[newLength] = 0;
            if (is_heap()) SysFreeString(u.heap);
            u.heap = b;
            capacity = cap;
            length = newLength;
            return;
        }
        std::less<const wchar_t*> before;
        if (n && !before(s, p) && before(s, p + capacity + 1)) {
            // The source lies in our own buffer: take a copy before moving.
            std::vector<wchar_t> tmp(s, s + n);
            // The tail moves first, because the new text may cover its old place; its old and new
            // ranges can overlap, hence wmemmove.
            wmemmove(p + pos + n, p + pos + count, tail);
            wmemcpy(p + pos, tmp.data(), n);
        } else {
            wmemmove(p + pos + n, p + pos + count, tail);
            if (n) wmemcpy(p + pos, s, n);
        }
        length = newLength;
        p[length] = 0;
    }
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

inline unsigned int wlen(const wchar_t* s) { return s ? static_cast<unsigned int>(wcslen(s)) : 0u; }

} // namespace detail

template <class Traits>
class _stringx;

template <class Traits>
int MultiByteToZString(_stringx<Traits>& out, const char* bytes, int length, UINT codePage);

template <class Traits>
class _stringx {
public:
    typedef Traits traits_type;
    typedef unsigned int size_type;
    static const size_type npos = 0xFFFFFFFFu;

    // Returned by GetBuffer: the caller writes through GetBSTR() and sets
    // modified, then hands the record to ReleaseBuffer.
    struct BufferLock {
        _stringx* owner;
        BYTE modified;
    };

    // Returned by BstrWriter: the caller passes GetBSTR() to a call that writes
    // or replaces the BSTR and sets modified; when the record goes out of scope
    // the string takes the BSTR's text (up to its first NUL).
    class BstrWriterRecord {
    public:
        // Not owned: the string must outlive the record.
        _stringx* owner;
        BYTE modified;
        explicit BstrWriterRecord(_stringx* o) : owner(o), modified(0) {}
        BstrWriterRecord(const BstrWriterRecord&) = delete;
        BstrWriterRecord& operator=(const BstrWriterRecord&) = delete;
        ~BstrWriterRecord() {
            if (modified && owner) owner->TakeBstrText();
        }
    };

    // ---- construction and destruction (all keep the thread's last error) ----

    _stringx() : _save_last_error(&_last_error), _restore_last_error(&_last_error) {}

    _stringx(const wchar_t* text)
        : _save_last_error(&_last_error), _text(text ? text : L"", detail::wlen(text)),
          _restore_last_error(&_last_error) {}

    // Takes exactly count characters, NULs included, without looking for a terminator, so text
    // must hold that many.
    _stringx(const wchar_t* text, size_type count)
        : _save_last_error(&_last_error), _text(text ? text : L"", text ? count : 0),
          _restore_last_error(&_last_error) {}

    // Only the text is copied; the narrow buffer and the cached BSTR stay with the source, and the
    // copy makes its own when asked.
    _stringx(const _stringx& other)
        : _save_last_error(&_last_error), _text(other._text), _restore_last_error(&_last_error) {}

    // Throws out_of_range when pos is beyond the end. A pos equal to the length gives an empty
    // string, and a count that is too large is cut to what is left.
    _stringx(const _stringx& other, size_type pos, size_type count = npos)
        : _save_last_error(&_last_error),
          _text(other.c_str() + CheckedPos(other, pos), ClampCount(other, pos, count)),
          _restore_last_error(&_last_error) {}

    // Between the two forms (same text, other comparison rule).
    template <class OtherTraits>
    explicit _stringx(const _stringx<OtherTraits>& other)
        : _save_last_error(&_last_error), _text(other.c_str(), other.length()),
          _restore_last_error(&_last_error) {}

    _stringx(size_type count, wchar_t c)
        : _save_last_error(&_last_error), _text(count, c), _restore_last_error(&_last_error) {}

    explicit _stringx(const char* text)
        : _save_last_error(&_last_error), _restore_last_error(&_last_error) {
        if (text) MultiByteToZString(*this, text, static_cast<int>(strlen(text)), CP_ACP);
        // The conversion runs after the restore guard was built, so the error it may leave has to
        // be undone here by hand.
        SetLastError(_last_error);
    }

    _stringx(const char* text, int length)
        : _save_last_error(&_last_error), _restore_last_error(&_last_error) {
        // A length of -1 means NUL-terminated; 0 and other negative lengths leave the string
        // empty.
        if (text && (length > 0 || length == -1)) MultiByteToZString(*this, text, length, CP_ACP);
        SetLastError(_last_error);
    }

    ~_stringx() {}

    static _stringx FromMultiByte(const char* bytes, int length, UINT codePage) {
        DWORD saved = GetLastError();
        _stringx s;
        MultiByteToZString(s, bytes, length, codePage);
        SetLastError(saved);
        return s;
    }

    // ---- assignment, concatenation, access ----

    _stringx& operator=(const _stringx& other) {
        // Replaces in place, so an existing block is used again when it is large enough. The
        // cached BSTR keeps the old text until GetBSTR is next called.
        if (this != &other) _text.replace(0, npos, other.c_str(), other.length());
        return *this;
    }
    _stringx& operator=(const wchar_t* text) {
        _text.replace(0, npos, text ? text : L"", detail::wlen(text));
        return *this;
    }

    _stringx& Append(const _stringx& other) {
        _text.replace(_text.length, 0, other.c_str(), other.length());
        return *this;
    }
    _stringx& Append(const _stringx& other, size_type pos, size_type count) {
        // Comes before other.c_str() + pos is formed. ClampCount depends on it too, since length -
        // pos would wrap.
        CheckedPos(other, pos);
        _text.replace(_text.length, 0, other.c_str() + pos, ClampCount(other, pos, count));
        return *this;
    }
    _stringx& Append(const wchar_t* text) {
        if (text) _text.replace(_text.length, 0, text, detail::wlen(text));
        return *this;
    }
    _stringx& Append(const wchar_t* text, size_type count) {
        if (text) _text.replace(_text.length, 0, text, count);
        return *this;
    }
    _stringx& operator+=(const _stringx& other) { return Append(other); }
    _stringx& operator+=(const wchar_t* text) { return Append(text); }
    _stringx& operator+=(wchar_t c) {
        _text.replace(_text.length, 0, &c, 1);
        return *this;
    }

    const wchar_t* c_str() const { return _text.ptr(); }
    size_type length() const { return _text.length; }
    size_type size() const { return _text.length; }
    bool empty() const { return _text.length == 0; }
    size_type capacity() const { return _text.capacity; }
    wchar_t operator[](size_type pos) const { return _text.ptr()[pos]; }
    wchar_t& operator[](size_type pos) { return _text.ptr()[pos]; }

    bool CharAt(wchar_t c, size_type pos) const { return pos < length() && c_str()[pos] == c; }
    wchar_t LastChar() const { return length() ? c_str()[length() - 1] : 0; }
    _stringx Mid(size_type pos, size_type count = npos) const { return _stringx(*this, pos, count); }
    _stringx Clone() const { return _stringx(c_str(), length()); }

    // ---- comparison ----

    bool operator==(const _stringx& other) const {
        if (length() != other.length()) return false;
        const wchar_t* a = c_str();
        const wchar_t* b = other.c_str();
        for (size_type i = 0; i < length(); ++i)
            if (!Traits::eq(a[i], b[i])) return false;
        return true;
    }
    bool operator!=(const _stringx& other) const { return !(*this == other); }
    // Ordinal in both forms.
    bool operator!=(const wchar_t* text) const {
        size_type n = detail::wlen(text);
        return n != length() || (n && wmemcmp(c_str(), text, n) != 0);
    }
    // Goes through the string form above, so the Traits decide: in zStringI, abc equals L"ABC".
    bool operator==(const wchar_t* text) const { return *this == _stringx(text); }

    // Ordering by the form's rule.
    int Compare(const _stringx& other) const {
        return Traits::order(c_str(), length(), other.c_str(), other.length());
    }
    bool operator<(const _stringx& other) const { return Compare(other) < 0; }

    // Whole text against a C string, ignoring ASCII case in both forms.
    int CompareNoCase(const wchar_t* text) const {
        if (!text) text = L"";
        return char_traitsi::order(c_str(), length(), text, wcslen(text));
    }

    // ---- search ----

    size_type Find(const wchar_t* what, size_type pos, size_type whatLen) const {
        size_type n = length();
        // The order of the two tests matters: n - pos would wrap if pos were beyond the end. A
        // start of npos therefore finds nothing.
        if (pos > n || whatLen > n - pos) return npos;
        if (whatLen == 0) return pos;
        const wchar_t* s = c_str();
        for (size_type i = pos; i + whatLen <= n; ++i)
            if (Matches(s + i, what, whatLen)) return i;
        return npos;
    }
    size_type Find(const _stringx& what, size_type pos = 0) const {
        return Find(what.c_str(), pos, what.length());
    }
    size_type Find(const wchar_t* what, size_type pos = 0) const {
        return Find(what ? what : L"", pos, detail::wlen(what));
    }
    size_type Find(wchar_t c, size_type pos = 0) const { return Find(&c, pos, 1); }

    size_type ReverseFind(const wchar_t* what, size_type pos, size_type whatLen) const {
        // pos is the last place where a match may start, so npos means from the end. In a/b/c a
        // search for the slash begins at 4 and ends at 3. The loop tests i before lowering it,
        // which lets an unsigned index reach 0.
        size_type n = length();
        if (whatLen > n) return npos;
        size_type start = n - whatLen;
        if (pos < start) start = pos;
        const wchar_t* s = c_str();
        for (size_type i = start + 1; i-- > 0;)
            if (Matches(s + i, what, whatLen)) return i;
        return npos;
    }
    size_type ReverseFind(const _stringx& what, size_type pos = npos) const {
        return ReverseFind(what.c_str(), pos, what.length());
    }
    size_type ReverseFind(const wchar_t* what, size_type pos = npos) const {
        return ReverseFind(what ? what : L"", pos, detail::wlen(what));
    }
    size_type ReverseFind(wchar_t c, size_type pos = npos) const { return ReverseFind(&c, pos, 1); }

    size_type FindFirstOf(const wchar_t* set, size_type pos = 0) const {
        return FindFirstOfN(set ? set : L"", detail::wlen(set), pos, true);
    }
    size_type FindFirstOf(const _stringx& set, size_type pos = 0) const {
        return FindFirstOfN(set.c_str(), set.length(), pos, true);
    }
    size_type FindFirstNotOf(const wchar_t* set, size_type pos = 0) const {
        return FindFirstOfN(set ? set : L"", detail::wlen(set), pos, false);
    }
    size_type FindFirstNotOf(const _stringx& set, size_type pos = 0) const {
        return FindFirstOfN(set.c_str(), set.length(), pos, false);
    }
    size_type FindLastNotOf(const wchar_t* set, size_type pos = npos) const {
        return FindLastNotOfN(set ? set : L"", detail::wlen(set), pos);
    }
    size_type FindLastNotOf(const _stringx& set, size_type pos = npos) const {
        return FindLastNotOfN(set.c_str(), set.length(), pos);
    }

    bool EndsWith(const _stringx& what) const {
        if (what.empty()) return true;
        // The last match is the only one that can end the text: in setup.exe the search finds .exe
        // at 5, and 5 + 4 is the length 9.
        size_type p = ReverseFind(what);
        return p != npos && p + what.length() == length();
    }

    // Membership of token in a sep-delimited list. Only the first occurrence
    // (ignoring case) is examined.
    bool ContainsToken(wchar_t sep, const wchar_t* token) const {
        size_type tl = detail::wlen(token);
        size_type n = length();
        const wchar_t* s = c_str();
        size_type p = npos;
        // An empty token matches at 0, so it counts as present when the text is empty or starts
        // with sep.
        if (tl <= n) {
            for (size_type i = 0; i + tl <= n; ++i) {
                if (CaseFoldEqual(s + i, token, tl)) {
                    p = i;
                    break;
                }
            }
        }
        if (p == npos) return false;
        // On each side there must be a separator or an end of the text. In ab;cd the token CD is
        // found at 3, with the separator at 2 and the end of the text at 5.
        if (p != 0 && s[p - 1] != sep) return false;
        if (p + tl == n) return true;
        return s[p + tl] == sep;
    }

    // ---- modification ----

    _stringx& Erase(size_type pos = 0, size_type count = npos) {
        // Checked first, so that a bad position throws before the cached BSTR is freed. A BSTR
        // read through GetBSTR earlier must not be used after this call.
        CheckedPos(*this, pos);
        ReleaseCachedBstr();
        _text.replace(pos, count, L"", 0);
        return *this;
    }
    _stringx& Replace(size_type pos, size_type count, const _stringx& replacement) {
        _text.replace(pos, count, replacement.c_str(), replacement.length());
        return *this;
    }
    _stringx& ReplaceAll(const _stringx& from, const _stringx& to) {
        // Compared ordinally even in zStringI, so replacing abc with ABC is still carried out.
        if (from.length() == to.length() &&
            (from.empty() || wmemcmp(from.c_str(), to.c_str(), from.length()) == 0))
            return *this;
        size_type pos = 0;
        size_type p;
        // The search resumes behind the inserted text, so a replacement that contains from does
        // not loop. from and to are read again on each turn, so neither may be this string. With
        // an empty from and a dash as to, ab becomes -a-b-.
        while ((p = Find(from, pos)) != npos) {
            Replace(p, from.length(), to);
            pos = p + to.length();
            if (from.empty()) ++pos; // step over the character the insert stands before
        }
        return *this;
    }
    _stringx& Trim(const wchar_t* set) {
        // The end goes first, then the start. If all characters are in set, the first search gives
        // npos and nothing is cut; the second gives npos too, which as a count erases the whole
        // text.
        size_type p = FindLastNotOf(set, npos);
        if (p != npos) Erase(p + 1, npos);
        size_type f = FindFirstNotOf(set, 0);
        Erase(0, f);
        return *this;
    }
    _stringx StripQuotes() {
        // At most one quote goes from each end, and each end is tested alone, so an unpaired quote
        // goes too. A text of one quote is empty after the first step, and the length test then
        // guards the second. This string changes, and the caller gets a copy.
        if (length() && c_str()[0] == L'"') _text.replace(0, 1, L"", 0);
        if (length() && c_str()[length() - 1] == L'"') _text.replace(length() - 1, 1, L"", 0);
        return *this;
    }
    _stringx RemoveLeadingChar(wchar_t c) {
        if (length() && c_str()[0] == c) _text.replace(0, 1, L"", 0);
        return *this;
    }
    _stringx MakeUpper() {
        DWORD saved = GetLastError();
        // Asking for the present length adds no padding. CharUpperW works in place on the BSTR and
        // stops at a NUL, and so does the copy back, so the result ends at the first NUL.
        BufferLock lock = GetBuffer(length());
        BSTR* b = GetBSTR();
        if (*b) {
            CharUpperW(*b);
            lock.modified = 1;
        }
        ReleaseBuffer(lock);
        SetLastError(saved);
        return *this;
    }

    // %1..%9 and %A..%Z name args[0..34]; an index outside the array gives "?",
    // a NULL entry nothing; any other character after '%' is left as it is.
    _stringx& ReplacePlaceholders(const wchar_t* const* args, unsigned int argCount) {
        if (!args) argCount = 0;
        const wchar_t* s = c_str();
        size_type n = length();
        // The first pass only measures, so that out is allocated once; both loops must follow the
        // same rules. With x as the only argument, %1-%2-% becomes x-?-%.
        size_t total = 0;
        for (size_type i = 0; i < n; ++i) {
            int idx = (s[i] == L'%' && i + 1 < n) ? PlaceholderIndex(s[i + 1]) : -1;
            if (idx < 0) {
                ++total;
                continue;
            }
            if (static_cast<unsigned int>(idx) >= argCount) total += 1;
            else total += detail::wlen(args[idx]);
            ++i;
        }
        std::vector<wchar_t> out;
        out.reserve(total + 1);
        for (size_type i = 0; i < n; ++i) {
            int idx = (s[i] == L'%' && i + 1 < n) ? PlaceholderIndex(s[i + 1]) : -1;
            if (idx < 0) {
                out.push_back(s[i]);
                continue;
            }
            if (static_cast<unsigned int>(idx) >= argCount) out.push_back(L'?');
            else if (args[idx]) out.insert(out.end(), args[idx], args[idx] + wcslen(args[idx]));
            // Steps over the index character. Inserted text goes to out and is not scanned for
            // placeholders again.
            ++i;
        }
        out.push_back(0);
        *this = out.data();
        return *this;
    }

    // Appends the pieces between separators to out. Bit 0 of flags drops empty pieces.
    void Split(wchar_t sep, unsigned int flags, std::vector<_stringx>& out) const {
        // Adds to out without clearing it. a;;b gives a, an empty piece and b, or just a and b
        // with bit 0. a; gives a alone, since a final separator starts no new piece. An empty text
        // gives one empty piece, or none with bit 0.
        size_type start = 0;
        size_type pos = Find(sep, 0);
        while (pos != npos) {
            if (!((flags & 1) && pos == start)) out.push_back(Mid(start, pos - start));
            start = pos + 1;
            pos = Find(sep, start);
        }
        if (start > length() - 1) return; // unsigned: never true for an empty text
        if (!(flags & 1)) out.push_back(Mid(start, npos));
        else if (!empty()) out.push_back(Mid(start, npos));
    }

    // ---- buffer protocol and BSTR exchange ----

    BufferLock GetBuffer(size_type n) {
        // Pads with NULs so that the BSTR made by GetBSTR has room for n characters. length()
        // counts the padding until ReleaseBuffer, with modified set, cuts the text at the first
        // NUL.
        if (n > length()) _text.append_fill(n - length(), 0);
        BufferLock lock = {this, 0};
        return lock;
    }

    BSTR* GetBSTR() {
        // Refreshes the cached BSTR from the text, so data written through an earlier pointer must
        // be taken back before the next call. Equal lengths use the block again, others reallocate
        // it. The string goes on owning the BSTR. An empty text that has no BSTR yet gives a null
        // one.
        BSTR& b = _cached_bstr.b;
        size_type n = length();
        if (!b && n == 0) return &b;
        if (SysStringLen(b) != n) {
            if (!SysReAllocStringLen(&b, c_str(), n)) throw std::bad_alloc();
        } else {
            wmemcpy(b, c_str(), n);
        }
        b[n] = 0;
        return &b;
    }

    void ReleaseBuffer(const BufferLock& lock) {
        DWORD saved = GetLastError();
        if (lock.modified) TakeBstrText();
        SetLastError(saved);
    }

    // The record cannot be copied; C++17 builds it directly in the caller's variable, so its
    // destructor runs once.
    BstrWriterRecord BstrWriter() { return BstrWriterRecord(this); }

    _stringx& Format(const wchar_t* format, ...) {
        va_list args;
        va_start(args, format);
        FormatV(format, args);
        va_end(args);
        return *this;
    }

    _stringx& FormatV(const wchar_t* format, va_list args) {
        DWORD saved = GetLastError();
        int n = -1;
        if (format) {
            // Measuring consumes a va_list, and args is still needed for the real print, so a copy
            // is used.
            va_list probe;
            va_copy(probe, args);
            n = _vscwprintf(format, probe);
            va_end(probe);
        }
        if (n < 0) {
            // A format the run time rejects gives an empty text.
            _text.replace(0, npos, L"", 0);
            SetLastError(saved);
            return *this;
        }
        // The extra character is for the terminator. Growth can move the text, so neither format
        // nor an argument may point into this string.
        BufferLock lock = GetBuffer(static_cast<size_type>(n) + 1);
        lock.modified = 1;
        vswprintf_s(*GetBSTR(), static_cast<size_t>(n) + 1, format, args);
        ReleaseBuffer(lock);
        SetLastError(saved);
        return *this;
    }

    // ---- conversion out ----

    bool ToULong(unsigned long& value, int base) const {
        const wchar_t* s = c_str();
        wchar_t* end = nullptr;
        // wcstoul reports an overflow through errno and does not clear it on success. The reset
        // lets 4294967295 itself be told from an overflow, which returns the same value.
        errno = 0;
        value = wcstoul(s, &end, base);
        if (end == s) return false;
        // The whole text must be used up, so in base 10 both 12x and a number followed by a blank
        // fail.
        if (end != s + length()) return false;
        if (value == ULONG_MAX && errno == ERANGE) return false;
        return true;
    }

    int ToMultiByte(char* buffer, int bufferBytes, UINT codePage) const {
        // UTF-16 needs no conversion: ab asks for 6 bytes, terminator included. In a smaller
        // buffer the text is cut without a terminator. The return value is bufferBytes, not the
        // number of bytes written.
        if (codePage == 1200 || codePage == 1201) {
            if (bufferBytes == 0) return static_cast<int>(length() * 2 + 2);
            if (!buffer || bufferBytes < 0) return 0;
            size_t units = static_cast<size_t>(bufferBytes) / 2;
            if (units > static_cast<size_t>(length()) + 1) units = static_cast<size_t>(length()) + 1;
            memcpy(buffer, c_str(), units * 2);
            if (codePage == 1201) {
                for (size_t i = 0; i < units; ++i) {
                    char t = buffer[2 * i];
                    buffer[2 * i] = buffer[2 * i + 1];
                    buffer[2 * i + 1] = t;
                }
            }
            return bufferBytes;
        }
        // length() + 1 sends the terminator through as well, so the result counts it; a
        // bufferBytes of 0 only asks for the size.
        return WideCharToMultiByte(codePage, 0, c_str(), static_cast<int>(length()) + 1,
                                   bufferBytes ? buffer : nullptr, bufferBytes, nullptr, nullptr);
    }

    char* GetAnsi() {
        // Two bytes a character plus the terminator is the first estimate, raised when the exact
        // count is larger. The returned pointer belongs to the string: a later call overwrites the
        // bytes or replaces the block, and the destructor frees it.
        size_t need = static_cast<size_t>(length()) * 2 + 2;
        // Code pages with longer sequences than two bytes need more.
        int exact = WideCharToMultiByte(CP_THREAD_ACP, 0, c_str(), static_cast<int>(length()) + 1,
                                        nullptr, 0, nullptr, nullptr);
        if (exact > 0 && static_cast<size_t>(exact) > need) need = static_cast<size_t>(exact);
        if (!(need < _narrow.size)) {
            // Blocks come in steps of 64: a need of 22 gives 64, a need of 64 gives 128. The new
            // block is allocated before the delete, so a failed allocation leaves the old one in
            // place.
            size_t size = (need / 64 + 1) * 64;
            char* p = new char[size];
            delete[] _narrow.p;
            _narrow.p = p;
            _narrow.size = size;
        }
        if (WideCharToMultiByte(CP_THREAD_ACP, 0, c_str(), static_cast<int>(length()) + 1, _narrow.p,
                                static_cast<int>(_narrow.size), nullptr, nullptr) <= 0)
            _narrow.p[0] = 0;
        return _narrow.p;
    }

    // Releases the cached BSTR (the text is unchanged).
    void ReleaseCachedBstr() {
        if (_cached_bstr.b) {
            SysFreeString(_cached_bstr.b);
            _cached_bstr.b = nullptr;
        }
    }

    // The text becomes the cached BSTR's contents up to its first NUL.
    void TakeBstrText() {
        BSTR b = _cached_bstr.b;
        if (!b) {
            _text.replace(0, npos, L"", 0);
            return;
        }
        unsigned int n = SysStringLen(b);
        // Behind the NUL that the writer left there may be padding or old characters; they are cut
        // off here.
        unsigned int k = 0;
        while (k < n && b[k]) ++k;
        _text.replace(0, npos, b, k);
    }

private:
    static size_type CheckedPos(const _stringx& s, size_type pos) {
        if (pos > s.length()) throw std::out_of_range("zString: position beyond the text");
        return pos;
    }
    static size_type ClampCount(const _stringx& s, size_type pos, size_type count) {
        // Would wrap for a pos beyond the end, so callers also pass pos through CheckedPos, which
        // throws for it.
        size_type rest = s.length() - pos;
        return count > rest ? rest : count;
    }
    static bool Matches(const wchar_t* a, const wchar_t* b, size_type n) {
        for (size_type i = 0; i < n; ++i)
            if (!Traits::eq(a[i], b[i])) return false;
        return true;
    }
    static bool CaseFoldEqual(const wchar_t* a, const wchar_t* b, size_type n) {
        for (size_type i = 0; i < n; ++i)
            if (!char_traitsi::eq(a[i], b[i])) return false;
        return true;
    }
    static int PlaceholderIndex(wchar_t c) {
        if (c >= L'1' && c <= L'9') return c - L'1';
        if (c >= L'A' && c <= L'Z') return 9 + (c - L'A');
        // Not negative, so the callers take %0 as a placeholder, find its index beyond argCount
        // and put a question mark.
        if (c == L'0') return INT_MAX; // names no entry
        return -1;
    }
    size_type FindFirstOfN(const wchar_t* set, size_type setLen, size_type pos, bool in) const {
        // An empty set matches no character: FindFirstOf then finds nothing, and FindFirstNotOf
        // returns pos if it lies within the text.
        const wchar_t* s = c_str();
        for (size_type i = pos; i < length(); ++i)
            if ((Traits::find(set, setLen, s[i]) != nullptr) == in) return i;
        return npos;
    }
    size_type FindLastNotOfN(const wchar_t* set, size_type setLen, size_type pos) const {
        if (empty()) return npos;
        size_type start = pos >= length() ? length() - 1 : pos;
        const wchar_t* s = c_str();
        for (size_type i = start + 1; i-- > 0;)
            if (!Traits::find(set, setLen, s[i])) return i;
        return npos;
    }

    // Works as a pair with restore_guard: this one saves the error when built and sets it when
    // destroyed, the other does the reverse. The members between them can thus call Win32 while
    // they are built or torn down without the caller seeing a changed error.
    struct save_guard {
        DWORD* e;
        explicit save_guard(DWORD* x) : e(x) { *x = GetLastError(); }
        save_guard(const save_guard&) = delete;
        save_guard& operator=(const save_guard&) { return *this; }
        ~save_guard() { SetLastError(*e); }
    };
    struct restore_guard {
        DWORD* e;
        explicit restore_guard(DWORD* x) : e(x) { SetLastError(*x); }
        restore_guard(const restore_guard&) = delete;
        restore_guard& operator=(const restore_guard&) { return *this; }
        ~restore_guard() { *e = GetLastError(); }
    };
    struct narrow_buffer {
        char* p = nullptr;
        size_t size = 0;
        narrow_buffer() = default;
        narrow_buffer(const narrow_buffer&) = delete;
        narrow_buffer& operator=(const narrow_buffer&) { return *this; }
        ~narrow_buffer() { delete[] p; }
    };
    struct cached_bstr {
        BSTR b = nullptr;
        cached_bstr() = default;
        cached_bstr(const cached_bstr&) = delete;
        cached_bstr& operator=(const cached_bstr&) { return *this; }
        ~cached_bstr() {
            if (b) SysFreeString(b);
        }
    };

    // Order matters: the save guard is built first and destroyed last, the
    // restore guard built last and destroyed first.
    save_guard _save_last_error;
    detail::text_store _text;
    narrow_buffer _narrow;
    // A copy that may lag behind _text: GetBSTR refreshes it, and TakeBstrText carries it back.
    cached_bstr _cached_bstr;
    restore_guard _restore_last_error;
    // Must stay without an initializer: one would run after the guards and wipe the saved value
    // that the char constructors still read.
    DWORD _last_error;
};

template <class Traits>
const typename _stringx<Traits>::size_type _stringx<Traits>::npos;

// Conversion from bytes. 1200/1201: UTF-16 LE/BE, result in bytes; any other
// code page: result in characters, output unchanged when nothing converts.
template <class Traits>
int MultiByteToZString(_stringx<Traits>& out, const char* bytes, int length, UINT codePage) {
    if (codePage == 1200 || codePage == 1201) {
        if (!bytes) {
            out = L"";
            return 0;
        }
        if (length == -1) {
            // Looks for a zero 16-bit unit and not for a zero byte, since a plain letter A in
            // UTF-16 contains a zero byte itself. length is then the number of bytes before the
            // terminator.
            int units = 0;
            while (bytes[2 * units] != 0 || bytes[2 * units + 1] != 0) ++units;
            length = units * 2;
        }
        if (length < 0) length = 0;
        // An odd last byte is left out of the text, though the returned length still counts it.
        size_t chars = static_cast<size_t>(length) / 2;
        std::vector<wchar_t> tmp(chars + 1, 0);
        if (chars) memcpy(tmp.data(), bytes, chars * 2);
        // A capital A stored big-endian as 00 41 is loaded as 0x4100 and swapped to 0x0041.
        if (codePage == 1201)
            for (size_t i = 0; i < chars; ++i)
                tmp[i] = static_cast<wchar_t>(((tmp[i] & 0xFF) << 8) | ((tmp[i] >> 8) & 0xFF));
        out = _stringx<Traits>(tmp.data(), static_cast<unsigned int>(chars));
        return length;
    }
    if (!bytes) return 0;
    if (length == -1) length = static_cast<int>(strlen(bytes));
    if (length < 0) return 0;
    // Sized from the given bytes only: the byte after them may not be ours.
    int size = MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0) + 1;
    std::vector<wchar_t> buffer(static_cast<size_t>(size));
    int n = length ? MultiByteToWideChar(codePage, 0, bytes, length, buffer.data(), size) : 0;
    if (n > 0) out = _stringx<Traits>(buffer.data(), static_cast<unsigned int>(n));
    return n;
}

template <class Traits>
_stringx<Traits> operator+(const _stringx<Traits>& a, const _stringx<Traits>& b) {
    _stringx<Traits> r(a);
    r.Append(b);
    return r;
}
template <class Traits>
_stringx<Traits> operator+(const _stringx<Traits>& a, const wchar_t* b) {
    _stringx<Traits> r(a);
    r.Append(b);
    return r;
}
template <class Traits>
_stringx<Traits> operator+(const wchar_t* a, const _stringx<Traits>& b) {
    _stringx<Traits> r(a);
    r.Append(b);
    return r;
}
template <class Traits>
_stringx<Traits> operator+(wchar_t a, const _stringx<Traits>& b) {
    _stringx<Traits> r(1, a);
    r.Append(b);
    return r;
}
template <class Traits>
_stringx<Traits> ConcatText(const _stringx<Traits>& a, const wchar_t* b) {
    return a + b;
}

// The narrow text is read in the ANSI code page and compared ignoring ASCII case.
template <class Traits>
bool operator==(const _stringx<Traits>& s, const char* narrow) {
    _stringx<Traits> w(narrow);
    if (s.length() != w.length()) return false;
    for (unsigned int i = 0; i < s.length(); ++i)
        if (!char_traitsi::eq(s.c_str()[i], w.c_str()[i])) return false;
    return true;
}

} // namespace tv

typedef tv::_stringx<tv::char_traits> zString;
// The case-insensitive form (ini keys, file names).
typedef tv::_stringx<tv::char_traitsi> zStringI;

// Case-insensitive search, prefix and suffix tests with the ASCII fold of zStringI:
// switch, property and file names and the product family name are ASCII,
// and the answer must not depend on the user's locale. A null text is "".
inline bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
    if (!text) text = L"";
    if (!prefix) prefix = L"";
    // Reaching the end of prefix is success, so an empty prefix fits any text. A text that ends
    // first fails at its NUL and is not read beyond it.
    for (; *prefix; ++prefix, ++text)
        if (!*text || !tv::char_traitsi::eq(*text, *prefix)) return false;
    return true;
}
inline bool EndsWithNoCase(const wchar_t* text, const wchar_t* tail) {
    if (!text) text = L"";
    if (!tail) tail = L"";
    size_t n = wcslen(text), m = wcslen(tail);
    // n >= m is tested first, since the pointer would otherwise lie before the text. For setup.MSI
    // and .msi the comparison starts at 9 - 4 = 5.
    return n >= m && StartsWithNoCase(text + n - m, tail);
}
inline bool ContainsNoCase(const wchar_t* text, const wchar_t* what) {
    if (!text) text = L"";
    if (!what) what = L"";
    for (const wchar_t* p = text;; ++p) {
        // Tested before the end check, so an empty what is found even in an empty text.
        if (StartsWithNoCase(p, what)) return true;
        if (!*p) return false;
    }
}

// Owns a HANDLE whose empty value is NULL; closes it on every way out of scope.
class HandleHolder {
public:
    HandleHolder() : m_handle(nullptr) {}
    explicit HandleHolder(HANDLE h) : m_handle(h) {}
    // A copy would close the same handle twice; ownership moves through Detach and Attach.
    HandleHolder(const HandleHolder&) = delete;
    HandleHolder& operator=(const HandleHolder&) = delete;
    ~HandleHolder() { Close(); }

    void Close() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
            m_handle = nullptr;
        }
    }
    HANDLE Get() const { return m_handle; }
    operator HANDLE() const { return m_handle; }
    // Closes the current handle and takes h.
    void Attach(HANDLE h) {
        // h must not be the handle already held: it would be closed and then kept.
        Close();
        m_handle = h;
    }
    HANDLE Detach() {
        HANDLE h = m_handle;
        m_handle = nullptr;
        return h;
    }
    // For out-parameters: closes the current handle first.
    HANDLE* Receive() {
        // Closing first lets one holder serve several calls in turn, as IsTokenInGroup does with
        // the thread's token and then the process's.
        Close();
        return &m_handle;
    }

private:
    HANDLE m_handle;
};

// Owns a file HANDLE whose empty value is INVALID_HANDLE_VALUE.
class FileHandleHolder {
public:
    FileHandleHolder() : m_handle(INVALID_HANDLE_VALUE) {}
    explicit FileHandleHolder(HANDLE h) : m_handle(h) {}
    FileHandleHolder(const FileHandleHolder&) = delete;
    FileHandleHolder& operator=(const FileHandleHolder&) = delete;
    ~FileHandleHolder() { Close(); }

    // A failed CreateFileMapping gives NULL, not INVALID_HANDLE_VALUE:
    // neither is a handle to close.
    void Close() {
        if (IsValid()) CloseHandle(m_handle);
        // Back to the empty value, so that a second Close or the destructor closes nothing.
        m_handle = INVALID_HANDLE_VALUE;
    }
    HANDLE Get() const { return m_handle; }
    operator HANDLE() const { return m_handle; }
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    void Attach(HANDLE h) {
        Close();
        m_handle = h;
    }
    HANDLE Detach() {
        HANDLE h = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return h;
    }
    HANDLE* Receive() {
        // The variable holds INVALID_HANDLE_VALUE until the receiving call writes to it; IsValid
        // then tells whether a handle arrived.
        Close();
        return &m_handle;
    }

private:
    HANDLE m_handle;
};
