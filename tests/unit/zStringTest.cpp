/*
 * Pins down the behaviour of zString, of its case-insensitive form zStringI, of the handle holders
 * and of the free functions that search without regard to case. Many tests walk a table of inputs
 * and expected results; W turns a result into a std::wstring by its length, so embedded NULs take
 * part in the comparison. A text, its cached BSTR and its narrow buffer are separate: GetBSTR and
 * GetAnsi refresh the cache from the text, while a write through the BSTR reaches the text only
 * with the modified flag set and the buffer released or the writer destroyed.
 */
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "foundation/zString.h"

namespace {

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }
std::wstring W(const zStringI& s) { return std::wstring(s.c_str(), s.length()); }
// Serves in two roles: the result of a failed search, and a start position that means the end of
// the text in backward searches.
const unsigned NP = zString::npos;

} // namespace

// ---- last-error promise ----

TEST(zString, ConstructCopyDestroyFormatKeepLastError) {
    // Each op creates and destroys its strings inside the call, so the destructors are covered by
    // the check too.
    struct Case {
        const char* name;
        std::function<void()> op;
    };
    zString longText(L"a text well beyond the small buffer");
    zString withCaches(L"cached text beyond seven");
    const Case cases[] = {
        {"default", [] { zString s; }},
        {"wide small", [] { zString s(L"abc"); }},
        {"wide heap", [] { zString s(L"0123456789abcdef"); }},
        {"wide NULL", [] { zString s(static_cast<const wchar_t*>(nullptr)); }},
        {"counted with NULs", [] { zString s(L"a\0b\0c", 5); }},
        {"copy", [&] { zString s(longText); }},
        {"substring", [&] { zString s(longText, 2, 10); }},
        {"fill", [] { zString s(40, L'x'); }},
        // An empty narrow text makes MultiByteToWideChar fail (87) inside.
        {"narrow empty", [] { zString s(""); }},
        {"narrow", [] { zString s("narrow text beyond seven"); }},
        {"narrow NULL", [] { zString s(static_cast<const char*>(nullptr)); }},
        {"narrow counted", [] { zString s("abcdef", 3); }},
        // An empty text and an unknown code page make MultiByteToWideChar fail inside.
        {"from bytes", [] { zString s = zString::FromMultiByte("bytes", 5, CP_UTF8); }},
        {"from bytes, empty", [] { zString s = zString::FromMultiByte("", 0, CP_ACP); }},
        {"from bytes, unknown code page", [] { zString s = zString::FromMultiByte("ab", 2, 12345); }},
        {"from bytes, UTF-16", [] { zString s = zString::FromMultiByte("a\0b\0", 4, 1200); }},
        {"case-insensitive form", [] { zStringI s(L"Setup.INI"); zStringI t(s); }},
        {"format", [] { zString s(L"old"); s.Format(L"%s=%d", L"value", 42); }},
        {"format rejected", [] { zString s(L"old"); s.Format(nullptr); }},
        {"make upper", [] { zString s(L"lower text"); s.MakeUpper(); }},
        {"release buffer", [] {
             zString s;
             auto lock = s.GetBuffer(10);
             wcscpy(*s.GetBSTR(), L"abc");
             lock.modified = 1;
             s.ReleaseBuffer(lock);
         }},
        {"destroy with BSTR and narrow buffer", [] {
             auto* s = new zString(L"destroyed with caches");
             s->GetBSTR();
             s->GetAnsi();
             // Set again here because GetBSTR and GetAnsi are not what this case is about; from
             // this point on only the destructor can change the value.
             SetLastError(5);
             delete s;
         }},
    };
    for (const auto& c : cases) {
        SetLastError(5);
        c.op();
        EXPECT_EQ(5u, GetLastError()) << c.name;
    }
}

// ---- construction, small buffer, growth ----

TEST(zString, ConstructionForms) {
    EXPECT_EQ(L"", W(zString()));
    EXPECT_EQ(L"", W(zString(static_cast<const wchar_t*>(nullptr))));
    EXPECT_EQ(L"", W(zString(static_cast<const wchar_t*>(nullptr), 4)));
    EXPECT_EQ(L"", W(zString(static_cast<const char*>(nullptr))));
    EXPECT_EQ(std::wstring(L"a\0b\0", 4), W(zString(L"a\0b\0", 4)));
    EXPECT_EQ(4u, zString(L"a\0b\0", 4).length());
    EXPECT_EQ(L"xxx", W(zString(3, L'x')));
    EXPECT_EQ(L"cde", W(zString(zString(L"abcdefg"), 2, 3)));
    EXPECT_EQ(L"efg", W(zString(zString(L"abcdefg"), 4)));
    // A start equal to the length is allowed and gives an empty text; one past it, as in the
    // out_of_range check below, is an error.
    EXPECT_EQ(L"", W(zString(zString(L"abc"), 3)));
    EXPECT_EQ(L"narrow", W(zString("narrow")));
    EXPECT_EQ(L"nar", W(zString("narrow", 3)));
    EXPECT_EQ(L"narrow", W(zString("narrow", -1)));
    EXPECT_EQ(L"", W(zString("narrow", 0)));
    EXPECT_THROW(zString(zString(L"abc"), 4), std::out_of_range);
    zString z(L"x\0y", 3);
    EXPECT_EQ(std::wstring(L"x\0y", 3), W(z.Clone()));
    zString n;
    n = static_cast<const wchar_t*>(nullptr);
    EXPECT_EQ(L"", W(n));
}

