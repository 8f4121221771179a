// The splash and progress window. All state is process-wide: the session,
// the download worker (through messages) and the error reporting reach the
// window without holding the object.
#include "ui/TvSetupDlg.h"
#include <commctrl.h>
#include <cstring>
#include <exception>
#include "foundation/Log.h"
#include "foundation/SetupUtils.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "ui/DialogTemplate.h"
#include "ui/GifControl.h"
#include "ui/SplashWindow.h"

// Set by Create and cleared when the window is destroyed. Dispatching a message can destroy the
// window, so code that pumps must check it again afterwards.
HWND g_ProgressDialog = nullptr;
// Set by the Cancel button; in the code here only ResetForTests clears it. The waits and the
// message pump end as soon as they see it.
volatile LONG g_Cancelled = 0;

namespace {

Session* s_session = nullptr;       // the owner, from WM_INITDIALOG on
// Stays true after the window is gone, so a later Create does not bring up a second one.
bool s_created = false;             // a window was made in this run
// Where the splash time starts to count, see WaitSplashTime.
DWORD s_startTick = 0;
bool s_large = false;
bool s_designFace = false;
bool s_paused = false;
// Progress of the timer's bar animation, from 0 to 100 in steps of 5.
int s_animation = 0;
HFONT s_dialogFont = nullptr;
HFONT s_headingFont = nullptr;
HFONT s_textFont = nullptr;
TvSetupDlg::TickSource s_ticks = GetTickCount;

// Longest single sleep of a wait, so a wait follows its clock closely.
const DWORD kWaitSlice = 50;
const int kTextItems[] = {IDC_STATUS_TEXT, IDC_PHASE_TEXT, IDC_AMOUNT, IDC_TIME_LEFT};

// Without a session, before the window is made or after SessionEnded, the global settings serve.
SetupSettings* Settings() { return s_session ? s_session->GetSettings() : g_Settings; }

bool UIAllowed() {
    SetupSettings* settings = Settings();
    // Without settings the user interface counts as allowed.
    return !settings || settings->IsUIAllowed();
}

LANGID Language() {
    SetupSettings* settings = Settings();
    return settings ? settings->GetLanguage() : 0;
}

HWND Bar() { return GetDlgItem(g_ProgressDialog, IDC_PROGRESS_BAR); }

void DeleteFont(HFONT& font) {
    if (font) DeleteObject(font);
    font = nullptr;
}

// A font like the item's current one with the given weight and the language's
// character set ("Tahoma" with the design face); height when not 0.
HFONT MakeFont(HWND window, int item, LONG height, LONG weight) {
    LOGFONTW lf = {};
    HFONT current = reinterpret_cast<HFONT>(SendDlgItemMessageW(window, item, WM_GETFONT, 0, 0));
    // WM_GETFONT gives null for a control that uses the system font.
    if (!current) current = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    GetObjectW(current, sizeof lf, &lf);
    if (height) lf.lfHeight = height;
    lf.lfWeight = weight;
    if (s_designFace) lstrcpynW(lf.lfFaceName, L"Tahoma", LF_FACESIZE);
    lf.lfCharSet = static_cast<BYTE>(GetCharsetForLanguage(Language()));
    return CreateFontIndirectW(&lf);
}

void SetItemText(HWND window, int item, UINT messageId, HFONT font) {
    // Items that the template in use does not have are passed over.
    if (!GetDlgItem(window, item)) return;
    SetupSettings* settings = Settings();
    zString text = settings ? settings->LoadString(messageId) : zString();
    SetDlgItemTextW(window, item, text.c_str());
    SetDlgItemFont(window, item, font);
}

void InitDialog(HWND window, LPARAM param) {
    // Must come first: Settings and Language below look through the session.
    s_session = reinterpret_cast<Session*>(param);
    SetLanguageFontFor(window, Language(), &s_dialogFont);
    SetupSettings* settings = Settings();
    if (settings) SetWindowTextW(window, settings->GetWindowTitle(false).c_str());
    SetTimer(window, kProgressTimerId, kProgressTimerMs, nullptr);
    if (s_session) s_session->SetProgressWindows(GetDlgItem(window, IDC_STATUS_TEXT), GetDlgItem(window, IDC_PHASE_TEXT));
    SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, 0, 0);
    SetItemText(window, IDCANCEL, IDS_CANCEL, s_dialogFont);
    SetItemText(window, IDOK, IDS_OK, s_dialogFont);
    if (s_large) {
        HDC dc = GetDC(GetDlgItem(window, IDC_HEADING));
        // 10 points as a negative character height: at 96 dots per inch -(10 * 96) / 72 gives -13.
        LONG height = -(10 * GetDeviceCaps(dc, LOGPIXELSY)) / 72;
        ReleaseDC(GetDlgItem(window, IDC_HEADING), dc);
        s_headingFont = MakeFont(window, IDC_HEADING, height, 900);
        SetItemText(window, IDC_HEADING, IDS_PREPARING_TO_INSTALL, s_headingFont);
        s_textFont = MakeFont(window, IDC_STATUS_TEXT, 0, 400);
        for (int item : kTextItems) SetDlgItemFont(window, item, s_textFont);
    } else {
        for (int item : kTextItems) SetDlgItemFont(window, item, s_dialogFont);
    }
}

