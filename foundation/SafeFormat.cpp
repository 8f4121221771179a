// The safe formatter of texts that come from outside (language string
// files, Setup.INI): each placeholder takes only the argument kind it names.
#include "foundation/SafeFormat.h"
#include <cwchar>

namespace {

// Widths and precisions above this are not a text anyone means.
const unsigned kMaxFieldWidth = 1024;

// Reads the digits of a width or precision; false when too large.
bool ReadField(const wchar_t*& p, unsigned& value) {
    value = 0;
    while (*p >= L'0' && *p <= L'9') {
        value = value * 10 + static_cast<unsigned>(*p - L'0');
        if (value > kMaxFieldWidth) return false;
        ++p;
    }
    return true;
}

void AppendText(zString& out, const wchar_t* text, bool leftAlign, bool hasWidth, unsigned width,
                bool hasPrecision, unsigned precision) {
    size_t len = wcslen(text);
    if (hasPrecision && len > precision) len = precision;
    size_t pad = (hasWidth && width > len) ? width - len : 0;
    if (!leftAlign) out.Append(zString(static_cast<zString::size_type>(pad), L' '));
    out.Append(text, static_cast<zString::size_type>(len));
    if (leftAlign) out.Append(zString(static_cast<zString::size_type>(pad), L' '));
}

}  // namespace

zString FormatSafe(const wchar_t* format, const FormatArg* args, size_t count) {
    zString out;
    if (!format) return out;
    size_t next = 0;
    const wchar_t* p = format;
    while (*p) {
        if (*p != L'%') {
            const wchar_t* run = p;
            while (*p && *p != L'%') ++p;
            out.Append(run, static_cast<zString::size_type>(p - run));
            continue;
        }
        const wchar_t* start = p++;
        if (*p == L'%') {
            out.Append(L"%");
            ++p;
            continue;
        }
        // Flags, width, precision, length, conversion.
        zString flags;
        bool leftAlign = false;
        while (*p && wcschr(L"-+ #0", *p)) {
            if (*p == L'-') leftAlign = true;
            if (flags.Find(*p) == zString::npos) flags.Append(p, 1);  // each flag once
            ++p;
        }
        unsigned width = 0, precision = 0;
        bool hasWidth = *p >= L'0' && *p <= L'9', hasPrecision = false, ok = true;
        if (hasWidth) ok = ReadField(p, width);
        if (ok && *p == L'.') {
            ++p;
            hasPrecision = true;
            ok = ReadField(p, precision);
        }
        zString length;
        if (ok) {
            if (*p == L'h' || *p == L'l' || *p == L'w') {
                length.Append(p, 1);
                ++p;
            } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
                length = L"I32";
                p += 3;
            }
        }
        wchar_t conv = ok ? *p : 0;
        bool textConv = conv == L's' || conv == L'S';
        bool numberConv = conv && wcschr(L"diuxXocC", conv) != nullptr;
        // 64-bit, floating-point, pointer and "%n" forms, or a broken
        // placeholder: written as it stands (the typed ones skip their
        // argument, as printf would have taken it).
        if (!textConv && !numberConv) {
            bool consumes = ok && conv && wcschr(L"eEfgGaApn", conv) != nullptr;
            if (conv) ++p;
            out.Append(start, static_cast<zString::size_type>(p - start));
            if (consumes) ++next;
            continue;
        }
        ++p;
        const FormatArg* arg = next < count ? &args[next] : nullptr;
        ++next;
        if (!arg || arg->isText != textConv) {
            out.Append(start, static_cast<zString::size_type>(p - start));
            continue;
        }
        if (textConv) {
            AppendText(out, arg->text, leftAlign, hasWidth, width, hasPrecision, precision);
            continue;
        }
        wchar_t spec[64], field[16];
        swprintf(spec, 64, L"%%%s", flags.c_str());
        if (hasWidth) {
            swprintf(field, 16, L"%u", width);
            wcscat(spec, field);
        }
        if (hasPrecision) {
            swprintf(field, 16, L".%u", precision);
            wcscat(spec, field);
        }
        wcscat(spec, length.c_str());
        size_t end = wcslen(spec);
        spec[end] = conv;
        spec[end + 1] = 0;
        wchar_t buf[2 * kMaxFieldWidth + 64];
        int written = _snwprintf(buf, sizeof buf / sizeof buf[0] - 1, spec, arg->number);
        if (written < 0) written = 0;
        buf[written] = 0;
        out.Append(buf, static_cast<zString::size_type>(written));
    }
    return out;
}
