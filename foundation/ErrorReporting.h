#pragma once
// Showing an error to the user. Every function here only shows: the failing
// code has stored its result code (g_ResultCode) before it calls one of them.
// Message texts come from the language string files that travel with a
// setup, so arguments are filled only into placeholders of their own kind,
// never through a C varargs list.
#include <windows.h>
#include <cstddef>
#include <type_traits>
#include "foundation/zString.h"
#include "foundation/SafeFormat.h"

// The dialog that shows an error text: OK, or Restart when restart is set.
// Answers non-zero when the dialog ended normally (also when a silent run
// shows nothing), 0 when it could not be shown.
using ErrorDialogRunner = int (*)(const wchar_t* text, bool restart, HWND owner);
// Replaces the dialog (tests); returns the previous one. NULL restores the
// built-in one: the host's error dialog (foundation/SetupHost.h).
ErrorDialogRunner SetErrorDialogRunner(ErrorDialogRunner runner);

namespace tv {
namespace detail {
inline FormatArg ToFormatArg(const wchar_t* text) { return FormatArg::Text(text); }
template <class Traits>
inline FormatArg ToFormatArg(const _stringx<Traits>& text) { return FormatArg::Text(text.c_str()); }
template <class T, class = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
inline FormatArg ToFormatArg(T number) {
    return FormatArg::Number(static_cast<DWORD>(number));
}
} // namespace detail
} // namespace tv

// Longest text "%d: %s" and the filled message may have; longer ones are cut.
constexpr size_t REPORT_ERROR_CHARS = 300;

// "%d: %s" of the id and its message text, the message's placeholders filled
// with the arguments, in the error dialog (the progress window is closed
// first). The id, a colon and a blank show even when the id has no text.
int ReportErrorArgs(int id, const FormatArg* args, size_t count);
template <class... A>
int ReportError(int id, const A&... args) {
    FormatArg list[] = {tv::detail::ToFormatArg(args)..., FormatArg::Number(0)};
    return ReportErrorArgs(id, list, sizeof...(A));
}

// "%d: %s" of the id and its text, or of message 1156 when the id has none.
int ReportErrorById(int id);
// The message text of the id as it is.
int ShowErrorById(int id, bool restart);
int ShowError(int id);
int ShowErrorWithRestart(int id);
int ShowErrorText(const wchar_t* text);
// Logs the text, closes the progress window and shows the dialog without owner.
int ShowErrorDialog(const wchar_t* text, bool restart);
// Shows the text owned by the progress window, which stays open.
int ShowErrorOverSplash(const wchar_t* text);
// "%s %s": the text and the system's message for the code (the code itself
// when the system has none), over the progress window. Always 1.
int ShowSystemErrorMessage(const wchar_t* text, DWORD code);
