/*
 * Checks how launcher command lines are split, searched, quoted and masked, together with the URL,
 * path, number and code page helpers around them. Most tests are tables: each row goes through the
 * code and the result is compared with a fixed expectation. Where splitting matters, the same text
 * also goes through CommandLineToArgvW, so the launcher's parser is held to the system's reading
 * as well as to the table. The small helpers at the top turn an ArgumentList or a system argv into
 * plain vectors and strings that can be compared. Lookups change the list's consumed marks, so the
 * order of calls inside a test matters.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "foundation/Bstr.h"
#include "launcher/ArgumentList.h"

namespace {

// Goes through Count() and Argument(), so the texts still carry their quotes; callers strip or
// unquote them before comparing with the system's result.
std::vector<std::wstring> Args(const ArgumentList& a) {
    std::vector<std::wstring> v;
    for (int i = 0; i < a.Count(); ++i) v.push_back(a.Argument(i));
    return v;
}

// What CommandLineToArgvW makes of the same tail (behind a program name).
std::vector<std::wstring> SystemArgs(const std::wstring& tail) {
    // CommandLineToArgvW reads the first token by separate program-name rules, and turns an empty
    // line into the path of the running program. The fixed name in front keeps both effects away
    // from the tail, and the loop below skips it by starting at 1.
    std::wstring line = L"setup.exe " + tail;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> v;
    for (int i = 1; i < argc; ++i) v.push_back(argv[i]);
    // The array and its strings are one block, so a single LocalFree releases them; the wstring
    // copies in v are taken before that.
    LocalFree(argv);
    return v;
}

// Drops each quote, escaped or not, so it matches the system's unquoting only for lines without
// literal quotes. Tests with escaped quotes use UnquoteArgument instead.
std::wstring WithoutQuotes(std::wstring s) {
    std::wstring r;
    for (wchar_t c : s)
        if (c != L'"') r += c;
    return r;
}

// The returned wstring looks the same for a null BSTR and an empty one, so isNull reports the raw
// pointer for tests that must tell them apart.
std::wstring RemainingOf(const ArgumentList& a, bool* isNull = nullptr) {
    tv::bstr r;
    a.Remaining(r.Out());
    if (isNull) *isNull = r.get() == nullptr;
    return r.c_str();
}

} // namespace

TEST(ArgumentList, SplitsLikeTheSystemButKeepsQuotes) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> expected;
        bool sameAsSystem; // after removing the quotes
    } cases[] = {
        {L"", {}, true},
        {L"    ", {}, true},
        {L"/a \"b c\" /d", {L"/a", L"\"b c\"", L"/d"}, true},
        {L"  /s   /v\"/qn\"  ", {L"/s", L"/v\"/qn\""}, true},
        {L"/tempdisk1folder\"C:\\Temp Dir\" rest", {L"/tempdisk1folder\"C:\\Temp Dir\"", L"rest"}, true},
        {L"\"unterminated quote runs to the end", {L"\"unterminated quote runs to the end"}, true},
        {L"a\"b c\"d e", {L"a\"b c\"d", L"e"}, true},
        {L"x", {L"x"}, true},
        // Only the blank separates; the system also splits at tabs.
        {L"/a\t/b", {L"/a\t/b"}, false},
    };
    for (const Case& c : cases) {
        ArgumentList a(c.line);
        EXPECT_EQ(c.expected, Args(a)) << c.line;
        // Args() relies on Count(), so this separately holds CountArguments() to the same number.
        EXPECT_EQ(static_cast<int>(c.expected.size()), a.CountArguments()) << c.line;
        std::vector<std::wstring> unquoted;
        for (const auto& s : Args(a)) unquoted.push_back(WithoutQuotes(s));
        // The tab row must differ, not merely be allowed to: "/a", tab, "/b" is one argument here
        // and two for the system. A change that made tabs separate would fail this check.
        if (c.sameAsSystem)
            EXPECT_EQ(SystemArgs(c.line), unquoted) << c.line;
        else
            EXPECT_NE(SystemArgs(c.line), unquoted) << c.line;
    }
}

TEST(ArgumentList, NullAndEmptyLinesHaveNoArguments) {
    // The cast gives the list's elements one common type; a bare nullptr beside the string
    // literals would not let the compiler deduce it.
    for (const wchar_t* line : {static_cast<const wchar_t*>(nullptr), L"", L"   "}) {
        ArgumentList a(line);
        EXPECT_EQ(0, a.Count());
        BSTR v = nullptr;
        EXPECT_FALSE(a.FindSwitch(L"s", &v, false, true));
        // An empty name matches a switch of any name (the FindSwitch table finds "/s" that way),
        // so this shows that there is no argument to match at all.
        EXPECT_FALSE(a.FindSwitch(L"", &v, false, true));
        EXPECT_EQ(nullptr, v);
        bool isNull = false;
        RemainingOf(a, &isNull);
        EXPECT_TRUE(isNull);
    }
}

// Names match without regard to case and as prefixes, so "reboot" finds "/rebootnow" with the
// value "now". The argument must itself begin with a slash or dash: a plain "s" is passed over,
// and so is "/s" wrapped in quotes.
TEST(ArgumentList, FindSwitch) {
    struct Case {
        const wchar_t* line;
        const wchar_t* name;
        // When set, an argument counts only if nothing follows the name: in "/runfromtempX
        // -RUNFROMTEMP" the first is skipped for its extra X and the second is found.
        bool requireEmpty;
        bool found;
        const wchar_t* value;     // when found
        const wchar_t* remaining; // after the lookup, which marks
    } cases[] = {
        {L"/debuglog", L"debuglog", false, true, L"", L""},
        {L"-DebugLog\"C:\\my log.txt\" /s", L"debuglog", false, true, L"\"C:\\my log.txt\"", L"/s"},
        {L"/runfromtempX -RUNFROMTEMP", L"runfromtemp", true, true, L"", L"/runfromtempX"},
        {L"/runfromtempX", L"runfromtemp", true, false, nullptr, L"/runfromtempX"},
        {L"/rebootnow", L"reboot", false, true, L"now", L""},
        {L"/q\"C:\\a b\\setup.exe\" /q2", L"q", false, true, L"\"C:\\a b\\setup.exe\"", L"/q2"},
        {L"s /s", L"s", false, true, L"", L"s"},
        {L"/de", L"debuglog", false, false, nullptr, L"/de"},
        {L"\"/s\"", L"s", false, false, nullptr, L"\"/s\""},
        {L"/v/qn /s /l", L"s", true, true, L"", L"/v/qn /l"},
        {L"/S", L"s", true, true, L"", L""},
        {L"/s", L"", false, true, L"s", L""},
    };
    for (const Case& c : cases) {
        ArgumentList a(c.line);
        tv::bstr value;
        bool found = a.FindSwitch(c.name, value.Out(), c.requireEmpty, true);
        EXPECT_EQ(c.found, found) << c.line << L" / " << c.name;
        // Both flags are tested because c.value is null in the rows that expect no match, and the
        // comparison below builds a wstring from it.
        if (found && c.found) {
            EXPECT_STREQ(c.value, value.c_str()) << c.line;
            // A switch without a value gives an empty but non-null BSTR; null is kept for a switch
            // that was not found.
            EXPECT_NE(nullptr, value.get()) << c.line;
            // The value is what the system's argv holds after the name, quotes aside.
            auto sys = SystemArgs(c.line);
            // Set when some system argument has the same name and value. For /q"C:\a b\setup.exe"
            // the system holds /qC:\a b\setup.exe; skipping the slash and the one-letter name
            // leaves C:\a b\setup.exe, which equals the expected value without its quotes.
            bool seen = false;
            for (const auto& s : sys)
                if (_wcsnicmp(s.c_str() + 1, c.name, wcslen(c.name)) == 0 && (s[0] == L'/' || s[0] == L'-') &&
                    s.substr(1 + wcslen(c.name)) == WithoutQuotes(c.value) && !seen)
                    seen = true;
            EXPECT_TRUE(seen) << c.line;
        } else {
            EXPECT_EQ(nullptr, value.get());
        }
        // Checked for failed lookups too: a miss must leave the arguments unconsumed.
        EXPECT_EQ(std::wstring(c.remaining), RemainingOf(a)) << c.line;
    }
}

TEST(ArgumentList, SwitchGivenTwiceIsFoundAtItsFirstPlace) {
    ArgumentList a(L"/l1 /l2");
    tv::bstr v;
    ASSERT_TRUE(a.FindSwitch(L"l", v.Out(), false, true));
    EXPECT_STREQ(L"1", v.c_str());
    // The mark affects only Remaining(), not later searches: the consumed "/l1" is found again,
    // and "/l2" is neither returned nor consumed.
    ASSERT_TRUE(a.FindSwitch(L"l", v.Out(), false, true));
    EXPECT_STREQ(L"1", v.c_str());
    EXPECT_EQ(L"/l2", RemainingOf(a));
}

TEST(ArgumentList, ALookupWithoutMarkPutsTheArgumentBack) {
    ArgumentList a(L"/clone_wait /s /v\"/qn\"");
    ASSERT_TRUE(a.FindSwitch(L"clone_wait", nullptr, true, true));
    ASSERT_TRUE(a.FindSwitch(L"s", nullptr, true, true));
    EXPECT_EQ(L"/v\"/qn\"", RemainingOf(a));
    EXPECT_TRUE(a.IsConsumed(0));
    // A false last parameter does more than leave the mark alone: it clears the one set by the
    // earlier lookup. The argument then returns to its original place in the remaining text, while
    // "/s" stays consumed.
    ASSERT_TRUE(a.FindSwitch(L"clone_wait", nullptr, true, false));
    EXPECT_FALSE(a.IsConsumed(0));
    EXPECT_EQ(L"/clone_wait /v\"/qn\"", RemainingOf(a));
    // Everything consumed: no text at all.
    a.FindSwitch(L"clone_wait", nullptr, true, true);
    // "/v" carries a value, so the lookup must not require an empty one. "/s" is still consumed
    // from the earlier call, which leaves nothing over.
    a.FindSwitch(L"v", nullptr, false, true);
    bool isNull = false;
    EXPECT_EQ(L"", RemainingOf(a, &isNull));
    EXPECT_TRUE(isNull);
}

namespace {
// Context object for the ForEachSwitch callbacks. The callbacks are static and get the Walk back
// through the void pointer, so the pointer passed in must be a Walk.
struct Walk {
    std::vector<std::wstring> seen;
    int usageShown = 0;
    const wchar_t* reject = nullptr;
    static int OnSwitch(void* p, const wchar_t* s) {
        Walk* w = static_cast<Walk*>(p);
        // Recorded before the decision, so a rejected switch still appears in seen: for "/s /bad
        // /v" the list ends with "bad" and "v" is never reached.
        w->seen.push_back(s);
        return (w->reject && !wcscmp(w->reject, s)) ? 0 : 1;
    }
    static int OnUsage(void* p) {
        ++static_cast<Walk*>(p)->usageShown;
        return 0;
    }
};
} // namespace

// The walk starts after the program name and passes each switch without its leading character. An
// argument that is not a switch calls the usage callback once and ends the walk with 0. Quotes are
// already gone from argv, so "/a b" in quotes counts as a switch here, unlike in
// ArgumentList::FindSwitch.
TEST(CommandLineInfo, ForEachSwitch) {
    struct Case {
        const wchar_t* line;
        const wchar_t* reject;
        int expected;
        std::vector<std::wstring> seen;
        int usage;
    } cases[] = {
        {L"setup.exe", nullptr, 1, {}, 0},
        {L"setup.exe /s -v\"/qn\"", nullptr, 1, {L"s", L"v/qn"}, 0},
        {L"setup.exe /s file.txt /v", nullptr, 0, {L"s"}, 1},
        {L"setup.exe /s /bad /v", L"bad", 0, {L"s", L"bad"}, 0},
        {L"setup.exe \"/a b\"", nullptr, 1, {L"a b"}, 0},
    };
    for (const Case& c : cases) {
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(c.line, &argc);
        Walk w;
        w.reject = c.reject;
        CommandLineInfo info(argc, argv);
        EXPECT_EQ(c.expected, info.ForEachSwitch(&Walk::OnSwitch, &w, &Walk::OnUsage)) << c.line;
        EXPECT_EQ(c.seen, w.seen) << c.line;
        EXPECT_EQ(c.usage, w.usageShown) << c.line;
        LocalFree(argv);
    }
}

TEST(LauncherText, UrlTests) {
    struct Case {
        const wchar_t* text;
        bool http, https, ftp, file, internet;
    } cases[] = {
        {L"http://", false, false, false, false, false},
        {L"HTTP://x", true, false, false, false, true},
        {L"https://host/a", false, true, false, false, true},
        {L"Ftp://h", false, false, true, false, true},
        {L"file:///C|/a", false, false, false, true, false},
        {L"C:\\http://", false, false, false, false, false},
        {L"", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        zString s(c.text);
        EXPECT_EQ(c.http, IsHttpUrl(s)) << c.text;
        EXPECT_EQ(c.https, IsHttpsUrl(s)) << c.text;
        EXPECT_EQ(c.ftp, IsFtpUrl(s)) << c.text;
        EXPECT_EQ(c.file, IsFileUrl(s)) << c.text;
        EXPECT_EQ(c.internet, IsInternetUrl(s)) << c.text;
    }
}

// Three slashes lead to a drive path, with "|" read as ":" and %20 as a blank; two slashes lead to
// a server share. A trailing slash is dropped, and text that is not a file URL passes through
// unchanged.
TEST(LauncherText, FileUrlToPath) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"file:///C|/My%20Files/a.txt", L"C:\\My Files\\a.txt"},
        {L"file://server/share/x", L"\\\\server\\share\\x"},
        {L"FILE:///D:/dir/", L"D:\\dir"},
        {L"C:\\plain path", L"C:\\plain path"},
        {L"http://host/a", L"http://host/a"},
    };
    for (const Case& c : cases) {
        zString s(c.in);
        zString r = FileUrlToPath(s);
        EXPECT_STREQ(c.out, r.c_str()) << c.in;
        // The argument itself is rewritten as well as returned, so callers that need the original
        // URL must keep a copy.
        EXPECT_STREQ(c.out, s.c_str()) << c.in;
    }
}

TEST(LauncherText, QuoteIfNeeded) {
    struct Case {
        const wchar_t* in;
        // onlyWhenBlank leaves text without a blank bare. escaped adds \" at both ends and does
        // not count plain quotes already there, whereas the plain form adds only the quote that is
        // missing.
        bool onlyWhenBlank, escaped;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\a b", true, false, L"\"C:\\a b\""},
        {L"C:\\ab", true, false, L"C:\\ab"},
        {L"C:\\ab", false, false, L"\"C:\\ab\""},
        {L"\"C:\\a b\"", true, false, L"\"C:\\a b\""},
        {L"\"C:\\a b", false, false, L"\"C:\\a b\""},
        {L"C:\\a b\"", false, false, L"\"C:\\a b\""},
        {L"a b", false, true, L"\\\"a b\\\""},
        {L"\"a\"", false, true, L"\\\"\"a\"\\\""},
        // An empty text becomes a pair of quotes, never a lone one.
        {L"", false, false, L"\"\""},
    };
    for (const Case& c : cases) {
        zString s(c.in);
        zString r = QuoteIfNeeded(s, c.onlyWhenBlank, c.escaped);
        EXPECT_STREQ(c.out, r.c_str()) << c.in;
        // As with FileUrlToPath, the string passed in is changed too.
        EXPECT_STREQ(c.out, s.c_str()) << c.in;
    }
}

TEST(LauncherText, Numbers) {
    struct IntCase {
        const wchar_t* text;
        int base;
        bool ok;
        int value;
    } ints[] = {
        {L"42", 10, true, 42},      {L"-7", 10, true, -7},   {L"12x", 10, false, 12},
        {L"", 10, false, 0},        {L"ff", 16, true, 255},  {L"0x1A", 16, true, 26},
        {L"99999999999", 10, false, INT_MAX},
    };
    for (const IntCase& c : ints) {
        // Starts at a value that no row expects, so the row for empty text proves that ToInt
        // writes its 0 even when it returns false. Failures still deliver what was read: 12 for
        // "12x", INT_MAX on overflow.
        int v = -1;
        EXPECT_EQ(c.ok, ToInt(zString(c.text), v, c.base)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
    }
    // Reading stops at the first character that is not a hex digit, so "FFz9" gives 0xFF. "0x10"
    // gives 0 because the x ends it, while ToInt with base 16 accepts that prefix.
    struct HexCase {
        const wchar_t* text;
        DWORD value;
    } hex[] = {{L"", 0}, {L"1a2B", 0x1A2B}, {L"0x10", 0}, {L"FFz9", 0xFF}, {L"0409", 0x409}};
    for (const HexCase& c : hex) EXPECT_EQ(c.value, ParseHexDigits(c.text)) << c.text;
    EXPECT_EQ(0u, ParseHexDigits(nullptr));
}

// Each brace is added only where it is missing. A lone "{" counts as the opening one and still
// gets its partner, giving "{}".
TEST(LauncherText, EnsureBracesAndLeadingChar) {
    struct Case {
        const wchar_t* in;
        const wchar_t* braces;
    } cases[] = {
        {L"1234-AB", L"{1234-AB}"}, {L"{1234-AB}", L"{1234-AB}"}, {L"{x", L"{x}"},
        {L"x}", L"{x}"},            {L"", L"{}"},                 {L"{", L"{}"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.braces, EnsureBraces(zString(c.in)).c_str()) << c.in;
    EXPECT_STREQ(L"/s", EnsureLeadingChar(zString(L"s"), L'/').c_str());
    EXPECT_STREQ(L"/s", EnsureLeadingChar(zString(L"/s"), L'/').c_str());
    EXPECT_STREQ(L"/", EnsureLeadingChar(zString(L""), L'/').c_str());
}

// Whatever the code page and however small the buffer, nothing is written
// past the bytes the caller offered.
TEST(LauncherText, MultiByteConversionsStayInsideTheBuffer) {
    // The characters take 1, 1, 2, 3 and 3 bytes in UTF-8, so small buffers end in the middle of a
    // character.
    const zString text(L"Ab\u00E9\u20AC\u4E2D");
    for (UINT cp : {1200u, 1201u, 65001u, 1252u, 0u}) {
        // A null buffer of size 0 asks for the size in bytes, terminator included: 10 + 1 = 11 for
        // UTF-8.
        int need = text.ToMultiByte(nullptr, 0, cp);
        ASSERT_GT(need, 0) << cp;
        // Walks through each size up to the exact fit, including odd ones that cut a two-byte
        // UTF-16 unit in half.
        for (int size = 1; size <= need; ++size) {
            // Filled with a marker byte and eight bytes longer than needed, so a write beyond the
            // offered size shows up as a changed byte.
            std::string buffer(static_cast<size_t>(need) + 8, '\x5A');
            text.ToMultiByte(&buffer[0], size, cp);
            for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
                ASSERT_EQ('\x5A', buffer[i]) << "code page " << cp << ", buffer " << size << ", byte " << i;
        }
        std::string full(static_cast<size_t>(need), '\0');
        EXPECT_EQ(need, text.ToMultiByte(&full[0], need, cp)) << cp;
        if (cp == 1201) {
            // The explicit length is needed because the text starts with a zero byte, at which a
            // plain literal would end. Code page 1201 puts the high byte first, 1200 the low byte.
            EXPECT_EQ(std::string("\0A\0b", 4), full.substr(0, 4));
        } else if (cp == 1200) {
            EXPECT_EQ(std::string("A\0b\0", 4), full.substr(0, 4));
        } else if (cp == 65001) {
            EXPECT_EQ(std::string("Ab\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD", 10) + '\0', full);
        }
    }
}

// Escaped quotes and backslashes split as the system splits them, so that a
// value inside /v"..." is never taken for a launcher switch; each argument
// keeps its text exactly, and UnquoteArgument gives what argv holds.
TEST(ArgumentList, EscapedQuotesSplitLikeTheSystem) {
    // An odd number of backslashes before a quote makes it literal, an even number leaves it a
    // real quote. So \\" ends the quoted folder and "/s" stands alone, while \\\" is a backslash
    // and a literal quote. In "a""b" /s the doubled quote ends the quoting and the one after b
    // opens it again, which draws "/s" into the argument.
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> expected;
        const wchar_t* notASwitch; // a name that must not be found
    } cases[] = {
        {L"/s /v\"/qn SOMEPROP=\\\"x /reboot\\\"\"", {L"/s", L"/v\"/qn SOMEPROP=\\\"x /reboot\\\"\""}, L"reboot"},
        {L"/v\"/qn SOMEPROP=\\\"run.exe /quiet\\\"\"", {L"/v\"/qn SOMEPROP=\\\"run.exe /quiet\\\"\""}, L"q"},
        {L"/v\"/qn P=\\\" /debuglog", {L"/v\"/qn P=\\\" /debuglog"}, L"debuglog"},
        {L"/tempdisk1folder\"C:\\dir\\\\\" /s", {L"/tempdisk1folder\"C:\\dir\\\\\"", L"/s"}, nullptr},
        {L"a\\\\\\\"b c", {L"a\\\\\\\"b", L"c"}, nullptr},
        {L"\"a\"\"b\" /s", {L"\"a\"\"b\" /s"}, L"s"},
        {L"\"a\"\"\"b\" /s", {L"\"a\"\"\"b\"", L"/s"}, nullptr},
        {L"\"\" x", {L"\"\"", L"x"}, nullptr},
        {L"C:\\a\\b \\\\srv\\s", {L"C:\\a\\b", L"\\\\srv\\s"}, nullptr},
    };
    for (const Case& c : cases) {
        ArgumentList a(c.line);
        EXPECT_EQ(c.expected, Args(a)) << c.line;
        std::vector<std::wstring> unquoted;
        for (const auto& s : Args(a)) {
            // Stripping each quote would lose the escaped ones that argv keeps as text.
            zString u = UnquoteArgument(s.c_str());
            unquoted.push_back(std::wstring(u.c_str(), u.length()));
        }
        EXPECT_EQ(SystemArgs(c.line), unquoted) << c.line;
        if (c.notASwitch) {
            // No empty value is required, so even a prefix would match: "q" would find "/quiet" if
            // the quoted value were wrongly split.
            EXPECT_FALSE(a.FindSwitch(c.notASwitch, nullptr, false, true)) << c.line;
        }
        // Nothing consumed: the rest is the arguments' own text.
        std::wstring joined;
        for (const auto& s : c.expected) joined += (joined.empty() ? L"" : L" ") + s;
        EXPECT_EQ(joined, RemainingOf(a)) << c.line;
    }
}

// A quote left open at the end is closed so that what follows stands alone,
// and the argument reads as it did.
TEST(ArgumentList, CloseOpenQuoteKeepsTheArgumentAndFreesWhatFollows) {
    const wchar_t* lines[] = {
        L"/v\"/qn P=\\\"", L"/v\"C:\\dir\\", L"/v\"C:\\dir\\\\", L"/v\"", L"/s /v\"a\"\"\"", L"/s \"/pwith blank",
        L"/s /v\"x\"", L"", L"/v\"a\"\"b",
    };
    for (const wchar_t* line : lines) {
        zString closed = CloseOpenQuote(zString(line));
        std::vector<std::wstring> before = SystemArgs(line), after = SystemArgs(std::wstring(closed.c_str()) + L" /TV_temp");
        before.push_back(L"/TV_temp");
        EXPECT_EQ(before, after) << line << L" -> " << closed.c_str();
    }
    // A line whose quotes are already balanced comes back unchanged.
    EXPECT_STREQ(L"/s /v\"x\"", CloseOpenQuote(zString(L"/s /v\"x\"")).c_str());
}

TEST(LauncherText, QuotedValuesSplitBackExactly) {
    const wchar_t* values[] = {
        L"C:\\T\\{G}", L"C:\\T\\{G}\\", L"C:\\a b\\", L"C:\\a b\\\\", L"x\"y", L"x\\\"y", L"", L"\\\\srv\\share\\",
        L"tab\there",
    };
    for (const wchar_t* v : values) {
        zString q = QuoteCommandLineValue(zString(v), true);
        std::wstring line = std::wstring(L"/x") + q.c_str() + L" /s";
        std::vector<std::wstring> expected = {std::wstring(L"/x") + v, L"/s"};
        EXPECT_EQ(expected, SystemArgs(line)) << v;
        ArgumentList a(line.c_str());
        // Stops the test before Argument(0) is read if the line did not split into exactly two.
        ASSERT_EQ(2, a.Count()) << v;
        EXPECT_STREQ((std::wstring(L"/x") + v).c_str(), UnquoteArgument(a.Argument(0)).c_str()) << v;
    }
}

// Only the launcher's own password switch is hidden, as the session reads it:
// a "/p" inside another argument's value is not the launcher's.
TEST(LauncherText, PasswordSwitchIsMaskedInTheLaunchersLine) {
    // Pairs of input and expected line. The mask is three asterisks whatever the password's
    // length, and it replaces the whole value, including parts in quotes: /pab"c d"e becomes
    // /p***. Quotes around the entire argument stay, the letter case of the switch is kept, and
    // repeated switches are each masked.
    const wchar_t* cases[][2] = {
        {L"/s /pSecret1 /v\"REBOOT=R\"", L"/s /p*** /v\"REBOOT=R\""},
        {L"-PSecret", L"-P***"},
        {L"\"/pwith blank\" /s", L"\"/p***\" /s"},
        {L"/p /s", L"/p /s"}, // no value, nothing to hide
        {L"/s /p\"my secret\" /v", L"/s /p*** /v"},
        {L"/pab\"c d\"e /s", L"/p*** /s"},
        {L"\"/p\" /s", L"\"/p\" /s"},
        {L"/s \"/pone two\" /pthree", L"/s \"/p***\" /p***"},
        {L"/s /v\"/passive /package x.msi\"", L"/s /v\"/passive /package x.msi\""},
        {L"/passive", L"/p***"}, // the launcher reads it as its password
        {L"\"C:\\x-p\\setup.exe\" /q\"C:\\up\\setup.exe\" /pS /s", L"\"C:\\x-p\\setup.exe\" /q\"C:\\up\\setup.exe\" /p*** /s"},
        {L"", L""},
    };
    for (auto& c : cases) EXPECT_STREQ(c[1], MaskPasswordSwitch(zString(c[0])).c_str()) << c[0];
}
