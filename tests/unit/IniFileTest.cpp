/*
 * Exercises IniFile with small texts and with models built in memory, comparing looked-up values
 * and saved bytes. For the load tests, bytes go to a scratch file, LoadText turns that file into a
 * model, and Get reads single values out of it. The other tests fill a model through SetValue and
 * then query or save it. The last test also points the process-wide g_SetupIniPath at its own
 * file, so it has to put the old path back.
 */
#include <gtest/gtest.h>
#include "launcher/IniFile.h"
#include "launcher/Session.h"
#include "launcher/SetupSettings.h"
#include "foundation/SetupUtils.h"
#include "launcher/SetupIniValue.h"
#include "support/IniEncodings.h"
#include "support/TestProcess.h"

#include <string>

namespace {

// Names the folder after the running test, for example ini_SetValueRules, so two tests do not
// share files. It must be called inside a test body, because gtest has no current test info
// elsewhere.
std::wstring Dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string n = std::string("ini_") + info->name();
    return tvtest::MakeScratchDir(std::wstring(n.begin(), n.end()));
}

// Writes each unit low byte first, so U+4E2D becomes 2D 4E; bom puts FF FE in front.
std::string Utf16(const std::wstring& s, bool bom) {
    std::string b;
    if (bom) b += "\xFF\xFE";
    for (wchar_t c : s) {
        b += char(c & 0xFF);
        b += char(c >> 8);
    }
    return b;
}

// found receives GetValue's own result, which tells whether the section exists: a missing key in a
// known section still gives true and an empty text.
std::wstring Get(const IniFile& f, const wchar_t* s, const wchar_t* k, const wchar_t* def = L"DEF",
                 bool* found = nullptr) {
    wchar_t buf[256];
    bool r = f.GetValue(s, k, def, buf, 256);
    if (found) *found = r;
    return buf;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. Each call writes the
// same t.ini, so a test that loads several texts checks each model, not the file.
IniFile LoadText(const std::wstring& dir, const std::string& bytes) {
    std::wstring path = dir + L"\\t.ini";
    EXPECT_TRUE(tvtest::WriteFileBytes(path, bytes));
    IniFile f(path.c_str());
    EXPECT_TRUE(f.Load());
    return f;
}

} // namespace

