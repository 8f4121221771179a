/*
 * Opens the program's dialog templates through ShowLocalizedDialog and CreateLocalizedDialog and
 * checks which font, reading order and result the real windows get. A Fixture writes Setup.INI and
 * two language files to a scratch folder, points its settings at them and aims g_seen at its own
 * record. The dialog procedures fill that record during WM_INITDIALOG, so a Fixture has to exist
 * before a dialog opens, and two at once would share the one pointer.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "support/Screenshot.h"
#include "support/TestProcess.h"
#include "ui/DialogTemplate.h"
#include "ui/GifControl.h"

namespace {

struct Seen {
    int calls = 0;
    std::wstring face;
    LONG height = 0;
    LONG_PTR exStyle = 0;
    std::wstring shot;  // screenshot name, when wanted
};

Seen* g_seen = nullptr;

void Record(HWND dlg) {
    ++g_seen->calls;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0));
    LOGFONTW lf = {};
    // A dialog in the system font answers WM_GETFONT with null; face and height then keep what an
    // earlier dialog left there.
    if (font && GetObjectW(font, sizeof lf, &lf)) {
        g_seen->face = lf.lfFaceName;
        g_seen->height = lf.lfHeight;
    }
    g_seen->exStyle = GetWindowLongPtrW(dlg, GWL_EXSTYLE);
}

// Records what the dialog got, lets it paint, then ends it with 7.
INT_PTR CALLBACK RecordingProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        Record(dlg);
        // WM_INITDIALOG arrives before the dialog is shown, so a picture taken here would miss the
        // painted window; the timer leaves the message loop time to paint first.
        SetTimer(dlg, 1, 150, nullptr);
        return TRUE;
    }
    if (msg == WM_TIMER && wParam == 1) {
        KillTimer(dlg, 1);
        if (!g_seen->shot.empty()) tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(g_seen->shot), dlg);
        EndDialog(dlg, 7);
        return TRUE;
    }
    return FALSE;
}

// Has no timer and ends nothing: the dialog stays until the test destroys it.
INT_PTR CALLBACK ModelessProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) Record(dlg);
    return msg == WM_INITDIALOG;
}

// Negative, as lfHeight is when it gives the character height without the leading. At 96 dpi 8
// points give MulDiv(8, 96, 72) = 11, so -11, and 9 points give -12.
LONG Height(int points) {
    HDC dc = GetDC(nullptr);
    LONG h = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(nullptr, dc);
    return h;
}

struct Fixture {
    std::wstring dir;
    SetupSettings settings{GetModuleHandleW(nullptr)};
    Seen seen;
    explicit Fixture(const wchar_t* name) {
        dir = tvtest::MakeScratchDir(name);
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", "[Languages]\r\nRTLLangs=0x040d\r\n");
        tvtest::WriteFileBytes(dir + L"\\0x0411.ini", "[Properties]\r\nFontName=MS UI Gothic\r\nFontSize=9\r\n");
        tvtest::WriteFileBytes(dir + L"\\0x040d.ini", "[Properties]\r\nFontName=Arial\r\n");
        settings.SetIniPath((dir + L"\\Setup.INI").c_str());
        settings.ReadLanguages(nullptr);
        g_seen = &seen;
    }
    ~Fixture() {
        g_seen = nullptr;
        tvtest::RemoveTree(dir);
    }
};

}  // namespace

TEST(LocalizedDialog, SilentRunsShowNothingUnlessAsked) {
    Fixture f(L"dialog_silent");
    f.settings.SetSilent(true);
    // 42 is what a silent run gets back in place of an answer. RecordingProc ends with 7, so the
    // two results cannot be mixed up, and zero calls show that no window was created.
    EXPECT_EQ(42, ShowLocalizedDialog(&f.settings, IDD_ERROR, nullptr, RecordingProc, 0, 42, 0));
    EXPECT_EQ(nullptr, CreateLocalizedDialog(&f.settings, IDD_ERROR, nullptr, ModelessProc, 0, 0));
    EXPECT_EQ(0, f.seen.calls);
    EXPECT_EQ(7, ShowLocalizedDialog(&f.settings, IDD_ERROR, nullptr, RecordingProc, 0, 42, kShowAlways));
    EXPECT_EQ(1, f.seen.calls);
}

TEST(LocalizedDialog, TheLanguagesFontAndReadingOrder) {
    struct Case { LANGID lang; UINT flags; const wchar_t* face; int points; bool rtl; };
    const Case cases[] = {
        {0x0411, 0, L"MS UI Gothic", 9, false},
        {0x0411, kKeepTemplateFont, L"Tahoma", 8, false},
        {0x040D, 0, L"Arial", 8, true},  // FontSize missing: 8
        {0x0409, 0, L"Tahoma", 8, false},  // no language file: the same font again
    };
    for (const Case& c : cases) {
        Fixture f(L"dialog_font");
        f.settings.SetLanguage(c.lang);
        EXPECT_EQ(7, ShowLocalizedDialog(&f.settings, IDD_PASSWORD, nullptr, RecordingProc, 0, 0, c.flags));
        EXPECT_EQ(std::wstring(c.face), f.seen.face) << c.lang;
        EXPECT_EQ(Height(c.points), f.seen.height) << c.lang;
        EXPECT_EQ(c.rtl, (f.seen.exStyle & WS_EX_LAYOUTRTL) != 0) << c.lang;

        // Goes through Record again and overwrites what the modal dialog left, so the face checked
        // below is the modeless one's.
        HWND dlg = CreateLocalizedDialog(&f.settings, IDD_ERROR, nullptr, ModelessProc, 0, c.flags);
        ASSERT_NE(nullptr, dlg);
        EXPECT_EQ(std::wstring(c.face), f.seen.face) << c.lang;
        EXPECT_EQ(c.rtl, (GetWindowLongPtrW(dlg, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0);
        DestroyWindow(dlg);
    }
}

// Every template of the program builds, and a picture of each is kept in
// build/x86_64/screenshots for reviewers.
TEST(LocalizedDialog, EveryProgramTemplateBuilds) {
    // Windows does not create a dialog whose template names an unregistered control class, so this
    // comes before the loop.
    RegisterGifControlClass();
    struct Case { UINT id; const wchar_t* name; LANGID lang; };
    const Case cases[] = {
        {IDD_LANGUAGE, L"dialog_121_language", 0x0409},   {IDD_PROGRESS_SMALL, L"dialog_1000_progress_small", 0x0409},
        {IDD_PROGRESS_LARGE, L"dialog_1001_progress_large", 0x0409}, {IDD_PASSWORD, L"dialog_1008_password", 0x0409},
        {IDD_ERROR, L"dialog_1026_error", 0x0409},         {IDD_MULTI_INSTANCE, L"dialog_3003_instances", 0x0409},
        {IDD_PASSWORD, L"dialog_1008_password_rtl", 0x040D},
    };
    for (const Case& c : cases) {
        Fixture f(L"dialog_all");
        f.settings.SetLanguage(c.lang);
        f.seen.shot = c.name;
        EXPECT_EQ(7, ShowLocalizedDialog(&f.settings, c.id, nullptr, RecordingProc, 0, 0, 0)) << c.id;
        EXPECT_EQ(1, f.seen.calls) << c.id;
    }
}
