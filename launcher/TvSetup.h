#pragma once
// The start-up object: creates the run's session, hands it the command
// line, runs it and maps the result through the custom return codes.
#include <windows.h>
#include "foundation/zString.h"

class Session;
class SetupSettings;

class TvSetup {
public:
    TvSetup();
    virtual ~TvSetup();
    TvSetup(const TvSetup&) = delete;
    TvSetup& operator=(const TvSetup&) = delete;

    bool Initialize(HINSTANCE instance, int argc, wchar_t** argv, const wchar_t* launcherPath,
                    SetupSettings* settings);
    bool Run();
    int MapExitCode(const DWORD& result);
    int GetCustomRetCode(const DWORD& result, const wchar_t* key);
    static void RunDiskStep(Session* session);
    static int ParseSwitchCallback(void* context, const wchar_t* text);
    static int UsageCallback(void* context);
    Session* GetSession() const { return m_session; }

private:
    HINSTANCE m_instance = nullptr;
    Session* m_session = nullptr;
};

// Runs deferred deletion for the run's temporary folder.
int RunDeleteAction();
// Shows the command-line usage message (after the disk step, so that it
// comes in the chosen language); returns RunDeleteAction's result.
int ShowUsage(Session* session);

// "/l" values: "0x"/"0X" and hexadecimal digits, else decimal. Always 1.
int ParseLanguageNumber(const wchar_t* text, DWORD* out);

// Language choice on the settings (asked, suggested or installed product,
// user, system, user interface, then the default).
void ChooseLanguage(SetupSettings* settings, LANGID suggested);
bool IsLanguageAvailable(SetupSettings* settings, LANGID& language);
LANGID GetUninstallLanguage(SetupSettings* settings);

// The one question box; in a run without user interface it returns the
// caller's answer unless flags holds 2.
int ShowMessage(HWND owner, const zString& text, UINT style, int answerWithoutUi, int flags = 0);
int MessageBoxRtl(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style, bool rtl);
// The box itself (MessageBoxW unless a test puts in its own: the reading
// order flags are not visible on every system); returns the previous one,
// nullptr puts back MessageBoxW.
using MessageBoxRunner = int(WINAPI*)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
MessageBoxRunner SetMessageBoxRunner(MessageBoxRunner runner);

// Object form of ShowMessage for the callers that keep one.
class MessagePrompt {
public:
    explicit MessagePrompt(SetupSettings* settings) : m_settings(settings) {}
    int Show(HWND owner, const zString& text, UINT style, int answerWithoutUi, int flags = 0);

private:
    SetupSettings* m_settings;
};
