#include "download/SignatureCommand.h"

#include <windows.h>
#include <cwchar>

namespace {

// The reader's buffers hold 259 characters and the terminator.
const unsigned kMaxSignaturePath = 260;

zString g_CheckProgram;

bool EndsLikeNoFallbackFlag(const zString& text) {
    unsigned n = text.length();
    return n >= 2 && (text[n - 2] == L'/' || text[n - 2] == L'-') && (text[n - 1] == L's' || text[n - 1] == L'S');
}

} // namespace

bool BuildSignatureCommand(const zString& program, const zString& file, const zString& certificate,
                           bool noFallback, zString& command) {
    command = zString();
    if (program.empty() || program.Find(L'"') != zString::npos) return false;
    if (file.empty() || file.length() >= kMaxSignaturePath || file.Find(L'/') != zString::npos) return false;
    // With the flag the reader keeps the blank before it on the certificate path.
    unsigned certLength = certificate.length() + (noFallback ? 1 : 0);
    if (certificate.empty() || certLength >= kMaxSignaturePath) return false;
    if (!noFallback && EndsLikeNoFallbackFlag(certificate)) return false;
    command = L"\"" + program + L"\" /g " + file + L" /g " + certificate;
    if (noFallback) command += L" /s";
    return true;
}

bool ParseSignatureCommand(const wchar_t* tail, zString& file, zString& certificate, bool& noFallback) {
    noFallback = false;
    if (!tail) return false;
    size_t len = wcslen(tail);
    if (len < 3) return false;
    const wchar_t* slash = wcschr(tail + 2, L'/');
    if (!slash) return false;
    size_t at = static_cast<size_t>(slash - tail);
    zString cert = (at + 3 <= len) ? zString(slash + 3) : zString();
    if (EndsLikeNoFallbackFlag(cert)) {
        noFallback = true;
        cert.Erase(cert.length() - 2);
    }
    // The file: from the fourth character to the character before that "/".
    zString f = (at > 4) ? zString(tail + 3, static_cast<unsigned>(at - 4)) : zString();
    // A cut path would name another file: refuse what the buffers cannot hold.
    if (cert.length() >= kMaxSignaturePath || f.length() >= kMaxSignaturePath) return false;
    file = f;
    certificate = cert;
    return true;
}

zString SignatureCheckProgram() {
    if (!g_CheckProgram.empty()) return g_CheckProgram;
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return zString();
    return zString(path, n);
}

void SetSignatureCheckProgram(const wchar_t* path) { g_CheckProgram = path ? zString(path) : zString(); }
