// The language, error and password dialogs, built from the program's
// templates and driven in-process on the test display: their texts, fonts
// and reading order, how each way of ending them comes out, and the password
// rows. Each leaves pictures in the screenshots folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "foundation/ErrorReporting.h"
#include "foundation/SetupUtils.h"
#include "foundation/SystemFacts.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "support/DialogDriver.h"
#include "support/Screenshot.h"
#include "support/TestProcess.h"
#include "ui/ErrorDialog.h"
#include "ui/SessionDialogs.h"

using tvtest::DialogDriver;
using tvtest::ItemText;
using tvtest::ItemVisible;
using tvtest::ItemEnabled;

namespace {

// The leading FF FE marks the bytes as UTF-16 little-endian, and the text follows as it lies in
// memory. Two characters give 2 + 4 = 6 bytes. The explicit length of 2 takes the mark as raw
// bytes.
std::string Utf16Ini(const std::wstring& text) {
    std::string bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return bytes;
}

// Texts of the Arabic string file (the test display's Tahoma has Arabic
// glyphs, so the right-to-left pictures show real text).
const wchar_t kArabicPrompt[] = L"\u0627\u062e\u062a\u0631 \u0644\u063a\u0629 \u0627\u0644\u062a\u062b\u0628\u064a\u062a";
const wchar_t kArabicOk[] = L"\u0645\u0648\u0627\u0641\u0642";
const wchar_t kArabicCancel[] = L"\u0625\u0644\u063a\u0627\u0621";
const wchar_t kArabicPassword[] = L"\u0643\u0644\u0645\u0629 \u0627\u0644\u0645\u0631\u0648\u0631:";
// Stands in the Arabic file's own [Languages] section, while the English file calls the same
// language "Arabic". Which of the two a list shows tells which file it was read from.
const wchar_t kArabicName[] = L"\u0627\u0644\u0639\u0631\u0628\u064a\u0629";

// Setup.INI with Arabic as a right-to-left language, the English file naming
// the other languages, an Arabic file with its own texts and font size.
struct Languages {
    std::wstring dir;
    // A member, not a pointer: g_Settings gets its address, so a Languages object must stay where
    // it was built.
    SetupSettings settings{GetModuleHandleW(nullptr)};
    explicit Languages(const std::wstring& name) {
        dir = tvtest::MakeScratchDir(name + L"_" + std::to_wstring(GetCurrentProcessId()));
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", "[Languages]\r\nRTLLangs=0x0401\r\n");
        // Holds language names and no dialog texts, so the English wording that the tests expect
        // does not come from here.
        tvtest::WriteFileBytes(dir + L"\\0x0409.ini",
                               "[Languages]\r\n0x0407=German\r\n0x0409=English\r\n0x040c=French\r\n0x0413=Dutch\r\n"
                               "0x0401=Arabic\r\n");
        // Text 1813 carries an ampersand and 1130 does not, so an OK button reading "&" plus the
        // Arabic word shows that 1813 was used. The password label can only come from 1132.
        tvtest::WriteFileBytes(dir + L"\\0x0401.ini",
                               Utf16Ini(L"[0x0401]\r\n1812=" + std::wstring(kArabicPrompt) + L"\r\n1813=&" + kArabicOk +
                                        L"\r\n1822=" + kArabicCancel + L"\r\n1130=" + kArabicOk + L"\r\n1131=" +
                                        kArabicCancel + L"\r\n1132=" + kArabicPassword + L"\r\n[Languages]\r\n0x0401=" +
                                        kArabicName + L"\r\n0x0409=English\r\n"
                                        L"[Properties]\r\nFontName=Tahoma\r\nFontSize=9\r\n"));
        // The path has to be set before the languages are read. English is then made current, so
        // each test starts from 0x0409 unless it changes that itself.
        settings.SetIniPath((dir + L"\\Setup.INI").c_str());
        settings.ReadLanguages(nullptr);
        settings.SetLanguage(0x0409);
        // ReportError, ShowErrorText and ShowErrorWithRestart are called without a settings
        // argument, so the tests of those need this global to point at the settings they prepare.
        g_Settings = &settings;
    }
    ~Languages() {
        // Cleared while the settings still exist, so the global does not point at a destroyed
        // object.
        g_Settings = nullptr;
        tvtest::RemoveTree(dir);
    }
    void Supported(std::initializer_list<LANGID> list) {
        // Replaces the list instead of adding to it, so an empty argument leaves no supported
        // language at all.
        settings.GetSupportedLanguages().clear();
        for (LANGID l : list) settings.GetSupportedLanguages().insert(l);
    }
};

// Returns the entries in the order the combo box holds them, so a test can check the sorting. A
// missing control or an error gives a count of 0 or -1, and the loop then yields an empty vector.
std::vector<std::wstring> ListItems(HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_LANGUAGE_LIST);
    std::vector<std::wstring> out;
    LRESULT n = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        // CB_GETLBTEXT takes no buffer size, so an entry must stay below 128 characters, counting
        // its terminator.
        wchar_t buf[128] = {};
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        out.push_back(buf);
    }
    return out;
}

