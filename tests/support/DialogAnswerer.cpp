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

void Answer(HWND dialog, const DialogAnswer& answer) {
    if (answer.editId) SendDlgItemMessageW(dialog, answer.editId, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.text.c_str()));
    PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(answer.command), 0);
}

} // namespace

DialogAnswerer::DialogAnswerer(std::vector<DialogAnswer> answers, std::function<void(size_t)> beforeAnswer)
    : answers_(std::move(answers)), beforeAnswer_(std::move(beforeAnswer)) {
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
    DWORD answeredAt = 0;
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(self->stop_, 100) == WAIT_TIMEOUT && GetTickCount() - start < 60000) {
        HWND found = nullptr;
        EnumWindows(&Find, reinterpret_cast<LPARAM>(&found));
        if (!found) continue;
        if (found == last) {
            if (GetTickCount() - answeredAt > 1000) {
                Answer(found, self->answers_[next - 1]);
                answeredAt = GetTickCount();
            }
            continue;
        }
        if (next >= self->answers_.size()) continue;
        std::wstring text;
        EnumChildWindows(found, &Collect, reinterpret_cast<LPARAM>(&text));
        self->seen.push_back(text);
        if (self->beforeAnswer_) self->beforeAnswer_(next);
        Answer(found, self->answers_[next++]);
        last = found;
        answeredAt = GetTickCount();
    }
    return 0;
}

} // namespace tvtest
