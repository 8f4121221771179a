#pragma once
// The run's "Setup.INI" and its language string files, reached without a
// session.
#include <windows.h>

// [section] key of the run's "Setup.INI" into out (at most outChars
// characters, empty when absent): the copy in the launcher's own setup
// stream first, else the session's Setup.INI path, else "Setup.INI" beside
// the launcher. Works before any session exists. TRUE when a file was read
// and has the section.
BOOL GetSetupIniValue(const wchar_t* section, const wchar_t* key, wchar_t* out, DWORD outChars);

// The string file of a language beside the run's "Setup.INI"
// (BuildLanguageIniPath with the session's Setup.INI path); the ...For form
// takes the language, the other the language in use.
BOOL GetLanguageIniPathFor(wchar_t* path, wchar_t* name, LANGID lang);
BOOL GetLanguageIniPath(wchar_t* path, wchar_t* name);