std::wstring Selected(HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_LANGUAGE_LIST);
    LRESULT i = SendMessageW(list, CB_GETCURSEL, 0, 0);
    // A marker of its own keeps "nothing selected" apart from a selected entry with empty text.
    if (i == CB_ERR) return L"(none)";
    wchar_t buf[128] = {};
    SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    return buf;
}

// Sent, not posted, so the dialog has handled the click by the time this returns.
void Click(HWND dialog, int id) { SendDlgItemMessageW(dialog, id, BM_CLICK, 0, 0); }
// Escape as the keyboard gives it: the dialog's own loop turns it into IDCANCEL.
void PressEscape(HWND dialog) {
    // Posted, because only messages taken from the queue pass through the dialog's loop. The key
    // goes to the focused control if that lies inside the dialog, otherwise to the dialog itself.
    HWND focus = GetFocus();
    PostMessageW(focus && IsChild(dialog, focus) ? focus : dialog, WM_KEYDOWN, VK_ESCAPE, 0);
}
// The same system command as a click on the close box gives. It is posted, so the step returns
// before the dialog starts to close.
void CloseBox(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

void Shot(HWND dialog, const wchar_t* name) {
    // Paints what is still pending, so the picture does not show a half-drawn dialog.
    UpdateWindow(dialog);
    tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(name), dialog);
}

// Tests the mirrored layout style of the window itself, not the reading order of its texts.
bool Rtl(HWND window) { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0; }

// Global because CountRestart is a plain function without a state of its own.
int g_restarts = 0;
void CountRestart() { ++g_restarts; }

// The system restart replaced by a counter while it lives.
struct RestartCounter {
    RestartFunction previous;
    // Installing the counter returns the function it replaces, which the destructor puts back. The
    // count starts again at zero, so each test or row sees its own restarts.
    RestartCounter() : previous(SetRestartFunction(CountRestart)) { g_restarts = 0; }
    ~RestartCounter() { SetRestartFunction(previous); }
};

LONG PointHeight(int points) {
    HDC dc = GetDC(nullptr);
    // The negative sign asks for a character height, as in a LOGFONT. At 96 dpi 9 points give -(9
    // * 96 / 72) = -12, and 8 points give 10.67, which MulDiv rounds to -11.
    LONG h = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(nullptr, dc);
    return h;
}

} // namespace

// --- language dialog ------------------------------------------------------------

TEST(LanguageDialog, ListsTheLanguagesByNameAndSelectsTheCurrentOne) {
    Languages l(L"langdlg_list");
    l.Supported({0x0407, 0x0409, 0x040C, 0x0413});
    std::vector<std::wstring> items;
    std::wstring selected, prompt, ok, cancel, caption;
    // The driver has to exist before the dialog is opened, because RunLanguageDialog does not
    // return until the dialog has ended. The first step copies what the dialog shows, since its
    // windows are gone afterwards; the second ends it.
    DialogDriver driver({[&](HWND d) {
                             items = ListItems(d);
                             selected = Selected(d);
                             prompt = ItemText(d, IDC_LANGUAGE_PROMPT);
                             ok = ItemText(d, IDOK);
                             cancel = ItemText(d, IDCANCEL);
                             caption = tvtest::WindowText(d);
                             Shot(d, L"language_dialog");
                         },
                         [](HWND d) { Click(d, IDOK); }});
    EXPECT_EQ(S_OK, RunLanguageDialog(&l.settings));
    EXPECT_FALSE(driver.timedOut || driver.forced);
    // Sorted by name; English was added second but sorts between Dutch and French.
    EXPECT_EQ((std::vector<std::wstring>{L"Dutch", L"English", L"French", L"German"}), items);
    EXPECT_EQ(L"English", selected);
    EXPECT_EQ(L"Select the language for the installation from the choices below.", prompt);
    EXPECT_EQ(L"&OK", ok);
    EXPECT_EQ(L"Cancel", cancel);
    // Compared with what the settings report, so the test does not depend on the wording of the
    // title.
    EXPECT_EQ(std::wstring(l.settings.GetWindowTitle(false).c_str()), caption);
    EXPECT_EQ(0x0409, l.settings.GetLanguage());
}

