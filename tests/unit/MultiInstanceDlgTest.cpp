// The instance dialogs as a run meets them: ChooseInstance on this thread
// shows the real dialog (template 3003) under the test display, a second
// thread reads what it shows, leaves a screenshot and clicks as a user
// would. The installed products are real (wixl packages through Wine's
// msiexec).
#include <gtest/gtest.h>
#include "launcher/InstanceManager.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "support/InstallFixtures.h"
#include "support/StreamPacker.h"
#include "InstanceFamily.h"
#include "support/Screenshot.h"
#include "support/TestProcess.h"
#include "ui/MultiInstanceDlg.h"
#include "launcher/ComException.h"

#include <commctrl.h>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvtest::kNotInstalledC;
using tvtest::kNotInstalledD;
const wchar_t* const kDefaultProduct = tvtest::kNotInstalledDefault;

// What the dialog showed when the driver looked.
struct Shown {
    bool found = false;
    std::wstring title, prompt, first, second, next, cancel;
    bool firstEnabled = false, firstChecked = false, secondEnabled = false, secondChecked = false;
    bool listEnabled = false;
    int selected = -1;
    std::vector<std::wstring> columns;
    std::vector<std::vector<std::wstring>> rows;  // the texts of each row's three columns
    std::vector<int> ids;                         // each row's item data
};

// Called from the driver thread, so the send waits until the dialog's thread handles it. A missing
// control gives an empty text, and longer texts are cut at 511 characters.
std::wstring Text(HWND w) {
    wchar_t buf[512] = {};
    SendMessageW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf));
    return buf;
}

// Takes everything in one pass before the driver acts, since a click may close the window.
// Pointers to local buffers can be sent because dialog and driver live in one process; the list
// messages do not carry memory across processes.
void Read(HWND dlg, Shown& s) {
    s.found = true;
    s.title = Text(dlg);
    s.prompt = Text(GetDlgItem(dlg, 1006));
    s.first = Text(GetDlgItem(dlg, 1010));
    s.second = Text(GetDlgItem(dlg, 1012));
    s.next = Text(GetDlgItem(dlg, 1036));
    s.cancel = Text(GetDlgItem(dlg, IDCANCEL));
    s.firstEnabled = IsWindowEnabled(GetDlgItem(dlg, 1010)) != FALSE;
    s.secondEnabled = IsWindowEnabled(GetDlgItem(dlg, 1012)) != FALSE;
    s.firstChecked = SendDlgItemMessageW(dlg, 1010, BM_GETCHECK, 0, 0) == BST_CHECKED;
    s.secondChecked = SendDlgItemMessageW(dlg, 1012, BM_GETCHECK, 0, 0) == BST_CHECKED;
    HWND list = GetDlgItem(dlg, 1013);
    s.listEnabled = IsWindowEnabled(list) != FALSE;
    s.selected = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int c = 0; c < columns; ++c) {
        wchar_t buf[128] = {};
        LVCOLUMNW col = {};
        col.mask = LVCF_TEXT;
        col.pszText = buf;
        col.cchTextMax = 128;
        SendMessageW(list, LVM_GETCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
        s.columns.push_back(buf);
    }
    int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::vector<std::wstring> texts;
        for (int c = 0; c < 3; ++c) {
            wchar_t buf[512] = {};
            LVITEMW item = {};
            item.iSubItem = c;
            item.pszText = buf;
            item.cchTextMax = 512;
            // Here the row travels in wParam and the column in iSubItem, whereas LVM_GETITEMW
            // below takes the row from iItem.
            SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
            texts.push_back(buf);
        }
        s.rows.push_back(texts);
        LVITEMW item = {};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        s.ids.push_back(static_cast<int>(item.lParam));
    }
}

struct FindContext {
    DWORD pid;
    HWND found;
};

// The dialog is recognised by two of its controls, not by its title, and the process id keeps out
// the same dialog shown by another test program. FALSE ends the enumeration at the first hit, TRUE
// asks for the next window.
BOOL CALLBACK FindInstanceDialog(HWND w, LPARAM p) {
    auto* ctx = reinterpret_cast<FindContext*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == ctx->pid && IsWindowVisible(w) && GetDlgItem(w, 1013) && GetDlgItem(w, 1010)) {
        ctx->found = w;
        return FALSE;
    }
    return TRUE;
}