void EraseBackground(HWND window, HDC dc) {
    // The band is white, as wide as the window and as high as the GIF control; the rest has the
    // dialog colour. With a control 80 high in a client area of 300, the band covers 0 to 80 and
    // the rest 80 to 300. Without the control the band is empty.
    RECT client, gif = {};
    GetClientRect(window, &client);
    HWND picture = GetDlgItem(window, IDC_GIF);
    if (picture) GetClientRect(picture, &gif);
    RECT band = client;
    band.bottom = band.top + (gif.bottom - gif.top);
    FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT rest = client;
    rest.top = band.bottom;
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    // A system colour brush must not be deleted, so only the brush made as a substitute is.
    bool own = !face;
    if (own) face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &rest, face);
    if (own) DeleteObject(face);
}

}  // namespace

void TvSetupDlg::SetTickSource(TickSource source) { s_ticks = source ? source : GetTickCount; }

void TvSetupDlg::ResetForTests() {
    // Goes first, so that WM_DESTROY still runs and frees the fonts.
    if (IsWindow(g_ProgressDialog)) DestroyWindow(g_ProgressDialog);
    g_ProgressDialog = nullptr;
    g_Cancelled = 0;
    s_session = nullptr;
    s_created = false;
    s_ticks = GetTickCount;
}

void TvSetupDlg::Create(HINSTANCE instance, Session* session, UINT templateId, bool place) {
    SetupSettings* settings = session ? session->GetSettings() : g_Settings;
    if (settings && !settings->IsUIAllowed()) return;
    // Nothing is made for a session that hides its progress, while a window exists, or after one
    // was made in this run.
    if ((session && session->IsHideProgress()) || g_ProgressDialog || s_created) return;
    // A dialog cannot be created while its template names an unregistered control class, so this
    // comes before the creation.
    RegisterGifControlClass();
    // This and the design face are set before the dialog is created, because InitDialog runs
    // during the creation and chooses its fonts by them.
    s_large = templateId == IDD_PROGRESS_LARGE;
    int mode = settings ? settings->GetScriptMode() : -1;
    s_designFace = s_large && (mode == 0 || mode == 2);
    s_paused = false;
    s_animation = 0;
    (void)instance;  // the template and its controls come from the settings' module
    g_ProgressDialog = nullptr;
    try {
        if (settings)
            g_ProgressDialog = CreateLocalizedDialog(settings, templateId, nullptr, DialogProc,
                                                     reinterpret_cast<LPARAM>(session),
                                                     s_designFace ? kKeepTemplateFont : 0);
    } catch (const std::exception& e) {
        // A template that cannot be read leaves the run without a window,
        // never without its result.
        LogF(L"TvSetupDlg", __LINE__, L"Progress window template %u not made: %s", templateId,
             zString::FromMultiByte(e.what(), static_cast<int>(strlen(e.what())), CP_ACP).c_str());
    }
    // Set only on success, so after a failed attempt Create can be called again.
    if (g_ProgressDialog) s_created = true;
    if (place && g_ProgressDialog) PlaceBottomRight(session);
    // Taken even when no window could be made; only the early returns above skip it.
    s_startTick = s_ticks();
}