TEST(LanguageDialog, OkTakesTheChoiceAndEveryOtherEndKeepsTheLanguage) {
    struct Row {
        const char* name;
        DialogDriver::Step end;
        HRESULT result;
        LANGID language;
    } rows[] = {
        {"OK on French",
         [](HWND d) {
             // The -1 starts the search at the top of the list. OK then has to take French,
             // although English was selected when the dialog opened.
             SendDlgItemMessageW(d, IDC_LANGUAGE_LIST, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(L"French"));
             Click(d, IDOK);
         },
         S_OK, 0x040C},
        {"Cancel", [](HWND d) { Click(d, IDCANCEL); }, kLanguageDialogCancelled, 0x0409},
        {"Escape", PressEscape, kLanguageDialogCancelled, 0x0409},
        {"close box", CloseBox, kLanguageDialogCancelled, 0x0409},
    };
    for (const Row& r : rows) {
        // New settings for each row, so the French chosen in the first does not carry over: the
        // others must find 0x0409 still in place.
        Languages l(L"langdlg_end");
        l.Supported({0x0409, 0x040C});
        DialogDriver driver({r.end});
        EXPECT_EQ(r.result, RunLanguageDialog(&l.settings)) << r.name;
        EXPECT_FALSE(driver.timedOut || driver.forced) << r.name;
        EXPECT_EQ(r.language, l.settings.GetLanguage()) << r.name;
    }
}

TEST(LanguageDialog, AnEmptyListKeepsTheLanguage) {
    Languages l(L"langdlg_empty");
    l.Supported({});
    // Fails only when the dialog is enabled and yet not due; settings that have it disabled pass.
    EXPECT_TRUE(ShouldShowLanguageDialog(&l.settings) || !l.settings.GetLanguageDialogEnabled());
    // Starts at a value the list cannot give, so a step that did not run is not taken for an empty
    // list.
    size_t count = 99;
    DialogDriver driver({[&](HWND d) { count = ListItems(d).size(); }, [](HWND d) { Click(d, IDOK); }});
    // OK with nothing to select is still a success and not a cancel.
    EXPECT_EQ(S_OK, RunLanguageDialog(&l.settings));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0x0409, l.settings.GetLanguage());
}

TEST(LanguageDialog, NothingInASilentRun) {
    Languages l(L"langdlg_silent");
    l.Supported({0x0409, 0x040C});
    l.settings.SetSilent(true);
    // Should a dialog appear after all, the step would cancel it, and both the result and
    // driver.done would show it.
    DialogDriver driver({[](HWND d) { Click(d, IDCANCEL); }}, 2000);
    EXPECT_EQ(S_OK, RunLanguageDialog(&l.settings));
    EXPECT_EQ(0u, driver.done);
    EXPECT_EQ(0x0409, l.settings.GetLanguage());
}

TEST(LanguageDialog, RightToLeftInTheLanguagesOwnTextsAndFont) {
    Languages l(L"langdlg_rtl");
    l.Supported({0x0409, 0x0401});
    l.settings.SetLanguage(0x0401);
    bool rtl = false;
    std::wstring selected, ok, face;
    LONG height = 0;
    DialogDriver driver({[&](HWND d) {
                             rtl = Rtl(d);
                             selected = Selected(d);
                             ok = ItemText(d, IDOK);
                             // Takes the face and the height from the dialog window's font. Tahoma
                             // at 9 points is what the Arabic file asks for in its [Properties]
                             // section.
                             face = tvtest::FontFace(d, &height);
                             Shot(d, L"language_dialog_rtl");
                         },
                         [](HWND d) { Click(d, IDOK); }});
    EXPECT_EQ(S_OK, RunLanguageDialog(&l.settings));
    EXPECT_TRUE(rtl);
    // The name comes from the Arabic file, in its own script, and not from the "Arabic" of the
    // English file.
    EXPECT_EQ(kArabicName, selected);
    EXPECT_EQ(std::wstring(L"&") + kArabicOk, ok);
    EXPECT_EQ(L"Tahoma", face);
    EXPECT_EQ(PointHeight(9), height);
    EXPECT_EQ(0x0401, l.settings.GetLanguage());
}