TEST(zString, SmallBufferAndGrowthRule) {
    struct Case {
        unsigned start;   // characters assigned first
        unsigned append;  // characters appended one call later
        unsigned capacityAfterStart;
        unsigned capacityAfterAppend;
    };
    // The needed length is rounded up to the next number whose low three bits are set, 8 to 15 or
    // 24 to 31; if half the old capacity is more than a third of that, the capacity grows by half
    // instead. For 100 plus 4, 104 becomes 111, a third of it is 37 and half of 103 is 51, so the
    // result is 154.
    const Case cases[] = {
        {0, 7, 7, 7},       // seven characters stay in the small buffer
        {7, 1, 7, 15},      // the eighth moves to a heap block of 15
        {0, 8, 7, 15},
        {16, 7, 23, 23},    // still fits
        {16, 8, 23, 34},    // half of 23 beats a third of 31: 23 + 11
        {100, 4, 103, 154}, // 103 + 51
        {15, 1, 15, 23},    // 7 is not larger than a third of 23
    };
    for (const auto& c : cases) {
        zString s(c.start, L'a');
        EXPECT_EQ(c.capacityAfterStart, s.capacity()) << c.start;
        s.Append(zString(c.append, L'b'));
        EXPECT_EQ(c.capacityAfterAppend, s.capacity()) << c.start << "+" << c.append;
        EXPECT_EQ(c.start + c.append, s.length());
        EXPECT_EQ(0, s.c_str()[s.length()]);
        EXPECT_EQ(L'b', s.LastChar());
    }
}

TEST(zString, SelfAliasingEdits) {
    zString s(L"abcdef");
    // The source lies inside the buffer being written, so the characters must be moved in a way
    // that allows overlap, and the buffer must not be released first.
    s = s.c_str() + 2; // assign from own buffer
    EXPECT_EQ(L"cdef", W(s));
    s = s;
    EXPECT_EQ(L"cdef", W(s));
    // Four and four make eight, one more than the small buffer holds, so the text moves to the
    // heap while it is also the source.
    s.Append(s);
    EXPECT_EQ(L"cdefcdef", W(s)); // grows while reading itself
    s.Replace(0, 2, s.Mid(4));
    EXPECT_EQ(L"cdefefcdef", W(s));
}

// ---- concatenation and access ----

TEST(zString, ConcatenationAndAccess) {
    zString a(L"ab");
    EXPECT_EQ(L"abcd", W(a + zString(L"cd")));
    EXPECT_EQ(L"abcd", W(a + L"cd"));
    EXPECT_EQ(L"cdab", W(L"cd" + a));
    EXPECT_EQ(L"xab", W(L'x' + a));
    EXPECT_EQ(L"abz", W(ConcatText(a, L"z")));
    zString b(L"1");
    b.Append(zString(L"23456"), 1, 2);
    b.Append(L"7");
    b.Append(static_cast<const wchar_t*>(nullptr));
    b += L'8';
    EXPECT_EQ(L"13478", W(b));
    EXPECT_THROW(b.Append(zString(L"ab"), 3, 1), std::out_of_range);

    EXPECT_EQ(0, zString().LastChar());
    EXPECT_EQ(L'c', zString(L"abc").LastChar());
    EXPECT_TRUE(zString(L"abc").CharAt(L'c', 2));
    // c_str() has a terminating zero at this position, yet it is not a character of the text, so
    // asking for 0 fails.
    EXPECT_FALSE(zString(L"abc").CharAt(0, 3)); // position equal to the length
    EXPECT_FALSE(zStringI(L"abc").CharAt(L'A', 0)); // exact code unit in both forms
    EXPECT_EQ(L"bc", W(zString(L"abcd").Mid(1, 2)));
    EXPECT_EQ(L"", W(zString(L"abcd").Mid(4)));
    EXPECT_THROW(zString(L"abcd").Mid(5), std::out_of_range);
}

// ---- comparison ----

