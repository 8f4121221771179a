/*
 * Turns one wide text into a table of named byte strings, one for each encoding and line end.
 * WithLineEnds first rewrites the line ends where a form needs it, then Ansi, Utf8 or Utf16 makes
 * the bytes. The results are raw file contents, with a byte order mark only where the form's name
 * says so.
 */
#include "support/IniEncodings.h"

#include <windows.h>

namespace tvtest {

namespace {

std::wstring WithLineEnds(const std::wstring& text, const wchar_t* end) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a full CR LF pair is replaced; a lone CR or LF is copied as it is.
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            out += end;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Ansi(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string Utf8(const std::wstring& text) {
    // The length is passed explicitly, so n counts no terminating null. Empty text gives 0 and
    // skips the second call.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string Utf16(const std::wstring& text, bool bigEndian, bool mark) {
    std::string out;
    auto put = [&](wchar_t c) {
        char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    if (mark) put(0xFEFF);
    for (wchar_t c : text) put(c);
    return out;
}

} // namespace

std::vector<EncodedIni> SetupIniEncodings(const std::wstring& text) {
    // The fourth form adds a CR LF section after LF-only text, so one file holds both line ends.
    return {
        {"ansi, CR LF", Ansi(text), false},
        {"ansi, LF", Ansi(WithLineEnds(text, L"\n")), false},
        {"ansi, CR", Ansi(WithLineEnds(text, L"\r")), false},
        {"ansi, LF then CR LF", Ansi(WithLineEnds(text, L"\n")) + "\r\n[After]\r\nx=1\r\n", false},
        {"utf-8 mark", "\xEF\xBB\xBF" + Utf8(text), true},
        {"utf-8 mark, LF", "\xEF\xBB\xBF" + Utf8(WithLineEnds(text, L"\n")), true},
        {"utf-16 LE mark", Utf16(text, false, true), true},
        {"utf-16 BE mark", Utf16(text, true, true), true},
        {"utf-16 LE, no mark", Utf16(text, false, false), true},
    };
}

} // namespace tvtest