INT_PTR CALLBACK TvSetupDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        InitDialog(window, lParam);
        return TRUE;
    case WM_TIMER:
        if (wParam != kProgressTimerId) return FALSE;
        // While paused the timer keeps firing, but the bar and the count stand still. Without a
        // pause the count reaches 100 after 20 ticks, and the timer is stopped.
        if (s_animation < 100 && !s_paused) {
            SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_STEPIT, 0, 0);
            s_animation += 5;
        }
        if (s_animation >= 100) {
            KillTimer(window, kProgressTimerId);
            s_animation = 0;
        }
        return TRUE;
    case WM_CTLCOLORSTATIC: {
        if (!s_large) return FALSE;
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, TRANSPARENT);
        int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        // White text without a background of its own, so these two items do not show on a white
        // area.
        if (id == IDC_HIDDEN_TEXT1 || id == IDC_HIDDEN_TEXT2) {
            SetTextColor(dc, RGB(255, 255, 255));
            return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
        }
        return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
    }
    case WM_ERASEBKGND:
        if (!s_large) return FALSE;
        EraseBackground(window, reinterpret_cast<HDC>(wParam));
        SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDCANCEL) return FALSE;
        // The result code and the flag are set before the window goes, so a loop that dispatched
        // this click sees the cancel as soon as the call returns.
        g_ResultCode = static_cast<DWORD>(-1);
        g_Cancelled = 1;
        Destroy();
        // With no window given, the message goes to the queue of this thread, where it can still
        // be received after the dialog is destroyed.
        PostMessageW(nullptr, WM_TV_CANCELLED, 0, 0);
        return TRUE;
    case WM_TV_PAUSE:
        // An lParam of 1 pauses the animation; any other value resumes it.
        s_paused = lParam == 1;
        return TRUE;
    case WM_DESTROY:
        // InitDialog makes the fonts for each window, so they end with it; DeleteFont also sets
        // them to null.
        DeleteFont(s_dialogFont);
        DeleteFont(s_headingFont);
        DeleteFont(s_textFont);
        // Never leave a handle behind that the system may give to another window.
        if (window == g_ProgressDialog) g_ProgressDialog = nullptr;
        return FALSE;
    }
    return FALSE;
}

void TvSetupDlg::Destroy() {
    if (!IsWindow(g_ProgressDialog)) return;
    // A copy, because WM_DESTROY clears the global while DestroyWindow is still running.
    HWND window = g_ProgressDialog;
    KillTimer(window, kProgressTimerId);
    DestroyWindow(window);
    g_ProgressDialog = nullptr;
    if (s_session && s_session->GetSplashWindow()) s_session->GetSplashWindow()->Destroy();
}

void TvSetupDlg::SessionEnded(Session* session) {
    // Only the session that owns the window may end it. Its pointer is dropped even when the
    // window is already gone, so nothing here reaches the session afterwards.
    if (!session || s_session != session) return;
    Destroy();
    s_session = nullptr;
}

void TvSetupDlg::Hide() {
    if (!IsWindow(g_ProgressDialog)) return;
    ShowWindow(g_ProgressDialog, SW_HIDE);
    // The splash window is only hidden as well, not destroyed.
    if (s_session && s_session->GetSplashWindow()) s_session->GetSplashWindow()->Hide(false);
}

