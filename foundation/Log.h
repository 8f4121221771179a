#pragma once
// The optional verbose log: a UTF-16 file that every part of the launcher
// appends lines to. Off unless "debuglog" or the current user's registry turns
// it on (decided once, at the first line). Each line opens, appends and closes
// the file, so nothing is lost when the process dies and the relaunched copy
// can write to the same file. Logging never changes the caller's last error.
#include "foundation/zString.h"

// Registry switch (HKEY_CURRENT_USER).
#define TV_LOG_REGISTRY_KEY L"SOFTWARE\\Talvenor\\26.0\\Corvale"
#define TV_LOG_FILE_NAME L"Talvenor.log"

struct LogLocation {
    const wchar_t* file;
    int line;
};

// Decides once whether logging is on, then writes one line when it is.
void Log(const zString& message, const zString& sourceFile, int line);

// printf-style front end (wide format; %s takes wide text).
void LogF(LogLocation location, const wchar_t* format, ...);
void LogF(const wchar_t* sourceFile, int line, const wchar_t* format, ...);

// Logging is on, or not yet decided: callers that build log texts themselves
// test this first and skip all string work when it is false.
bool LogWanted();

void EnableLogging();
void SetLogFilePath(const zString& path);
void SetLogFileLineOutput(bool withSourceSuffix);
zString GetLogFilePath();
bool IsVerboseLoggingEnabled();

// Formats one line with the current date and time and appends it.
void WriteLogLine(const wchar_t* message, const wchar_t* sourcePath, int line);
// Appends text to the log file (byte-order mark first when the file is empty).
void AppendLogText(const wchar_t* text);

// The text with secrets replaced by "***": the value of every NAME=value
// whose name contains PASSWORD or PIDKEY (any case). Every logged line goes
// through this, so command lines never show a password; the launcher's own
// "/p" switch is masked where its command lines are logged (the switches of
// other programs, such as msiexec's /passive, stay as they are).
zString MaskSecrets(const zString& text);

// Whether a property name (length characters from name) is one whose value
// may be a secret: the names MaskSecrets hides.
bool IsSecretPropertyName(const wchar_t* name, unsigned length);

// "launcher\Setup" for D:\src\launcher\Setup; a bare name stays as it is.
zString LogSourcePart(const zString& sourcePath);

// Back to the state at process start (off, undecided, no explicit path).
// Only tests need this.
void ResetLogState();
