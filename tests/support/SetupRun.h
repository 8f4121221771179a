#pragma once
// A run of the installation action inside the test process: a scratch folder
// with the media folder (the setup folder, holding Setup.INI) and the run's
// temporary folder, the process-wide settings, temporary folder, Setup.INI
// path and result code set for it (and put back afterwards), and a session
// that has read the given Setup.INI. Property 5 is [Startup] PackageName.
#include <windows.h>
#include <string>
#include "launcher/Session.h"
#include "launcher/SetupSettings.h"

namespace tvtest {

class SetupRun {
public:
    SetupRun(const std::wstring& tag, const std::wstring& ini, bool silent = true);
    ~SetupRun();
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;
    Session& session() { return *session_; }
    SetupSettings& settings() { return settings_; }

    std::wstring dir, media, temp;

private:
    SetupSettings settings_;
    SetupSettings* savedSettings_;
    DWORD savedResult_;
    Session* session_;
};

} // namespace tvtest
