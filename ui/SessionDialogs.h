#pragma once
// The language and password dialogs as the session uses them.
// Smallest form of the dialogs themselves: the language dialog keeps the
// chosen language and the password dialog, in a run with a user interface,
// ends as cancelled (no window yet). The decision when to show them and the
// password check are complete.
#include <windows.h>

class SetupSettings;

bool ShouldShowLanguageDialog(SetupSettings* settings);
HRESULT RunLanguageDialog(SetupSettings* settings);

// Digest of a setup password as "Setup.INI" [KEY] PASSWORD stores it:
// CRC-32 of the text's ANSI form, then PasswordDigestMix.
DWORD PasswordDigest(const wchar_t* text);
// A fixed bijective mixing of the CRC (the finaliser of a well-known 32-bit
// hash), so the stored value is not the bare CRC.
DWORD PasswordDigestMix(DWORD crc);

class PasswdDlg {
public:
    explicit PasswdDlg(const wchar_t* storedDigest);
    virtual ~PasswdDlg();
    bool Check(const wchar_t* text) const;
    INT_PTR DoModal(HINSTANCE instance, SetupSettings* settings);
    bool IsCancelled() const { return m_cancelled != 0; }

private:
    int m_cancelled = 0;
    SetupSettings* m_settings = nullptr;
    wchar_t m_storedDigest[100] = {};
};
