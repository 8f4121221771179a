// runexe [--timeout SECONDS] [--expect CODE] [--line TEXT] -- PROGRAM [ARGS...]
// Runs a program under Wine and reports its whole 32-bit exit code (Linux sees
// only the low 8 bits). Prints "exit code: N (0xHEX)". Exits 0 when --expect
// matches (or no --expect was given and the child ran), 1 on a mismatch,
// 2 on a time-out, 3 when the program could not be started.
// Each ARG reaches the program as exactly that argument (quoted the way
// CommandLineToArgvW reads back); --line TEXT is appended after them as it
// is, for a command line written the Windows way ('/s /v"/qn P=\"a b\""').
#include "support/TestProcess.h"
#include <shellapi.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int, wchar_t**) {
    // Split by CommandLineToArgvW, the rules CommandLineOf quotes for, so an
    // argument reaches the child exactly as it reached this program.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 3;
    DWORD timeout = 120;
    bool haveExpect = false;
    DWORD expect = 0;
    std::wstring line;
    int i = 1;
    for (; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--timeout" && i + 1 < argc) timeout = wcstoul(argv[++i], nullptr, 10);
        else if (a == L"--expect" && i + 1 < argc) { expect = wcstoul(argv[++i], nullptr, 0); haveExpect = true; }
        else if (a == L"--line" && i + 1 < argc) line = argv[++i];
        else if (a == L"--") { ++i; break; }
        else break;
    }
    if (i >= argc) {
        fwprintf(stderr, L"usage: runexe [--timeout S] [--expect CODE] [--line TEXT] -- PROGRAM [ARGS...]\n");
        return 3;
    }
    std::wstring cmd = tvtest::CommandLineOf(argv[i], std::vector<std::wstring>(argv + i + 1, argv + argc));
    if (!line.empty()) cmd += L" " + line;
    tvtest::ChildResult r = tvtest::RunChild(cmd, timeout * 1000);
    if (!r.started) {
        fwprintf(stdout, L"cannot start: error %lu\n", r.startError);
        return 3;
    }
    if (r.timedOut) {
        fwprintf(stdout, L"timed out after %lu s\n", timeout);
        return 2;
    }
    fwprintf(stdout, L"exit code: %lu (0x%08lx)\n", r.exitCode, r.exitCode);
    return (haveExpect && r.exitCode != expect) ? 1 : 0;
}
