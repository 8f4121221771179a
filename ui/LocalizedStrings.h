#pragma once
// Free functions of the localized strings (the operations on the settings
// object are declared in launcher/SetupSettings.h); the safe formatter that
// fills localized format texts is foundation/SafeFormat.h.
#include <windows.h>
#include <cstddef>
#include "foundation/SafeFormat.h"
#include "foundation/zString.h"

class SetupSettings;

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
