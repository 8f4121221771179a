/*
 * Checks DialogTemplate, which keeps its own copy of a Windows dialog template and rewrites the
 * font entry or the layout style, by comparing bytes and by creating real dialogs. Extended and
 * Classic build source templates whose offsets are known; EntryOffset and Align4 work out where
 * the font entry and the items must lie, so that the bytes before and behind the entry can be
 * compared separately. CreateFrom then hands the result to Windows and reports the font, extended
 * style and child count of the dialog. A change to the caption or header in the builders has to be
 * matched in EntryOffset.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "resource.h"
#include "foundation/Exceptions.h"
#include "ui/DialogTemplate.h"

namespace {

// Builds templates byte by byte, the way the resource compiler lays them out.
struct TemplateBuilder {
    std::vector<BYTE> b;
    // Low byte first, as Windows stores words: 0x0082 becomes 82 00. Dword and Text go through
    // here and so follow the same order.
    void Word(WORD w) { b.push_back(BYTE(w)); b.push_back(BYTE(w >> 8)); }
    void Dword(DWORD d) { Word(WORD(d)); Word(WORD(d >> 16)); }
    void Text(const wchar_t* s) { for (; *s; ++s) Word(*s); Word(0); }
    // Pads to a 4-byte boundary counted from the start of the template. The builders call it ahead
    // of an item, not behind the last one, so a template without items ends unpadded.
    void Align() { while (b.size() % 4) b.push_back(0); }
};

const DWORD kStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME;

// Extended template with a caption, optionally a font, and some static items.
std::vector<BYTE> Extended(const wchar_t* face, WORD points, int items, DWORD style = kStyle) {
    TemplateBuilder t;
    t.Word(1); t.Word(0xFFFF); t.Dword(0); t.Dword(0);
    // The style bit and the entry must come together: DS_SETFONT tells Windows whether to read a
    // font entry after the title or go on to the items.
    t.Dword(style | (face ? DS_SETFONT : 0));
    t.Word(WORD(items)); t.Word(0); t.Word(0); t.Word(200); t.Word(100);
    t.Word(0); t.Word(0); t.Text(L"Caption");
    // Points, weight, italic and charset put 6 bytes ahead of the face; the classic form has only
    // the 2 bytes of the points.
    if (face) { t.Word(points); t.Word(FW_BOLD); t.b.push_back(1); t.b.push_back(DEFAULT_CHARSET); t.Text(face); }
    for (int i = 0; i < items; ++i) {
        t.Align();
        t.Dword(0); t.Dword(0); t.Dword(WS_CHILD | WS_VISIBLE | SS_LEFT);
        t.Word(WORD(10 + i)); t.Word(WORD(10 * i)); t.Word(80); t.Word(8);
        t.Dword(DWORD(100 + i));
        // 0xFFFF announces a class given by number instead of by name.
        t.Word(0xFFFF); t.Word(0x0082);
        t.Text(i % 2 ? L"odd item" : L"item");
        t.Word(0);
    }
    return t.b;
}

std::vector<BYTE> Classic(const wchar_t* face, WORD points, int items) {
    TemplateBuilder t;
    t.Dword(kStyle | (face ? DS_SETFONT : 0)); t.Dword(0);
    t.Word(WORD(items)); t.Word(0); t.Word(0); t.Word(200); t.Word(100);
    t.Word(0); t.Word(0); t.Text(L"Caption");
    if (face) { t.Word(points); t.Text(face); }
    for (int i = 0; i < items; ++i) {
        // A classic item takes 34 bytes here, so without the padding the second one would start
        // off its boundary.
        t.Align();
        t.Dword(WS_CHILD | WS_VISIBLE | SS_LEFT); t.Dword(0);
        t.Word(10); t.Word(WORD(10 * i)); t.Word(80); t.Word(8);
        t.Word(WORD(100 + i));
        t.Word(0xFFFF); t.Word(0x0082);
        t.Text(L"item");
        t.Word(0);
    }
    return t.b;
}

// Rounds up to a multiple of 4: 66 becomes 68, while 64 stays 64.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// Offset of the font entry: header, empty menu and class, caption "Caption".
size_t EntryOffset(bool extended) { return (extended ? 26 : 18) + 2 + 2 + 16; }

std::wstring FaceAt(const BYTE* p) { return std::wstring(reinterpret_cast<const wchar_t*>(p)); }

INT_PTR CALLBACK QuietProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

struct Created {
    std::wstring face;
    LONG height = 0;
    LONG_PTR exStyle = 0;
    int items = 0;
};

// Creates a modeless, invisible dialog, so no message loop is needed. If creation fails, the
// expectation is recorded and the empty result makes the caller's comparisons fail instead of
// crashing.
Created CreateFrom(DialogTemplate& tpl, bool rtl) {
    Created c;
    HWND dlg = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), tpl.Get(rtl), nullptr, QuietProc, 0);
    EXPECT_NE(nullptr, dlg);
    if (!dlg) return c;
    // Read while the dialog still exists, because the font Windows made for it goes away with the
    // window.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0));
    LOGFONTW lf = {};
    if (font && GetObjectW(font, sizeof lf, &lf)) {
        c.face = lf.lfFaceName;
        c.height = lf.lfHeight;
    }
    c.exStyle = GetWindowLongPtrW(dlg, GWL_EXSTYLE);
    for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) ++c.items;
    DestroyWindow(dlg);
    return c;
}

// A negative LOGFONT height means character height: 9 points at 96 pixels per inch give -12.
// Asking the screen for its resolution keeps the expectation right under other display scalings.
LONG ExpectedHeight(int points) {
    HDC dc = GetDC(nullptr);
    LONG h = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(nullptr, dc);
    return h;
}

}  // namespace

// The font entry changes length; the items move to the next 4-byte boundary
// after the new face and their bytes stay the same; the dialog then really
// uses the new font.
TEST(DialogTemplate, SetFontRewritesTheEntryAndMovesTheItems) {
    struct Case { bool extended; int items; const wchar_t* face; WORD points; const wchar_t* written; };
    const wchar_t* face32 = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
    const Case cases[] = {
        {true, 3, L"MS UI Gothic", 9, L"MS UI Gothic"},                  // longer
        {true, 3, L"Arial", 10, L"Arial"},                               // shorter
        {true, 3, L"Verdan", 8, L"Verdan"},                              // same length
        {true, 2, face32, 9, face32},                                    // the longest kept
        {true, 2, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij", 9, face32},   // cut to 32
        {true, 0, L"Courier New", 12, L"Courier New"},                  // no items
        {false, 3, L"MS UI Gothic", 9, L"MS UI Gothic"},
        {false, 3, L"Arial", 10, L"Arial"},
        {false, 0, face32, 9, face32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extended ? "extended " : "classic ") + std::to_string(c.items) + " items, " +
                     std::to_string(wcslen(c.face)) + " characters");
        std::vector<BYTE> src = c.extended ? Extended(L"Tahoma", 8, c.items) : Classic(L"Tahoma", 8, c.items);
        // The entry starts at 46 in an extended template and at 38 in a classic one.
        const size_t entry = EntryOffset(c.extended);
        const size_t header = c.extended ? 6 : 2;
        // The 14 bytes are "Tahoma" with its terminator. Extended: 46 + 6 + 14 = 66, so the items
        // start at 68.
        const size_t oldEnd = Align4(entry + header + 14);
        DialogTemplate tpl;
        tpl.Assign(src.data(), src.size());
        // The lower-case name must still match "Tahoma": faces are compared without regard to
        // case.
        ASSERT_TRUE(tpl.SetFont(c.face, c.points, L"tahoma", 8));

        const BYTE* out = tpl.Data();
        const size_t newLen = header + 2 * (wcslen(c.written) + 1);
        // Header, menu, class and title untouched.
        EXPECT_EQ(0, memcmp(src.data(), out, entry));
        EXPECT_EQ(c.points, *reinterpret_cast<const WORD*>(out + entry));
        if (c.extended) {
            EXPECT_EQ(0, memcmp(src.data() + entry + 2, out + entry + 2, 4));  // weight, italic, charset
        }
        EXPECT_EQ(std::wstring(c.written), FaceAt(out + entry + header));
        if (c.items) {
            const size_t newEnd = Align4(entry + newLen);
            // Only the gap before the items may change. For "MS UI Gothic" in an extended template
            // the entry ends at 46 + 32 = 78, so the items move from 68 to 80 and bytes 78 and 79
            // must be zero.
            ASSERT_EQ(src.size() - oldEnd + newEnd, tpl.Size());
            EXPECT_EQ(0, memcmp(src.data() + oldEnd, out + newEnd, src.size() - oldEnd));
            for (size_t i = entry + newLen; i < newEnd; ++i) EXPECT_EQ(0, out[i]) << "padding " << i;
        } else {
            EXPECT_EQ(entry + newLen, tpl.Size());
        }

        // The template keeps 32 characters; a LOGFONT holds 31 of them.
        Created made = CreateFrom(tpl, false);
        EXPECT_EQ(std::wstring(c.written).substr(0, LF_FACESIZE - 1), made.face);
        EXPECT_EQ(ExpectedHeight(c.points), made.height);
        EXPECT_EQ(c.items, made.items);
    }
}

// A template whose font is not the design font keeps it byte for byte.
TEST(DialogTemplate, SetFontRefusesAnotherFontAndLeavesTheTemplateAlone) {
    // A matchSize of 0 leaves the size out of the comparison; "Tahomax" then shows that a common
    // beginning is not enough for a match.
    struct Case { const wchar_t* face; WORD points; const wchar_t* matchFace; WORD matchSize; };
    const Case cases[] = {
        {L"Tahoma", 9, L"Tahoma", 8},        // size differs
        {L"Arial", 8, L"Tahoma", 8},         // face differs
        {L"Tahomax", 8, L"Tahoma", 0},       // face only, longer
        {nullptr, 0, L"Tahoma", 8},          // no font at all
        {nullptr, 0, nullptr, 8},
    };
    for (const Case& c : cases) {
        for (bool extended : {true, false}) {
            std::vector<BYTE> src = extended ? Extended(c.face, c.points, 2) : Classic(c.face, c.points, 2);
            DialogTemplate tpl;
            tpl.Assign(src.data(), src.size());
            EXPECT_FALSE(tpl.SetFont(L"Verdana", 10, c.matchFace, c.matchSize));
            ASSERT_EQ(src.size(), tpl.Size());
            EXPECT_EQ(0, memcmp(src.data(), tpl.Data(), src.size()));
        }
    }
}

// A template cut short inside its title or font entry is refused, not read past.
TEST(DialogTemplate, SetFontRefusesATruncatedTemplate) {
    std::vector<BYTE> src = Extended(L"Tahoma", 8, 1);
    // 20 bytes end within the 26-byte fixed header, 30 end just where the title should begin, and
    // 50 end inside the font entry, before the face.
    for (size_t size : {size_t(20), size_t(30), EntryOffset(true) + 4}) {
        DialogTemplate tpl;
        tpl.Assign(src.data(), size);
        EXPECT_FALSE(tpl.SetFont(L"Arial", 9, L"Tahoma", 8)) << size;
        EXPECT_EQ(size, tpl.Size());
    }
    DialogTemplate empty;
    EXPECT_THROW(empty.Assign(src.data(), 0), tv::win32_exception);
}

// Without a match a template that had no font gets one, items moved behind it.
TEST(DialogTemplate, SetFontAddsAFontToATemplateWithout) {
    for (bool extended : {true, false}) {
        std::vector<BYTE> src = extended ? Extended(nullptr, 0, 2) : Classic(nullptr, 0, 2);
        const size_t entry = EntryOffset(extended), header = extended ? 6 : 2;
        DialogTemplate tpl;
        tpl.Assign(src.data(), src.size());
        ASSERT_TRUE(tpl.SetFont(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef", 9));
        EXPECT_TRUE(DialogTemplate::HasSetFont(tpl.Data()));
        // 66 bytes are 32 characters and the terminator. Extended: the items move from 48 to
        // Align4(46 + 6 + 66) = 120.
        const size_t newEnd = Align4(entry + header + 66);
        ASSERT_EQ(src.size() - Align4(entry) + newEnd, tpl.Size());
        EXPECT_EQ(0, memcmp(src.data() + Align4(entry), tpl.Data() + newEnd, src.size() - Align4(entry)));
        Created made = CreateFrom(tpl, false);
        EXPECT_EQ(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde", made.face);
        EXPECT_EQ(2, made.items);
    }
}

TEST(DialogTemplate, RightToLeftSetsOnlyTheLayoutStyle) {
    std::vector<BYTE> src = Extended(L"Tahoma", 8, 2);
    DialogTemplate tpl;
    tpl.Assign(src.data(), src.size());
    // Called for its effect on the stored bytes, which Data then shows; the returned pointer is
    // not needed.
    tpl.Get(true);
    std::vector<BYTE> expected = src;
    // The extended style starts at byte 8 and is stored low byte first, so 0x00400000 puts its
    // 0x40 into the third byte.
    expected[8 + 2] |= 0x40;  // WS_EX_LAYOUTRTL = 0x00400000
    ASSERT_EQ(expected.size(), tpl.Size());
    EXPECT_EQ(0, memcmp(expected.data(), tpl.Data(), expected.size()));
    EXPECT_TRUE(CreateFrom(tpl, true).exStyle & WS_EX_LAYOUTRTL);

    // A fresh object, because Get(true) has already changed the bytes held by tpl.
    DialogTemplate plain;
    plain.Assign(src.data(), src.size());
    EXPECT_FALSE(CreateFrom(plain, false).exStyle & WS_EX_LAYOUTRTL);
}

TEST(DialogTemplate, LoadCopiesTheProgramsTemplate) {
    DialogTemplate tpl;
    tpl.Load(GetModuleHandleW(nullptr), IDD_ERROR);
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_ERROR), RT_DIALOG);
    ASSERT_EQ(SizeofResource(nullptr, res), tpl.Size());
    EXPECT_TRUE(DialogTemplate::IsExtended(tpl.Data()));
    // The 6 skipped bytes are right only for the extended form, which the line above has checked.
    // The cast is there to satisfy FontEntry's parameter; the result is only read.
    EXPECT_EQ(L"Tahoma", FaceAt(DialogTemplate::FontEntry(const_cast<BYTE*>(tpl.Data())) + 6));
    EXPECT_TRUE(tpl.SetFont(L"Verdana", 9, L"Tahoma", 8));
    EXPECT_FALSE(tpl.SetFont(L"Arial", 9, L"Tahoma", 8));  // no longer the design font
    Created made = CreateFrom(tpl, false);
    EXPECT_EQ(L"Verdana", made.face);
    // Must follow the number of controls in IDD_ERROR when that dialog changes.
    EXPECT_EQ(4, made.items);

    DialogTemplate missing;
    try {
        missing.Load(GetModuleHandleW(nullptr), 4711);
        ADD_FAILURE() << "no exception";
    } catch (const tv::win32_exception& e) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), e.code());
    }
    // After a failed Load the object stays usable: SetFont answers false instead of throwing or
    // touching memory it does not have.
    EXPECT_FALSE(missing.SetFont(L"Arial", 8));
}
