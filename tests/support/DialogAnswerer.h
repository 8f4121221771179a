#pragma once
// Answers the dialogs (and message boxes) that the code under test opens in
// this process (or in a child process) while it lives: each new dialog gets
// the next answer, a command id posted to it, after the answer's text has
// been typed into its edit control when one is named. Every text of each
// answered dialog is kept. A dialog still open a second after its answer
// gets it again (a machine under load may show the window before it serves
// its queue). Gives up after 60 s or on destruction.
#include <windows.h>
#include <functional>
#include <string>
#include <vector>

namespace tvtest {

struct DialogAnswer {
    int command;
    int editId = 0;       // the control that gets text first; 0: none
    std::wstring text;
    DialogAnswer(int c) : command(c) {}
    DialogAnswer(int c, int edit, std::wstring t) : command(c), editId(edit), text(std::move(t)) {}
};

class DialogAnswerer {
public:
    // beforeAnswer, when given, runs on the answering thread before the
    // answer to dialog number index (from 0) is posted.
    explicit DialogAnswerer(std::vector<DialogAnswer> answers,
                            std::function<void(size_t index)> beforeAnswer = nullptr);
    // Every dialog that the process `processId` opens gets `every`.
    DialogAnswerer(DWORD processId, DialogAnswer every);
    ~DialogAnswerer();
    // Answers no more dialogs (the destructor does this too).
    void Stop();
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;
    // Every text of each answered dialog, joined with "|"; read it after Stop.
    std::vector<std::wstring> seen;

private:
    void Start();
    static DWORD WINAPI Run(void* self);
    std::vector<DialogAnswer> answers_;
    std::function<void(size_t)> beforeAnswer_;
    DWORD processId_ = GetCurrentProcessId();
    bool repeat_ = false;  // the one answer, for every dialog
    HANDLE stop_, thread_;
};

} // namespace tvtest
