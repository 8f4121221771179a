/*
 * Exercises inifilex, an ini model that keeps sections and keys in file order and remembers the
 * encoding it was loaded from. Parsing tests write bytes, load them with a chosen delimiter and
 * compare the whole model as one line from Dump. Saving tests compare the file byte for byte,
 * including after saves that must fail. Editing tests change keys and sections in memory and check
 * after the changes that order, lookup and the internal index still agree.
 */
#include <gtest/gtest.h>
#include "foundation/IniFileX.h"
#include "support/TestProcess.h"
#include <climits>

namespace {

// Unlike a plain scratch path, the result ends in a backslash, so file names are appended
// directly.
std::wstring Dir(const wchar_t* name) { return tvtest::MakeScratchDir(name) + L"\\"; }

// The model as one line: [section]key=value;key=value;[section]...
std::string Dump(inifilex& ini) {
    std::string out;
    std::vector<zString> sections;
    ini.GetSectionNames(sections);
    for (auto& s : sections) {
        // Narrows character by character, so the dumped models must hold ASCII only.
        out += "[" + std::string(s.c_str(), s.c_str() + s.length()) + "]";
        std::vector<zString> keys;
        ini.GetKeyNames(s, keys);
        for (auto& k : keys) {
            // A '?' in the dump means a key was listed but its lookup failed; an empty value shows
            // as "k=;".
            zString v = ini.GetString(s, k, zString(L"?"));
            out += std::string(k.c_str(), k.c_str() + k.length()) + "=" +
                   std::string(v.c_str(), v.c_str() + v.length()) + ";";
        }
    }
    return out;
}

// Adds no mark; callers put FF FE or FE FF in front. U+00E9 becomes E9 00, or 00 E9 when bigEndian
// is set.
std::string Utf16(const std::wstring& text, bool bigEndian) {
    std::string out;
    for (wchar_t c : text) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

zString Z(const std::wstring& s) { return zString(s.c_str()); }

// The container type an inifilex is cast to when a test checks the index of its sections. The
// index of the keys is checked on the inifilesectionx itself.
typedef tv::vector_map_i<inifilesectionx, zStringI> Sections;

} // namespace

TEST(IniFileX, ParsesByTheFileFormatsRules) {
    // Each case gives the file text, whether Load succeeds and the model left behind. A ';' marks
    // a comment only in the first column, so " ;x" is a key with an empty value. The first
    // duplicate wins, and blanks belong to key and value: "k = v " gives "k " and " v ". A bad
    // line stops the load but keeps what was read before it, as in "[A]a=1;" ahead of the broken
    // "[B".
    struct Case {
        const char* name;
        const char* text;
        bool loads;
        const char* model;
    } cases[] = {
        {"comments and blanks", "[S]\r\n;comment\r\n\r\nk=v\r\n", true, "[S]k=v;"},
        {"blank before ';' makes an entry", "[S]\r\n ;x\r\n", true, "[S] ;x=;"},
        {"first duplicate wins", "[App]\nName=First\nname=Second\n", true, "[App]Name=First;"},
        {"repeated header continues", "[A]\na=1\n[B]\nb=1\n[a]\nc=1\n", true, "[A]a=1;c=1;[B]b=1;"},
        {"missing ']' stops", "[A]\na=1\n[B\nb=2\n", false, "[A]a=1;"},
        {"entry before header", "k=1\n[A]\nx=1\n", false, ""},
        {"LF CR CRLF mix", "[A]\r\na=1\nb=2\rc=3\r\n\r\nd=4", true, "[A]a=1;b=2;c=3;d=4;"},
        {"blanks kept around delimiter", "[A]\nk = v \n", true, "[A]k = v ;"},
        {"no delimiter", "[A]\nFlag\n", true, "[A]Flag=;"},
        {"text after ']' ignored", "[A] junk]\nk=v", true, "[A]k=v;"},
        {"only the first delimiter splits", "[A]\nk=v=w\n", true, "[A]k=v=w;"},
        {"empty value", "[A]\nk=\n", true, "[A]k=;"},
        {"empty file", "", true, ""},
        {"empty section name", "[]\nk=v\n", true, "[]k=v;"},
    };
    std::wstring dir = Dir(L"ini_parse");
    int n = 0;
    for (const Case& c : cases) {
        std::wstring path = dir + std::to_wstring(n++) + L".ini";
        ASSERT_TRUE(tvtest::WriteFileBytes(path, c.text));
        inifilex ini;
        // Set beforehand so that a successful load has to clear the flag itself.
        ini.SetModified(true);
        EXPECT_EQ(c.loads, ini.Load(Z(path), zString(L"="), false)) << c.name;
        EXPECT_EQ(c.model, Dump(ini)) << c.name;
        EXPECT_EQ(c.loads ? 0u : static_cast<DWORD>(ERROR_INVALID_DATA), ini.GetLastError()) << c.name;
        // A failed load leaves the flag as it was.
        EXPECT_EQ(!c.loads, ini.IsModified()) << c.name;
    }
}

TEST(IniFileX, DelimitersOfSeveralCharactersAndAnyCase) {
    std::wstring path = Dir(L"ini_delim") + L"d.ini";
    ASSERT_TRUE(tvtest::WriteFileBytes(path, "[A]\nk:=v:=w\nkeySEPvalue\n"));
    inifilex ini;
    ASSERT_TRUE(ini.Load(Z(path), zString(L":="), false));
    // "k:=v:=w" splits at the first ":=" only, and "keySEPvalue" holds none, so the whole line is
    // a key with an empty value.
    EXPECT_EQ("[A]k=v:=w;keySEPvalue=;", Dump(ini));
    // Loading the same file again with "sep" now splits "keySEPvalue", because the delimiter is
    // matched ignoring case.
    ASSERT_TRUE(ini.Load(Z(path), zString(L"sep"), false));
    EXPECT_STREQ(L"value", ini.GetString(L"A", L"KEY", L"?").c_str());
}

TEST(IniFileX, MissingFileReportsTheSystemError) {
    inifilex ini;
    // This section is there to show that a load which cannot open its file still empties the
    // model.
    ini.SetString(L"Old", L"k", L"v");
    EXPECT_FALSE(ini.Load(Z(Dir(L"ini_missing") + L"none.ini"), zString(L"="), false));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ini.GetLastError());
    EXPECT_FALSE(ini.SectionExists(L"Old"));
    // The one-call readers report no error for a missing file; the caller just gets its default.
    EXPECT_EQ(7, ReadIniValue(Z(Dir(L"ini_missing") + L"none.ini"), L"A", L"k", 7));
    EXPECT_STREQ(L"def", ReadIniString(Z(Dir(L"ini_missing") + L"none.ini"), L"A", L"k", L"def").c_str());
}