// Looks for the dialog for up to `wait` ms, reads it, lets it paint, saves
// a screenshot, then acts on it. Whatever the act leaves open is cancelled,
// so no row can hang the test.
class Driver {
public:
    // The thread starts inside the constructor, before ChooseInstance blocks in its modal loop. It
    // captures this, so the object has to stay where it is until Join.
    Driver(const std::wstring& shot, std::function<void(HWND)> act, DWORD wait = 15000)
        : thread_([this, shot, act, wait] {
              FindContext ctx = {GetCurrentProcessId(), nullptr};
              // Looks every 50 ms, so a wait of 15000 allows 300 tries and 1500 allows 30. stop_
              // ends the search early when the call under test has already returned without a
              // dialog.
              for (DWORD waited = 0; !ctx.found && waited < wait && !stop_; waited += 50) {
                  Sleep(50);
                  EnumWindows(&FindInstanceDialog, reinterpret_cast<LPARAM>(&ctx));
              }
              if (!ctx.found) return;
              Sleep(400);  // painted before the picture
              RedrawWindow(ctx.found, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
              Sleep(200);
              Read(ctx.found, shown);
              if (!shot.empty()) tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(shot), ctx.found);
              act(ctx.found);
              // Gives the dialog up to 100 x 50 ms, five seconds, to close by itself. The cancel
              // is posted, not sent, so this thread does not wait on a dialog that has stopped
              // answering.
              for (int i = 0; i < 100 && IsWindow(ctx.found); ++i) Sleep(50);
              if (IsWindow(ctx.found)) PostMessageW(ctx.found, WM_COMMAND, IDCANCEL, 0);
          }) {}
    ~Driver() { Join(); }
    // Ends only the search: once a dialog is found, the thread still reads and acts before the
    // join returns. The joinable test lets the destructor call this again after an explicit Join.
    void Join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Written by the thread without a lock, so read it only after Join.
    Shown shown;

private:
    std::atomic<bool> stop_{false};
    // Must stay the last member: members are built in declaration order, and the thread uses shown
    // and stop_ as soon as it starts.
    std::thread thread_;
};

// Sent rather than posted, so the button's handler has run by the time the next step of the act
// begins.
void Click(HWND dlg, int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }

void SelectRow(HWND dlg, int row) {
    HWND list = GetDlgItem(dlg, 1013);
    LVITEMW none = {};
    none.stateMask = LVIS_SELECTED;
    // Index -1 addresses every row. With the state left at 0 under the LVIS_SELECTED mask, this
    // clears the selection; a negative row stops there and leaves none selected.
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    if (row < 0) return;
    LVITEMW one = {};
    one.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    one.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&one));
}

// Instance 0 is product A (installed), 1 finds product B by its upgrade
// code, 2 is free; the default product is not installed.
std::wstring FamilyIni() {
    // Instance 1 has a product code that is not installed and counts as in use only through its
    // upgrade code. Its ProductName is not what the list shows: CheckFamily expects the installed
    // product's name, Tv Instance B.
    return std::wstring(L"[Startup]\r\nPackageName=p.msi\r\n") +
           L"[Instances]\r\ncount=3\r\nkey0=InstanceId0\r\nkey1=InstanceId1\r\nkey2=InstanceId2\r\n" +
           L"[InstanceId0]\r\nProductCode=" + tvtest::kInstanceAProductCode + L"\r\n[InstanceId1]\r\nProductCode=" +
           kNotInstalledC + L"\r\nUpgradeCode=" + tvtest::kInstanceUpgradeCode + L"\r\nProductName=Instance one\r\n" +
           L"[InstanceId2]\r\nProductCode=" + kNotInstalledD + L"\r\nProductName=Instance two\r\n" +
           L"[UpgardeTable]\r\ncount=1\r\nkey0=x@1.5.0.0@@@256\r\n";
}

// The default product is A and the only instance is B: all in use.
std::wstring AllInUseIni() {
    return std::wstring(L"[Startup]\r\nPackageName=p.msi\r\n[Instances]\r\ncount=1\r\nkey0=InstanceId0\r\n") +
           L"[InstanceId0]\r\nProductCode=" + tvtest::kInstanceBProductCode + L"\r\n";
}

std::wstring NoneInUseIni() {
    // Without an UpgradeCode only the product code can tie this instance to an installed product,
    // and it is not installed. With the default product missing too, there is nothing to choose
    // from.
    return std::wstring(L"[Startup]\r\nPackageName=p.msi\r\n[Instances]\r\ncount=1\r\nkey0=InstanceId0\r\n") +
           L"[InstanceId0]\r\nProductCode=" + kNotInstalledD + L"\r\n";
}

