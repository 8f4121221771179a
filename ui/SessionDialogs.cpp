/*
 * Runs the language and password dialogs and holds the digest and font helpers they use. Each
 * dialog procedure gets its object through the parameter of WM_INITDIALOG and keeps it in the
 * window's own storage for later messages. The language dialog writes the choice straight into the
 * settings and reports only how it ended. The password dialog compares the digest of the typed
 * text with the stored digest text on each change and again on OK, and leaves the outcome in the
 * flags of PasswdDlg.
 */
#include "ui/SessionDialogs.h"
#include <cwchar>
#include <vector>
#include "foundation/SetupUtils.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "ui/DialogTemplate.h"
#include "ui/LocalizedStrings.h"

bool ShouldShowLanguageDialog(SetupSettings* settings) {
    if (!settings->IsUIAllowed()) return false;
    if (!settings->GetLanguageDialogEnabled()) return false;
    if (settings->GetLanguageFromSwitch() || settings->GetLanguageFixed()) return false;
    // An empty list also gives true: the dialog then opens without entries, and its OK keeps the
    // current language.
    return settings->GetSupportedLanguages().size() != 1;
}

// --- language dialog --------------------------------------------------------

namespace {

SetupSettings* DialogSettings(HWND window) {
    return reinterpret_cast<SetupSettings*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void InitLanguageDialog(HWND window, SetupSettings* settings) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(settings));
    HWND list = GetDlgItem(window, IDC_LANGUAGE_LIST);
    for (LANGID lang : settings->GetSupportedLanguages()) {
        LRESULT index = SendMessageW(list, CB_ADDSTRING, 0,
                                     reinterpret_cast<LPARAM>(GetLanguageName(settings, lang).c_str()));
        // CB_ADDSTRING returns the place the item got, which in a sorted list need not be the last
        // one. The language id is tied to the item itself, so it stays right when later items move
        // it.
        if (index >= 0) SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), lang);
    }
    // The list sorts itself, so the current language is found by its item
    // data once every item is in.
    LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    // The first entry stays selected when the current language is not in the list.
    LRESULT selected = 0;
    for (LRESULT i = 0; i < count; ++i) {
        if (static_cast<LANGID>(SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) ==
            settings->GetLanguage()) {
            selected = i;
            break;
        }
    }
    if (count > 0) SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    SetDlgItemUiText(window, IDOK, IDS_LANGUAGE_OK);
    SetDlgItemUiText(window, IDCANCEL, IDS_LANGUAGE_CANCEL);
    SetDlgItemUiText(window, IDC_LANGUAGE_PROMPT, IDS_SELECT_LANGUAGE);
    SetWindowTextW(window, settings->GetWindowTitle(false).c_str());
    SetForegroundWindow(window);
    SetActiveWindow(window);
}

}  // namespace

INT_PTR CALLBACK LanguageDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        InitLanguageDialog(window, reinterpret_cast<SetupSettings*>(lParam));
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK: {
        HWND list = GetDlgItem(window, IDC_LANGUAGE_LIST);
        LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
        // An empty list keeps the language chosen so far.
        if (index != CB_ERR) {
            LRESULT data = SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
            if (data != CB_ERR) DialogSettings(window)->SetLanguage(static_cast<LANGID>(data));
        }
        // The results 1 and 2 are what RunLanguageDialog tells apart: 1 becomes S_OK, 2 the
        // cancelled code.
        EndDialog(window, 1);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(window, 2);
        return TRUE;
    }
    return FALSE;
}

HRESULT RunLanguageDialog(SetupSettings* settings) {
    // Cleared first, so that an error left by an earlier call is not reported as the reason for a
    // failed dialog.
    SetLastError(0);
    INT_PTR r = ShowLocalizedDialog(settings, IDD_LANGUAGE, nullptr, LanguageDlgProc,
                                    reinterpret_cast<LPARAM>(settings), 1, 0);
    if (r == 1) return S_OK;
    if (r == -1 || r == 0) {
        DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_UNEXPECTED;
    }
    return kLanguageDialogCancelled;
}

// --- password digest -----------------------------------------------------------

