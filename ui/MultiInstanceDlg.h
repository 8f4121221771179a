#pragma once
// The instance dialog (template 3003): install a new instance, or maintain
// one in use chosen from the list; the patch form offers all instances or
// one from the list. Built in the language's font and reading order.
#include <windows.h>

class InstanceManager;
class SetupSettings;

class CMultiInstanceDlg {
public:
    CMultiInstanceDlg(InstanceManager* manager, HINSTANCE instance, SetupSettings* settings);
    virtual ~CMultiInstanceDlg();
    CMultiInstanceDlg(const CMultiInstanceDlg&) = delete;
    CMultiInstanceDlg& operator=(const CMultiInstanceDlg&) = delete;

    // 6 after Next, 2 after Cancel; without user interface 1 and no window.
    virtual INT_PTR DoModal();
    virtual UINT GetDialogId() const { return 3003; }
    virtual int GetFirstOptionId() const { return 1010; }
    virtual UINT GetFirstOptionTextId() const { return 1703; }
    // The lowest id of a free instance, -4 when there is none.
    virtual int GetFirstOptionInstance() const;
    virtual bool IsFirstOptionAvailable() const;
    virtual int GetSecondOptionId() const { return 1012; }
    virtual UINT GetSecondOptionTextId() const { return 1704; }
    virtual int GetSecondOptionInstance() const { return -4; }
    virtual int GetListId() const { return 1013; }
    virtual bool IsSecondOptionAvailable() const { return false; }
    virtual UINT GetPromptTextId() const { return 1702; }

    // What Next chose (-4 until then).
    int GetChosenInstance() const { return m_chosen; }
    HWND GetWindow() const { return m_window; }

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Columns (Product Name, and with inUse Version and Location), then a row
    // for each instance whose in-use state is inUse. False with no rows.
    bool FillList(HWND list, bool inUse);
    void AddInstanceRow(HWND list, int id);

protected:
    InstanceManager* m_manager;
    HINSTANCE m_instance;
    SetupSettings* m_settings;

private:
    void OnInitDialog(HWND window);
    void OnNext();
    void EnableList(bool enable);

    int m_chosen = -4;
    HWND m_window = nullptr;
    HFONT m_font = nullptr;
};

class CMultiInstancePatchDlg : public CMultiInstanceDlg {
public:
    using CMultiInstanceDlg::CMultiInstanceDlg;
    UINT GetFirstOptionTextId() const override { return 1711; }
    int GetFirstOptionInstance() const override { return -2; }
    bool IsFirstOptionAvailable() const override { return true; }
    UINT GetSecondOptionTextId() const override { return 1712; }
    UINT GetPromptTextId() const override { return 1710; }
};
