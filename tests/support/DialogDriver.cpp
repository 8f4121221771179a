/*
 * Runs a test's steps against a modal dialog from a timer on the same thread, since the test
 * itself is stuck in the modal call until the dialog closes. The dialog's message loop dispatches
 * Tick, which looks for the dialog and runs the next step or, when the steps or the time are used
 * up, ends it. The helpers at the end let steps read and fill controls.
 */
#include "support/DialogDriver.h"

namespace tvtest {
namespace {

// A thread timer's callback gets no user pointer, so Tick finds its object here. This allows one
// driver at a time.
DialogDriver* g_driver = nullptr;

struct Found {
    HWND window = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    // A dialog that opens a modal child is disabled meanwhile, so the enabled test leads the steps
    // to the child.
    if (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(window) && IsWindowEnabled(window)) {
        reinterpret_cast<Found*>(param)->window = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

DialogDriver::DialogDriver(std::vector<Step> steps, DWORD timeoutMs)
    : m_steps(std::move(steps)), m_start(GetTickCount()), m_timeout(timeoutMs) {
    g_driver = this;
    m_timer = SetTimer(nullptr, 0, 60, Tick);
}

DialogDriver::~DialogDriver() {
    KillTimer(nullptr, m_timer);
    g_driver = nullptr;
}

void CALLBACK DialogDriver::Tick(HWND, UINT, UINT_PTR, DWORD) {
    DialogDriver* d = g_driver;
    if (!d) return;
    if (GetTickCount() - d->m_start > d->m_timeout) {
        d->timedOut = true;
        if (d->dialog && IsWindow(d->dialog)) EndDialog(d->dialog, -2);
        KillTimer(nullptr, d->m_timer);
        return;
    }
    Found found;
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&found));
    if (!found.window) return;
    if (d->done < d->m_steps.size()) {
        d->dialog = found.window;
        // done goes up before the step runs: if the step opens a nested message loop, a tick
        // inside it takes the next step, not this one again.
        d->m_steps[d->done++](found.window);
        return;
    }
    // The steps are over; a dialog that is still up after a few ticks is ended.
    if (found.window == d->dialog && ++d->m_idle > 5) {
        // Reached on the sixth tick that still finds the dialog, some 360 ms after the last step.
        d->forced = true;
        EndDialog(found.window, -2);
    }
}

std::wstring WindowText(HWND window) {
    wchar_t buf[1024] = {};
    GetWindowTextW(window, buf, 1024);
    return buf;
}

std::wstring ItemText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }
// Reads the item's own style bit, which holds even while the parent is hidden; IsWindowVisible
// would also ask the parents.
bool ItemVisible(HWND dialog, int id) { return (GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) != 0; }
bool ItemEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

std::wstring FontFace(HWND window, LONG* height, BYTE* charset) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW lf = {};
    if (!font || !GetObjectW(font, sizeof lf, &lf)) return L"(none)";
    if (height) *height = lf.lfHeight;
    if (charset) *charset = lf.lfCharSet;
    return lf.lfFaceName;
}

void TypeInto(HWND edit, const std::wstring& text) {
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 1);
}

} // namespace tvtest