TEST(zString, EqualityBothForms) {
    struct Case {
        // std::wstring carries its length, so the rows can hold a NUL in the middle; a difference
        // after it has to count.
        std::wstring a, b;
        bool ordinal, noCase;
    };
    const Case cases[] = {
        {L"Setup.INI", L"setup.ini", false, true},
        {L"\u00C9", L"\u00E9", false, false}, // accented capital does not fold
        {L"A", L"a", false, true},
        {L"abc", L"abc", true, true},
        {L"abc", L"abcd", false, false},
        {L"", L"", true, true},
        {std::wstring(L"a\0b", 3), std::wstring(L"a\0c", 3), false, false},
        {std::wstring(L"a\0B", 3), std::wstring(L"a\0b", 3), false, true},
        {L"[", L"{", false, false}, // only letters fold
    };
    for (const auto& c : cases) {
        zString a(c.a.c_str(), c.a.size()), b(c.b.c_str(), c.b.size());
        zStringI ai(c.a.c_str(), c.a.size()), bi(c.b.c_str(), c.b.size());
        EXPECT_EQ(c.ordinal, a == b);
        EXPECT_EQ(!c.ordinal, a != b);
        EXPECT_EQ(c.noCase, ai == bi);
        EXPECT_EQ(!c.noCase, ai != bi);
    }
    // != with a C string is ordinal in both forms.
    EXPECT_TRUE(zStringI(L"A") != L"a");
    EXPECT_FALSE(zStringI(L"a") != L"a");
    // NULL is treated as an empty text: different from "a", equal to an empty string.
    EXPECT_TRUE(zString(L"a") != static_cast<const wchar_t*>(nullptr));
    EXPECT_FALSE(zString() != static_cast<const wchar_t*>(nullptr));
    // Narrow text compares ignoring ASCII case.
    EXPECT_TRUE(zString(L"Setup") == "SETUP");
    EXPECT_FALSE(zString(L"Setup") == "SETUPS");
}

TEST(zString, OrderingBothForms) {
    struct Case {
        const wchar_t *a, *b;
        // The ordinal result is -1, 0 or 1. The case-insensitive one is the difference of the two
        // small letters at the first mismatch, and 1 or -1 when one text is the beginning of the
        // other: "Z" against "a" is -1 by code, but 'z' - 'a', that is 25, when folded.
        int ordinal, noCase;
    };
    const Case cases[] = {
        {L"a", L"b", -1, 'a' - 'b'},
        {L"b", L"a", 1, 'b' - 'a'},
        {L"Z", L"a", -1, 'z' - 'a'},
        {L"ab", L"abc", -1, -1},
        {L"ABC", L"ab", -1, 1},
        {L"abc", L"ABC", 1, 0},
        {L"", L"", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ordinal, zString(c.a).Compare(zString(c.b))) << c.a << " " << c.b;
        EXPECT_EQ(c.noCase, zStringI(c.a).Compare(zStringI(c.b))) << c.a << " " << c.b;
    }
    // The case-insensitive ordering stops at an embedded NUL.
    EXPECT_EQ(0, zStringI(L"a\0x", 3).Compare(zStringI(L"A\0y", 3)));
    EXPECT_EQ(0, zString(L"Setup.INI").CompareNoCase(L"SETUP.ini"));
    EXPECT_LT(zString(L"abc").CompareNoCase(L"ABD"), 0);
    EXPECT_GT(zString(L"abcd").CompareNoCase(L"ABC"), 0);
    EXPECT_GT(zString(L"a").CompareNoCase(nullptr), 0);
}

// ---- search ----

