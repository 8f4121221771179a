#pragma once
// Drives a modal dialog that the code under test shows on this thread: while
// the dialog's own loop runs, a thread timer finds the dialog (a visible,
// enabled top-level dialog window of this thread) and runs one step per tick,
// so the dialog paints and handles messages between steps. After the last
// step, or when the time-out passes, a dialog still up is ended with
// EndDialog(-2) so no test can hang.
#include <windows.h>
#include <functional>
#include <string>
#include <vector>

namespace tvtest {

class DialogDriver {
public:
    using Step = std::function<void(HWND dialog)>;
    explicit DialogDriver(std::vector<Step> steps, DWORD timeoutMs = 15000);
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    HWND dialog = nullptr;     // the dialog the steps ran on
    size_t done = 0;           // steps run
    bool timedOut = false;     // ended by the time-out
    bool forced = false;       // still up after its last step, ended by the driver

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    std::vector<Step> m_steps;
    DWORD m_start;
    DWORD m_timeout;
    UINT_PTR m_timer;
    int m_idle = 0;
};

// The text of a window or of a dialog item.
std::wstring WindowText(HWND window);
std::wstring ItemText(HWND dialog, int id);
bool ItemVisible(HWND dialog, int id);
bool ItemEnabled(HWND dialog, int id);
// The face and height of the font a window draws with.
std::wstring FontFace(HWND window, LONG* height = nullptr, BYTE* charset = nullptr);
// Types text into an edit box one character at a time, as a keyboard would.
void TypeInto(HWND edit, const std::wstring& text);

} // namespace tvtest
