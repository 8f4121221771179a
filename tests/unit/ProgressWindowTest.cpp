#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <string>
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "support/ProgressWindowRun.h"
#include "support/Screenshot.h"
#include "support/TestProcess.h"
#include "ui/GifControl.h"
#include "ui/TvSetupDlg.h"

namespace {

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

std::wstring ItemText(int id) {
    wchar_t buf[256] = {};
    GetDlgItemTextW(g_ProgressDialog, id, buf, 256);
    return buf;
}

int BarPos() { return static_cast<int>(SendDlgItemMessageW(g_ProgressDialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0)); }

using Progress = tvtest::ProgressWindowRun;

void CALLBACK ClickCancel(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"progress_1000_small"), g_ProgressDialog);
    SendDlgItemMessageW(g_ProgressDialog, IDCANCEL, BM_CLICK, 0, 0);
}

DWORD g_fakeNow = 0;
DWORD g_fakeStep = 0;
int g_fakeCalls = 0;
DWORD WINAPI FakeTicks() {
    ++g_fakeCalls;
    g_fakeNow += g_fakeStep;
    return g_fakeNow;
}

}  // namespace

TEST(ProgressWindow, NothingInASilentOrAutomaticRun) {
    for (int automatic = 0; automatic < 2; ++automatic) {
        Progress p(L"progress_silent");
        (automatic ? p.settings.SetAutomatic(true) : p.settings.SetSilent(true));
        p.Create();
        EXPECT_EQ(nullptr, g_ProgressDialog);
        DWORD t0 = GetTickCount();
        EXPECT_EQ(0, TvSetupDlg::Wait(5000));
        EXPECT_EQ(0, TvSetupDlg::WaitSplashTime());
        EXPECT_EQ(0, TvSetupDlg::PumpMessages());
        EXPECT_LT(GetTickCount() - t0, 1000u);
    }
}

// A click on Cancel during a wait: result -1, the flag, the window gone, the
// thread message posted; the window is not made again.
TEST(ProgressWindow, CancelEndsTheWaitWithItsResult) {
    Progress p(L"progress_cancel");
    p.Create();
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    HWND dlg = g_ProgressDialog;
    wchar_t caption[128] = {};
    GetWindowTextW(dlg, caption, 128);
    EXPECT_EQ(W(p.settings.GetWindowTitle(false)), caption);
    EXPECT_EQ(L"Cancel", ItemText(IDCANCEL));
    EXPECT_EQ(0, BarPos());

    SetTimer(nullptr, 0, 100, ClickCancel);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(1, TvSetupDlg::Wait(20000));
    EXPECT_LT(GetTickCount() - t0, 10000u);
    EXPECT_EQ(static_cast<DWORD>(-1), g_ResultCode);
    EXPECT_EQ(1, g_Cancelled);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(nullptr, g_ProgressDialog);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_TV_CANCELLED, WM_TV_CANCELLED, PM_REMOVE));
    EXPECT_EQ(1, TvSetupDlg::PumpMessages());
    EXPECT_EQ(1, TvSetupDlg::Wait(10));
    EXPECT_EQ(1, TvSetupDlg::SetProgress(10));
    p.Create();
    EXPECT_EQ(nullptr, g_ProgressDialog);
}

TEST(ProgressWindow, HideProgressSwitchKeepsTheWindowAway) {
    Progress p(L"progress_hide");
    ASSERT_TRUE(p.session->ParseSwitch(L"hide_progress"));
    p.Create();
    EXPECT_EQ(nullptr, g_ProgressDialog);
}

// The 250 ms timer steps the bar by the bar's own step until its count
// reaches 100; a pause holds the count, a resume goes on where it stopped.
TEST(ProgressWindow, PauseHoldsTheSweepAndResumeContinues) {
    Progress p(L"progress_pause");
    p.Create();
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    auto tick = [] { SendMessageW(g_ProgressDialog, WM_TIMER, kProgressTimerId, 0); };
    tick();
    tick();
    EXPECT_EQ(20, BarPos());
    SendMessageW(g_ProgressDialog, WM_TV_PAUSE, 0, 1);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(20, BarPos());
    SendMessageW(g_ProgressDialog, WM_TV_PAUSE, 0, 0);
    tick();
    EXPECT_EQ(30, BarPos());
    for (int i = 0; i < 17; ++i) tick();  // the 20th step: the count reaches 100 and the timer goes
    EXPECT_FALSE(KillTimer(g_ProgressDialog, kProgressTimerId));
}

