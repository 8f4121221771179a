#include "ui/SessionDialogs.h"
#include "launcher/SetupSettings.h"
#include <cwchar>
#include <vector>

bool ShouldShowLanguageDialog(SetupSettings* settings) {
    if (!settings->IsUIAllowed()) return false;
    if (!settings->GetLanguageDialogEnabled()) return false;
    if (settings->GetLanguageFromSwitch() || settings->GetLanguageFixed()) return false;
    return settings->GetSupportedLanguages().size() != 1;
}

HRESULT RunLanguageDialog(SetupSettings*) {
    // Smallest form: the language chosen so far stays.
    return S_OK;
}

DWORD PasswordDigestMix(DWORD h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

DWORD PasswordDigest(const wchar_t* text) {
    if (!text) text = L"";
    DWORD table[256];
    for (DWORD i = 0; i < 256; ++i) {
        DWORD c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    int chars = static_cast<int>(wcslen(text));
    int bytes = WideCharToMultiByte(CP_ACP, 0, text, chars, nullptr, 0, nullptr, nullptr);
    std::vector<char> ansi(static_cast<size_t>(bytes > chars ? bytes : chars) + 1, 0);
    if (chars) WideCharToMultiByte(CP_ACP, 0, text, chars, ansi.data(), bytes, nullptr, nullptr);
    DWORD crc = 0xFFFFFFFFu;
    // As many bytes as the text has UTF-16 characters.
    for (int i = 0; i < chars; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(ansi[static_cast<size_t>(i)])) & 0xFF] ^ (crc >> 8);
    crc = ~crc;
    SecureZeroMemory(ansi.data(), ansi.size());
    return PasswordDigestMix(crc);
}

PasswdDlg::PasswdDlg(const wchar_t* storedDigest) {
    lstrcpynW(m_storedDigest, storedDigest ? storedDigest : L"", 100);
}

PasswdDlg::~PasswdDlg() {}

bool PasswdDlg::Check(const wchar_t* text) const {
    wchar_t digest[16];
    swprintf(digest, 16, L"%u", static_cast<unsigned>(PasswordDigest(text)));
    return wcscmp(digest, m_storedDigest) == 0;
}

INT_PTR PasswdDlg::DoModal(HINSTANCE, SetupSettings* settings) {
    m_settings = settings;
    if (!settings->IsUIAllowed()) return 1;
    // Smallest form: no dialog yet, so the run cannot go on without the
    // right password on the command line.
    m_cancelled = 1;
    return 2;
}
