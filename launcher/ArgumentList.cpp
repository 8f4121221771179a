/*
 * Splits a command line into arguments, looks switches up in them and rebuilds or rewrites
 * command-line text. One walker, WalkArgument, holds the quoting rules, and counting, splitting,
 * unquoting, closing quotes and masking all go through it, so they agree on where an argument
 * ends. ArgumentList splits its copy of the line in the constructor; FindSwitch then sets or
 * clears consumed flags, which Remaining reads to leave arguments out. The rest are free helpers
 * for URLs, quotes, numbers and braces, which share no state with the class.
 */
#include "launcher/ArgumentList.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <string>

#include "foundation/Bstr.h"

ArgumentList::ArgumentList(const wchar_t* commandLine)
    : m_line(nullptr), m_args(nullptr), m_consumed(nullptr), m_count(0), m_split(false) {
    m_line = SysAllocString(commandLine ? commandLine : L"");
    if (!m_line) tv::ThrowHResult(E_OUTOFMEMORY);
    try {
        Split();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the line is freed here.
        SysFreeString(m_line);
        throw;
    }
}

// After an empty line both arrays are null and the count is 0, which the loop and delete[] accept.
ArgumentList::~ArgumentList() {
    for (int i = 0; i < m_count; ++i) SysFreeString(m_args[i]);
    delete[] m_args;
    delete[] m_consumed;
    SysFreeString(m_line);
}

const wchar_t* ArgumentList::SkipBlanks(const wchar_t* p) {
    if (!p) return p;
    while (*p == L' ') ++p;
    return p;
}

namespace {

// One argument by the rules CommandLineToArgvW uses: 2n backslashes before a
// quote give n backslashes and the quote opens or closes; 2n+1 give n and a
// literal quote; inside quotes a third quote in a row is a literal one.
// Returns where the argument ends (the blank outside quotes, or the
// terminator; with wholeText only the terminator); text receives what the
// system makes of it, open whether it ends inside quotes.
const wchar_t* WalkArgument(const wchar_t* p, bool wholeText, std::wstring* text, bool* open) {
    int quotes = 0;        // 1 inside quotes, as the system counts them
    size_t backslashes = 0;
    for (; *p;) {
        if (*p == L' ' && quotes == 0 && !wholeText) break;
        if (*p == L'\\') {
            // Copied as found for now. If a quote follows, the surplus is taken off again below.
            if (text) text->push_back(L'\\');
            ++backslashes;
            ++p;
            continue;
        }
        if (*p == L'"') {
            // Keeps half of the backslashes, rounded down. Three before a quote lose two, leaving
            // one and a literal quote; four lose two, leaving two, and the quote opens or closes.
            if (text) text->resize(text->size() - backslashes / 2 - (backslashes % 2));
            if (backslashes % 2 == 0) {
                ++quotes;
            } else if (text) {
                text->push_back(L'"');
            }
            ++p;
            backslashes = 0;
            // Handles quotes that directly follow one another. For """ the count goes 1, 2, 3: the
            // third is written as a literal quote and the count returns to 0, outside quotes.
            while (*p == L'"') {
                if (++quotes == 3) {
                    if (text) text->push_back(L'"');
                    quotes = 0;
                }
                ++p;
            }
            // Two means that a quoted part was opened and closed again, as at the end of "a b".
            if (quotes == 2) quotes = 0;
            continue;
        }
        if (text) text->push_back(*p);
        backslashes = 0;
        ++p;
    }
    if (open) *open = quotes != 0;
    return p;
}

} // namespace

const wchar_t* ArgumentList::FindArgumentEnd(const wchar_t* p) { return WalkArgument(p, false, nullptr, nullptr); }

zString UnquoteArgument(const wchar_t* argument) {
    std::wstring text;
    // With wholeText set, blanks outside quotes are kept as text instead of ending the walk.
    WalkArgument(argument ? argument : L"", true, &text, nullptr);
    return zString(text.c_str(), static_cast<zString::size_type>(text.size()));
}

// Walks the line argument by argument and looks at how the last one ended. An open quote swallows
// blanks, so such an argument runs to the terminator and is the last.
zString CloseOpenQuote(const zString& line) {
    const wchar_t* p = ArgumentList::SkipBlanks(line.c_str());
    bool open = false;
    while (*p) {
        p = WalkArgument(p, false, nullptr, &open);
        if (!open) p = ArgumentList::SkipBlanks(p);
    }
    if (!open) return line;
    // Backslashes before the added quote are doubled so that they stay
    // backslashes and the quote closes: the argument reads as before.
    size_t trailing = 0;
    while (trailing < line.length() && line[line.length() - 1 - trailing] == L'\\') ++trailing;
    zString closed(line);
    closed += zString(static_cast<zString::size_type>(trailing), L'\\');
    closed += L'"';
    return closed;
}