TEST(IniFileX, GetIntAndGetBool) {
    inifilex ini;
    // Digits are read up to the first other character, so "12abc" is 12 and "abc" is 0; only an
    // empty or missing value gives the default. Hex keeps its 32 bits, so 0xFFFFFFFF is -1, while
    // a decimal number out of range stops at the nearest limit: 2147483648 gives INT_MAX.
    struct IntCase {
        const wchar_t* value;
        int expected;
    } ints[] = {
        {L"0x1F", 31}, {L"0X1f", 31}, {L"12abc", 12}, {L"abc", 0}, {L"-5", -5}, {L" 7", 7},
        {L"0x", 0}, {L"", 99}, {L"0xFFFFFFFF", -1}, {L"0x80000000", INT_MIN},
        {L"0x7fffffff", INT_MAX}, {L"2147483648", INT_MAX}, {L"-2147483649", INT_MIN},
    };
    for (const IntCase& c : ints) {
        ini.SetString(L"S", L"k", c.value);
        EXPECT_EQ(c.expected, ini.GetInt(L"S", L"K", 99)) << std::wstring(c.value).size();
    }
    EXPECT_EQ(99, ini.GetInt(L"S", L"missing", 99));
    EXPECT_EQ(99, ini.GetInt(L"Missing", L"k", 99));

    // Text outside the accepted words is false, not the default: "2" is false. Blanks are not
    // trimmed here, although GetInt accepts " 7".
    struct BoolCase {
        const wchar_t* value;
        bool expected;
    } bools[] = {
        {L"yes", true}, {L"Y", true}, {L"1", true}, {L"TRUE", true}, {L"No", false},
        {L"0", false}, {L"2", false}, {L" yes", false}, {L"yes ", false},
    };
    for (const BoolCase& c : bools) {
        ini.SetString(L"S", L"b", c.value);
        // The default is the opposite of the expected result, so a pass cannot come from the
        // default.
        EXPECT_EQ(c.expected, ini.GetBool(L"S", L"b", !c.expected)) << std::wstring(c.value).size();
    }
    // An empty value counts as no answer, so the default comes back both ways.
    ini.SetString(L"S", L"b", L"");
    EXPECT_TRUE(ini.GetBool(L"S", L"b", true));
    EXPECT_FALSE(ini.GetBool(L"S", L"b", false));
    EXPECT_TRUE(ini.GetBool(L"S", L"none", true));
    EXPECT_FALSE(ini.SectionExists(L"Missing"));   // getters never create

    ini.SetInt(L"S", L"n", -42);
    EXPECT_STREQ(L"-42", ini.GetString(L"S", L"n", L"").c_str());
    ini.SetBool(L"S", L"t", true);
    ini.SetBool(L"S", L"f", false);
    EXPECT_STREQ(L"Yes", ini.GetString(L"S", L"t", L"").c_str());
    EXPECT_STREQ(L"No", ini.GetString(L"S", L"f", L"").c_str());
}