// --- error dialog -------------------------------------------------------------------

namespace {

// What a look at an open error dialog found, kept as copies because the window no longer exists
// when the checks run.
struct ErrorSeen {
    std::wstring caption, text, ok, restart;
    bool okShown = false, restartShown = false, rtl = false;
    BYTE charset = 0;
};

DialogDriver::Step Look(ErrorSeen& seen, const wchar_t* shot = nullptr) {
    // The step holds seen by reference, so the ErrorSeen must outlive the driver's run; the tests
    // declare it first. The picture name is held as a pointer and is given as a literal.
    return [&seen, shot](HWND d) {
        seen.caption = tvtest::WindowText(d);
        seen.text = ItemText(d, IDC_ERROR_TEXT);
        seen.ok = ItemText(d, IDOK);
        seen.restart = ItemText(d, IDC_RESTART);
        // The texts are read whether or not a button is shown, so visibility is what tells the OK
        // form from the restart form.
        seen.okShown = ItemVisible(d, IDOK);
        seen.restartShown = ItemVisible(d, IDC_RESTART);
        seen.rtl = Rtl(d);
        // The character set is read from the message's own control, since that font has to show
        // the text. The height is not wanted here.
        tvtest::FontFace(GetDlgItem(d, IDC_ERROR_TEXT), nullptr, &seen.charset);
        if (shot) Shot(d, shot);
    };
}

} // namespace

TEST(ErrorDialog, OkFormShowsTheMessageWithOnlyOk) {
    Languages l(L"errdlg_ok");
    // Also a guard: a dialog that wrongly asked for a restart would raise the count and not
    // restart the machine.
    RestartCounter restarts;
    ErrorSeen seen;
    DialogDriver driver({Look(seen, L"error_dialog_ok"), [](HWND d) { Click(d, IDOK); }});
    ErrorDialog dialog(&l.settings, false);
    EXPECT_TRUE(dialog.DoModal(L"1153: Error reading setup initialization file", nullptr));
    EXPECT_FALSE(driver.timedOut || driver.forced);
    EXPECT_EQ(std::wstring(l.settings.GetWindowTitle(false).c_str()), seen.caption);
    EXPECT_EQ(L"1153: Error reading setup initialization file", seen.text);
    EXPECT_TRUE(seen.okShown);
    EXPECT_FALSE(seen.restartShown);
    EXPECT_EQ(L"&OK", seen.ok);
    EXPECT_EQ(0, g_restarts);
}

TEST(ErrorDialog, RestartFormRestartsOnlyThroughItsButton) {
    struct Row {
        const char* name;
        std::vector<DialogDriver::Step> steps;
        int restarts;
    } rows[] = {
        {"Restart", {[](HWND d) { Click(d, IDC_RESTART); }}, 1},
        {"Escape declines", {PressEscape}, 0},
        {"the close box declines", {CloseBox}, 0},
        // The hidden OK does nothing: a posted OK leaves the question open.
        {"a posted OK", {[](HWND d) { PostMessageW(d, WM_COMMAND, IDOK, 0); }, [](HWND d) {
             // Clicks only if the posted OK left the dialog open. Had OK ended it, Restart would
             // not be pressed and the count would be 0 instead of 1.
             if (IsWindowVisible(d)) Click(d, IDC_RESTART);
         }}, 1},
    };
    for (Row& r : rows) {
        Languages l(L"errdlg_restart");
        RestartCounter restarts;
        ErrorSeen seen;
        // The look comes before the row's own steps, so the form is recorded while the dialog is
        // still untouched.
        std::vector<DialogDriver::Step> steps = {Look(seen)};
        steps.insert(steps.end(), r.steps.begin(), r.steps.end());
        DialogDriver driver(steps);
        ErrorDialog dialog(&l.settings, true);
        // True for a declined restart as well, so the return value does not tell the two apart;
        // the count does.
        EXPECT_TRUE(dialog.DoModal(l.settings.LoadString(IDS_MSI_CONFIGURED_RESTART).c_str(), nullptr)) << r.name;
        EXPECT_FALSE(driver.timedOut || driver.forced) << r.name;
        EXPECT_EQ(r.restarts, g_restarts) << r.name;
        EXPECT_TRUE(seen.restartShown) << r.name;
        EXPECT_FALSE(seen.okShown) << r.name;
        EXPECT_EQ(L"Restart", seen.restart) << r.name;
    }
}

