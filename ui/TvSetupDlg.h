#pragma once
// The splash and progress window: the launcher's one modeless window. Its
// state is process-wide so every part can reach it without the object; every
// long wait of the main thread pumps it through the operations here.
#include <windows.h>

class Session;

// The window; none while no window exists (cleared when it is destroyed).
extern HWND g_ProgressDialog;
// 1 once the user pressed Cancel; never reset.
extern volatile LONG g_Cancelled;

// Posted to the thread (no window) when the user cancels.
const UINT WM_TV_CANCELLED = WM_APP + 0x32;
// Sent to the window: lParam 1 pauses the bar's sweep, 0 resumes it.
const UINT WM_TV_PAUSE = WM_USER + 1;
const UINT_PTR kProgressTimerId = 1001;
const UINT kProgressTimerMs = 250;

class TvSetupDlg {
public:
    virtual ~TvSetupDlg() {}

    // Creates the window from template 1000 (small) or 1001 (large) unless
    // the run is silent or automatic, the session hides the progress, or a
    // window has already been made in this run. place: bottom right.
    static void Create(HINSTANCE instance, Session* session, UINT templateId, bool place);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Destroys the window and the session's splash window.
    static void Destroy();
    // Hides the window and the session's splash window (which stays).
    static void Hide();
    // The session is going: the window it owns goes with it, and nothing
    // keeps pointing at the session.
    static void SessionEnded(Session* session);
    static void PlaceBottomRight(Session* session);

    // Serves the queue until it is empty or the user cancelled; the answer
    // is the cancel flag (0 at once in a run without user interface).
    static BOOL PumpMessages();
    // Serves messages for ms milliseconds; 1 when the user cancelled.
    static BOOL Wait(DWORD ms);
    // Keeps the window up until [Startup] SplashTime seconds after it was made.
    static BOOL WaitSplashTime();
    // Moves the bar (pumping first); the answer is whether the user cancelled.
    static BOOL SetProgress(int position);
    static void StepProgress(int increment);

    // The clock of the waits (GetTickCount unless a test sets another).
    typedef DWORD(WINAPI* TickSource)();
    static void SetTickSource(TickSource source);
    // Tests only: forget the window, the owner session and the cancel flag,
    // so one test program can build a window per test.
    static void ResetForTests();
};
