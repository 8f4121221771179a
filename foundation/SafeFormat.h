#pragma once
// printf-style formatting of texts that come from outside the program
// (language string files, Setup.INI), which a hostile format cannot turn
// into a crash.
#include <windows.h>
#include <cstddef>
#include "foundation/zString.h"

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