TEST(zString, SearchTable) {
    enum Op { FIND, RFIND, FIRST_OF, FIRST_NOT_OF, LAST_NOT_OF };
    struct Case {
        Op op;
        const wchar_t* text;
        const wchar_t* arg;
        // The lowest index to look at in forward searches. In backward ones it is the highest
        // index where a match may begin: with backslashes at 1 and 3, a start of 2 finds the one
        // at 1, and a start of 0 finds none.
        unsigned pos;
        unsigned expected;
    };
    const Case cases[] = {
        {FIND, L"abcabc", L"bc", 0, 1},
        {FIND, L"abcabc", L"bc", 2, 4},
        {FIND, L"abcabc", L"bc", 5, NP},
        {FIND, L"abc", L"", 3, 3},   // empty found at pos up to the length
        {FIND, L"abc", L"", 4, NP},  // beyond the end finds nothing
        {FIND, L"abc", L"abcd", 0, NP},
        {FIND, L"abc", L"B", 0, NP},
        {RFIND, L"a\\b\\c", L"\\", NP, 3},
        {RFIND, L"a\\b\\c", L"\\", 2, 1},
        {RFIND, L"a\\b\\c", L"\\", 0, NP},
        {RFIND, L"a.b", L".", 100, 1}, // start beyond the end is the end
        {RFIND, L"abab", L"ab", NP, 2},
        {RFIND, L"", L".", NP, NP},
        {FIRST_OF, L"path/to\\x", L"\\/", 0, 4},
        {FIRST_OF, L"path/to\\x", L"\\/", 5, 7},
        {FIRST_OF, L"abc", L"xyz", 0, NP},
        {FIRST_OF, L"abc", L"a", 9, NP},
        {FIRST_NOT_OF, L"  x ", L" ", 0, 2},
        {FIRST_NOT_OF, L"   ", L" ", 0, NP},
        {LAST_NOT_OF, L" x  ", L" ", NP, 1},
        {LAST_NOT_OF, L" x  ", L" ", 0, NP},
        {LAST_NOT_OF, L"", L" ", NP, NP},
    };
    for (const auto& c : cases) {
        zString s(c.text);
        unsigned r = 0;
        switch (c.op) {
        case FIND: r = s.Find(c.arg, c.pos); break;
        case RFIND: r = s.ReverseFind(c.arg, c.pos); break;
        case FIRST_OF: r = s.FindFirstOf(c.arg, c.pos); break;
        case FIRST_NOT_OF: r = s.FindFirstNotOf(c.arg, c.pos); break;
        case LAST_NOT_OF: r = s.FindLastNotOf(c.arg, c.pos); break;
        }
        EXPECT_EQ(c.expected, r) << c.op << " '" << c.text << "' '" << c.arg << "' " << c.pos;
    }
    // Embedded NULs are searched through; the case-insensitive form folds.
    EXPECT_EQ(2u, zString(L"a\0b", 3).Find(L"b"));
    // The NUL to look for has to come as a counted zString, since a C string holding only a NUL is
    // empty.
    EXPECT_EQ(1u, zString(L"a\0b", 3).Find(zString(L"\0", 1)));
    EXPECT_EQ(4u, zStringI(L"dir\\SETUP.ini").Find(L"setup.INI"));
    EXPECT_EQ(2u, zStringI(L"abcABC").FindFirstOf(L"C"));
    EXPECT_EQ(NP, zString(L"abc").Find(static_cast<const wchar_t*>(nullptr), 4));
}

TEST(zString, EndsWith) {
    struct Case {
        const wchar_t *text, *what;
        bool ordinal, noCase;
    };
    // A needle longer than the text has to be sorted out before the lengths are subtracted: 3
    // minus 9 would wrap around in unsigned arithmetic.
    const Case cases[] = {
        {L"setup.exe", L".exe", true, true},
        {L"setup.EXE", L".exe", false, true},
        {L"setup.exe", L"", true, true},
        {L"", L"", true, true},
        {L"exe", L"setup.exe", false, false},
        {L"a.exe.txt", L".exe", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ordinal, zString(c.text).EndsWith(c.what)) << c.text;
        EXPECT_EQ(c.noCase, zStringI(c.text).EndsWith(c.what)) << c.text;
    }
}

TEST(zString, ContainsToken) {
    struct Case {
        const wchar_t *list, *token;
        bool expected;
    };
    // An item counts when separators or the ends of the text enclose it. In "10331,1033" the
    // search stops at position 0, where a 1 follows the token, and does not go on to the second
    // item; in "21033" the character in front rules it out.
    const Case cases[] = {
        {L"1031,1033", L"1033", true},
        {L"1033", L"1033", true},
        {L"1033,1040", L"1033", true},
        {L"10331", L"1033", false},
        {L"10331,1033", L"1033", false}, // only the first occurrence counts
        {L"abc,ab", L"ab", false},
        {L"x,EN,y", L"en", true},        // case ignored in both forms
        {L"", L"1033", false},
        {L"21033", L"1033", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, zString(c.list).ContainsToken(L',', c.token)) << c.list;
}

// ---- modification ----

TEST(zString, SplitTable) {
    struct Case {
        const wchar_t* text;
        // Value 1 drops empty pieces. Value 0 keeps those at the front and in the middle, but a
        // separator at the very end starts no further piece: "a,b," gives two, and "," gives one,
        // the empty text before it.
        unsigned flags;
        std::vector<std::wstring> pieces;
    };
    const Case cases[] = {
        {L"a,,b", 0, {L"a", L"", L"b"}},
        {L"a,,b", 1, {L"a", L"b"}},
        {L"a,b,", 0, {L"a", L"b"}},
        {L"a,b,", 1, {L"a", L"b"}},
        {L"", 0, {L""}},
        {L"", 1, {}},
        {L",", 0, {L""}},
        {L",", 1, {}},
        {L",a", 0, {L"", L"a"}},
        {L"abc", 0, {L"abc"}},
    };
    for (const auto& c : cases) {
        std::vector<zString> out;
        out.push_back(L"kept"); // Split appends
        zString(c.text).Split(L',', c.flags, out);
        std::vector<std::wstring> got;
        for (size_t i = 1; i < out.size(); ++i) got.push_back(W(out[i]));
        EXPECT_EQ(c.pieces, got) << "'" << c.text << "' flags " << c.flags;
        EXPECT_EQ(L"kept", W(out[0]));
    }
    // The case-insensitive form splits at either case of a letter separator.
    std::vector<zStringI> out;
    // Cuts at the x at 1 and the X at 3; a case-sensitive split would give two pieces and fail the
    // size check.
    zStringI(L"1x2X3").Split(L'x', 0, out);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(L"3", W(out[2]));
}

TEST(zString, ReplacePlaceholdersTable) {
    // A placeholder is a percent sign with a digit or a capital letter. Digits from 1 stand for
    // indexes from 0, and the letters go on from index 9, so %B reads index 10, the last of the
    // eleven.
    const wchar_t* eleven[11] = {L"one", nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, L"bee"};
    const wchar_t* three[3] = {L"a", nullptr, L"c"};
    struct Case {
        const wchar_t* text;
        const wchar_t* const* args;
        // An index outside the count gives a question mark, whereas a NULL entry inside it gives
        // nothing: with three entries %5 asks for index 4, and %2 finds the NULL at index 1.
        unsigned count;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"%1 and %B, %x %% %", eleven, 11, L"one and bee, %x %% %"},
        {L"%5", three, 3, L"?"},
        {L"%0", three, 3, L"?"},
        {L"[%2]", three, 3, L"[]"}, // NULL entry disappears
        {L"%3%1", three, 3, L"ca"},
        {L"%%1", three, 3, L"%a"},   // the second % starts a placeholder
        {L"%Z", three, 3, L"?"},
        {L"%a", three, 3, L"%a"},    // lower case is no placeholder
        {L"no marks", three, 3, L"no marks"},
        {L"%1", nullptr, 5, L"?"},   // no array: every index is outside
        {L"", three, 3, L""},
    };
    for (const auto& c : cases) {
        zString s(c.text);
        s.ReplacePlaceholders(c.args, c.count);
        EXPECT_EQ(c.expected, W(s)) << c.text;
    }
}