TEST(ProgressWindow, SetProgressAndStepProgress) {
    Progress p(L"progress_bar");
    p.Create();
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    MSG msg;
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 5, 0, 0);
    EXPECT_EQ(0, TvSetupDlg::SetProgress(0));  // the position it has: nothing pumped
    EXPECT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_APP + 5, WM_APP + 5, PM_NOREMOVE));
    EXPECT_EQ(0, TvSetupDlg::SetProgress(40));
    EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_APP + 5, WM_APP + 5, PM_NOREMOVE));
    EXPECT_EQ(40, BarPos());
    EXPECT_EQ(0, TvSetupDlg::SetProgress(100));
    EXPECT_EQ(100, BarPos());
    EXPECT_EQ(0, TvSetupDlg::SetProgress(150));
    EXPECT_EQ(100, BarPos());
    TvSetupDlg::StepProgress(10);  // at 100: back to 0
    EXPECT_EQ(0, BarPos());
    TvSetupDlg::SetProgress(95);
    TvSetupDlg::StepProgress(10);  // 105: shown full
    EXPECT_EQ(100, BarPos());
}

// Waits follow their clock by unsigned differences, across the wrap of the
// tick count, and sleep in the message wait between looks.
TEST(ProgressWindow, WaitsFollowTheirClock) {
    Progress p(L"progress_clock");
    g_fakeNow = 0xFFFFFF00u;
    g_fakeStep = 250;
    g_fakeCalls = 0;
    TvSetupDlg::SetTickSource(FakeTicks);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(0, TvSetupDlg::Wait(2000));
    EXPECT_GE(g_fakeCalls, 8);
    EXPECT_LE(g_fakeCalls, 10);
    EXPECT_LT(GetTickCount() - t0, 2000u);
    g_fakeCalls = 0;
    EXPECT_EQ(0, TvSetupDlg::Wait(0));
    EXPECT_LE(g_fakeCalls, 2);
}

// The splash time counts from the window's creation: [Startup] SplashTime
// (default 5 s) minus what has passed already.
TEST(ProgressWindow, SplashTimeCountsFromTheCreation) {
    Progress p(L"progress_splash");
    g_fakeNow = 1000;
    g_fakeStep = 0;
    TvSetupDlg::SetTickSource(FakeTicks);
    p.Create();
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    g_fakeNow = 1000 + 2000;  // created 2 s ago
    g_fakeStep = 100;
    EXPECT_EQ(0, TvSetupDlg::WaitSplashTime());
    EXPECT_GE(g_fakeNow, 1000u + 5000u);
    EXPECT_LE(g_fakeNow, 1000u + 5300u);
    g_fakeNow = 1000 + 9000;  // long past: no wait at all
    g_fakeCalls = 0;
    EXPECT_EQ(0, TvSetupDlg::WaitSplashTime());
    EXPECT_LE(g_fakeCalls, 2);
}

TEST(ProgressWindow, SplashTimeZeroEndsAtOnce) {
    Progress p(L"progress_splash0", "[Startup]\r\nSplashTime=0\r\n");
    g_fakeNow = 1000;
    g_fakeStep = 0;
    TvSetupDlg::SetTickSource(FakeTicks);
    p.Create();
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    g_fakeCalls = 0;
    EXPECT_EQ(0, TvSetupDlg::WaitSplashTime());
    EXPECT_LE(g_fakeCalls, 2);
}

// A negative SplashTime is no splash time (read unsigned it was weeks).
TEST(ProgressWindow, NegativeSplashTimeEndsAtOnce) {
    Progress p(L"progress_splashneg", "[Startup]\r\nSplashTime=-1\r\n");
    g_fakeNow = 1000;
    g_fakeStep = 0;
    TvSetupDlg::SetTickSource(FakeTicks);
    p.Create();
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    g_fakeStep = 0x7FFFFFFF;  // a wait of weeks would end after a few calls here
    g_fakeCalls = 0;
    EXPECT_EQ(0, TvSetupDlg::WaitSplashTime());
    EXPECT_LE(g_fakeCalls, 2);
}

