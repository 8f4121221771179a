/*
 * Runs a worker thread that polls for a dialog, notes its texts and answers it, so a test blocked
 * in a modal call can go on. Both constructors fill the members and then call Start, because Run
 * reads them from the new thread. Each poll of Run lets Find pick a window and Collect gather its
 * texts, then Answer replies. Run writes seen without a lock, so the list belongs to the thread
 * until Stop has waited for it to end.
 */
#include "DialogAnswerer.h"

namespace tvtest {

namespace {

BOOL CALLBACK Collect(HWND child, LPARAM text) {
    wchar_t buf[512] = L"";
    GetWindowTextW(child, buf, 512);
    *reinterpret_cast<std::wstring*>(text) += std::wstring(buf) + L"|";
    return TRUE;
}

struct Search {
    DWORD processId;
    HWND found;
};

// A visible dialog of the watched process (other test processes share the display).
BOOL CALLBACK Find(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[32] = L"";
    GetClassNameW(window, cls, 32);
    if (pid != search->processId || wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

void Answer(HWND dialog, const DialogAnswer& answer) {
    // The text is sent and so is in the control before the command arrives. The command is only
    // posted, so this thread does not wait while the dialog handles it.
    if (answer.editId) SendDlgItemMessageW(dialog, answer.editId, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.text.c_str()));
    PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(answer.command), 0);
}

} // namespace

DialogAnswerer::DialogAnswerer(std::vector<DialogAnswer> answers, std::function<void(size_t)> beforeAnswer)
    : answers_(std::move(answers)), beforeAnswer_(std::move(beforeAnswer)) {
    Start();
}

DialogAnswerer::DialogAnswerer(DWORD processId, DialogAnswer every)
    : answers_{std::move(every)}, processId_(processId), repeat_(true) {
    Start();
}

void DialogAnswerer::Start() {
    // Manual reset: once set, the event stays set and ends whichever wait comes next.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &DialogAnswerer::Run, this, 0, nullptr);
}

DialogAnswerer::~DialogAnswerer() {
    Stop();
    CloseHandle(stop_);
}

void DialogAnswerer::Stop() {
    if (!thread_) return;
    SetEvent(stop_);
    WaitForSingleObject(thread_, 30000);
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD WINAPI DialogAnswerer::Run(void* p) {
    auto* self = static_cast<DialogAnswerer*>(p);
    size_t next = 0;  // answers given
    HWND last = nullptr;
    DWORD answeredAt = 0;
    const DWORD start = GetTickCount();
    auto answerFor = [self](size_t n) -> const DialogAnswer& { return self->answers_[self->repeat_ ? 0 : n]; };
    // The wait is both the 100 ms pause between polls and the stop check. The unsigned tick
    // difference stays right when GetTickCount wraps to 0.
    while (WaitForSingleObject(self->stop_, 100) == WAIT_TIMEOUT && GetTickCount() - start < 60000) {
        Search search{self->processId_, nullptr};
        EnumWindows(&Find, reinterpret_cast<LPARAM>(&search));
        HWND found = search.found;
        if (!found) continue;
        if (found == last) {
            if (GetTickCount() - answeredAt > 1000) {
                // next is at least 1 here, as last is only set after an answer, so next - 1 is the
                // answer this dialog already got.
                Answer(found, answerFor(next - 1));
                answeredAt = GetTickCount();
            }
            continue;
        }
        if (!self->repeat_ && next >= self->answers_.size()) continue;
        std::wstring text;
        EnumChildWindows(found, &Collect, reinterpret_cast<LPARAM>(&text));
        self->seen.push_back(text);
        if (self->beforeAnswer_) self->beforeAnswer_(next);
        Answer(found, answerFor(next++));
        last = found;
        answeredAt = GetTickCount();
    }
    return 0;
}

} // namespace tvtest
