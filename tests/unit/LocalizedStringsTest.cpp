/*
 * Checks where the program's texts, fonts, titles and language names come from and how
 * placeholders in them are filled. Several tests build a Strings object, which writes Setup.INI to
 * a scratch folder and gives its path to the settings; language files put beside it are then found
 * by the language's number. Where such a file has no answer, the string table, a default or the
 * system supplies one. The last test installs a real package to see the name Windows Installer
 * reports.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "support/InstallFixtures.h"
#include "support/TestProcess.h"
#include "ui/LocalizedStrings.h"

namespace {

// Copies by length and not up to the first null, so a wrong length also fails the comparison.
std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

// Setup.INI and language files in a scratch folder; settings of the unit
// test program (its string table is the program's).
struct Strings {
    std::wstring dir;
    SetupSettings settings{GetModuleHandleW(nullptr)};
    explicit Strings(const std::wstring& name, const std::string& setupIni = "[Startup]\r\n") {
        dir = tvtest::MakeScratchDir(name);
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", setupIni);
        settings.SetIniPath((dir + L"\\Setup.INI").c_str());
    }
    ~Strings() { tvtest::RemoveTree(dir); }
    void LanguageFile(const wchar_t* name, const std::string& text) {
        tvtest::WriteFileBytes(dir + L"\\" + name, text);
    }
};

}  // namespace

TEST(LocalizedStrings, LanguageFileFirstStringTableSecond) {
    Strings s(L"strings_fallback");
    s.LanguageFile(L"0x0407.ini", "[0x0407]\r\n1153=Fehler beim Lesen\r\n1131=\r\n[Properties]\r\n");
    s.LanguageFile(L"0x040c.ini", "[0x40c]\r\n1153=Erreur\r\n");  // section not spelled with four digits
    s.LanguageFile(L"0x0000.ini", "broken line before any section\r\n");
    struct Case { LANGID lang; UINT id; const wchar_t* text; };
    const Case cases[] = {
        {0x0407, 1153, L"Fehler beim Lesen"},                         // from the file
        {0x0407, 1131, L"Cancel"},                                    // empty value: the table's
        {0x0407, 1624, L"Preparing to Install..."},                   // key missing
        {0x040C, 1153, L"Error reading setup initialization file"},   // section 0x40c never matches
        {0x0411, 1153, L"Error reading setup initialization file"},   // no file
        {0x0000, 1153, L"Error reading setup initialization file"},   // before a language is chosen
        {0x0407, 1157, L""},                                          // an id without text
        {0x0407, 4711, L""},
    };
    // One settings object runs through the languages, so a text kept from an earlier one would
    // show: after the German 1153 the same id has to come back in English for 0x040C.
    for (const Case& c : cases) {
        s.settings.SetLanguage(c.lang);
        EXPECT_EQ(std::wstring(c.text), W(s.settings.LoadString(c.id))) << c.lang << " " << c.id;
    }
}

TEST(LocalizedStrings, WithoutASettingsFolderOnlyTheTableCounts) {
    // No settings file, or a bare name: no language file is ever looked up
    // (it would otherwise be a file at the root of the current drive).
    for (const wchar_t* ini : {L"", L"Setup.INI"}) {
        SetupSettings settings(GetModuleHandleW(nullptr));
        settings.SetIniPath(ini);
        settings.SetLanguage(0x0409);
        EXPECT_EQ(L"", W(settings.GetLanguageFilePath(0x0409)));
        EXPECT_EQ(L"Cancel", W(settings.LoadString(1131)));
        EXPECT_EQ(8, settings.GetFontSize(0x0409));
        EXPECT_EQ(L"Tahoma", W(settings.GetFontName(0x0409)));
    }
    SetupSettings settings(GetModuleHandleW(nullptr));
    settings.SetIniPath(L"C:\\media\\Setup.INI");
    // The test writes no such file: the path is put together from the folder of Setup.INI and the
    // language number.
    EXPECT_EQ(L"C:\\media\\0x0409.ini", W(settings.GetLanguageFilePath(0x0409)));
    EXPECT_EQ(L"C:\\media\\0x0000.ini", W(settings.GetLanguageFilePath(0)));
    // The name the stream entry is extracted under: small hexadecimal digits.
    EXPECT_EQ(L"0x040d.ini", W(SetupSettings::LanguageFileName(0x040D)));
}

TEST(LocalizedStrings, FontNameAndSizeFromTheLanguageFile) {
    Strings s(L"strings_fonts");
    s.LanguageFile(L"0x0411.ini", "[Properties]\r\nFontName=MS UI Gothic\r\nFontSize=9\r\n");
    s.LanguageFile(L"0x0412.ini", "[Properties]\r\nFontName=\r\nFontSize=0x0A\r\n");
    s.LanguageFile(L"0x0804.ini", "[Properties]\r\nFontSize=1000\r\n");
    s.LanguageFile(L"0x0404.ini", "[Properties]\r\nFontSize=-3\r\n");
    s.LanguageFile(L"0x0405.ini", "[Properties]\r\nFontSize=65545\r\n");  // 0x10009: 16 bits give 9
    struct Case { LANGID lang; const wchar_t* face; WORD size; };
    // The results fit a size cut to 16 signed bits first and then held between 6 and 36. 65545 is
    // 0x10009, whose low half is 9; limited first, it would be 36. -3 stays negative and rises to
    // 6, where an unsigned 65533 would end at 36. 0x0A is read as hexadecimal, 10; an empty or
    // missing name gives Tahoma and a missing size 8.
    const Case cases[] = {
        {0x0411, L"MS UI Gothic", 9}, {0x0412, L"Tahoma", 10}, {0x0804, L"Tahoma", 36},
        {0x0404, L"Tahoma", 6},       {0x0405, L"Tahoma", 9},  {0x0409, L"Tahoma", 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::wstring(c.face), W(s.settings.GetFontName(c.lang))) << c.lang;
        EXPECT_EQ(c.size, s.settings.GetFontSize(c.lang)) << c.lang;
    }
    s.settings.SetLanguage(0x0411);
    EXPECT_EQ(L"MS UI Gothic", W(s.settings.GetCurrentFontName()));
}

TEST(LocalizedStrings, FormatLocalizedTakesOnlyTheArgumentsGiven) {
    struct Case { const wchar_t* text; const wchar_t* a1; const wchar_t* a2; DWORD n; const wchar_t* out; };
    // The arguments form a chain a1, a2, n, where null or 0 means not given; a gap in it gives an
    // empty string. A placeholder that does not fit its argument stays as written but still uses
    // the argument up: in "%d and %s" the %d takes the text "a" and leaves nothing for %s, and
    // "%n%s" gives "%nb". "%*d" and "%I64d" use up nothing, so the next %s gets "a". With an
    // argument given "%%" becomes "%"; without one the text is returned untouched.
    const Case cases[] = {
        {L"100%% %s", nullptr, nullptr, 0, L"100%% %s"},              // no arguments: unchanged
        {L"File %s not found", L"a.cab", nullptr, 0, L"File a.cab not found"},
        {L"%s of %s", L"one", L"two", 0, L"one of two"},
        {L"%s %s: %d (0x%08x)", L"a", L"b", 31, L"a b: 31 (0x%08x)"},  // surplus placeholder
        {L"%s %s 0x%08X %5d", L"a", L"b", 31, L"a b 0x0000001F %5d"},
        {L"%s", nullptr, L"b", 0, L""},                               // a2 without a1
        {L"%s", L"a", nullptr, 5, L""},                               // n without a2
        {L"%s", nullptr, nullptr, 5, L""},
        {L"", L"a", nullptr, 0, L""},
        // Hostile or broken placeholders are written as they stand.
        {L"%s %s %s", L"a", nullptr, 0, L"a %s %s"},
        {L"%d and %s", L"a", nullptr, 0, L"%d and %s"},               // a text for a number
        {L"%n%s", L"a", L"b", 0, L"%nb"},
        {L"%*d %s", L"a", nullptr, 0, L"%*d a"},
        {L"%I64d %s", L"a", nullptr, 0, L"%I64d a"},
        {L"%999999s|", L"a", nullptr, 0, L"%999999s|"},
        {L"%f %s %s", L"a", L"b", 0, L"%f b %s"},
        {L"[%-4s][%4s][%.2s]", L"ab", L"cd", 0, L"[ab  ][  cd][%.2s]"},
        {L"%s %s %c%%", L"x", L"y", 65, L"x y A%"},
        {L"tail %", L"x", nullptr, 0, L"tail %"},
        {L"tail %l", L"x", nullptr, 0, L"tail %l"},
        {L"%ls/%ws/%S", L"a", L"b", 0, L"a/b/%S"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::wstring(c.out), W(FormatLocalized(c.text, c.a1, c.a2, c.n))) << std::wstring(c.text).c_str();
    }
}

TEST(LocalizedStrings, FormatSafeWithTypedArguments) {
    FormatArg args[] = {FormatArg::Number(8000), FormatArg::Text(L"C:\\")};
    EXPECT_EQ(L"Setup needs 8000 KB free disk space in C:\\.",
              W(FormatSafe(L"Setup needs %lu KB free disk space in %s.", args, 2)));
    // A Number is a DWORD, and the placeholder decides how it is read: 0xFFFFFFFF gives -1 for %d,
    // 4294967295 for %u and ffffffff for %x.
    FormatArg neg[] = {FormatArg::Number(static_cast<DWORD>(-1))};
    // One argument fills just the %d here, so substr keeps the two characters "-1" and the other
    // conversions get calls of their own.
    EXPECT_EQ(L"-1 4294967295 ffffffff", W(FormatSafe(L"%d %u %x", neg, 1)).substr(0, 2) + L" " +
                                           W(FormatSafe(L"%u", neg, 1)) + L" " + W(FormatSafe(L"%x", neg, 1)));
    EXPECT_EQ(L"%s", W(FormatSafe(L"%s", nullptr, 0)));
    EXPECT_EQ(L"", W(FormatSafe(nullptr, args, 2)));
}

TEST(LocalizedStrings, LoadStringFormatFillsTheLoadedText) {
    Strings s(L"strings_format");
    s.LanguageFile(L"0x0407.ini", "[0x0407]\r\n1155=Datei %s fehlt %n %x\r\n");
    EXPECT_EQ(L"File x.msi not found", W(s.settings.LoadStringFormat(1155, L"x.msi")));
    EXPECT_EQ(L"", W(s.settings.LoadStringFormat(1155, L"x.msi", nullptr, 3)));  // number without a2
    s.settings.SetLanguage(0x0407);
    EXPECT_EQ(L"Datei x.msi fehlt %n %x", W(s.settings.LoadStringFormat(1155, L"x.msi")));
}

TEST(LocalizedStrings, WindowTitleAlwaysNamesTheFamily) {
    struct Case { const char* languageFile; const wchar_t* product; bool plain; const wchar_t* title; };
    // Text 1887 is the title with a product name, 1815 the one for an empty name. The family is
    // appended unless the text already names it, ignoring case: "TALVENOR-Assistent" is left
    // alone, while "Widget - Assistent" gets "Talvenor Wizard". In "%d %s" the %d uses up the
    // name, so both placeholders stay.
    const Case cases[] = {
        {nullptr, L"Widget", false, L"Widget - Talvenor Wizard"},
        {nullptr, L"", false, L"Talvenor Wizard"},
        {nullptr, L"Widget", true, L"Talvenor Wizard"},
        {"[0x0407]\r\n1887=%s - Assistent\r\n", L"Widget", false, L"Widget - Assistent Talvenor Wizard"},
        {"[0x0407]\r\n1887=%s - TALVENOR-Assistent\r\n", L"Widget", false, L"Widget - TALVENOR-Assistent"},
        {"[0x0407]\r\n1815=Assistent\r\n", L"", false, L"Assistent Talvenor Wizard"},
        {"[0x0407]\r\n1887=%d %s\r\n", L"Widget", false, L"%d %s Talvenor Wizard"},
    };
    for (const Case& c : cases) {
        // The folder name is the same for each row; the destructor removes the folder, so one
        // row's language file does not reach the next.
        Strings s(L"strings_title", "[Startup]\r\n");
        if (c.languageFile) s.LanguageFile(L"0x0407.ini", c.languageFile);
        s.settings.SetLanguage(0x0407);
        s.settings.SetScriptMode(4);
        s.settings.SetProductName(c.product);
        EXPECT_EQ(std::wstring(c.title), W(s.settings.GetWindowTitle(c.plain)))
            << (c.languageFile ? c.languageFile : "table");
    }
}

TEST(LocalizedStrings, ProductNameOutsideScriptMode4AsksTheInstaller) {
    SetupSettings s(GetModuleHandleW(nullptr));
    s.SetProductName(L"Widget");
    s.SetProductCode(L"{00000000-0000-0000-0000-00000000BEEF}");  // not installed
    s.SetScriptMode(4);
    EXPECT_EQ(L"Widget", W(s.GetProductName()));
    // Now Windows Installer is asked for the name; it does not know the code, and the set name is
    // the fallback.
    s.SetScriptMode(1);
    EXPECT_EQ(L"Widget", W(s.GetProductName()));
    zString copy;
    s.GetProductNameCopy(copy);
    EXPECT_EQ(L"Widget", W(copy));
    EXPECT_EQ(L"Talvenor", W(GetProductFamilyName(false)));
    EXPECT_EQ(L"Talvenor Wizard", W(GetProductFamilyName(true)));
}

TEST(LocalizedStrings, LanguageNamesFromFilesThenTheSystem) {
    Strings s(L"strings_names", "[0x040c]\r\n0x040c=Francais\r\n[0x0409]\r\n0x0410=Italian\r\n0x0407=Not this\r\n");
    s.LanguageFile(L"0x0407.ini", "[Languages]\r\n0x0407=Deutsch\r\n");
    s.settings.SetLanguage(0x0407);
    // The language file's [Languages] section comes before Setup.INI, where 0x0407 is "Not this".
    // In Setup.INI a name may stand in the language's own section, as for 0x040C, or in [0x0409],
    // as for 0x0410.
    EXPECT_EQ(L"Deutsch", W(GetLanguageName(&s.settings, 0x0407)));
    EXPECT_EQ(L"Francais", W(GetLanguageName(&s.settings, 0x040C)));
    EXPECT_EQ(L"Italian", W(GetLanguageName(&s.settings, 0x0410)));
    wchar_t system[260] = {};
    // The system's name depends on the language of Windows, so the expected text is fetched and
    // not written down.
    ASSERT_NE(0u, VerLanguageNameW(0x0411, system, 260));
    EXPECT_EQ(std::wstring(system), W(GetLanguageName(&s.settings, 0x0411)));
    s.settings.SetLanguage(0x0409);  // no language file: Setup.INI's [0x0409] names 0x0407
    EXPECT_EQ(L"Not this", W(GetLanguageName(&s.settings, 0x0407)));
    g_Settings = &s.settings;  // the run's settings
    EXPECT_EQ(L"Italian", W(GetLanguageName(0x0410)));
    // The settings are local to this test, so the global must not keep pointing at them. Without
    // settings the system's name is what remains.
    g_Settings = nullptr;
    EXPECT_EQ(std::wstring(system), W(GetLanguageName(0x0411)));
}

// Outside script mode 4 the name is the one Windows Installer knows the
// installed product by; in script mode 4 it is always [Startup] Product.
TEST(LocalizedStrings, ProductNameOfAnInstalledProduct) {
    tvtest::InstallLock lock;
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    // Clears what an earlier run may have left: a failed ASSERT below returns before the uninstall
    // at the end.
    tvtest::UninstallProps();
    tvtest::ChildResult r = tvtest::RunChild(tvtest::Quote(std::wstring(sys) + L"\\msiexec.exe") + L" /i " +
                                                 tvtest::Quote(tvtest::FixturePath(L"TvProps.msi")) + L" /qn",
                                             120000);
    ASSERT_TRUE(r.started);
    ASSERT_EQ(0u, r.exitCode);
    SetupSettings s(GetModuleHandleW(nullptr));
    s.SetProductName(L"Widget");
    s.SetProductCode(tvtest::kPropsProductCode);
    s.SetScriptMode(1);
    EXPECT_EQ(L"Tv Props Product", W(s.GetProductName()));
    EXPECT_EQ(L"Tv Props Product - Talvenor Wizard", W(s.GetWindowTitle(false)));
    s.SetScriptMode(4);
    EXPECT_EQ(L"Widget", W(s.GetProductName()));
    tvtest::UninstallProps();
}
