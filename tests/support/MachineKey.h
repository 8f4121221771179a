#pragma once
// Machine-wide registry keys and the system restart, kept private to one
// test process: HKEY_LOCAL_MACHINE of this process is redirected to a fresh
// key of its own while a PrivateMachineKey lives (the resume command, the
// restart entries and the .NET detection keys are then fixtures that no
// other test sees and that the next start of the prefix never runs), and a
// RestartRecorder counts the restarts asked for instead of restarting.
#include <windows.h>
#include <string>
#include <vector>

namespace tvtest {

class PrivateMachineKey {
public:
    PrivateMachineKey();
    ~PrivateMachineKey();
    PrivateMachineKey(const PrivateMachineKey&) = delete;
    PrivateMachineKey& operator=(const PrivateMachineKey&) = delete;
    bool ok() const { return ok_; }

    // Helpers on paths below HKEY_LOCAL_MACHINE (the private one).
    bool SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
    bool SetDword(const std::wstring& key, const std::wstring& name, DWORD value);
    // The REG_SZ value, or "(missing)".
    std::wstring GetString(const std::wstring& key, const std::wstring& name) const;
    bool HasKey(const std::wstring& key) const;
    // The key's access list as SDDL ("" when it cannot be read).
    std::wstring KeySddl(const std::wstring& key) const;
    // Every string value anywhere below HKEY_LOCAL_MACHINE, joined.
    std::wstring AllText() const;

private:
    std::wstring path_;
    HKEY key_ = nullptr;
    bool ok_ = false;
};

class RestartRecorder {
public:
    RestartRecorder();
    ~RestartRecorder();
    RestartRecorder(const RestartRecorder&) = delete;
    RestartRecorder& operator=(const RestartRecorder&) = delete;
    int count() const;
};

// The command line split as the system splits it.
std::vector<std::wstring> SplitArgs(const std::wstring& commandLine);

} // namespace tvtest