TEST(ProgressWindow, LargeTemplateFontsAndTexts) {
    for (int mode : {0, 4}) {
        Progress p(L"progress_large");
        const std::wstring& dir = p.dir;
        tvtest::WriteFileBytes(dir + L"\\0x0407.ini", "[Properties]\r\nFontName=Arial\r\n[0x0407]\r\n1624=Vorbereiten...\r\n");
        p.settings.SetIniPath((dir + L"\\Setup.INI").c_str());
        p.settings.SetLanguage(0x0407);
        p.settings.SetScriptMode(mode);
        p.Create(IDD_PROGRESS_LARGE);
        ASSERT_TRUE(IsWindow(g_ProgressDialog));
        EXPECT_EQ(L"Vorbereiten...", ItemText(IDC_HEADING));
        LOGFONTW heading = {}, text = {};
        GetObjectW(reinterpret_cast<HFONT>(SendDlgItemMessageW(g_ProgressDialog, IDC_HEADING, WM_GETFONT, 0, 0)),
                   sizeof heading, &heading);
        GetObjectW(reinterpret_cast<HFONT>(SendDlgItemMessageW(g_ProgressDialog, IDC_STATUS_TEXT, WM_GETFONT, 0, 0)),
                   sizeof text, &text);
        const wchar_t* face = mode == 0 ? L"Tahoma" : L"Arial";  // script mode 0 keeps the design face
        EXPECT_STREQ(face, heading.lfFaceName);
        EXPECT_EQ(900, heading.lfWeight);
        HDC dc = GetDC(nullptr);
        EXPECT_EQ(-(10 * GetDeviceCaps(dc, LOGPIXELSY)) / 72, heading.lfHeight);
        ReleaseDC(nullptr, dc);
        EXPECT_STREQ(face, text.lfFaceName);
        EXPECT_EQ(400, text.lfWeight);
        HFONT amount = reinterpret_cast<HFONT>(SendDlgItemMessageW(g_ProgressDialog, IDC_AMOUNT, WM_GETFONT, 0, 0));
        EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageW(g_ProgressDialog, IDC_STATUS_TEXT, WM_GETFONT, 0, 0)), amount);
        if (mode == 4) {
            SetDlgItemTextW(g_ProgressDialog, IDC_STATUS_TEXT, L"Widget Setup is preparing the Talvenor Wizard.");
            SetDlgItemTextW(g_ProgressDialog, IDC_PHASE_TEXT, L"Extracting: Setup.INI");
            TvSetupDlg::SetProgress(40);
            RedrawWindow(g_ProgressDialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"progress_1001_large"), g_ProgressDialog);
        }
        TvSetupDlg::Destroy();
    }
}

TEST(ProgressWindow, PlacedNearTheBottomRightCorner) {
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    // On an NT system not supported the taskbar is not looked for: 1/30 of
    // the screen away.
    {
        Progress p(L"progress_place1");
        OsInfo info;
        info.kind = 2;
        info.supported = 0;
        p.session->SetOsInfo(info);
        p.Create(IDD_PROGRESS_SMALL, true);
        ASSERT_TRUE(IsWindow(g_ProgressDialog));
        RECT r;
        GetWindowRect(g_ProgressDialog, &r);
        EXPECT_EQ(sw - sw / 30, r.right);
        EXPECT_EQ(sh - sh / 30, r.bottom);
    }
    // A 40-pixel taskbar along the bottom: 1/70 of what is left.
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"Shell_TrayWnd";
    RegisterClassW(&wc);
    HWND tray = CreateWindowExW(WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, sh - 40, sw, 40, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, tray);
    ASSERT_EQ(tray, FindWindowW(L"Shell_TrayWnd", nullptr));  // ahead of Wine's own
    {
        Progress p(L"progress_place2");
        OsInfo info;
        info.kind = 2;
        info.supported = 1;
        p.session->SetOsInfo(info);
        p.Create(IDD_PROGRESS_SMALL, true);
        RECT r;
        GetWindowRect(g_ProgressDialog, &r);
        EXPECT_EQ(sw - sw / 70, r.right);
        EXPECT_EQ(sh - 40 - (sh - 40) / 70, r.bottom);
    }
    DestroyWindow(tray);
}

