#include "DialogAnswerer.h"

namespace tvtest {

namespace {

BOOL CALLBACK Collect(HWND child, LPARAM text) {
    wchar_t buf[512] = L"";
    GetWindowTextW(child, buf, 512);
    *reinterpret_cast<std::wstring*>(text) += std::wstring(buf) + L"|";
    return TRUE;
}

// A visible dialog of this process (other test processes share the display).
BOOL CALLBACK Find(HWND window, LPARAM found) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[32] = L"";
    GetClassNameW(window, cls, 32);
    if (pid != GetCurrentProcessId() || wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

} // namespace

DialogAnswerer::DialogAnswerer(std::vector<DialogAnswer> answers) : answers_(std::move(answers)) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &DialogAnswerer::Run, this, 0, nullptr);
}

DialogAnswerer::~DialogAnswerer() {
    SetEvent(stop_);
    WaitForSingleObject(thread_, 30000);
    CloseHandle(thread_);
    CloseHandle(stop_);
}

DWORD WINAPI DialogAnswerer::Run(void* p) {
    auto* self = static_cast<DialogAnswerer*>(p);
    size_t next = 0;
    HWND last = nullptr;
    while (WaitForSingleObject(self->stop_, 100) == WAIT_TIMEOUT && next < self->answers_.size()) {
        HWND found = nullptr;
        EnumWindows(&Find, reinterpret_cast<LPARAM>(&found));
        if (!found || found == last) continue;
        std::wstring text;
        EnumChildWindows(found, &Collect, reinterpret_cast<LPARAM>(&text));
        self->seen.push_back(text);
        const DialogAnswer& answer = self->answers_[next++];
        if (answer.editId) SendDlgItemMessageW(found, answer.editId, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.text.c_str()));
        PostMessageW(found, WM_COMMAND, static_cast<WPARAM>(answer.command), 0);
        last = found;
    }
    return 0;
}

} // namespace tvtest