TEST(IniFileX, SavesByteExactInTheFilesOwnEncoding) {
    std::wstring dir = Dir(L"ini_save");
    const std::wstring text = L"[A]\r\nk=v\u00e9\r\n\r\n[B]\r\nx=1\r\n";
    const std::string utf8 = "[A]\r\nk=v\xC3\xA9\r\n\r\n[B]\r\nx=1\r\n";
    // The ANSI case needs a system code page in which byte E9 is the accented e, such as 1252.
    const std::string ansi = "[A]\r\nk=v\xE9\r\n\r\n[B]\r\nx=1\r\n";
    // The encoding is a Windows code page number: 0 for the system's ANSI page, 65001 for UTF-8,
    // 1200 and 1201 for UTF-16 in little and big endian order.
    struct Case {
        const char* name;
        std::string bytes;
        int encoding;
        bool bom;
    } cases[] = {
        {"ANSI", ansi, 0, false},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8, 65001, true},
        {"UTF-16 LE with mark", "\xFF\xFE" + Utf16(text, false), 1200, true},
        {"UTF-16 BE with mark", "\xFE\xFF" + Utf16(text, true), 1201, true},
    };
    for (const Case& c : cases) {
        std::wstring path = dir + L"f.ini";
        ASSERT_TRUE(tvtest::WriteFileBytes(path, c.bytes));
        inifilex ini;
        ASSERT_TRUE(ini.Load(Z(path), zString(L"="), false)) << c.name;
        EXPECT_EQ(c.encoding, ini.GetEncoding()) << c.name;
        EXPECT_EQ(c.bom, ini.GetBom()) << c.name;
        EXPECT_STREQ(L"v\u00e9", ini.GetString(L"a", L"K", L"").c_str()) << c.name;
        // Writing the value the key already has still marks the model as modified.
        ini.SetString(L"B", L"x", L"1");
        EXPECT_TRUE(ini.IsModified());
        // Spoils the file first, so equal bytes afterwards prove that Save really wrote them.
        ASSERT_TRUE(tvtest::WriteFileBytes(path, "overwritten"));
        // Without the SaveSetEncoding flag the 0 and false are not applied: a file loaded as 65001
        // with a mark is written back that way.
        EXPECT_TRUE(ini.Save(0, 0, false)) << c.name;
        EXPECT_FALSE(ini.IsModified());
        EXPECT_EQ(0u, ini.GetLastError());
        EXPECT_EQ(c.bytes, tvtest::ReadFileBytes(path)) << c.name;
    }

    // A chosen encoding: flag 4 sets it before writing.
    inifilex ini;
    ini.SetString(L"A", L"k", L"v");
    // The index operator creates a missing section, here an empty one that is saved as a header
    // alone.
    ini[L"B"];
    std::wstring path = dir + L"sub\\dir\\new.ini";
    // SaveAs creates the missing folders sub and dir, and makes the new path the model's own.
    EXPECT_TRUE(ini.SaveAs(Z(path), inifilex::SaveSetEncoding, 1201, true));
    EXPECT_EQ("\xFE\xFF" + Utf16(L"[A]\r\nk=v\r\n\r\n[B]\r\n", true), tvtest::ReadFileBytes(path));
    EXPECT_STREQ(path.c_str(), ini.GetPath().c_str());
    // Encoding -1 without a mark gives one byte per character for this text.
    EXPECT_TRUE(ini.SaveAs(Z(path), inifilex::SaveSetEncoding, -1, false));
    EXPECT_EQ("[A]\r\nk=v\r\n\r\n[B]\r\n", tvtest::ReadFileBytes(path));
    // Sorted sections with flag 1 (keys stay in their order).
    ini.SetString(L"0", L"z", L"1");
    // z is set before a, so the saved order shows that only sections are sorted; section 0 was
    // added last yet comes first.
    ini.SetString(L"0", L"a", L"2");
    EXPECT_TRUE(ini.SaveAs(Z(path), inifilex::SaveSorted, 0, false));
    EXPECT_EQ("[0]\r\nz=1\r\na=2\r\n\r\n[A]\r\nk=v\r\n\r\n[B]\r\n", tvtest::ReadFileBytes(path));

    // No stray temporary files beside the saved ones.
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    std::vector<std::wstring> names;
    do
        names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    // The order in which Windows lists a folder depends on the file system, so the names are
    // sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L".", L"..", L"f.ini", L"sub"}), names);
}

