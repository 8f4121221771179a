/*
 * Turns a message id or a ready text into one string, logs it and passes it to a replaceable
 * dialog function. The id-based calls and ShowErrorText meet in ShowErrorDialog, which closes the
 * progress window before the dialog opens; ShowErrorOverSplash leaves that window open and makes
 * it the dialog's owner. The dialog pointer is a plain global without a lock.
 */
#include "foundation/ErrorReporting.h"

#include "foundation/Log.h"
#include "foundation/SetupHost.h"

namespace {

int BuiltInErrorDialog(const wchar_t* text, bool restart, HWND owner) {
    return CurrentSetupHost().ShowErrorDialog(text, restart, owner);
}

ErrorDialogRunner g_errorDialog = BuiltInErrorDialog;

zString MessageText(int id) { return CurrentSetupHost().MessageText(static_cast<DWORD>(id)); }

zString Cut(zString text, size_t limit) {
    if (text.length() > limit) text = text.Mid(0, static_cast<zString::size_type>(limit));
    return text;
}

zString NumberedText(int id, const zString& text) {
    FormatArg args[] = {FormatArg::Number(static_cast<DWORD>(id)), FormatArg::Text(text.c_str())};
    return Cut(FormatSafe(L"%d: %s", args, 2), REPORT_ERROR_CHARS);
}

// A handle that no longer names a live window becomes null, so the dialog opens without an owner.
HWND ProgressWindow() {
    HWND window = CurrentSetupHost().ProgressWindow();
    return IsWindow(window) ? window : nullptr;
}

void LogShown(const wchar_t* text) {
    LogF(L"utils", __LINE__, L"%s", text ? text : L"");
}

} // namespace

ErrorDialogRunner SetErrorDialogRunner(ErrorDialogRunner runner) {
    ErrorDialogRunner previous = g_errorDialog;
    g_errorDialog = runner ? runner : BuiltInErrorDialog;
    return previous;
}

int ReportErrorArgs(int id, const FormatArg* args, size_t count) {
    // Two passes: the first puts the id before the unfilled message, the second fills the
    // message's own placeholders. With id 12 and "Cannot open %s", the format becomes "12: Cannot
    // open %s", then "12: Cannot open a.txt" for the argument a.txt. The limit applies after each
    // pass, so a placeholder beyond it is gone before filling.
    zString format = NumberedText(id, MessageText(id));
    zString message = Cut(FormatSafe(format.c_str(), args, count), REPORT_ERROR_CHARS);
    return ShowErrorDialog(message.c_str(), false);
}

int ReportErrorById(int id) {
    zString text = MessageText(id);
    // The fallback replaces only the text: the number shown stays the requested id.
    if (text.empty()) text = MessageText(1156);
    return ShowErrorDialog(NumberedText(id, text).c_str(), false);
}

int ShowErrorById(int id, bool restart) { return ShowErrorDialog(MessageText(id).c_str(), restart); }
int ShowError(int id) { return ShowErrorById(id, false); }
int ShowErrorWithRestart(int id) { return ShowErrorById(id, true); }
int ShowErrorText(const wchar_t* text) { return ShowErrorDialog(text, false); }

int ShowErrorDialog(const wchar_t* text, bool restart) {
    LogShown(text);
    CurrentSetupHost().CloseProgressWindow();
    return g_errorDialog(text ? text : L"", restart, nullptr);
}

int ShowErrorOverSplash(const wchar_t* text) {
    LogShown(text);
    return g_errorDialog(text ? text : L"", false, ProgressWindow());
}

int ShowSystemErrorMessage(const wchar_t* text, DWORD code) {
    wchar_t* system = nullptr;
    // The system allocates the buffer, hence the pointer's address in the buffer argument and the
    // LocalFree below. Inserts are ignored because no arguments are supplied for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&system), 0, nullptr);
    zString detail;
    if (n && system) {
        detail = system;
    } else {
        wchar_t buf[48];
        _snwprintf(buf, 48, L"Error code %lu (0x%08lX)", static_cast<unsigned long>(code),
                   static_cast<unsigned long>(code));
        // _snwprintf writes no terminator when the output fills the buffer.
        buf[47] = 0;
        detail = buf;
    }
    if (system) LocalFree(system);
    FormatArg args[] = {FormatArg::Text(text), FormatArg::Text(detail.c_str())};
    zString message = Cut(FormatSafe(L"%s %s", args, 2), 1024);
    ShowErrorOverSplash(message.c_str());
    return 1;
}