struct Row {
    const char* name;
    std::wstring ini;
    const wchar_t* defaultProduct;
    int operation;
    const wchar_t* shot;  // screenshot name, or nullptr
    std::function<void(HWND)> act;
    bool dialog;          // a dialog is shown at all
    bool ok;
    int id;
    DWORD result;         // g_ResultCode when not ok
    // nullptr skips the comparison, while an empty text is a real expectation, as in patch_all.
    const wchar_t* productCodeAfter;  // the settings' product code afterwards
    std::function<void(const Shown&)> check;
};

class InstanceDialogs : public tvtest::InstalledFamily {
protected:
    // One complete run: ini file, settings, session, then the call with the driver beside it. Each
    // row builds these afresh, so a product code or name taken over by one row cannot reach the
    // next.
    void RunRow(const Row& r) {
        SCOPED_TRACE(r.name);
        std::wstring dir = tvtest::MakeScratchDir(L"instdlg_" + std::to_wstring(GetCurrentProcessId()));
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", tvtest::Narrow(r.ini, CP_ACP));
        SetupSettings settings(GetModuleHandleW(nullptr));
        settings.SetProductName(zString(L"Tv Family"));
        // A marker that no real product has: finding it afterwards shows that ChooseInstance left
        // the product code alone.
        settings.SetProductCode(zString(L"{BEFORE}"));
        // Points at a local object, so it is cleared at the end of the row, before settings goes
        // away.
        g_Settings = &settings;
        Session session(GetModuleHandleW(nullptr), &settings);
        session.GetSetupIni().SetPath((dir + L"\\Setup.INI").c_str());
        session.GetSetupIni().Load();
        // The default product goes into the session, apart from the settings' product code. The
        // install_new row shows it being carried over into the settings.
        session.SetProperty(kPropProductCode, zString(r.defaultProduct));
        session.SetMsiOperation(r.operation);
        InstanceManager& m = *session.GetInstanceManager();
        ASSERT_TRUE(m.HasInstances());

        // Read before the call, because the dialog shows the title from before the choice, and a
        // choice can change the settings.
        const std::wstring title = settings.GetWindowTitle().c_str();
        // Has to be started before ChooseInstance, which does not return while the dialog is open.
        // Rows that expect no dialog get the short wait.
        Driver driver(r.shot ? r.shot : L"", r.act, r.dialog ? 15000 : 1500);
        int id = kInstanceNone;
        bool changed = false;
        // Cleared so that a code left by an earlier row cannot satisfy this one.
        g_ResultCode = 0;
        bool ok = m.ChooseInstance(id, changed);
        driver.Join();
        EXPECT_EQ(r.dialog, driver.shown.found);
        EXPECT_EQ(r.ok, ok);
        EXPECT_EQ(r.id, id);
        if (!r.ok) {
            EXPECT_EQ(r.result, g_ResultCode);
        }
        if (r.productCodeAfter) {
            EXPECT_STREQ(r.productCodeAfter, settings.GetProductCode().c_str());
        }
        if (driver.shown.found) {
            EXPECT_EQ(title, driver.shown.title);
            EXPECT_EQ(L"&Next >", driver.shown.next);
            EXPECT_EQ(L"Cancel", driver.shown.cancel);
            std::vector<std::wstring> columns = {L"Product Name", L"Version", L"Location"};
            EXPECT_EQ(columns, driver.shown.columns);
            if (r.check) r.check(driver.shown);
        }
        g_Settings = nullptr;
        tvtest::RemoveTree(dir);
    }
};

// The install form with instances in use and free ones.
void CheckFamily(const Shown& s) {
    EXPECT_EQ(L"This installation lets you install multiple instances of the product. Select the instance you "
              L"would like to install, and then click Next to continue:",
              s.prompt);
    EXPECT_EQ(L"&Install a new instance", s.first);
    EXPECT_EQ(L"&Maintain or upgrade an existing instance", s.second);
    EXPECT_TRUE(s.firstEnabled);
    EXPECT_TRUE(s.firstChecked);
    EXPECT_TRUE(s.secondEnabled);
    EXPECT_FALSE(s.secondChecked);
    EXPECT_FALSE(s.listEnabled);
    // The instances in use: 0 (A itself) and 1 (through B, its related product).
    EXPECT_EQ((std::vector<int>{0, 1}), s.ids);
    ASSERT_EQ(2u, s.rows.size());
    EXPECT_EQ(L"Tv Instance A", s.rows[0][0]);
    EXPECT_EQ(L"1.0.0.0", s.rows[0][1]);
    EXPECT_EQ(L"Tv Instance B", s.rows[1][0]);
    EXPECT_EQ(L"2.0.0.0", s.rows[1][1]);
    // Row 0 is selected although the list is still disabled, so switching to the second choice
    // finds a row ready.
    EXPECT_EQ(0, s.selected);
}