TEST(zString, ReplaceAllTrimStripTable) {
    struct R {
        const wchar_t *text, *from, *to, *expected;
    };
    const R replaces[] = {
        {L"a.b.c", L".", L"..", L"a..b..c"}, // no endless loop
        {L"aaa", L"a", L"b", L"bbb"},
        {L"abc", L"x", L"y", L"abc"},
        {L"a.b", L".", L".", L"a.b"},
        {L"ab", L"", L"-", L"-a-b-"},       // empty from: before every character and at the end
        {L"xAx", L"A", L"", L"xx"},
        {L"%TEMP%\\%TEMP%", L"%TEMP%", L"C:\\t", L"C:\\t\\C:\\t"},
    };
    for (const auto& c : replaces) {
        zString s(c.text);
        s.ReplaceAll(c.from, c.to);
        EXPECT_EQ(c.expected, W(s)) << c.text;
    }
    zStringI si(L"aXbx");
    si.ReplaceAll(L"x", L"-");
    EXPECT_EQ(L"a-b-", W(si));

    struct T {
        const wchar_t *text, *expected;
    };
    const T trims[] = {
        {L"  x  ", L"x"}, {L"   ", L""}, {L"\t x\t y \t", L"x\t y"}, {L"", L""}, {L"x", L"x"},
    };
    for (const auto& c : trims) {
        zString s(c.text);
        // The argument is a set of characters, not a sequence: blanks and tabs go in any order at
        // both ends, while the ones between x and y stay.
        s.Trim(L" \t");
        EXPECT_EQ(c.expected, W(s)) << c.text;
    }

    const T strips[] = {
        {L"\"C:\\Program Files\\x\"", L"C:\\Program Files\\x"},
        {L"\"leading", L"leading"},
        {L"trailing\"", L"trailing"},
        {L"", L""},
        {L"\"", L""},
        {L"\"\"", L""},
        {L"plain", L"plain"},
    };
    for (const auto& c : strips) {
        zString s(c.text);
        // StripQuotes changes the text itself and also returns it, so both are compared. The two
        // ends are handled independently: a quote on one side is enough, and a text that is a
        // single quote becomes empty.
        zString r = s.StripQuotes();
        EXPECT_EQ(c.expected, W(s)) << c.text;
        EXPECT_EQ(c.expected, W(r)) << c.text;
    }

    zString lead(L"//x");
    // Only one slash goes per call, and it goes from lead itself: the next line starts from "/x"
    // and finds no dash to remove.
    EXPECT_EQ(L"/x", W(lead.RemoveLeadingChar(L'/')));
    EXPECT_EQ(L"/x", W(lead.RemoveLeadingChar(L'-')));
    zString none;
    EXPECT_EQ(L"", W(none.RemoveLeadingChar(L'/')));

    zString e(L"abcdef");
    e.Erase(1, 2);
    EXPECT_EQ(L"adef", W(e));
    e.Erase(2);
    EXPECT_EQ(L"ad", W(e));
    e.Erase(2, 5);
    EXPECT_EQ(L"ad", W(e));
    EXPECT_THROW(e.Erase(3, 1), std::out_of_range);
    e.Replace(1, 1, zString(L"XYZ"));
    EXPECT_EQ(L"aXYZ", W(e));
    EXPECT_THROW(e.Replace(5, 1, zString(L"q")), std::out_of_range);
}

