/*
 * Checks the string table, dialogs and manifest linked into the test program itself, and the
 * version block and icon of a built setup.exe. Strings and dialog templates are walked word by
 * word in their binary layout, since the usual loading functions would hide a language fallback or
 * the exact font fields. The tests share no state, but the last one needs setup.exe where the
 * library search order finds it.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "resource.h"

namespace {

// Reads a string-table entry of the neutral block directly (no fallback).
bool TableText(UINT id, std::wstring& out) {
    HMODULE module = GetModuleHandleW(nullptr);
    // Strings are stored in blocks of 16, numbered from 1. Id 1102 gives 68 + 1 = block 69, and
    // its low four bits, 14, are the entry within that block.
    HRSRC res = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1),
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!res) return false;
    const WORD* p = static_cast<const WORD*>(LockResource(LoadResource(module, res)));
    // Each entry is a length word followed by that many characters without a terminator, so the
    // earlier ones have to be stepped over one at a time.
    for (UINT i = 0; i < (id & 15); ++i) p += 1 + *p;
    // An id without text in an existing block has length 0, so it counts as absent just like one
    // whose block is missing.
    if (*p == 0) return false;
    out.assign(reinterpret_cast<const wchar_t*>(p + 1), *p);
    return true;
}

}  // namespace

// The comparison is exact: the blank at the end of 1622 and the one at the start of 1650 count.
TEST(Resources, StringTableHoldsTheMessagesVerbatim) {
    struct { UINT id; const wchar_t* text; } cases[] = {
        {1102, L"%1 Setup is preparing the %2, which will guide you through the program setup process.  Please wait."},
        {1131, L"Cancel"},
        {1153, L"Error reading setup initialization file"},
        {1201, L"Setup needs %lu KB free disk space in %s. Please free up some space and try again"},
        {1205, L"/S Hide intialization dialog.  For silent mode use: /S /v/qn"},
        {1622, L"Estimated time remaining: "},
        {1623, L"%d %s of %d %s downloaded at %01d.%01d %s%s"},
        {1624, L"Preparing to Install..."},
        {1649, L"%s optionally uses the Visual J# Redistributable Package. Would you like to install it now? "},
        {1650, L" (This will also install the .NET Framework.)"},
        {1713, L"This installation requires Windows Installer version 4.5 or newer. Setup will now exit."},
        {1815, L"Talvenor Wizard"},
        {1887, L"%s - Talvenor Wizard"},
        {2156, L"Please enter the password"},
    };
    for (auto& c : cases) {
        std::wstring text;
        ASSERT_TRUE(TableText(c.id, text)) << c.id;
        EXPECT_EQ(std::wstring(c.text), text) << c.id;
    }
}

// 1157 falls into the same block as 1153, which has a text, so it reaches the zero-length check
// rather than the missing block.
TEST(Resources, ResultCodesWithoutTextHaveNone) {
    for (UINT id : {1157u, 1209u, 1610u, 1670u, 1709u, 7001u}) {
        std::wstring text;
        EXPECT_FALSE(TableText(id, text)) << id << ": " << std::string(text.begin(), text.end());
    }
}

TEST(Resources, EveryDialogIsExtendedWithTheDesignFont) {
    for (UINT id : {IDD_LANGUAGE, IDD_PROGRESS_SMALL, IDD_PROGRESS_LARGE, IDD_PASSWORD, IDD_ERROR,
                    IDD_MULTI_INSTANCE}) {
        HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_DIALOG);
        ASSERT_NE(nullptr, res) << id;
        const WORD* w = static_cast<const WORD*>(LockResource(LoadResource(nullptr, res)));
        EXPECT_EQ(1, w[0]) << id;
        EXPECT_EQ(0xFFFF, w[1]) << id;
        DWORD style;
        // The style follows the version, signature, help id and extended style, 2 + 2 + 2 words.
        memcpy(&style, w + 6, 4);
        EXPECT_TRUE(style & DS_SETFONT) << id;
        // Skip header (13 words), menu, class, title.
        const WORD* p = w + 13;
        for (int field = 0; field < 3; ++field) {
            // A field is either 0xFFFF and an ordinal, two words, or a terminated text. An empty
            // one is a single zero word, which the last step passes.
            if (*p == 0xFFFF) p += 2;
            else { while (*p) ++p; ++p; }
        }
        EXPECT_EQ(8, p[0]) << id;                 // points
        EXPECT_EQ(0, p[1]) << id;                 // weight
        EXPECT_EQ(0x0100, p[2]) << id;            // italic 0, character set 1
        EXPECT_STREQ(L"Tahoma", reinterpret_cast<const wchar_t*>(p + 3)) << id;
    }
}

TEST(Resources, ManifestRunsAsInvokerWithCommonControls6) {
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(nullptr, res);
    // The manifest has no terminator, so its length must come from the resource size.
    std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, res))),
                     SizeofResource(nullptr, res));
    EXPECT_NE(std::string::npos, text.find("level=\"asInvoker\""));
    EXPECT_NE(std::string::npos, text.find("Microsoft.Windows.Common-Controls"));
    EXPECT_NE(std::string::npos, text.find("version=\"6.0.0.0\""));
    EXPECT_NE(std::string::npos, text.find("<dpiAware"));
    EXPECT_NE(std::string::npos, text.find("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"));
}

TEST(Resources, SetupExeCarriesIconAndVersion) {
    std::wstring exe = L"setup.exe";
    DWORD handle = 0, size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::string data(size, 0);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, &data[0]));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    // info, and company below, point into data, which must stay alive and unchanged while they are
    // read.
    ASSERT_TRUE(VerQueryValueW(&data[0], L"\\", reinterpret_cast<void**>(&info), &len));
    EXPECT_EQ(VFT_APP, info->dwFileType);
    wchar_t* company = nullptr;
    ASSERT_TRUE(VerQueryValueW(&data[0], L"\\StringFileInfo\\040904b0\\CompanyName",
                               reinterpret_cast<void**>(&company), &len));
    EXPECT_STREQ(L"Talvenor", company);

    // Mapped as a data file, so no code of the setup program runs.
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(IDI_SETUP), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(nullptr, icon);
    if (icon) DestroyIcon(icon);
    FreeLibrary(module);
}