TEST(ErrorDialog, ReportErrorShowsItInTheLanguageAndNothingWhenSilent) {
    Languages l(L"errdlg_report");
    RestartCounter restarts;
    // With no runner set, the calls below bring up the real dialog for the driver. The runner
    // found here is put back at the end. The checks in between are EXPECTs, which go on after a
    // failure; an ASSERT would leave the function before that.
    ErrorDialogRunner previous = SetErrorDialogRunner(nullptr);
    ErrorSeen seen;
    {
        DialogDriver driver({Look(seen), [](HWND d) { Click(d, IDOK); }});
        // The number becomes the prefix of the message, and 8000 and the path fill its gaps.
        EXPECT_EQ(1, ReportError(1201, 8000, L"C:\\"));
    }
    EXPECT_EQ(L"1201: Setup needs 8000 KB free disk space in C:\\. Please free up some space and try again", seen.text);
    {
        ErrorSeen restart;
        DialogDriver driver({Look(restart, L"error_dialog_restart"), PressEscape});
        // Escape declines the restart, yet the call still returns 1.
        EXPECT_EQ(1, ShowErrorWithRestart(IDS_MSI_CONFIGURED_RESTART));
        EXPECT_TRUE(restart.restartShown);
        EXPECT_EQ(0, g_restarts);
    }
    {
        // Stays in force for the rest of the test, as the blocks share one settings object.
        l.settings.SetLanguage(0x0401);
        ErrorSeen rtl;
        DialogDriver driver({Look(rtl, L"error_dialog_rtl"), [](HWND d) { Click(d, IDOK); }});
        EXPECT_EQ(1, ShowErrorText(L"\u062e\u0637\u0623: 1152"));
        EXPECT_TRUE(rtl.rtl);
        EXPECT_EQ(std::wstring(L"&") + kArabicOk, rtl.ok);
        // The font's character set has to follow the language, not just the text and the layout.
        EXPECT_EQ(GetCharsetForLanguage(0x0401), rtl.charset);
    }
    {
        l.settings.SetSilent(true);
        DialogDriver driver({[](HWND d) { Click(d, IDOK); }}, 2000);
        // Silent, the question counts as answered without a restart: the result is again 1 and the
        // driver finds no dialog to work on.
        EXPECT_EQ(1, ShowErrorWithRestart(IDS_MSI_CONFIGURED_RESTART));
        EXPECT_EQ(0u, driver.done);
        EXPECT_EQ(0, g_restarts);
    }
    SetErrorDialogRunner(previous);
}

// --- password dialog ------------------------------------------------------------------

namespace {

std::wstring DigestText(const wchar_t* password) {
    // The digest is passed to the dialog as decimal text. The largest 32-bit value, 4294967295,
    // has 10 digits, so 16 characters hold it with its terminator.
    wchar_t digest[16];
    swprintf(digest, 16, L"%u", static_cast<unsigned>(PasswordDigest(password)));
    return digest;
}

} // namespace