TEST(IniFileX, KeysWithoutDelimiterAndSkippedEmptySaves) {
    std::wstring dir = Dir(L"ini_nodelim");
    std::wstring path = dir + L"k.ini";
    ASSERT_TRUE(tvtest::WriteFileBytes(path, "[Files]\r\nSetup.exe\r\nData=1\r\n"));
    inifilex ini;
    // With true as the last argument, a line without a delimiter is remembered as such and saved
    // back as "Setup.exe", with no '=' added.
    ASSERT_TRUE(ini.Load(Z(path), zString(L"="), true));
    ASSERT_TRUE(ini.Save(0, 0, false));
    EXPECT_EQ("[Files]\r\nSetup.exe\r\nData=1\r\n", tvtest::ReadFileBytes(path));

    inifilex empty;
    // With SaveSkipEmpty, a model without content counts as saved, yet no file is created.
    EXPECT_TRUE(empty.SaveAs(Z(dir + L"never.ini"), inifilex::SaveSkipEmpty, 0, false));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir + L"never.ini").c_str()));
    EXPECT_FALSE(empty.SaveAs(zString(), 0, 0, false));
}

TEST(IniFileX, AFailedSaveLeavesTheOldFileWhole) {
    std::wstring dir = Dir(L"ini_failsave");
    // A plain file stands where the save needs a folder, so blocker\s.ini cannot be created.
    ASSERT_TRUE(tvtest::WriteFileBytes(dir + L"blocker", "a file"));
    inifilex ini;
    ini.SetString(L"A", L"k", L"v");
    zString blocked = Z(dir + L"blocker\\s.ini");
    EXPECT_FALSE(ini.SaveAs(blocked, 0, 0, false));
    EXPECT_NE(0u, ini.GetLastError());
    // After a failed save the extra string holds the path concerned, and the modified flag stays
    // set because nothing was stored.
    EXPECT_TRUE(ini.GetExtraString() == blocked);
    EXPECT_TRUE(ini.IsModified());
    EXPECT_EQ("a file", tvtest::ReadFileBytes(dir + L"blocker"));

    // An old file that cannot be replaced keeps its content.
    std::wstring old = dir + L"old.ini";
    ASSERT_TRUE(tvtest::WriteFileBytes(old, "[Old]\r\nk=1\r\n"));
    // Share mode 0 keeps others from opening the file while this handle is open, so the save
    // cannot replace it. The handle must be closed before the content is read back.
    HANDLE lock = CreateFileW(old.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, lock);
    EXPECT_FALSE(ini.SaveAs(Z(old), 0, 0, false));
    CloseHandle(lock);
    EXPECT_EQ("[Old]\r\nk=1\r\n", tvtest::ReadFileBytes(old));
    // Nor is a read-only one written over.
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(ini.SaveAs(Z(old), 0, 0, false));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), ini.GetLastError());
    // Clears the attribute again, since Windows refuses to delete a read-only file.
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ("[Old]\r\nk=1\r\n", tvtest::ReadFileBytes(old));
    WIN32_FIND_DATAW fd;
    // Failed saves must leave no file whose name starts with _tv, so the search is expected to
    // find nothing.
    HANDLE h = FindFirstFileW((dir + L"_tv*").c_str(), &fd);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    if (h != INVALID_HANDLE_VALUE)
        FindClose(h);
}