DWORD PasswordDigestMix(DWORD h) {
    // Each step can be undone: a shift folded in by XOR, and a multiplication by an odd number
    // modulo 2^32. Different inputs therefore keep different results, and 0 stays 0.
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
        // Builds the table of the reflected CRC-32, one entry for each byte value, by eight shift
        // steps.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    int chars = static_cast<int>(wcslen(text));
    int bytes = WideCharToMultiByte(CP_ACP, 0, text, chars, nullptr, 0, nullptr, nullptr);
    // The loop below reads one byte for each UTF-16 character, so the buffer holds at least that
    // many. With 3 characters that convert to 6 bytes it has 7 elements and the first 3 are
    // digested; where the ANSI form is shorter, the missing bytes count as zero.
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

// --- fonts ------------------------------------------------------------------------

HFONT CreatePointFont(HWND window, const wchar_t* face, int points, BYTE charset, int weight, BOOL underline) {
    HDC dc = GetDC(window);
    // A negative height asks for the character height without internal leading. 8 points at 96
    // dots per inch give 8 * 96 / 72, rounded to 11, so -11.
    int height = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(window, dc);
    return CreateFontW(height, 0, 0, 0, weight, FALSE, underline, FALSE, charset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
}

CFontMixin::~CFontMixin() {
    if (m_font) DeleteObject(m_font);
}

namespace {

void SetFontOnTree(HWND window, HFONT font) {
    // The window comes first, then each child with its own children. WM_SETFONT does not hand over
    // the font, so the owner must keep it for as long as the windows use it.
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SetFontOnTree(child, font);
}

}  // namespace

void CFontMixin::ApplyFont(HWND window) {
    // Made on the first call and used again by later ones, at the resolution of that first window.
    if (!m_font) m_font = CreatePointFont(window, L"Tahoma", 8, ANSI_CHARSET, FW_NORMAL, FALSE);
    if (m_font) SetFontOnTree(window, m_font);
}

// --- password dialog -----------------------------------------------------------

namespace {

// The longest password the dialog reads; a longer text never matches.
const int kPasswordChars = 99;

}  // namespace

PasswdDlg::PasswdDlg(const wchar_t* storedDigest) {
    // Copies at most 99 characters and always terminates the copy; null becomes an empty text.
    lstrcpynW(m_storedDigest, storedDigest ? storedDigest : L"", 100);
}

PasswdDlg::~PasswdDlg() {}

bool PasswdDlg::Check(const wchar_t* text) const {
    wchar_t digest[16];
    // A 32-bit number has at most 10 digits, so 16 elements are enough. The comparison is between
    // texts: a stored digest with a leading zero or a space does not match.
    swprintf(digest, 16, L"%u", static_cast<unsigned>(PasswordDigest(text)));
    return wcscmp(digest, m_storedDigest) == 0;
}

INT_PTR PasswdDlg::DoModal(HINSTANCE, SetupSettings* settings) {
    m_settings = settings;
    // Both outcomes are reset, so a second showing does not report the result of the first.
    m_cancelled = 0;
    m_accepted = false;
    return ShowLocalizedDialog(settings, IDD_PASSWORD, nullptr, PasswdDlgProc, reinterpret_cast<LPARAM>(this), 1, 0);
}

bool PasswdDlg::TypedTextMatches(HWND window) const {
    // Room for 100 characters and the null, one more than allowed. A text of 100 characters or
    // more thus shows a length of 100 and is refused, instead of being cut to 99 and compared.
    wchar_t text[kPasswordChars + 2] = {};
    int length = GetDlgItemTextW(window, IDC_PASSWORD_EDIT, text, kPasswordChars + 2);
    bool match = length > 0 && length <= kPasswordChars && Check(text);
    SecureZeroMemory(text, sizeof text);
    return match;
}

void PasswdDlg::Init(HWND window) {
    SetLanguageFontFor(window, m_settings->GetLanguage(), &m_languageFont);
    SetDlgItemUiTextAndFont(window, IDCANCEL, IDS_CANCEL, m_languageFont);
    SetDlgItemUiTextAndFont(window, IDOK, IDS_OK, m_languageFont);
    SetDlgItemUiTextAndFont(window, IDC_PASSWORD_LABEL, IDS_PASSWORD_LABEL, m_languageFont);
    SetWindowTextW(window, m_settings->LoadString(IDS_ENTER_PASSWORD).c_str());
    // The box starts empty; the EN_CHANGE branch of the procedure enables OK once the text
    // matches.
    EnableWindow(GetDlgItem(window, IDOK), FALSE);
    ApplyFont(window);
}

INT_PTR CALLBACK PasswdDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PasswdDlg* self = reinterpret_cast<PasswdDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        self = reinterpret_cast<PasswdDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->Init(window);
        return TRUE;
    case WM_COMMAND:
        // Messages that arrive before WM_INITDIALOG find no object yet.
        if (!self) return FALSE;
        if (LOWORD(wParam) == IDC_PASSWORD_EDIT && HIWORD(wParam) == EN_CHANGE) {
            EnableWindow(GetDlgItem(window, IDOK), self->TypedTextMatches(window));
            return TRUE;
        }
        if (LOWORD(wParam) == IDOK) {
            // A click, Enter or a posted command: the text decides, not the button.
            if (!self->TypedTextMatches(window)) return TRUE;
            self->m_accepted = true;
            // Empties the box, so the password does not stay in the control while the dialog
            // closes.
            SetDlgItemTextW(window, IDC_PASSWORD_EDIT, L"");
            EndDialog(window, 2);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            self->m_cancelled = 1;
            SetDlgItemTextW(window, IDC_PASSWORD_EDIT, L"");
            // The same result as after OK; callers tell the two apart through IsCancelled and
            // IsAccepted.
            EndDialog(window, 2);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        // Init makes this font for each showing, so it goes with the window, while the font of
        // CFontMixin lives as long as the object.
        if (self && self->m_languageFont) {
            DeleteObject(self->m_languageFont);
            self->m_languageFont = nullptr;
        }
        return FALSE;
    }
    return FALSE;
}
