#pragma once
// Starting the child programs of a run. The waiting forms are the one place
// where a child's exit code becomes the run's result code (g_ResultCode).
#include <windows.h>
#include <string>

class Session;

// What the waiting forms answer when nothing was started; the result code is
// then left as it was.
constexpr DWORD LAUNCH_NOT_STARTED = 0xCCCCCCCC;

// The longest command line the system starts a program with, terminator
// included. A longer one is never started (nor cut): the starts answer as
// for a program that could not be started.
constexpr size_t LAUNCH_MAX_COMMAND_LINE = 32767;

// The program of a command line: its first token (quoted or up to the first
// blank). An absolute path is taken as it is (".exe" added when the name has
// no extension); a bare name is looked up in the system folder, the Windows
// folder and the absolute entries of PATH only, never beside the launcher or
// in the current folder. Anything else is refused. On success program gets
// the full path and commandLineOut the command line with that path quoted in
// front of the original arguments.
bool ResolveLaunchCommand(const wchar_t* commandLine, std::wstring& program,
                          std::wstring& commandLineOut);

// Starts the command line without waiting for more than one second (input
// idle). Non-zero when the process was created. The child inherits no handles.
// The log shows loggedText instead of the command line when it is given (a
// caller that has masked a secret of its own in it).
BOOL LaunchNoWait(const wchar_t* commandLine, int show, const wchar_t* loggedText = nullptr);

// Starts the command line and waits for the child without serving any
// message; WM_CLOSE, WM_QUERYENDSESSION or WM_QUIT in the queue end the wait
// early (the message stays queued; the code read is then 259, STILL_ACTIVE).
// The exit code goes to g_ResultCode and is returned; LAUNCH_NOT_STARTED when
// the process could not be created.
DWORD LaunchAndWait(const wchar_t* commandLine, int show, const wchar_t* loggedText = nullptr);

// Opens an absolute file path through the shell with the parameters and waits,
// painting windows and stepping the progress window's bar by 1 on each
// timer tick (back to 0 after 100). The exit code goes to g_ResultCode and is returned;
// LAUNCH_NOT_STARTED when the shell started nothing.
DWORD ShellExecuteAndWait(const wchar_t* file, const wchar_t* parameters, int show, Session* session);
// The same with the timer tick handed to onTimer(context) (may be NULL).
DWORD ShellExecuteAndWaitTicking(const wchar_t* file, const wchar_t* parameters, int show,
                                 void (*onTimer)(void*), void* context);
