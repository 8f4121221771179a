#pragma once
// What the foundation needs from the setup run above it: the message texts
// and the language in use, the progress window and the error dialog. The
// launcher installs its own host at start-up (launcher/LauncherHost.h); until
// one is installed the foundation runs without a user interface.
#include <windows.h>
#include "foundation/zString.h"

class SetupHost {
public:
    virtual ~SetupHost() = default;
    // The localized text of a message id; "" when it has none.
    virtual zString MessageText(DWORD id);
    // The user-interface language of the run.
    virtual LANGID Language();
    // The progress window while it exists, else null.
    virtual HWND ProgressWindow();
    virtual void CloseProgressWindow();
    // Moves the progress window's bar on by increment (back to 0 once full).
    virtual void StepProgress(int increment);
    // Shows an error text, with a Restart button when restart is set.
    // Non-zero when the dialog ended normally (also when a silent run shows
    // nothing), 0 when it could not be shown.
    virtual int ShowErrorDialog(const wchar_t* text, bool restart, HWND owner);
};

// The host in force: the installed one, else the foundation's own (no
// texts, language 0x0409, no windows, errors only logged by their callers).
SetupHost& CurrentSetupHost();
// Installs host (null: the foundation's own again); returns the previous one.
SetupHost* SetSetupHost(SetupHost* host);
