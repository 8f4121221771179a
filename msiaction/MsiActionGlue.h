#pragma once
// What the installation action uses of the rest of the launcher, in one
// place: the log, the process-wide state, error reporting, the launch
// helpers, the progress window, the settings and the localized strings.
#include <windows.h>
#include "foundation/zString.h"
#include "foundation/Log.h"
#include "foundation/DelayLoad.h"
#include "foundation/SehGuard.h"
#include "foundation/OsRequirements.h"
#include "foundation/SetupUtils.h"
#include "foundation/SystemFacts.h"
#include "foundation/FileSystem.h"
#include "foundation/LaunchHelpers.h"
#include "foundation/ErrorReporting.h"
#include "launcher/Setup.h"
#include "launcher/Session.h"
#include "launcher/SetupSettings.h"

#define MSILOG(...) LogF(L"msiaction", __LINE__, __VA_ARGS__)
#define MSILOG_AS(source, ...) LogF(source, __LINE__, __VA_ARGS__)

namespace msiglue {

HINSTANCE Instance();
bool IsUIAllowed();
size_t SupportedLanguageCount();
LANGID LanguageInUse();
bool IsRightToLeft();

zString LoadString(UINT id);
zString LoadStringFormat(UINT id, const wchar_t* a1, const wchar_t* a2 = nullptr);
zString ProductFamilyName();
int Ask(HWND owner, const zString& text, UINT style, int answerWithoutUi);
// The value of an installer property, typed by the user; false on cancel.
bool AskPropertyValue(const zString& name, zString& value);

// The system folder's "MSIEXEC.EXE".
zString MsiexecPath();
// The engine redistributable started through the shell, the progress bar kept moving.
DWORD ShellExecuteAndWait(const wchar_t* file, const wchar_t* parameters, Session* session);

// The progress window: its handle (null when none), and its operations.
HWND ProgressWindow();
void DestroyProgressWindow();
void HideProgressWindow();
// True when the user cancelled while the splash time ran out.
bool WaitSplashTime();
void SetProgress(int percent);
// Stops (true) or resumes (false) the stepping of the progress bar.
void PauseProgress(bool pause);
// The progress window's status line.
void SetStatusText(const zString& text);
void SetProgressStatus(UINT stringId);

// Some operating-system section listed under [Startup] key matches.
bool MatchesOsList(Session* session, const wchar_t* key);

inline zString MaskSecrets(const zString& text) { return ::MaskSecrets(text); }

} // namespace msiglue
