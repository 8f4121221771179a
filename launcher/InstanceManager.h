#pragma once
// Product instances of a run.
// Smallest form: a setup that lists no instances behaves as it should; the
// instance lists, the installed-state detection and the instance dialogs
// come with the multiple-instance work.
#include "foundation/zString.h"

class Session;

class InstanceManager {
public:
    explicit InstanceManager(Session* session) : m_session(session) {}
    bool HasInstances() { return false; }
    bool ChooseInstance(int& instanceId, bool& changed) { changed = false; return true; }
    bool IsInstanceInstalled(int id);
    zString GetInstanceProductCode(int) { return zString(); }
    zString GetInstancePackageCode(int) { return zString(); }
    zString GetInstanceProductVersion(int) { return zString(); }
    zString GetInstanceValue(int, const wchar_t*, bool) { return zString(); }

private:
    Session* m_session;
};