TEST_F(InstanceDialogs, ChoicesThroughTheDialog) {
    const Row rows[] = {
        // Next as it opens: the lowest free instance, the default product.
        {"install_new", FamilyIni(), kDefaultProduct, kOpInstall, L"dialog_3003_install",
         [](HWND d) { Click(d, 1036); }, true, true, -1, 0, kDefaultProduct, CheckFamily},
        // Maintain instance 1: its product code and name become the run's.
        {"maintain_row", FamilyIni(), kDefaultProduct, kOpInstall, nullptr,
         [](HWND d) {
             // The second choice comes first because the list opens disabled. Row 1 carries item
             // data 1, the id expected back, and the run takes instance 1's own code
             // kNotInstalledC, not that of the installed product B.
             Click(d, 1012);
             SelectRow(d, 1);
             Click(d, 1036);
         },
         true, true, 1, 0, kNotInstalledC, nullptr},
        {"maintain_no_row", FamilyIni(), kDefaultProduct, kOpInstall, nullptr,
         [](HWND d) {
             Click(d, 1012);
             // The dialog opens with row 0 selected, so the selection has to be cleared. Otherwise
             // Next would have instance 0 to take, and the failure with code 1709 would not be
             // reached.
             SelectRow(d, -1);
             Click(d, 1036);
         },
         true, false, kInstanceNone, 1709, nullptr, nullptr},
        {"cancel", FamilyIni(), kDefaultProduct, kOpInstall, nullptr, [](HWND d) { Click(d, IDCANCEL); }, true,
         false, kInstanceNone, static_cast<DWORD>(-1), L"{BEFORE}", nullptr},
        // Every instance in use: only the list, its first row selected.
        {"all_in_use", AllInUseIni(), tvtest::kInstanceAProductCode, kOpInstall, L"dialog_3003_all_in_use",
         [](HWND d) { Click(d, 1036); }, true, true, -1, 0, tvtest::kInstanceAProductCode,
         [](const Shown& s) {
             EXPECT_FALSE(s.firstEnabled);
             EXPECT_FALSE(s.firstChecked);
             EXPECT_TRUE(s.secondEnabled);
             EXPECT_TRUE(s.secondChecked);
             EXPECT_TRUE(s.listEnabled);
             EXPECT_EQ(0, s.selected);
             // -1 marks the row of the default product, here product A, and it comes before
             // instance 0. Pressing Next as the dialog opens therefore gives -1 as the id.
             EXPECT_EQ((std::vector<int>{-1, 0}), s.ids);
         }},
        // The patch form: all instances first; the product code goes empty.
        {"patch_all", FamilyIni(), kDefaultProduct, kOpPatch, L"dialog_3003_patch", [](HWND d) { Click(d, 1036); },
         true, true, kInstanceAll, 0, L"",
         [](const Shown& s) {
             EXPECT_EQ(L"Patch &all of the existing instances", s.first);
             EXPECT_EQ(L"&Patch an existing instance", s.second);
             EXPECT_TRUE(s.firstChecked);
             EXPECT_FALSE(s.secondChecked);
             EXPECT_FALSE(s.listEnabled);
         }},
        // Nothing in use: the default product without a dialog.
        {"none_in_use", NoneInUseIni(), kDefaultProduct, kOpInstall, nullptr, [](HWND d) { Click(d, IDCANCEL); },
         false, true, kInstanceDefault, 0, L"{BEFORE}", nullptr},
    };
    for (const auto& r : rows) RunRow(r);
}

TEST(InstanceDialogOwner, MissingObjectThrowsOutOfMemory) {
    // Holds no object, so the arrow operator has to throw before DoModal is reached.
    ComOwner<CMultiInstanceDlg> none(nullptr);
    try {
        none->DoModal();
        ADD_FAILURE() << "no exception";
    } catch (const com_exception& e) {
        EXPECT_EQ(E_OUTOFMEMORY, e.Error());
        EXPECT_FALSE(e.Description().empty());
        EXPECT_STREQ(e.what(), std::string(e.what()).c_str());
    }
}

} // namespace