TEST(IniFileX, IndexStaysConsistentThroughEdits) {
    inifilex ini;
    // Each key's value is its first name, so a value can still be traced after a rename: "new"
    // must return k3.
    for (const wchar_t* k : {L"k0", L"k1", L"k2", L"k3", L"k4", L"k5"})
        ini.SetString(L"S", k, k);
    // This reference serves for the key edits only; once sections are added or removed, the checks
    // go through the cast to Sections.
    inifilesectionx& s = ini[L"S"];
    auto keys = [&]() {
        std::vector<zString> names;
        ini.GetKeyNames(L"S", names);
        std::wstring out;
        for (auto& n : names)
            out += std::wstring(n.c_str()) + L",";
        return out;
    };
    // Filling the model set the flag, so it is cleared to show that the deletion sets it again.
    ini.SetModified(false);
    ini.DeleteKey(L"S", L"K1");
    EXPECT_TRUE(ini.IsModified());
    EXPECT_TRUE(s.is_consistent());
    EXPECT_EQ(L"k0,k2,k3,k4,k5,", keys());
    ini.RenameKey(L"S", L"k3", L"New");
    EXPECT_TRUE(s.is_consistent());
    // A renamed key keeps its place and value, and the old name no longer finds it.
    EXPECT_EQ(L"k0,k2,New,k4,k5,", keys());
    EXPECT_STREQ(L"k3", ini.GetString(L"S", L"new", L"").c_str());
    EXPECT_FALSE(ini.KeyExists(L"S", L"k3"));
    // A rename onto an existing key does nothing.
    ini.RenameKey(L"S", L"k0", L"K2");
    EXPECT_EQ(L"k0,k2,New,k4,k5,", keys());
    // Equal ignoring case: flagged, but the spelling stays.
    ini.SetModified(false);
    ini.RenameKey(L"S", L"k4", L"K4");
    EXPECT_TRUE(ini.IsModified());
    EXPECT_EQ(L"k0,k2,New,k4,k5,", keys());
    // Moves k0 towards the end, behind k4; the next move takes k5 towards the front, behind k2.
    // Both directions shift the keys between, whose index entries must follow.
    ini.MoveKeyAfter(L"S", L"k0", L"k4");
    EXPECT_TRUE(s.is_consistent());
    EXPECT_EQ(L"k2,New,k4,k0,k5,", keys());
    ini.MoveKeyAfter(L"S", L"k5", L"k2");
    EXPECT_EQ(L"k2,k5,New,k4,k0,", keys());
    ini.MoveKeyAfter(L"S", L"k4", L"K4");   // the same key: no change
    EXPECT_EQ(L"k2,k5,New,k4,k0,", keys());
    EXPECT_TRUE(s.is_consistent());
    ini.DeleteKey(L"S", L"k2");
    ini.SetString(L"S", L"k9", L"9");
    EXPECT_TRUE(s.is_consistent());
    EXPECT_EQ(L"k5,New,k4,k0,k9,", keys());
    ini.SortKeys(zString(L"S"));
    // Sorting ignores case: by plain character codes New would come before k0, as 'N' is lower
    // than 'k'.
    EXPECT_EQ(L"k0,k4,k5,k9,New,", keys());
    EXPECT_TRUE(s.is_consistent());

    // Sections.
    ini.SetString(L"Lang.1033", L"a", L"1");
    ini.SetString(L"lang.1031", L"a", L"2");
    ini.SetString(L"Other", L"a", L"3");
    // The result is appended to what the vector holds, and the return value is the new total: one
    // earlier entry plus two matches makes 3.
    std::vector<zString> names(1, zString(L"earlier"));
    EXPECT_EQ(3, ini.GetSectionNamesWithPrefix(names, L"LANG."));
    // Only the prefix is replaced and its case is ignored, so Lang.1033 becomes L_1033 and the
    // sections keep their places.
    ini.RenameSectionPrefix(L"lang.", L"L_");
    names.clear();
    ini.GetSectionNames(names);
    ASSERT_EQ(4u, names.size());
    EXPECT_STREQ(L"L_1033", names[1].c_str());
    EXPECT_STREQ(L"L_1031", names[2].c_str());
    EXPECT_TRUE(static_cast<Sections&>(ini).is_consistent());
    ini.DeleteSectionsWithPrefix(L"l_");
    names.clear();
    ini.GetSectionNames(names);
    ASSERT_EQ(2u, names.size());
    EXPECT_STREQ(L"Other", names[1].c_str());
    EXPECT_TRUE(static_cast<Sections&>(ini).is_consistent());
    // Clearing removes the keys but keeps the section, and reports false when there is no such
    // section.
    EXPECT_TRUE(ini.ClearSection(L"other"));
    EXPECT_TRUE(ini.SectionExists(L"Other"));
    EXPECT_FALSE(ini.KeyExists(L"Other", L"a"));
    EXPECT_FALSE(ini.ClearSection(L"none"));
}

