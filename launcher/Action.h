#pragma once
// The steps of a run: small objects made on the stack with a status text id
// and the session, executed once, then dropped.
#include <windows.h>
#include <vector>
#include "foundation/zString.h"

class Session;

// Set once a DiskAction has succeeded in this process.
extern bool g_DiskActionDone;

class Action {
public:
    Action(UINT statusId, Session* session);
    virtual ~Action();
    virtual BOOL Execute() = 0;
    void SetExecuted() { m_state = 1; }
    int GetState() const { return m_state; }
    Session* GetSession() const { return m_session; }

protected:
    int m_state = 0;
    Session* m_session;
};

class OSAction : public Action {
public:
    OSAction(UINT statusId, Session* session) : Action(statusId, session) {}
    BOOL Execute() override;
};

class DiskAction : public Action {
public:
    DiskAction(UINT statusId, Session* session) : Action(statusId, session) {}
    BOOL Execute() override;
    BOOL ChooseTempFolder(wchar_t* buffer, DWORD size);
    BOOL ReadSetupIni();
    BOOL ChooseEngineVersion();
};

// The folder has the KB needed free and can be written.
BOOL IsUsableTempFolder(const wchar_t* folder, DWORD kbNeeded);

// The section's keys, newest version first (equal versions keep their order).
void SortVersionKeys(std::vector<zString>& out, Session* session, const wchar_t* section);
