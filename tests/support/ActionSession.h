#pragma once
// A run ready for the installation action, in-process: silent settings in
// language 1033, a temporary folder and a media folder of its own, the
// Setup.INI text written into one of them (the temporary folder, as a setup
// stream extracts it, or beside the launcher for loose media) and read by
// the disk step's own reader, and the facts of Windows NT 6.1. The
// process-wide state it sets is put back when it goes.
#include <windows.h>
#include <string>

class Session;
class SetupSettings;
struct OsInfo;

namespace tvtest {

// The facts of Windows NT 6.1 build 7601, a supported system.
OsInfo WindowsSevenFacts();

class ActionSession {
public:
    ActionSession(const std::wstring& name, const std::wstring& setupIni, bool loose);
    ~ActionSession();
    ActionSession(const ActionSession&) = delete;
    ActionSession& operator=(const ActionSession&) = delete;

    Session* session() { return session_; }
    SetupSettings& settings() { return *settings_; }
    bool read() const { return read_; }

    std::wstring temp, media, iniPath;

private:
    SetupSettings* settings_;
    SetupSettings* savedSettings_;
    Session* session_;
    bool read_ = false;
};

} // namespace tvtest