TEST(IniFileX, IndexedValuesMergeAndCopies) {
    inifilex ini;
    ini.SetString(L"F", L"File1", L"one");
    ini.SetString(L"F", L"File2", L"two");
    ini.SetString(L"F", L"File4", L"four");
    std::vector<zString> values;
    // Counting starts at 1 and ends at the first gap: File3 is missing, so File4 is not returned.
    ini.GetIndexedValues(L"f", values, L"File%d");
    ASSERT_EQ(2u, values.size());
    EXPECT_STREQ(L"one", values[0].c_str());
    EXPECT_STREQ(L"two", values[1].c_str());

    inifilex other;
    other.SetString(L"X", L"k", L"1");
    other.SetString(L"Y", L"k", L"2");
    // The format receives the prefix and then the section's name, so X arrives as pre.X.
    ini.Merge(other, L"pre", L"%s.%s");
    EXPECT_STREQ(L"1", ini.GetString(L"pre.X", L"k", L"").c_str());
    EXPECT_STREQ(L"2", ini.GetString(L"PRE.y", L"K", L"").c_str());

    // Sections are values: a copy is independent and keeps its index.
    inifilesectionx copy = ini[L"F"];
    ini.DeleteKey(L"F", L"File1");
    EXPECT_TRUE(copy.contains(zStringI(L"FILE1")));
    EXPECT_TRUE(copy.is_consistent());
}

// A format without a number names the same key on every count, so no gap would ever end the
// search; it must give that key once.
TEST(IniFileX, IndexedValuesOfAKeyFormatWithoutANumber) {
    inifilex ini;
    ini.SetString(L"F", L"Name", L"only");
    ini.SetString(L"F", L"Name1", L"numbered");
    struct Case {
        const wchar_t* format;
        std::vector<std::wstring> values;
    } cases[] = {
        {L"Name", {L"only"}},    // the one key, once
        {L"Other", {}},          // missing: nothing
        {L"Name%d", {L"numbered"}},
    };
    for (const Case& c : cases) {
        std::vector<zString> values;
        ini.GetIndexedValues(L"F", values, c.format);
        ASSERT_EQ(c.values.size(), values.size()) << c.format;
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(c.values[i], values[i].c_str()) << c.format;
    }
}

TEST(IniFileX, MergeIntoItselfCopiesEverySectionOnce) {
    inifilex ini;
    const wchar_t* names[] = {L"A", L"B", L"C"};
    for (const wchar_t* name : names) {
        // The value repeats the section's name, so a copy shows where it came from: pre.B must
        // hold k=B.
        ini.SetString(name, L"k", name);
        ini.SetString(name, L"j", L"2");
    }
    // Source and target are the same model, which grows while it is merged. Only the three
    // sections present at the start may be copied; taking in the new ones would give names such as
    // pre.pre.A.
    ini.Merge(ini, L"pre", L"%s.%s");
    EXPECT_EQ("[A]k=A;j=2;[B]k=B;j=2;[C]k=C;j=2;[pre.A]k=A;j=2;[pre.B]k=B;j=2;[pre.C]k=C;j=2;", Dump(ini));
    EXPECT_TRUE(static_cast<Sections&>(ini).is_consistent());
}