// OK follows the typed text: enabled exactly while it matches.
TEST(PasswordDialog, OkOnlyWhileTheTypedTextMatches) {
    Languages l(L"pwddlg_rows");
    PasswdDlg dlg(DigestText(L"Open Sesame").c_str());
    // The rows build on each other, each acting on the text the one before it left. "Open Sesam"
    // plus "e" matches, "!" spoils it, and backspace restores it. Their order must therefore stay.
    struct Row {
        const char* action;
        std::function<void(HWND edit)> act;
        bool okEnabled;
    } rows[] = {
        {"nothing typed", [](HWND) {}, false},
        {"Open Sesam", [](HWND e) { tvtest::TypeInto(e, L"Open Sesam"); }, false},
        {"the last character", [](HWND e) { tvtest::TypeInto(e, L"e"); }, true},
        {"one more", [](HWND e) { tvtest::TypeInto(e, L"!"); }, false},
        {"backspace", [](HWND e) { SendMessageW(e, WM_CHAR, VK_BACK, 1); }, true},
        {"cleared", [](HWND e) { SetWindowTextW(e, L""); }, false},
        {"another case", [](HWND e) { tvtest::TypeInto(e, L"open sesame"); }, false},
        {"typed again", [](HWND e) { SetWindowTextW(e, L""); tvtest::TypeInto(e, L"Open Sesame"); }, true},
    };
    std::vector<bool> seen;
    bool stillUpAfterPostedOk = false;
    std::vector<DialogDriver::Step> steps;
    for (const Row& r : rows) {
        // r refers to the element of rows itself, not to a copy made for the pass, so holding it
        // by reference stays valid while the dialog runs.
        steps.push_back([&seen, &r](HWND d) {
            r.act(GetDlgItem(d, IDC_PASSWORD_EDIT));
            // Read in the same step as the change, so OK has to be up to date at once and not only
            // after some later message.
            seen.push_back(ItemEnabled(d, IDOK));
        });
    }
    // A posted OK while the text does not match ends nothing.
    steps.insert(steps.begin() + 2, [](HWND d) { PostMessageW(d, WM_COMMAND, IDOK, 0); });
    // The first two steps are "nothing typed" and "Open Sesam", so the posted OK sits at index 2
    // and this check at index 3. Being a step of its own, it lets the dialog take the posted
    // message first.
    steps.insert(steps.begin() + 3, [&](HWND d) {
        stillUpAfterPostedOk = IsWindowVisible(d) != FALSE;
        seen.push_back(ItemEnabled(d, IDOK));
    });
    steps.push_back([](HWND d) { Shot(d, L"password_dialog_typed"); });
    // The last row leaves the matching text in the field, so OK is enabled and its click ends the
    // dialog.
    steps.push_back([](HWND d) { Click(d, IDOK); });
    DialogDriver driver(steps);
    // The result is 2 for a cancelled dialog too, as the tests below show. Acceptance has to be
    // asked of the object.
    EXPECT_EQ(2, dlg.DoModal(GetModuleHandleW(nullptr), &l.settings));
    EXPECT_FALSE(driver.timedOut || driver.forced);
    EXPECT_TRUE(stillUpAfterPostedOk);
    std::vector<bool> expected;
    // Eight rows and the extra look give nine entries: false, false, false, true, false, true,
    // false, false, true. The third belongs to the posted OK, which must not change the button.
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        expected.push_back(rows[i].okEnabled);
        if (i == 1) expected.push_back(false);  // after the posted OK
    }
    EXPECT_EQ(expected, seen);
    EXPECT_TRUE(dlg.IsAccepted());
    EXPECT_FALSE(dlg.IsCancelled());
}

TEST(PasswordDialog, TextsAndTheFixedFont) {
    Languages l(L"pwddlg_texts");
    PasswdDlg dlg(DigestText(L"x").c_str());
    std::wstring caption, label, ok, cancel;
    std::vector<std::wstring> faces;
    std::vector<LONG> heights;
    DialogDriver driver({[&](HWND d) {
                             caption = tvtest::WindowText(d);
                             label = ItemText(d, IDC_PASSWORD_LABEL);
                             ok = ItemText(d, IDOK);
                             cancel = ItemText(d, IDCANCEL);
                             // Each control is asked for its own font, because a dialog's font
                             // does not by itself prove what its controls use.
                             for (int id : {IDC_PASSWORD_LABEL, IDC_PASSWORD_EDIT, IDOK, IDCANCEL}) {
                                 LONG h = 0;
                                 faces.push_back(tvtest::FontFace(GetDlgItem(d, id), &h));
                                 heights.push_back(h);
                             }
                             Shot(d, L"password_dialog");
                         },
                         [](HWND d) { Click(d, IDCANCEL); }});
    EXPECT_EQ(2, dlg.DoModal(GetModuleHandleW(nullptr), &l.settings));
    EXPECT_EQ(L"Please enter the password", caption);
    EXPECT_EQ(L"Password:", label);
    // No ampersand here, unlike the "&OK" of the language and error dialogs.
    EXPECT_EQ(L"OK", ok);
    EXPECT_EQ(L"Cancel", cancel);
    EXPECT_EQ(std::vector<std::wstring>(4, L"Tahoma"), faces);
    // 8 points, which at 96 dpi is a height of -11 for all four controls.
    EXPECT_EQ(std::vector<LONG>(4, PointHeight(8)), heights);
    EXPECT_TRUE(dlg.IsCancelled());
    EXPECT_FALSE(dlg.IsAccepted());
}

