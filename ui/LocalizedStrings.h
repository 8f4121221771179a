#pragma once
// Free functions of the localized strings (the operations on the settings
// object are declared in launcher/SetupSettings.h) and the safe formatter
// that fills localized format texts.
#include <windows.h>
#include <cstddef>
#include "foundation/zString.h"

class SetupSettings;

// One argument of a localized format: a wide text or a 32-bit number.
struct FormatArg {
    bool isText;
    const wchar_t* text;
    DWORD number;
    static FormatArg Text(const wchar_t* t) { return FormatArg{true, t ? t : L"", 0}; }
    static FormatArg Number(DWORD n) { return FormatArg{false, nullptr, n}; }
};

// printf-style formatting that a hostile format cannot turn into a crash:
// each placeholder takes the next argument only when that argument has the
// kind the placeholder names (%s a text; %d %i %u %x %X %o %c a number);
// "%n", "*" widths, 64-bit and floating-point forms, and placeholders without
// a fitting argument are written as they stand. "%%" gives "%".
zString FormatSafe(const wchar_t* format, const FormatArg* args, size_t count);

// A localized text filled with its arguments: the text unchanged without
// arguments; with a1, (a1, a2) or (a1, a2, n); "" for any other combination
// (n counts only when not 0). Never throws.
zString FormatLocalized(const zString& text, const wchar_t* a1, const wchar_t* a2, DWORD n);

// "Talvenor", or "Talvenor Wizard" with the suffix.
zString GetProductFamilyName(bool wizardSuffix);

// Display name of a language: the language file of the language in use,
// then Setup.INI, then the system's name.
zString GetLanguageName(const SetupSettings* settings, LANGID language);
// The same with the run's settings (g_Settings).
zString GetLanguageName(LANGID language);