// The large window's picture control takes its share of the client area and
// holds the program's picture; the window's own 250 ms timer sweeps the bar
// (no WM_TIMER sent by hand).
TEST(ProgressWindow, LargeTemplateShowsThePictureAndItsTimerSweeps) {
    Progress p(L"progress_picture");
    DWORD t0 = GetTickCount();  // the timer starts after this
    p.Create(IDD_PROGRESS_LARGE);
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    HWND picture = GetDlgItem(g_ProgressDialog, IDC_GIF);
    ASSERT_NE(nullptr, picture);
    RECT client, own;
    GetClientRect(g_ProgressDialog, &client);
    GetClientRect(picture, &own);
    EXPECT_EQ(static_cast<int>(client.right * 0.33), own.right);
    EXPECT_EQ(static_cast<int>((client.bottom / 8) * 6.85), own.bottom);
    const GifControl* state = reinterpret_cast<const GifControl*>(GetWindowLongPtrW(picture, GWLP_USERDATA));
    ASSERT_NE(nullptr, state);
    EXPECT_NE(nullptr, state->bitmap);
    EXPECT_EQ(HTTRANSPARENT, SendMessageW(picture, WM_NCHITTEST, 0, 0));

    while (BarPos() < 20 && GetTickCount() - t0 < 10000) TvSetupDlg::Wait(50);
    EXPECT_GE(BarPos(), 20);
    EXPECT_GE(GetTickCount() - t0, 450u);  // two ticks of 250 ms
    RedrawWindow(g_ProgressDialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"progress_1001_large_picture"), g_ProgressDialog);
}

// [Startup] UI names the progress window's template: only the two progress
// templates count, anything else (no such resource, or another dialog) gives
// the large one, and no failure of a template leaves the session.
TEST(ProgressWindow, OnlyAProgressTemplateMakesTheProgressWindow) {
    struct Row {
        const char* ui;
        bool large;
    } rows[] = {{"5", true},    {"121", true},  {"1008", true}, {"1026", true},
                {"3003", true}, {"1000", false}, {"1001", true}, {"x", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ui);
        Progress p(L"progress_ui", std::string("[Startup]\r\nUI=") + r.ui + "\r\n");
        ASSERT_TRUE(p.session->CreateSetupDialog());
        ASSERT_TRUE(IsWindow(g_ProgressDialog));
        EXPECT_NE(nullptr, GetDlgItem(g_ProgressDialog, IDC_PROGRESS_BAR));
        EXPECT_EQ(r.large, GetDlgItem(g_ProgressDialog, IDC_GIF) != nullptr);
    }
    // A template the module lacks: no window, and no exception either.
    Progress p(L"progress_missing");
    p.Create(5);
    EXPECT_EQ(nullptr, g_ProgressDialog);
}

// A session that ends takes its progress window with it, and the window's
// waits no longer reach the session (its Setup.INI would give a splash time).
TEST(ProgressWindow, EndingTheSessionEndsItsWindow) {
    Progress p(L"progress_session_end", "[Startup]\r\nSplashTime=30\r\n");
    g_fakeNow = 1000;
    g_fakeStep = 0;
    TvSetupDlg::SetTickSource(FakeTicks);
    ASSERT_TRUE(p.session->CreateSetupDialog());
    HWND window = g_ProgressDialog;
    ASSERT_TRUE(IsWindow(window));
    delete p.session;
    p.session = nullptr;
    EXPECT_EQ(nullptr, g_ProgressDialog);
    EXPECT_FALSE(IsWindow(window));
    g_fakeStep = 1000;
    g_fakeCalls = 0;
    EXPECT_EQ(0, TvSetupDlg::WaitSplashTime());
    EXPECT_EQ(0, g_fakeCalls);
}