// A value without blanks, tabs or quotes comes back as it is. That includes an empty one, which
// becomes a pair of quotes only with forceQuotes.
zString QuoteCommandLineValue(const zString& value, bool forceQuotes) {
    const wchar_t* v = value.c_str();
    bool needQuotes = forceQuotes || wcspbrk(v, L" \t\"") != nullptr;
    if (!needQuotes) return value;
    // Backslashes are literal unless they stand before a quote: there each
    // one is doubled, and the quote itself is escaped. Backslashes before
    // the closing quote are doubled too.
    zString out(L"\"");
    size_t backslashes = 0;
    for (const wchar_t* p = v; *p; ++p) {
        if (*p == L'\\') {
            // Held back until the next character shows whether they must be doubled.
            ++backslashes;
            continue;
        }
        if (*p == L'"') {
            // Doubles the backslashes and adds one to escape the quote: a\"b is written with three
            // backslashes before its quote.
            out.Append(zString(backslashes * 2 + 1, L'\\'));
            out.Append(L"\"");
        } else {
            if (backslashes) out.Append(zString(backslashes, L'\\'));
            wchar_t c[2] = {*p, 0};
            out.Append(c);
        }
        backslashes = 0;
    }
    if (backslashes) out.Append(zString(backslashes * 2, L'\\'));
    out.Append(L"\"");
    return out;
}

// Copies blanks and other arguments exactly as written, so only the password argument changes:
// "/pabc /s" becomes "/p*** /s".
zString MaskPasswordSwitch(const zString& commandLine) {
    zString out;
    const wchar_t* line = commandLine.c_str();
    const wchar_t* p = line;
    while (*p) {
        const wchar_t* start = ArgumentList::SkipBlanks(p);
        // Done before the end test, so that trailing blanks are kept too.
        out.Append(zString(p, static_cast<zString::size_type>(start - p)));
        if (!*start) break;
        std::wstring text;
        const wchar_t* end = WalkArgument(start, false, &text, nullptr);
        // The session takes every argument that reads "/p..." or "-p..." as
        // the password, whatever quotes it was written with.
        const bool password = text.size() > 2 && (text[0] == L'/' || text[0] == L'-') &&
                              (text[1] == L'p' || text[1] == L'P');
        if (password) {
            const wchar_t* sw = start;
            while (*sw == L'"') ++sw;
            // Keeps the opening quotes and the two characters after them. An argument that began
            // with a quote gets one back after the stars, so the masked text stays balanced.
            out.Append(zString(start, static_cast<zString::size_type>(sw - start + 2)));
            out.Append(L"***");
            if (*start == L'"') out.Append(L"\"");
        } else {
            out.Append(zString(start, static_cast<zString::size_type>(end - start)));
        }
        p = end;
    }
    return out;
}

// Steps exactly as Split does, which lets Split size its arrays from the result.
int ArgumentList::CountArguments() const {
    int count = 0;
    const wchar_t* p = SkipBlanks(m_line);
    while (p && *p) {
        p = SkipBlanks(FindArgumentEnd(p));
        ++count;
    }
    return count;
}

void ArgumentList::Split() {
    if (m_split) return;
    int count = CountArguments();
    if (count) {
        // The parentheses zero both arrays, so each argument starts out unconsumed.
        BSTR* args = new BSTR[count]();
        LONG* consumed = new LONG[count]();
        int made = 0;
        const wchar_t* p = SkipBlanks(m_line);
        while (made < count && p && *p) {
            const wchar_t* end = FindArgumentEnd(p);
            args[made] = SysAllocStringLen(p, static_cast<UINT>(end - p));
            if (!args[made]) {
                // The members are not assigned yet, so the strings and arrays built so far are
                // freed here before throwing.
                for (int i = 0; i < made; ++i) SysFreeString(args[i]);
                delete[] args;
                delete[] consumed;
                tv::ThrowHResult(E_OUTOFMEMORY);
            }
            ++made;
            p = SkipBlanks(end);
        }
        m_args = args;
        m_consumed = consumed;
        m_count = count;
    }
    m_split = true;
}

// The first match in line order wins, and consumed arguments are still searched, so repeating a
// lookup finds the same one. A null or empty name matches the first switch of any kind. When
// nothing matches, value is not written.
bool ArgumentList::FindSwitch(const wchar_t* name, BSTR* value, bool requireEmptyValue, bool mark) {
    if (!name) name = L"";
    size_t n = wcslen(name);
    for (int i = 0; i < m_count; ++i) {
        const wchar_t* arg = m_args[i];
        if (arg[0] != L'-' && arg[0] != L'/') continue;
        const wchar_t* rest = arg + 1;
        // Cannot wrap below zero, since the argument has at least its "-" or "/".
        size_t restLen = SysStringLen(m_args[i]) - 1;
        if (restLen < n) continue;
        bool same = true;
        for (size_t k = 0; k < n && same; ++k) same = tv::char_traitsi::eq(rest[k], name[k]);
        if (!same) continue;
        if (requireEmptyValue && restLen > n) continue;
        // For the name "l", "/l1033" gives "1033". A switch with nothing after its name gives an
        // empty BSTR, not null.
        BSTR v = SysAllocStringLen(rest + n, static_cast<UINT>(restLen - n));
        if (!v) tv::ThrowHResult(E_OUTOFMEMORY);
        if (value)
            *value = v;
        else
            SysFreeString(v);
        m_consumed[i] = mark ? 1 : 0;
        return true;
    }
    return false;
}

