#pragma once
// The error dialog (template 1026): a message with either an OK button or,
// after the installer engine was set up, a Restart button that restarts the
// system. Escape or the close box ends it without a restart.
#include <windows.h>

class SetupSettings;

class ErrorDialog {
public:
    ErrorDialog(SetupSettings* settings, bool restart) : m_settings(settings), m_restart(restart) {}
    virtual ~ErrorDialog() {}
    // Shows the message (at most 1023 characters) owned by owner. True when
    // the dialog ended normally, also at once without user interface; false
    // when it could not be shown.
    bool DoModal(const wchar_t* message, HWND owner);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void Init(HWND window);

    wchar_t m_message[1024] = {};
    SetupSettings* m_settings;
    bool m_restart;
    HFONT m_font = nullptr;  // the language font, while the dialog runs
};
