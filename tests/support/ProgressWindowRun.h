#pragma once
// What a run has around its progress window: the run's settings (g_Settings),
// a session whose Setup.INI lies in a scratch folder of its own, and the
// process-wide window state reset before and after. The window itself is
// made by Create, as the run would make it.
//
//   tvtest::ProgressWindowRun run(L"progress_bar");
//   run.Create();
//   ... g_ProgressDialog ...
#include <windows.h>
#include <string>

#include "launcher/SetupSettings.h"
#include "resource.h"

class Session;

namespace tvtest {

struct ProgressWindowRun {
    SetupSettings settings{GetModuleHandleW(nullptr)};
    Session* session = nullptr;
    std::wstring dir; // holds Setup.INI; removed afterwards

    explicit ProgressWindowRun(const std::wstring& name, const std::string& ini = "[Startup]\r\n");
    ~ProgressWindowRun();
    ProgressWindowRun(const ProgressWindowRun&) = delete;
    ProgressWindowRun& operator=(const ProgressWindowRun&) = delete;

    void Create(UINT id = IDD_PROGRESS_SMALL, bool place = false);
};

} // namespace tvtest