TEST(zString, MakeUpperUsesFullCaseMapping) {
    // MakeUpper also changes the accented letter, unlike comparison, where the same pair of
    // letters stays different even in zStringI.
    zString s(L"caf\u00e9 setup");
    zString r = s.MakeUpper();
    EXPECT_EQ(L"CAF\u00c9 SETUP", W(s));
    EXPECT_EQ(L"CAF\u00c9 SETUP", W(r));
    zString e;
    e.MakeUpper();
    EXPECT_EQ(L"", W(e));
}

// ---- buffer protocol and BSTR exchange ----

TEST(zString, BufferProtocol) {
    zString s;
    // GetBuffer stretches the text to 260 characters, so that the BSTR made from it has room for
    // the write below.
    auto lock = s.GetBuffer(260);
    EXPECT_EQ(260u, s.length());
    wcscpy(*s.GetBSTR(), L"abc");
    lock.modified = 1;
    // Takes the BSTR back up to its first NUL, so the length falls from 260 to 3.
    s.ReleaseBuffer(lock);
    EXPECT_EQ(L"abc", W(s));
    EXPECT_EQ(3u, s.length());

    // Without the flag the text stays as GetBuffer left it.
    zString t(L"xy");
    // Two NULs pad the text to four characters. The "zz" goes to the BSTR alone and is dropped,
    // since modified is not set.
    auto lock2 = t.GetBuffer(4);
    wcscpy(*t.GetBSTR(), L"zz");
    t.ReleaseBuffer(lock2);
    EXPECT_EQ(std::wstring(L"xy\0\0", 4), W(t));

    // GetBuffer smaller than the text changes nothing.
    zString u(L"longer text");
    u.GetBuffer(3);
    EXPECT_EQ(L"longer text", W(u));

    // A real Win32 call writing through the BSTR.
    zString dir;
    auto l3 = dir.GetBuffer(MAX_PATH);
    UINT n = GetSystemDirectoryW(*dir.GetBSTR(), MAX_PATH);
    l3.modified = 1;
    dir.ReleaseBuffer(l3);
    EXPECT_EQ(n, dir.length());
    EXPECT_TRUE(zStringI(dir).EndsWith(L"system32"));
}

TEST(zString, GetBstrIsReusedAndInLine) {
    zString empty;
    // An empty text gives a NULL BSTR, which COM treats as an empty string; the pointer to it is
    // valid, so a callee can store one there.
    BSTR* pe = empty.GetBSTR();
    ASSERT_NE(nullptr, pe);
    EXPECT_EQ(nullptr, *pe);

    zString s(L"abc");
    BSTR first = *s.GetBSTR();
    EXPECT_EQ(3u, SysStringLen(first));
    EXPECT_STREQ(L"abc", first);
    s = L"xyz";
    EXPECT_STREQ(L"abc", *&first); // a snapshot until GetBSTR
    // Refreshing the cache overwrites the old BSTR when the length is the same, so first shows the
    // new text as well. With another length the BSTR may move, and pointers taken earlier must not
    // be read.
    BSTR second = *s.GetBSTR();
    EXPECT_EQ(first, second); // same length: copied in place
    EXPECT_STREQ(L"xyz", second);
    s = L"longer";
    BSTR third = *s.GetBSTR();
    EXPECT_EQ(6u, SysStringLen(third));
    EXPECT_STREQ(L"longer", third);

    // Copies do not share the cached BSTR.
    zString c(s);
    // Each object frees its own BSTR; sharing one would free it twice.
    EXPECT_NE(third, *c.GetBSTR());
}

TEST(zString, BstrWriterTakesReplacedBstr) {
    zString s(L"old");
    {
        // The writer acts when its scope ends: with modified set it copies the BSTR back into the
        // text, otherwise the text stays as it was.
        auto w = s.BstrWriter();
        BSTR* p = s.GetBSTR();
        // SysReAllocString may put a different BSTR into *p, which is why it gets the pointer from
        // GetBSTR and not a copy of the BSTR. It reads up to the first NUL, so "ignored" is not
        // stored.
        SysReAllocString(p, L"new value\0ignored");
        w.modified = 1;
    }
    EXPECT_EQ(L"new value", W(s));
    {
        auto w = s.BstrWriter();
        SysReAllocString(s.GetBSTR(), L"unused");
    }
    EXPECT_EQ(L"new value", W(s));
}

TEST(zString, FormatReplacesText) {
    zString s(L"a previous text much longer than the result");
    s.Format(L"%s-%d-%04x", L"wide", 42, 0x1f);
    EXPECT_EQ(L"wide-42-001f", W(s));
    s.Format(L"%s", L"");
    EXPECT_EQ(L"", W(s));
    zString big;
    big.Format(L"%300d", 7);
    EXPECT_EQ(300u, big.length());
}

