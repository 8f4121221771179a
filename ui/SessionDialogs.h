#pragma once
// The language and password dialogs the session shows before anything else.
// Language (template 121): the supported languages by display name; OK makes
// the chosen one the language in use. Password (template 1008): OK is
// enabled only while the typed text matches the digest "Setup.INI" stores.
#include <windows.h>

class SetupSettings;

// Whether the run shows the language dialog: an interactive run with
// [Startup] EnableLangDlg, no language from a switch or the product, and not
// exactly one supported language.
bool ShouldShowLanguageDialog(SetupSettings* settings);
// S_OK for OK (and at once without user interface); kLanguageDialogCancelled
// for Cancel, Escape or closing; HRESULT_FROM_WIN32 of the system's error, or
// E_UNEXPECTED, when the dialog could not be shown.
const HRESULT kLanguageDialogCancelled = static_cast<HRESULT>(0x80042000);
HRESULT RunLanguageDialog(SetupSettings* settings);
INT_PTR CALLBACK LanguageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Digest of a setup password as "Setup.INI" [KEY] PASSWORD stores it:
// CRC-32 of the text's ANSI form, then PasswordDigestMix. A convenience
// lock: the digest is short and unsalted, so it keeps no one out who can
// read the file.
DWORD PasswordDigest(const wchar_t* text);
// A fixed bijective mixing of the CRC (the finaliser of a well-known 32-bit
// hash), so the stored value is not the bare CRC.
DWORD PasswordDigestMix(DWORD crc);

// CreateFontW of a face at a point size for the window's screen resolution.
HFONT CreatePointFont(HWND window, const wchar_t* face, int points, BYTE charset, int weight, BOOL underline);

// Owns one "Tahoma" 8 point font and sets it on a window and all its children.
class CFontMixin {
public:
    CFontMixin() = default;
    virtual ~CFontMixin();
    CFontMixin(const CFontMixin&) = delete;
    CFontMixin& operator=(const CFontMixin&) = delete;
    void ApplyFont(HWND window);

private:
    HFONT m_font = nullptr;
};

class PasswdDlg : public CFontMixin {
public:
    explicit PasswdDlg(const wchar_t* storedDigest);
    ~PasswdDlg() override;
    // Whether the text's digest, written "%u", is the stored digest text.
    bool Check(const wchar_t* text) const;
    // The dialog's result: 2 when it ended (OK or Cancel), 1 at once without
    // user interface, -1 or 0 when it could not be shown.
    INT_PTR DoModal(HINSTANCE instance, SetupSettings* settings);
    bool IsCancelled() const { return m_cancelled != 0; }
    // The dialog ended through OK with a text that matched.
    bool IsAccepted() const { return m_accepted; }

private:
    friend INT_PTR CALLBACK PasswdDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Init(HWND window);
    // Checks the edit box's text; the copy read is wiped before it returns.
    bool TypedTextMatches(HWND window) const;

    int m_cancelled = 0;
    bool m_accepted = false;
    SetupSettings* m_settings = nullptr;
    wchar_t m_storedDigest[100] = {};
    HFONT m_languageFont = nullptr;
};

INT_PTR CALLBACK PasswdDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
