/*
 * Runs path functions and string classes over tables of text, checking returned values and, where
 * a call edits its argument, the argument too. RunPathTable is a template, so kRows holds zString
 * and zStringI to the same results. Further tables cover unusual path shapes and the ways to join
 * two parts. The remaining tests deal with the strings themselves: null and counted construction,
 * separate buffers for copies, an unchanged last error and editing at the limits. The paths are
 * only text and need not exist.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/zpath.h"

namespace {

// One row per input; the same table runs for both string forms.
struct PathRow {
    const wchar_t* in;
    // A drive alone or with a backslash counts as absolute, and so does a UNC path. C:file does
    // not, since it depends on the current folder of the drive, and neither does a lone backslash.
    bool unc, absolute;
    const wchar_t *root, *rootSep;
    const wchar_t *dir, *dirKeep, *dirStrip;
    const wchar_t *name, *nameNoExt, *ext, *last;
    const wchar_t *addBs, *removeBs;
};

const PathRow kRows[] = {
    // in                unc    abs    root            rootSep           dir                   dirKeep                dirStrip   name        nameNoExt  ext    last        addBs                    removeBs
    {L"",                false, false, L"",            L"\\",            L"",                  L"",                   L"",       L"",        L"",       L"",   L"",        L"\\",                   L""},
    {L"\\",              false, false, L"",            L"\\",            L"\\",                L"\\",                 L"\\",     L"",        L"",       L"",   L"\\",      L"\\",                   L""},
    {L"C:",              false, true,  L"C:",          L"C:\\",          L"C:",                L"C:",                 L"",       L"",        L"",       L"",   L"C:",      L"C:\\",                 L"C:"},
    {L"C:\\",            false, true,  L"C:",          L"C:\\",          L"C:\\",              L"C:\\",               L"\\",     L"",        L"",       L"",   L"C:\\",    L"C:\\",                 L"C:"},
    {L"C:file",          false, false, L"C:",          L"C:\\",          L"C:",                L"C:",                 L"",       L"file",    L"file",   L"",   L"file",    L"C:file\\",             L"C:file"},
    {L"C:\\dir\\",       false, true,  L"C:",          L"C:\\",          L"C:\\dir",           L"C:\\dir\\",          L"\\dir",  L"",        L"",       L"",   L"dir\\",   L"C:\\dir\\",            L"C:\\dir"},
    {L"C:\\a.b\\file",   false, true,  L"C:",          L"C:\\",          L"C:\\a.b",           L"C:\\a.b\\",          L"\\a.b",  L"file",    L"file",   L"",   L"file",    L"C:\\a.b\\file\\",      L"C:\\a.b\\file"},
    {L"\\\\server",      true,  true,  L"\\\\server",  L"\\\\server\\",  L"\\",                L"\\\\",               L"\\",     L"server",  L"server", L"",   L"server",  L"\\\\server\\",         L"\\\\server"},
    {L"\\\\srv\\share\\dir\\f", true, true, L"\\\\srv\\share", L"\\\\srv\\share\\", L"\\\\srv\\share\\dir", L"\\\\srv\\share\\dir\\", L"\\dir", L"f", L"f", L"", L"f", L"\\\\srv\\share\\dir\\f\\", L"\\\\srv\\share\\dir\\f"},
    {L"a.tar.gz",        false, false, L"",            L"\\",            L"",                  L"",                   L"",       L"a.tar.gz", L"a.tar", L".gz", L"a.tar.gz", L"a.tar.gz\\",          L"a.tar.gz"},
};

template <class S>
void RunPathTable() {
    for (const PathRow& r : kRows) {
        const S s(r.in);
        // The trace adds the input to the message of any check that fails in this pass, as the
        // checks do not print it themselves.
        SCOPED_TRACE(testing::Message() << "input \"" << r.in << "\"");
        EXPECT_EQ(r.unc, zpath::IsUnc(s));
        EXPECT_EQ(r.absolute, zpath::IsAbsolute(s));
        EXPECT_STREQ(r.root, zpath::GetRoot(s, false).c_str());
        EXPECT_STREQ(r.rootSep, zpath::GetRoot(s, true).c_str());
        EXPECT_STREQ(r.dir, zpath::GetDirectory(s, false, false).c_str());
        EXPECT_STREQ(r.dirKeep, zpath::GetDirectory(s, true, false).c_str());
        EXPECT_STREQ(r.dirStrip, zpath::GetDirectory(s, false, true).c_str());
        EXPECT_STREQ(r.name, zpath::GetFileName(s, false).c_str());
        EXPECT_STREQ(r.nameNoExt, zpath::GetFileName(s, true).c_str());
        EXPECT_STREQ(r.ext, zpath::GetExtension(s).c_str());
        EXPECT_STREQ(r.last, zpath::GetLastComponent(s).c_str());
        // AddBackslash and RemoveBackslash change their argument and also return the result, so
        // both are compared. They work on copies because s must still equal the input at the end.
        S a(s);
        S ra = zpath::AddBackslash(a);
        EXPECT_STREQ(r.addBs, a.c_str());
        EXPECT_STREQ(r.addBs, ra.c_str());
        S b(s);
        S rb = zpath::RemoveBackslash(b);
        EXPECT_STREQ(r.removeBs, b.c_str());
        EXPECT_STREQ(r.removeBs, rb.c_str());
        // Pure text work: the input is never changed.
        EXPECT_STREQ(r.in, s.c_str());
    }
}

} // namespace

TEST(PathOperations, SharedTableCaseSensitiveForm) { RunPathTable<zString>(); }
TEST(PathOperations, SharedTableCaseInsensitiveForm) { RunPathTable<zStringI>(); }

TEST(PathOperations, MoreShapes) {
    // Three rules show here: a name that starts with its only dot is all extension, a forward
    // slash does not separate folders, and of two closing backslashes only one is taken off.
    struct Case {
        const wchar_t* in;
        const wchar_t *dir, *name, *ext, *last;
    } cases[] = {
        {L"C:\\dir\\file.txt", L"C:\\dir", L"file.txt", L".txt", L"file.txt"},
        {L"C:\\file", L"C:\\", L"file", L"", L"file"},
        {L"file", L"", L"file", L"", L"file"},
        {L"C:\\.cfg", L"C:\\", L".cfg", L".cfg", L".cfg"},
        {L"C:\\dir.x\\", L"C:\\dir.x", L"", L"", L"dir.x\\"},
        {L"\\\\server\\share", L"\\\\server", L"share", L"", L"share"},
        {L"C:\\dir\\\\", L"C:\\dir\\", L"", L"", L"\\"},
        {L"dir/sub/f.x", L"", L"dir/sub/f.x", L".x", L"dir/sub/f.x"},
    };
    for (const Case& c : cases) {
        zString s(c.in);
        EXPECT_STREQ(c.dir, zpath::GetDirectory(s, false, false).c_str()) << c.in;
        EXPECT_STREQ(c.name, zpath::GetFileName(s, false).c_str()) << c.in;
        EXPECT_STREQ(c.ext, zpath::GetExtension(s).c_str()) << c.in;
        EXPECT_STREQ(c.last, zpath::GetLastComponent(s).c_str()) << c.in;
    }
    zString twice(L"C:\\dir\\\\");
    // One call removes one backslash, so a doubled ending still has one left.
    EXPECT_STREQ(L"C:\\dir\\", zpath::RemoveBackslash(twice).c_str());
    EXPECT_STREQ(L"C:\\dir\\", twice.c_str());
}

TEST(PathOperations, Joining) {
    struct Case {
        const wchar_t *left, *right;
        const wchar_t *combine, *appendPathStr, *appendPathC;
    } cases[] = {
        {L"C:\\dir", L"file", L"C:\\dir\\file", L"C:\\dir\\file", L"C:\\dir\\file"},
        {L"C:\\dir\\", L"\\file", L"C:\\dir\\file", L"C:\\dir\\file", L"C:\\dir\\file"},
        {L"C:\\dir\\", L"file", L"C:\\dir\\file", L"C:\\dir\\file", L"C:\\dir\\file"},
        {L"C:\\dir", L"\\file", L"C:\\dir\\file", L"C:\\dir\\file", L"C:\\dir\\file"},
        {L"", L"file", L"file", L"\\file", L"file"},
        {L"C:\\dir", L"", L"C:\\dir", L"C:\\dir", L"C:\\dir\\"},
        {L"a\\", L"\\\\b", L"a\\\\b", L"a\\\\b", L"a\\\\b"},
        {L"", L"", L"", L"", L""},
    };
    for (const Case& c : cases) {
        zString l(c.left);
        EXPECT_STREQ(c.combine, zpath::Combine(l, c.right).c_str()) << c.left << L" + " << c.right;
        // Combine leaves its left argument alone, while AppendPart below reaches the same text by
        // changing it.
        EXPECT_STREQ(c.left, l.c_str());
        zString p(c.left);
        zpath::AppendPart(p, c.right);
        EXPECT_STREQ(c.combine, p.c_str()) << c.left << L" + " << c.right;
        zString a(c.left);
        // The type of the right argument picks the overload: a zString gives a success flag, a
        // plain pointer gives the joined string.
        EXPECT_TRUE(AppendPath(a, zString(c.right)));
        EXPECT_STREQ(c.appendPathStr, a.c_str()) << c.left << L" + " << c.right;
        zString b(c.left);
        EXPECT_STREQ(c.appendPathC, AppendPath(b, c.right).c_str()) << c.left << L" + " << c.right;
    }
    zString s(L"a/b");
    zpath::AppendWithSeparator(s, zString(L"/c"), L'/');
    EXPECT_STREQ(L"a/b/c", s.c_str());
}

TEST(PolymorphicStrings, ConstructionAndLastError) {
    // The value 5 is a mark that constructors, copies and destructors must leave in place, so that
    // a caller can still read the error of an earlier call.
    SetLastError(5);
    {
        _zstring<ztraits<0>> a(L"abc");
        _zstring<ztraits<1>> b(a.c_str());
        _zstring<ztraits<1>> c(b);
        zpath d(L"C:\\x");
        zpath e(d);
        _zstring<ztraits<0>> none(nullptr);
        // Built from null, the string holds no buffer at all, not an empty one.
        EXPECT_EQ(nullptr, none.bstr());
        EXPECT_EQ(5u, GetLastError());
        EXPECT_STREQ(L"abc", c.c_str());
        // A copy has its own buffer; with a shared one, changing or freeing either string would
        // affect the other.
        EXPECT_NE(b.bstr(), c.bstr());
    }
    // The block above has ended, so this second check covers the destructors as well.
    EXPECT_EQ(5u, GetLastError());
    // Deleting through a base pointer.
    std::unique_ptr<_zstring<ztraits<1>>> p(new zpath(L"http://localhost/x"));
    EXPECT_STREQ(L"http://localhost/x", p->c_str());
    p.reset();
    EXPECT_EQ(5u, GetLastError());
}

TEST(PolymorphicStrings, CountedConstruction) {
    _zstring<ztraits<0>> z(0, L"abc");
    // A count of 0 gives no buffer even though the text pointer is valid.
    EXPECT_EQ(nullptr, z.bstr());
    // A null in the middle shows that the count sets the length. A copy that stopped at the null
    // would have length 1 and not 3.
    const wchar_t withNul[] = {L'a', 0, L'b'};
    _zstring<ztraits<0>> n(3, withNul);
    EXPECT_EQ(3u, n.length());
    _zstring<ztraits<1>> counted(3, withNul);
    _zstring<ztraits<1>> copy(counted);
    EXPECT_EQ(3u, copy.length());
    // wmemcmp compares all three characters, where a string comparison would stop at the null.
    EXPECT_EQ(0, wmemcmp(withNul, copy.c_str(), 3));
    HRESULT hr = S_OK;
    try {
        // A negative count must throw. hr starts as S_OK, so the check below also fails if nothing
        // is thrown.
        _zstring<ztraits<0>> bad(-1, L"abc");
    } catch (const tv::hresult_error& e) {
        hr = e.code();
    }
    EXPECT_EQ(E_INVALIDARG, hr);
}

TEST(PolymorphicStrings, TextOperations) {
    // A count past the end is cut, so position 4 with count 10 gives ef. A start at or beyond the
    // end gives an empty text and no error.
    struct Mid {
        const wchar_t* in;
        unsigned pos, count;
        const wchar_t* out;
    } mids[] = {
        {L"abcdef", 2, 2, L"cd"}, {L"abcdef", 2, _zstring<ztraits<0>>::npos, L"cdef"},
        {L"abcdef", 4, 10, L"ef"}, {L"abc", 3, 1, L""}, {L"abc", 9, 1, L""},
    };
    for (const Mid& m : mids) EXPECT_STREQ(m.out, _zstring<ztraits<0>>(m.in).Mid(m.pos, m.count).c_str()) << m.in;

    // Each end loses at most one quote, independently of the other, so a quote on one side only is
    // removed too. A text that is a single quote becomes empty.
    struct Strip {
        const wchar_t *in, *out;
    } strips[] = {
        {L"\"C:\\a b\"", L"C:\\a b"}, {L"\"lead", L"lead"}, {L"trail\"", L"trail"},
        {L"\"", L""}, {L"\"\"", L""}, {L"", L""}, {L"none", L"none"},
    };
    for (const Strip& s : strips) {
        zpath p(s.in);
        EXPECT_STREQ(s.out, p.StripQuotes().c_str()) << s.in;
    }

    EXPECT_EQ(L'c', zpath(L"abc").LastChar());
    EXPECT_EQ(L'\0', zpath(L"").LastChar());
    EXPECT_EQ(L'\0', zpath().LastChar());

    zpath ins(L"ac");
    ins.Insert(1, L"b");
    EXPECT_STREQ(L"abc", ins.c_str());
    // A position past the end is taken as the end, so the text is appended.
    ins.Insert(99, L"d");
    EXPECT_STREQ(L"abcd", ins.c_str());
    // The casts choose between the two overloads; a null of either kind inserts nothing.
    ins.Insert(0, static_cast<const wchar_t*>(nullptr));
    ins.Insert(0, static_cast<const _zstring<ztraits<1>>*>(nullptr));
    EXPECT_STREQ(L"abcd", ins.c_str());

    zpath a(L"x"), b(L"y");
    a = b;
    EXPECT_STREQ(L"y", a.c_str());
    EXPECT_NE(a.bstr(), b.bstr());
    // Assigning a string to itself must keep the text; freeing the old buffer before copying would
    // lose it.
    a = a;
    EXPECT_STREQ(L"y", a.c_str());
}