// ---- conversions ----

TEST(zString, FromMultiByteTable) {
    struct Case {
        std::string bytes;
        // -1 reads up to the terminator, two zero bytes for 1200 and 1201; the terminator is not
        // part of the result.
        int length;
        UINT codePage;
        std::wstring expected;
        // For 1200 and 1201 the return value counts bytes, for the other code pages wide
        // characters: three bytes of UTF-16 return 3 though the text is one letter, and two bytes
        // of UTF-8 return 1.
        int result;
    };
    const Case cases[] = {
        {std::string("\0A\0B", 4), 4, 1201, L"AB", 4},
        {std::string("A\0B\0", 4), 4, 1200, L"AB", 4},
        {std::string("A\0B\0\0\0", 6), -1, 1200, L"AB", 4},
        {std::string("\0A\0B\0\0", 6), -1, 1201, L"AB", 4},
        {std::string("A\0B", 3), 3, 1200, L"A", 3}, // an odd byte is dropped
        {"caf\xe9", 4, 1252, L"caf\u00e9", 4},
        {"caf\xe9", -1, 1252, L"caf\u00e9", 4},
        {"abcdef", 3, 1252, L"abc", 3},
        {"\xc3\xa9", 2, CP_UTF8, L"\u00e9", 1},
    };
    for (const auto& c : cases) {
        zString s = zString::FromMultiByte(c.bytes.data(), c.length, c.codePage);
        EXPECT_EQ(c.expected, W(s)) << c.codePage;
        zString out;
        EXPECT_EQ(c.result, MultiByteToZString(out, c.bytes.data(), c.length, c.codePage)) << c.codePage;
    }
    // A failed conversion leaves the output unchanged.
    zString keep(L"keep");
    EXPECT_EQ(0, MultiByteToZString(keep, "", 0, 1252));
    EXPECT_EQ(L"keep", W(keep));
    EXPECT_EQ(0, MultiByteToZString(keep, nullptr, 3, 1252));
    EXPECT_EQ(L"keep", W(keep));
    EXPECT_EQ(L"", W(zString::FromMultiByte(nullptr, 4, 1200)));
}

TEST(zString, ToMultiByteTable) {
    zString ab(L"AB");
    char buf[16];
    memset(buf, 0x7f, sizeof buf);
    // Two characters and the terminator at two bytes each make 6; 1201 puts the high byte first,
    // 1200 the low one.
    EXPECT_EQ(6, ab.ToMultiByte(buf, 6, 1201));
    EXPECT_EQ(std::string("\0A\0B\0\0", 6), std::string(buf, 6));
    memset(buf, 0x7f, sizeof buf);
    EXPECT_EQ(6, ab.ToMultiByte(buf, 6, 1200));
    EXPECT_EQ(std::string("A\0B\0\0\0", 6), std::string(buf, 6));
    EXPECT_EQ(6, ab.ToMultiByte(nullptr, 0, 1200));
    EXPECT_EQ(6, ab.ToMultiByte(nullptr, 0, 1201));
    // Other code pages: WideCharToMultiByte of the text and its terminator.
    zString cafe(L"caf\u00e9");
    EXPECT_EQ(5, cafe.ToMultiByte(nullptr, 0, 1252));
    memset(buf, 0x7f, sizeof buf);
    EXPECT_EQ(5, cafe.ToMultiByte(buf, sizeof buf, 1252));
    EXPECT_STREQ("caf\xe9", buf);
    // The accented letter takes two bytes in UTF-8 and one in 1252, hence 6 here and 5 above.
    EXPECT_EQ(6, cafe.ToMultiByte(buf, sizeof buf, CP_UTF8));
    EXPECT_STREQ("caf\xc3\xa9", buf);
}