void TvSetupDlg::PlaceBottomRight(Session* session) {
    if (!IsWindow(g_ProgressDialog)) return;
    RECT window;
    GetWindowRect(g_ProgressDialog, &window);
    RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT area = screen;
    // The margin to the edges is a 30th of the area's width and height, or a 70th once the taskbar
    // has been found.
    int divisor = 30;
    bool look = session && (session->GetOsInfo().kind == 1 || session->GetOsInfo().supported);
    HWND tray = look ? FindWindowW(L"Shell_TrayWnd", nullptr) : nullptr;
    if (tray) {
        divisor = 70;
        RECT bar, onScreen;
        GetWindowRect(tray, &bar);
        // Only the part of the taskbar that lies on the primary screen counts.
        IntersectRect(&onScreen, &bar, &screen);
        // Removes the taskbar only when it spans a whole side.
        SubtractRect(&area, &screen, &onScreen);
    }
    int width = area.right - area.left, height = area.bottom - area.top;
    // With a taskbar 40 high at the bottom of a 1920 by 1080 screen, the area is 1920 by 1040 and
    // the margins are 27 and 14. A window of 400 by 200 then goes to 1493, 826.
    int x = area.left + width - width / divisor - (window.right - window.left);
    int y = area.top + height - height / divisor - (window.bottom - window.top);
    SetWindowPos(g_ProgressDialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

BOOL TvSetupDlg::PumpMessages() {
    if (!UIAllowed()) return 0;
    MSG msg;
    // The flag is tested before each message is taken, so whatever is queued after a cancel,
    // WM_TV_CANCELLED included, stays for another loop.
    while (!g_Cancelled && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Handles the dialog's keys, such as Tab, Enter and Escape; a message it has processed
        // must not be dispatched again.
        if (g_ProgressDialog && IsDialogMessageW(g_ProgressDialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return g_Cancelled != 0;
}

BOOL TvSetupDlg::Wait(DWORD ms) {
    if (!UIAllowed()) return 0;
    const DWORD start = s_ticks();
    for (;;) {
        if (g_Cancelled) return 1;
        DWORD elapsed = s_ticks() - start;  // unsigned: right across the wrap of the tick count
        // Tested before any message is handled, so a wait of 0 returns at once. From a start of
        // 0xFFFFFFF0 to a count of 0x10 the elapsed time is 32.
        if (elapsed >= ms) return 0;
        PumpMessages();
        if (g_Cancelled) return 1;
        DWORD left = ms - elapsed;
        // Sleeps until a message arrives or the slice is over. With 120 ms to go and no messages,
        // the slices are about 50, 50 and 20.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, left < kWaitSlice ? left : kWaitSlice, QS_ALLINPUT);
    }
}

BOOL TvSetupDlg::WaitSplashTime() {
    if (!s_session || !UIAllowed()) return 0;
    // The value is signed: "-1" and the like mean no splash time, not a wait of weeks.
    int seconds = static_cast<int>(s_session->GetIniInt(L"Startup", L"SplashTime", 5));
    // Widened before the multiplication, since a large number of seconds would not fit 32 bits as
    // milliseconds.
    ULONGLONG wanted = seconds > 0 ? static_cast<ULONGLONG>(seconds) * 1000 : 0;
    DWORD elapsed = s_ticks() - s_startTick;
    // Time already spent since Create counts: of 5 seconds with 3200 ms gone, 1800 ms are left to
    // wait.
    if (wanted <= elapsed) return g_Cancelled != 0;
    ULONGLONG left = wanted - elapsed;
    return Wait(left > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<DWORD>(left));
}

BOOL TvSetupDlg::SetProgress(int position) {
    if (!IsWindow(g_ProgressDialog)) return g_Cancelled != 0;
    // An unchanged position returns without handling any messages.
    if (static_cast<int>(SendMessageW(Bar(), PBM_GETPOS, 0, 0)) == position) return 0;
    BOOL cancelled = PumpMessages();
    // The pump may have handled Cancel and destroyed the window, so it is checked again.
    if (IsWindow(g_ProgressDialog)) SendMessageW(Bar(), PBM_SETPOS, static_cast<WPARAM>(position), 0);
    return cancelled;
}

void TvSetupDlg::StepProgress(int increment) {
    if (!IsWindow(g_ProgressDialog)) return;
    PumpMessages();
    if (!IsWindow(g_ProgressDialog)) return;
    int position = static_cast<int>(SendMessageW(Bar(), PBM_GETPOS, 0, 0));
    // A bar at 100 or more starts again from 0 instead of adding the increment; 60 with an
    // increment of 5 becomes 65.
    SendMessageW(Bar(), PBM_SETPOS, static_cast<WPARAM>(position >= 100 ? 0 : position + increment), 0);
}