TEST(PasswordDialog, EveryOtherEndIsACancel) {
    struct Row {
        const char* name;
        DialogDriver::Step end;
    } rows[] = {{"Cancel", [](HWND d) { Click(d, IDCANCEL); }}, {"Escape", PressEscape}, {"close box", CloseBox}};
    for (const Row& r : rows) {
        Languages l(L"pwddlg_end");
        PasswdDlg dlg(DigestText(L"x").c_str());
        // Types a wrong password first, so each end is tried with text in the field and OK still
        // disabled.
        DialogDriver driver({[](HWND d) { tvtest::TypeInto(GetDlgItem(d, IDC_PASSWORD_EDIT), L"y"); }, r.end});
        EXPECT_EQ(2, dlg.DoModal(GetModuleHandleW(nullptr), &l.settings)) << r.name;
        EXPECT_FALSE(driver.timedOut || driver.forced) << r.name;
        EXPECT_TRUE(dlg.IsCancelled()) << r.name;
        EXPECT_FALSE(dlg.IsAccepted()) << r.name;
    }
}

// The dialog reads at most 99 characters: a longer text never matches.
TEST(PasswordDialog, ATextLongerThanTheFieldNeverMatches) {
    Languages l(L"pwddlg_long");
    std::wstring password(99, L'a');
    PasswdDlg dlg(DigestText(password.c_str()).c_str());
    // Each starts at the opposite of what is expected, so a step that did not run fails the test.
    bool at99 = false, at100 = true;
    DialogDriver driver({[&](HWND d) {
                             tvtest::TypeInto(GetDlgItem(d, IDC_PASSWORD_EDIT), password);
                             at99 = ItemEnabled(d, IDOK);
                             // Adds one character to the 99 already there. Cut back to 99, the
                             // text would equal the password again, so a disabled OK shows that an
                             // overlong text is not simply cut and accepted.
                             tvtest::TypeInto(GetDlgItem(d, IDC_PASSWORD_EDIT), L"a");
                             at100 = ItemEnabled(d, IDOK);
                         },
                         [](HWND d) { Click(d, IDCANCEL); }});
    dlg.DoModal(GetModuleHandleW(nullptr), &l.settings);
    EXPECT_TRUE(at99);
    EXPECT_FALSE(at100);
}

TEST(PasswordDialog, RightToLeftAndNothingWhenSilent) {
    Languages l(L"pwddlg_rtl");
    l.settings.SetLanguage(0x0401);
    PasswdDlg dlg(DigestText(L"x").c_str());
    bool rtl = false;
    std::wstring label;
    DialogDriver driver({[&](HWND d) {
                             rtl = Rtl(d);
                             label = ItemText(d, IDC_PASSWORD_LABEL);
                             Shot(d, L"password_dialog_rtl");
                         },
                         [](HWND d) { Click(d, IDCANCEL); }});
    EXPECT_EQ(2, dlg.DoModal(GetModuleHandleW(nullptr), &l.settings));
    EXPECT_TRUE(rtl);
    EXPECT_EQ(kArabicPassword, label);

    l.settings.SetSilent(true);
    PasswdDlg silent(DigestText(L"x").c_str());
    // No driver is needed, since no dialog opens. The result is 1 instead of 2, and the dialog
    // counts as neither accepted nor cancelled, so a caller cannot take "not cancelled" for a
    // correct password.
    EXPECT_EQ(1, silent.DoModal(GetModuleHandleW(nullptr), &l.settings));
    EXPECT_FALSE(silent.IsAccepted());
    EXPECT_FALSE(silent.IsCancelled());
}