TEST(zString, ToULongTable) {
    struct Case {
        const wchar_t* text;
        int base;
        bool ok;
        unsigned long value;
    };
    const Case cases[] = {
        {L"1203", 10, true, 1203},
        {L"12x", 10, false, 12},
        {L"", 10, false, 0},
        {L"4294967296", 10, false, ULONG_MAX},
        {L"4294967295", 10, true, 4294967295ul},
        {L"ff", 16, true, 255},
        {L"0x1F", 16, true, 31},
        {L"x", 16, false, 0},
    };
    for (const auto& c : cases) {
        // A start value that no row expects shows that ToULong writes its output on failure too:
        // 12 for "12x", the limit on overflow, 0 without digits.
        unsigned long v = 12345;
        EXPECT_EQ(c.ok, zString(c.text).ToULong(v, c.base)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
    }
    unsigned long v = 0;
    // The literal is split because "\03" would be read as one octal escape; the four characters
    // are 1, 2, NUL and 3.
    EXPECT_FALSE(zString(L"12\0" L"3", 4).ToULong(v, 10)); // a NUL inside is a following character
}

TEST(zString, GetAnsiReusesItsBuffer) {
    zString s(L"ansi text");
    char* p = s.GetAnsi();
    EXPECT_STREQ("ansi text", p);
    s = L"short";
    // The new text overwrites the old one in the same buffer, so a caller has to copy what it
    // wants to keep before the next GetAnsi.
    EXPECT_EQ(p, s.GetAnsi()); // 12 bytes fit the 64-byte buffer
    EXPECT_STREQ("short", p);
    s = zString(100, L'q');
    // A hundred characters do not fit 64 bytes, so the buffer has to grow and may move; p must not
    // be used from here on.
    char* q = s.GetAnsi();
    EXPECT_EQ(std::string(100, 'q'), std::string(q));
    zString e;
    EXPECT_STREQ("", e.GetAnsi());
}

// ---- handle holders ----

TEST(HandleHolders, CloseOnEveryWayOut) {
    // GetHandleInformation fails on a closed handle. Windows can reuse the value for a new handle,
    // so each check runs before another handle is created.
    auto isOpen = [](HANDLE h) {
        DWORD flags;
        return GetHandleInformation(h, &flags) != FALSE;
    };
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, raw);
    { HandleHolder h(raw); EXPECT_TRUE(isOpen(raw)); }
    EXPECT_FALSE(isOpen(raw));

    raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Leaves the scope by an exception, so the close has to come from the destructor during
    // unwinding.
    try {
        HandleHolder h(raw);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(isOpen(raw));

    HandleHolder h;
    h.Close(); // empty: nothing to close
    EXPECT_EQ(nullptr, h.Get());
    h.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    raw = h.Get();
    h.Close();
    EXPECT_EQ(nullptr, h.Get());
    EXPECT_FALSE(isOpen(raw));

    // File handles use INVALID_HANDLE_VALUE for empty, as CreateFileW does for failure, while
    // HandleHolder uses NULL.
    FileHandleHolder f;
    EXPECT_EQ(INVALID_HANDLE_VALUE, f.Get());
    f.Close();
    EXPECT_EQ(INVALID_HANDLE_VALUE, f.Get());
    wchar_t tmp[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    GetTempFileNameW(tmp, L"zsh", 0, name);
    // GetTempFileNameW with 0 has made the file already, so CREATE_ALWAYS opens over it. The
    // delete-on-close flag makes the file's disappearance a second proof that the handle was
    // closed.
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    { FileHandleHolder fh(file); }
    EXPECT_FALSE(isOpen(file));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(name)); // delete-on-close ran
    // A failed mapping gives NULL: no handle, nothing to close.
    FileHandleHolder none(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 0, nullptr));
    // A mapping without a file needs a size, so 0 makes the call fail. Get shows the NULL as it
    // came, IsValid refuses it, and Close puts INVALID_HANDLE_VALUE in its place.
    EXPECT_EQ(nullptr, none.Get());
    EXPECT_FALSE(none.IsValid());
    none.Close();
    EXPECT_EQ(INVALID_HANDLE_VALUE, none.Get());
}

TEST(zString, NoCaseSearchTable) {
    // The fold is ASCII only: no locale, no letters outside A-Z.
    struct Row {
        const wchar_t* text;
        const wchar_t* what;
        // A NULL text acts like an empty one, and an empty or NULL needle is found in every text.
        // The characters { and [ differ by 0x20 just as a small and a capital letter do, so the
        // fold must first check that it has a letter.
        bool contains, startsWith, endsWith;
    } rows[] = {
        {L"/QN TVSCRIPTCMDLINE=1", L"tvscriptcmdline", true, false, false},
        {L"/qb", L"/QB", true, true, true},
        {L"Setup Talvenor Wizard", L"TALVENOR", true, false, false},
        {L"HTTP://host/", L"http://", true, true, false},
        {L"/no_ENGINE", L"no_engine", true, false, true},
        {L"C:\\R\\DotNetFX.EXE", L"dotnetfx.exe", true, false, true},
        {L"dotnetfx.exe.txt", L"dotnetfx.exe", true, true, false},
        {L"/qui", L"/quiet", false, false, false},           // needle longer than the rest
        {L"/qu\u0131et", L"/quiet", false, false, false},     // dotless i is no i
        {L"\u00c4rger", L"\u00e4rger", false, false, false}, // no fold beyond ASCII
        {L"\u00e4rger", L"\u00e4RGER", true, true, true},
        {L"a`b{", L"A@B[", false, false, false},            // no fold by bit 0x20 alone
        {L"", L"", true, true, true},
        {L"", L"x", false, false, false},
        {nullptr, L"x", false, false, false},
        {L"abc", nullptr, true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text ? r.text : L"(null)");
        EXPECT_EQ(r.contains, ContainsNoCase(r.text, r.what));
        EXPECT_EQ(r.startsWith, StartsWithNoCase(r.text, r.what));
        EXPECT_EQ(r.endsWith, EndsWithNoCase(r.text, r.what));
    }
}
