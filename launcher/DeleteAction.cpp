#include "launcher/DeleteAction.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SetupUtils.h"
#include "foundation/TempFolder.h"
#include "launcher/IniFile.h"
#include "launcher/Setup.h"

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

const wchar_t kDeleteListName[] = L"_TVMSIDEL.INI";
const wchar_t kDeleteWindowName[] = L"TalvenorMSIDelete10";

namespace {

const UINT_PTR kDeleteTimerId = 1500;
// Posted by WM_CREATE: the first passes run as soon as the window's loop does.
const UINT kFirstPassMessage = WM_APP + 0x15;
const DWORD kMaxPasses = 10;
const wchar_t kFiles[] = L"Files";
const wchar_t kFolders[] = L"Folders";

// The DeleteAction whose window runs, and the guard against a pass inside a pass.
DeleteAction* g_RunningDeleteAction = nullptr;
bool g_DeletePassBusy = false;

// The full path in its long form where the item exists, so that short and
// long spellings of one item compare equal.
std::wstring LongFullPath(const wchar_t* path) {
    zString fullText = FullPath(zString(path));
    if (fullText.empty()) return std::wstring();
    std::wstring out(fullText.c_str(), fullText.length());
    DWORD l = GetLongPathNameW(out.c_str(), nullptr, 0);
    if (l) {
        std::wstring longer(l, L'\0');
        DWORD k = GetLongPathNameW(out.c_str(), &longer[0], l);
        if (k && k < l) {
            longer.resize(k);
            out = longer;
        }
    }
    return out;
}

bool SamePath(const wchar_t* a, const wchar_t* b) {
    std::wstring fa = LongFullPath(a), fb = LongFullPath(b);
    return !fa.empty() && _wcsicmp(fa.c_str(), fb.c_str()) == 0;
}

bool IsLink(const wchar_t* path) {
    DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Keys must read back as written: no "=", nothing that starts a comment or
// a section, no blanks that loading trims. "|" cannot occur in file names.
std::wstring SafeKey(const wchar_t* key) {
    std::wstring k = key ? key : L"";
    for (auto& c : k)
        if (c == L'=' || c == L'\r' || c == L'\n') c = L'|';
    if (k.empty() || k[0] == L';' || k[0] == L'[' || k[0] == L' ' || k[0] == L'\t') k.insert(0, 1, L'|');
    if (k.back() == L' ' || k.back() == L'\t') k += L'|';
    return k;
}

std::wstring LastComponent(const wchar_t* path) {
    wchar_t folder[SETUP_PATH_CHARS], name[SETUP_PATH_CHARS];
    if (SplitPath(path, folder, name)) return name;
    std::wstring p = path ? path : L"";
    size_t s = p.find_last_of(L'\\');
    return s == std::wstring::npos ? p : p.substr(s + 1);
}

// Whether a listed file may be deleted: it lies in the run's folder, or in
// one of the resource folders listed beside it.
bool InListedPlace(const wchar_t* path, const IniFile& ini) {
    if (DeleteAction::IsInsideFolder(path, g_TempFolder)) return true;
    if (const IniFile::Section* folders = ini.FindSection(kFolders))
        for (const auto& kv : *folders)
            if (DeleteAction::IsResourceFolder(kv.second.c_str()) &&
                DeleteAction::IsInsideFolder(path, kv.second.c_str()))
                return true;
    return false;
}

std::vector<std::pair<zString, zString>> Entries(const IniFile& ini, const wchar_t* section) {
    std::vector<std::pair<zString, zString>> out;
    if (const IniFile::Section* s = ini.FindSection(section))
        for (const auto& kv : *s) out.emplace_back(kv.first, kv.second);
    return out;
}

} // namespace

DeleteAction::DeleteAction() : instance_(nullptr), passes_(0) {}

DeleteAction::~DeleteAction() {}

zString DeleteAction::ListPath() {
    if (!g_TempFolder[0]) return zString();
    wchar_t list[SETUP_PATH_CHARS];
    if (!CombinePath(list, g_TempFolder, kDeleteListName)) return zString();
    return zString(list);
}

bool DeleteAction::IsInsideFolder(const wchar_t* path, const wchar_t* folder) {
    std::wstring base = LongFullPath(folder), full = LongFullPath(path);
    if (base.empty() || full.empty()) return false;
    while (base.size() > 3 && base.back() == L'\\') base.pop_back();
    if (base.back() != L'\\') base += L'\\';
    if (full.size() <= base.size() || _wcsnicmp(full.c_str(), base.c_str(), base.size()) != 0)
        return false;
    // No link between the folder and the item: deleting through one would
    // reach outside.
    for (size_t p = full.find(L'\\', base.size()); p != std::wstring::npos; p = full.find(L'\\', p + 1)) {
        if (IsLink(full.substr(0, p).c_str())) return false;
    }
    return true;
}

bool DeleteAction::IsResourceFolder(const wchar_t* path) {
    std::wstring full = LongFullPath(path);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (full.empty() || IsLink(full.c_str()) || SamePath(full.c_str(), g_TempFolder)) return false;
    return IsGuidText(LastComponent(full.c_str()).c_str()) && IsDirectlyInSystemTemp(zString(full.c_str()));
}

int DeleteAction::WriteEntry(const wchar_t* section, const wchar_t* listPath, const wchar_t* key,
                             const wchar_t* value) {
    IniFile ini(listPath);
    ini.Load();
    ini.SetValue(section, key, value);
    return ini.Save(listPath) ? 1 : 0;
}

int DeleteAction::AddEntry(const wchar_t* section, const wchar_t* path, const wchar_t* key, bool distinct) {
    zString list = ListPath();
    if (list.length() == 0 || !path) return 0;
    IniFile ini(list.c_str());
    ini.Load();
    const bool allowed = wcscmp(section, kFolders) == 0
                             ? IsInsideFolder(path, g_TempFolder) || IsResourceFolder(path)
                             : InListedPlace(path, ini);
    if (!allowed) return 0;
    std::wstring wanted = SafeKey(key);
    std::wstring chosen = wanted;
    if (distinct) {
        // Another path under the same name keeps its key; this one gets the
        // first free "name|n".
        const IniFile::Section* s = ini.FindSection(section);
        for (unsigned n = 2; s; ++n) {
            auto it = s->find(zString(chosen.c_str()));
            if (it == s->end() || SamePath(it->second.c_str(), path)) break;
            chosen = wanted + L"|" + std::to_wstring(n);
        }
    }
    ini.SetValue(section, chosen.c_str(), path);
    return ini.Save(list.c_str()) ? 1 : 0;
}

int DeleteAction::AddFile(const wchar_t* path) {
    return AddEntry(kFiles, path, LastComponent(path).c_str(), true);
}

int DeleteAction::AddFileWithKey(const wchar_t* path, const wchar_t* key) {
    return AddEntry(kFiles, path, key, false);
}

int DeleteAction::AddFolder(const wchar_t* path) {
    std::wstring p = path ? path : L"";
    while (p.size() > 3 && p.back() == L'\\') p.pop_back();
    return AddEntry(kFolders, p.c_str(), LastComponent(p.c_str()).c_str(), true);
}

int DeleteAction::RecordFolderCreated() {
    zString list = ListPath();
    if (list.length() == 0) return 0;
    std::wstring folder = g_TempFolder;
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    return WriteEntry(kFolders, list.c_str(), SafeKey(LastComponent(folder.c_str()).c_str()).c_str(), folder.c_str());
}

bool DeleteAction::IsRecorded(const wchar_t* path) {
    zString list = ListPath();
    if (list.length() == 0 || !path) return false;
    IniFile ini(list.c_str());
    ini.Load();
    for (const auto& kv : Entries(ini, kFiles))
        if (SamePath(kv.second.c_str(), path)) return true;
    return false;
}

bool DeleteAction::MayWrite(const wchar_t* path) {
    if (!path || !PathExists(zString(path), PathFile | PathFolder) || IsRecorded(path)) return true;
    LogF(L"utils", __LINE__, L"'%s' exists and was not written by this run: it is not overwritten", path);
    return false;
}

bool DeleteAction::TryDelete() {
    removed_ = false;
    if (!g_TempFolder[0]) return true;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const bool selfInFolder = IsInsideFolder(self, g_TempFolder);
    const zString list = ListPath();
    // The folder goes as a whole only when this run made it; any other goes
    // only once empty, with the user's own files left in it.
    auto finish = [&]() {
        if (selfInFolder) RequestDeleteSelf(zString(g_TempFolder), folderCreated_);
        return true;
    };

    if (list.length() == 0 || !PathExists(list, PathFile)) {
        RemoveFolderIfExists(g_TempFolder);
        return finish();
    }

    IniFile ini(list.c_str());
    ini.Load(); // an unreadable list reads as empty
    const auto files = Entries(ini, kFiles);
    auto folders = Entries(ini, kFolders);
    // The entry of the run's own folder only says that this run made it.
    for (auto it = folders.begin(); it != folders.end();) {
        if (SamePath(it->second.c_str(), g_TempFolder)) {
            folderCreated_ = true;
            it = folders.erase(it);
        } else {
            ++it;
        }
    }
    if (passes_ >= kMaxPasses) {
        DeleteFileIfExists(list.c_str());
        return finish();
    }
    if (files.empty() && folders.empty()) {
        if (DeleteFileIfExists(list.c_str())) {
            removed_ = true;
            if (RemoveFolderIfExists(g_TempFolder)) return finish();
        }
    }

    bool changed = false;
    for (const auto& kv : files) {
        const wchar_t* value = kv.second.c_str();
        bool drop;
        if (!InListedPlace(value, ini)) drop = true; // never deleted, never retried
        else if (SamePath(value, self)) drop = true;           // the command processor's job
        else drop = DeleteFileIfExists(value);
        if (drop) {
            ini.SetValue(kFiles, kv.first.c_str(), nullptr);
            changed = true;
        }
    }
    if (files.empty()) {
        for (const auto& kv : folders) {
            const wchar_t* value = kv.second.c_str();
            bool drop;
            if (!IsInsideFolder(value, g_TempFolder) && !IsResourceFolder(value)) drop = true;
            else if (IsLink(value)) drop = RemoveDirectoryW(value) || !PathExists(zString(value), PathFolder);
            else drop = RemoveFolderIfExists(value) || DeleteTree(zString(value));
            if (drop) {
                ini.SetValue(kFolders, kv.first.c_str(), nullptr);
                changed = true;
            }
        }
    }
    // A failed save keeps the entries for the next pass.
    if (changed && PathExists(list, PathFile) && ini.Save(list.c_str())) removed_ = true;
    ++passes_;
    return false;
}

bool DeleteAction::RunPasses() {
    // A pass that removed something may have made room for the next (the
    // folders wait for the files, the list for both): it follows at once.
    bool finished;
    do {
        finished = TryDelete();
    } while (!finished && removed_);
    return finished;
}

int DeleteAction::Run(HINSTANCE instance) {
    instance_ = instance;
    return RunWindow(instance);
}

int DeleteAction::RunWindow(HINSTANCE instance) {
    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &DeleteAction::WndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, kDeleteWindowName);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kDeleteWindowName;
    // A second run in the same process finds the class registered already.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return 0;
    quitPosted_ = false;
    HWND window = CreateWindowExW(0, kDeleteWindowName, kDeleteWindowName, WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, this);
    if (!window) return 0;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyWindow(window);
    if (g_RunningDeleteAction == this) g_RunningDeleteAction = nullptr;
    return 1;
}

LRESULT CALLBACK DeleteAction::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DeleteAction* self = reinterpret_cast<DeleteAction*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        self = static_cast<DeleteAction*>(cs->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        g_RunningDeleteAction = self;
        PostMessageW(window, kFirstPassMessage, 0, 0);
        return 0;
    }
    case WM_TIMER:
    case kFirstPassMessage:
        if (message == WM_TIMER && wParam != kDeleteTimerId) return 0;
        if (self && !self->quitPosted_ && !g_DeletePassBusy) {
            g_DeletePassBusy = true;
            if (self->RunPasses()) {
                KillTimer(window, kDeleteTimerId); // no pass after the last one
                PostMessageW(window, WM_DESTROY, 0, 0);
            } else {
                // Only what is still locked is left: it is tried again in a second.
                SetTimer(window, kDeleteTimerId, 1000, nullptr);
            }
            g_DeletePassBusy = false;
        }
        return 0;
    case WM_DESTROY:
        KillTimer(window, kDeleteTimerId);
        // Once only: DestroyWindow after the loop sends WM_DESTROY again.
        if (self && !self->quitPosted_) {
            self->quitPosted_ = true;
            PostQuitMessage(0);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
