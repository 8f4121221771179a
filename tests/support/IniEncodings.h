#pragma once
// One "Setup.INI" text written in every form the launcher meets: the ANSI
// code page with each kind of line end, UTF-8 with its mark, UTF-16 with a
// mark in either byte order and without one. Each reader of the file gets
// the same table.
#include <string>
#include <vector>

namespace tvtest {

struct EncodedIni {
    const char* name;
    std::string bytes;
    bool unicode; // non-ASCII characters survive (the ANSI forms carry ASCII only)
};

// The text's lines end with "\r\n" in the text given; each form writes them
// its own way. Characters above U+007F are replaced by '?' in the ANSI forms.
std::vector<EncodedIni> SetupIniEncodings(const std::wstring& text);

} // namespace tvtest