TEST(IniFile, LoadsLinesKeysAndValuesAsTheProfileApiDoes) {
    std::wstring dir = Dir();
    IniFile f = LoadText(dir,
                         "ignored=before any section\r\n"
                         "[Startup]\r\n"
                         "  key = value \r\n"
                         "   ; comment=not a key\r\n"
                         "NoEquals\r\n"
                         "Dup=first\r\n"
                         "dup=second\r\n"
                         "[startup] trailing text\r\n"
                         "More=x=y\r\n"
                         "[Other]\r\n"
                         "last=no line end");
    bool found = false;
    // Blanks around the key and at the end of the value are dropped, but the one after '=' is
    // kept: "  key = value " gives "key" and " value".
    EXPECT_EQ(L" value", Get(f, L"STARTUP", L"key", L"DEF", &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(L"", Get(f, L"Startup", L"comment"));
    // The last duplicate wins, with case ignored: Dup=first is replaced by dup=second.
    EXPECT_EQ(L"second", Get(f, L"Startup", L"DUP"));
    // More stands under "[startup] trailing text", so that header reopens Startup and the text
    // after ']' is ignored. Only the first '=' splits.
    EXPECT_EQ(L"x=y", Get(f, L"Startup", L"More"));
    EXPECT_EQ(L"no line end", Get(f, L"Other", L"last"));
    EXPECT_EQ(L"DEF", Get(f, L"Missing", L"key", L"DEF", &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(L"", Get(f, L"Startup", L"missing", L"DEF", &found)); // the default only for a missing section
    EXPECT_TRUE(found);
    // Startup and startup count once, and the line before any header opens no section, which
    // leaves Startup and Other.
    EXPECT_EQ(2u, f.AllSections().size());
}

TEST(IniFile, EveryLineEndEndsALine) {
    std::wstring dir = Dir();
    // A bare line feed before a CR LF further on ends its line too, and so
    // does a lone carriage return: the same lines the ini model reads.
    IniFile f = LoadText(dir, "[A]\r\nfirst=1\nsecond=2\r\nthird=3\r\n[B]\nx=1\ry=2\n\n\r\rz=3");
    EXPECT_EQ(L"1", Get(f, L"A", L"first"));
    EXPECT_EQ(L"2", Get(f, L"A", L"second"));
    EXPECT_EQ(L"3", Get(f, L"A", L"third"));
    EXPECT_EQ(L"1", Get(f, L"B", L"x"));
    EXPECT_EQ(L"2", Get(f, L"B", L"y"));
    // The run "\n\n\r\r" before z makes only empty lines, which neither end section B nor add to
    // the key.
    EXPECT_EQ(L"3", Get(f, L"B", L"z"));
}

TEST(IniFile, ReadsUtf16AndAnsiText) {
    std::wstring dir = Dir();
    IniFile a = LoadText(dir, Utf16(L"[S]\r\nname=\u4e2d\u00e9\r\n", true));
    EXPECT_EQ(L"\u4e2d\u00e9", Get(a, L"S", L"name"));
    // Without a mark, the UTF-16 text must be recognised from its content.
    IniFile b = LoadText(dir, Utf16(L"[S]\r\nk=v\r\n", false));
    EXPECT_EQ(L"v", Get(b, L"S", L"k"));
    IniFile c = LoadText(dir, "[S]\r\nk=plain\r\n");
    EXPECT_EQ(L"plain", Get(c, L"S", L"k"));
    // An empty file is a successful load with no sections, while a file that is not there makes
    // Load fail.
    IniFile empty = LoadText(dir, "");
    EXPECT_TRUE(empty.AllSections().empty());
    IniFile missing(L"Z:\\no\\such\\file.ini");
    EXPECT_FALSE(missing.Load());
}

TEST(IniFile, KeyListIsDoubleZeroTerminated) {
    IniFile f;
    f.SetValue(L"Files", L"b.txt", L"1");
    f.SetValue(L"Files", L"A.txt", L"2");
    f.GetOrCreateSection(L"Empty");
    wchar_t buf[64];
    // A null key asks for the key names. They come back sorted, not in the order they were set:
    // 5+1 units for A.txt, 5+1 for b.txt and one closing zero make the 13 compared below.
    ASSERT_TRUE(f.GetValue(L"Files", nullptr, L"", buf, 64));
    EXPECT_EQ(std::wstring(L"A.txt\0b.txt\0\0", 13), std::wstring(buf, 13));
    // The x filling shows which units the call writes: an empty section must give two zeros of its
    // own, not zeros left from before.
    wmemset(buf, L'x', 64);
    ASSERT_TRUE(f.GetValue(L"Empty", nullptr, L"", buf, 64));
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ(0, buf[1]);
    wmemset(buf, L'x', 64);
    // With room for one unit only a single zero is written, and buf[1] keeps its x.
    ASSERT_TRUE(f.GetValue(L"Empty", nullptr, L"", buf, 1));
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ(L'x', buf[1]);
    EXPECT_FALSE(f.GetValue(L"Files", L"a", L"", nullptr, 10));
}

TEST(IniFile, SetValueRules) {
    IniFile f;
    // A null section is refused. A null key removes the section and a null value removes the key;
    // removing something absent still succeeds.
    EXPECT_FALSE(f.SetValue(nullptr, L"k", L"v"));
    EXPECT_TRUE(f.SetValue(L"S", nullptr, nullptr)); // missing section, no key: nothing
    EXPECT_EQ(nullptr, f.FindSection(L"S"));
    EXPECT_TRUE(f.SetValue(L"S", L"k", L"v"));
    EXPECT_TRUE(f.SetValue(L"s", L"K", L"w"));
    EXPECT_EQ(L"w", Get(f, L"S", L"k"));
    EXPECT_TRUE(f.SetValue(L"S", L"k", nullptr));
    EXPECT_TRUE(f.SetValue(L"S", L"absent", nullptr));
    ASSERT_NE(nullptr, f.FindSection(L"S"));
    // Removing the last key leaves the section in place, empty; only the null key below takes the
    // section away.
    EXPECT_TRUE(f.FindSection(L"S")->empty());
    EXPECT_TRUE(f.SetValue(L"S", nullptr, L"ignored"));
    EXPECT_EQ(nullptr, f.FindSection(L"S"));
}

TEST(IniFile, SaveWritesUtf16WithMarkInOrderAndReadsBack) {
    std::wstring dir = Dir();
    IniFile f;
    f.SetValue(L"Folders", L"sub", L"C:\\t\\sub");
    f.SetValue(L"Files", L"b.txt", L"C:\\t\\b.txt");
    f.SetValue(L"Files", L"a.txt", L" C:\\t\\a.txt");
    std::wstring path = dir + L"\\_TVMSIDEL.INI";
    ASSERT_TRUE(f.Save(path.c_str()));
    EXPECT_EQ(path, std::wstring(f.Path().c_str()));
    // Sections and keys are written sorted, though Folders and b.txt were set first. A blank line
    // separates sections but does not follow the last one, and the blank before C:\t\a.txt is
    // kept.
    EXPECT_EQ(Utf16(L"[Files]\r\na.txt= C:\\t\\a.txt\r\nb.txt=C:\\t\\b.txt\r\n\r\n[Folders]\r\nsub=C:\\t\\sub\r\n", true),
              tvtest::ReadFileBytes(path));
    IniFile g(path.c_str());
    ASSERT_TRUE(g.Load());
    EXPECT_EQ(L" C:\\t\\a.txt", Get(g, L"Files", L"a.txt"));
    // Save does not create missing folders, so it fails here.
    EXPECT_FALSE(f.Save((dir + L"\\no\\such\\dir\\x.ini").c_str()));
}

TEST(IniFile, OverlongSectionNameOpensNoSection) {
    std::wstring dir = Dir();
    // 259 characters is the longest name accepted. The header of 260 also ends the section before
    // it, so k=2 is dropped and does not land in the first section.
    std::string name259(259, 'n'), name260(260, 'm');
    IniFile f = LoadText(dir, "[" + name259 + "]\r\nk=1\r\n[" + name260 + "]\r\nk=2\r\n");
    EXPECT_EQ(L"1", Get(f, std::wstring(259, L'n').c_str(), L"k"));
    EXPECT_EQ(nullptr, f.FindSection(std::wstring(260, L'm').c_str()));
    EXPECT_EQ(L"1", Get(f, std::wstring(259, L'n').c_str(), L"k")); // not overwritten by k=2
}

// "Setup.INI" in each of its forms reads the same through every reader: the
// one the session and the outer process share, the settings built on it,
// and the single-value reader of the start-up code.
TEST(IniFile, EveryReaderOfSetupIniSeesTheSameInEveryEncoding) {
    const std::wstring text = L"[Startup]\r\nProduct=Caf\u00e9\r\nWaitInstallation=Y\r\n"
                              L"[Languages]\r\nSupported=0x0409,0x0407\r\n";
    std::wstring dir = Dir();
    std::wstring path = dir + L"\\Setup.INI";
    wchar_t kept[1024];
    // GetSetupIniValue takes no path, so the test points the global at its own file and keeps the
    // old text to put back after the loop.
    lstrcpynW(kept, g_SetupIniPath, 1024);
    lstrcpynW(g_SetupIniPath, path.c_str(), 1024);
    for (const auto& e : tvtest::SetupIniEncodings(text)) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(tvtest::WriteFileBytes(path, e.bytes));
        // A form that is not Unicode is expected to give '?' for the accented letter, and each
        // reader must agree on that.
        const std::wstring product = e.unicode ? L"Caf\u00e9" : L"Caf?";
        IniFile f(path.c_str());
        ASSERT_TRUE(f.Load());
        EXPECT_EQ(product, Get(f, L"Startup", L"Product"));
        EXPECT_EQ(L"0x0409,0x0407", Get(f, L"Languages", L"Supported"));

        SetupSettings settings(nullptr);
        settings.SetIniPath(path.c_str());
        ASSERT_TRUE(settings.ReadStartup());
        EXPECT_EQ(product, std::wstring(settings.GetProductName().c_str()));
        EXPECT_EQ(2u, settings.GetSupportedLanguages().size());

        wchar_t value[16] = {};
        EXPECT_TRUE(GetSetupIniValue(L"Startup", L"WaitInstallation", value, 16));
        EXPECT_STREQ(L"Y", value);
    }
    lstrcpynW(g_SetupIniPath, kept, 1024);
}