void ArgumentList::Remaining(BSTR* out) const {
    if (!m_split) {
        *out = tv::bstr::Copy(m_line);
        return;
    }
    tv::bstr result;
    for (int i = 0; i < m_count; ++i) {
        // With "/s" consumed, "a /s b" becomes "a b": one blank is put between kept arguments,
        // whatever the spacing was.
        if (m_consumed[i]) continue;
        HRESULT hr = S_OK;
        if (result.get()) hr = result.Append(L" ", 1);
        // An empty BSTR, not null, once something was appended.
        if (SUCCEEDED(hr) && !result.get()) {
            result.Attach(SysAllocString(L""));
            if (!result.get()) hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) hr = result.Append(m_args[i], SysStringLen(m_args[i]));
        if (FAILED(hr)) tv::ThrowHResult(hr);
    }
    *out = result.Detach();
}

// Starts at 1 because argv[0] is the program. When the walk reaches the end, the result is what
// the callback returned for the last switch.
int CommandLineInfo::ForEachSwitch(SwitchCallback callback, void* context, UsageCallback usage) const {
    if (m_argc < 2) return 1;
    int r = 1;
    for (int i = 1; i < m_argc; ++i) {
        const wchar_t* arg = m_argv[i];
        if (arg && (arg[0] == L'-' || arg[0] == L'/')) {
            r = callback(context, arg + 1);
            if (r == 0) return 0;
        } else {
            if (usage) usage(context);
            return 0;
        }
    }
    return r;
}

static bool StartsWithScheme(const zString& path, const wchar_t* scheme) {
    unsigned int n = static_cast<unsigned int>(wcslen(scheme));
    if (path.length() <= n) return false;
    for (unsigned int i = 0; i < n; ++i)
        if (!tv::char_traitsi::eq(path[i], scheme[i])) return false;
    return true;
}

bool IsHttpUrl(const zString& path) { return StartsWithScheme(path, L"http://"); }
bool IsHttpsUrl(const zString& path) { return StartsWithScheme(path, L"https://"); }
bool IsFtpUrl(const zString& path) { return StartsWithScheme(path, L"ftp://"); }
bool IsFileUrl(const zString& path) { return StartsWithScheme(path, L"file://"); }
bool IsInternetUrl(const zString& path) { return IsHttpUrl(path) || IsFtpUrl(path) || IsHttpsUrl(path); }

// Texts built out of line: inlined, g++ 12 misjudges the small-buffer copy
// of a short literal (-Warray-bounds).
__attribute__((noinline)) static zString Text(const wchar_t* s) { return zString(s); }

zString FileUrlToPath(zString& path) {
    if (!IsFileUrl(path)) return path;
    path.Erase(0, 7);
    path.Trim(L"/\\");
    if (path.length() >= 2 && path[1] == L'|') path[1] = L':';
    // Without a drive letter the text starts with a server name, so it gets the two leading
    // backslashes of a network path.
    if (!(path.length() >= 2 && path[1] == L':')) path = Text(L"\\\\") + path;
    path.ReplaceAll(Text(L"%20"), Text(L" "));
    path.ReplaceAll(Text(L"/"), Text(L"\\"));
    return path;
}

zString QuoteIfNeeded(zString& text, bool onlyWhenBlank, bool escaped) {
    if (onlyWhenBlank && text.Find(L' ', 0) == zString::npos) return text;
    if (escaped) {
        zString mark = Text(L"\\\"");
        text = mark + text + mark;
    } else {
        if (!text.CharAt(L'"', 0)) text = Text(L"\"") + text;
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one. An empty text becomes a pair of quotes.
        if (text.length() < 2 || text.LastChar() != L'"') text += L'"';
    }
    return text;
}

bool ToInt(const zString& text, int& value, int base) {
    const wchar_t* s = text.c_str();
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but never clears it, so an older ERANGE would be mistaken for
    // a new one.
    errno = 0;
    long v = wcstol(s, &end, base);
    value = static_cast<int>(v);
    if (end == s) return false;
    // Rejects trailing text: "12abc" stores 12 in value but returns false.
    if (end != s + text.length()) return false;
    if (errno == ERANGE) return false;
    return true;
}

DWORD ParseHexDigits(const wchar_t* text) {
    DWORD value = 0;
    if (!text) return 0;
    for (; *text; ++text) {
        wchar_t c = *text;
        DWORD d;
        if (c >= L'0' && c <= L'9') d = c - L'0';
        else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
        else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
        else break;
        // Stops at the first character that is no hex digit, so "1Fz" gives 31. Beyond eight
        // digits the upper ones are shifted out: "123456789" gives 0x23456789.
        value = value * 16 + d;
    }
    return value;
}

zString EnsureLeadingChar(const zString& text, wchar_t c) {
    if (text.CharAt(c, 0)) return text;
    return c + text;
}

// "ABC" gives "{ABC}", and an empty text gives "{}".
zString EnsureBraces(const zString& text) {
    zString r = EnsureLeadingChar(text, L'{');
    if (r.LastChar() != L'}' || r.length() < 2) r += L'}';
    return r;
}
