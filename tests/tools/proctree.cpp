// A process tree for the wait tests, described on the command line:
//
//   proctree.exe <run> <node>
//   node  := tag "=" mode [":" exitcode] ["@" program] ["(" node ("," node)* ")"]
//   mode  := "exit" (end once the children are started) | "hold" (end when
//            the event Local\tvtest_<run>_<tag>_go is set; 60 s at most)
//
// Each process starts its children (as `<program> <run> <child node>`,
// program default: this file; a name without a drive is looked for beside
// it), sets
// Local\tvtest_<run>_<tag>_up, then exits or holds as its mode says.
#include <windows.h>
#include <string>
#include <vector>

namespace {

struct Node {
    std::wstring tag, mode, program, text;
    DWORD exitCode = 0;
    std::vector<Node> children;
};

// Parses one node from s at pos; the node's own text goes into text.
bool Parse(const std::wstring& s, size_t& pos, Node& node) {
    size_t start = pos;
    size_t eq = s.find(L'=', pos);
    if (eq == std::wstring::npos) return false;
    node.tag = s.substr(pos, eq - pos);
    pos = eq + 1;
    size_t end = s.find_first_of(L":@(,)", pos);
    if (end == std::wstring::npos) end = s.size();
    node.mode = s.substr(pos, end - pos);
    pos = end;
    if (pos < s.size() && s[pos] == L':') {
        end = s.find_first_of(L"@(,)", ++pos);
        if (end == std::wstring::npos) end = s.size();
        node.exitCode = static_cast<DWORD>(wcstoul(s.substr(pos, end - pos).c_str(), nullptr, 0));
        pos = end;
    }
    if (pos < s.size() && s[pos] == L'@') {
        end = s.find_first_of(L"(,)", ++pos);
        if (end == std::wstring::npos) end = s.size();
        node.program = s.substr(pos, end - pos);
        pos = end;
    }
    if (pos < s.size() && s[pos] == L'(') {
        do {
            ++pos;
            Node child;
            if (!Parse(s, pos, child)) return false;
            node.children.push_back(child);
        } while (pos < s.size() && s[pos] == L',');
        if (pos >= s.size() || s[pos] != L')') return false;
        ++pos;
    }
    node.text = s.substr(start, pos - start);
    return true;
}

std::wstring ModuleFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

HANDLE NamedEvent(const std::wstring& run, const std::wstring& tag, const wchar_t* what) {
    std::wstring name = L"Local\\tvtest_" + run + L"_" + tag + L"_" + what;
    return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    std::wstring run = argv[1];
    Node node;
    size_t pos = 0;
    if (!Parse(argv[2], pos, node) || pos != wcslen(argv[2])) return 3;

    for (const Node& child : node.children) {
        std::wstring program = child.program.empty() ? ModuleFolder() + L"proctree.exe"
                               : child.program.find(L':') != std::wstring::npos ? child.program
                                                                             : ModuleFolder() + child.program;
        std::wstring cmd = L"\"" + program + L"\" " + run + L" \"" + child.text + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(program.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return 4;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    HANDLE up = NamedEvent(run, node.tag, L"up");
    HANDLE go = NamedEvent(run, node.tag, L"go");
    if (up) SetEvent(up);
    if (node.mode == L"hold" && go) WaitForSingleObject(go, 60000);
    // The events live on in the test that opened them.
    if (up) CloseHandle(up);
    if (go) CloseHandle(go);
    return static_cast<int>(node.exitCode);
}
