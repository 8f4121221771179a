#include "foundation/DelayLoad.h"
#include <delayimp.h>
#include <cstring>
#include <cwchar>

namespace tv {
namespace dl {

namespace {

// Full paths must stay below this many characters.
const size_t kMaxLibraryPath = 259;

template <class Ch>
size_t Length(const Ch* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

template <class Ch>
LoadChoice Choose(const Ch* dllName, const Ch* systemFolder, std::basic_string<Ch>& path) {
    path.clear();
    if (!dllName || !*dllName)
        return LoadChoice::Refuse;
    static const char kApiSet[] = "api-ms-win-core-";
    size_t i = 0;
    while (kApiSet[i] && dllName[i] == static_cast<Ch>(kApiSet[i]))
        ++i;
    if (!kApiSet[i])
        return LoadChoice::Default;
    if (!systemFolder || !*systemFolder)
        return LoadChoice::Refuse;
    std::basic_string<Ch> full(systemFolder);
    if (full.back() != static_cast<Ch>('\\'))
        full += static_cast<Ch>('\\');
    full.append(dllName, Length(dllName));
    if (full.size() >= kMaxLibraryPath)
        return LoadChoice::Refuse;
    path.swap(full);
    return LoadChoice::FullPath;
}

struct LibState {
    const wchar_t* file;
    const char* const* names;
    unsigned count;
    FARPROC* slots;
    void* volatile module;
};

#define TV_DL_NAME(name, fail) #name,
#define TV_DL_STATE(id, file, table, ns)                                   \
    const char* const id##_names[] = {table(TV_DL_NAME) nullptr};          \
    FARPROC id##_slots[ns::index::count + 1];
TV_DL_LIBRARIES(TV_DL_STATE)
#undef TV_DL_STATE

#define TV_DL_STATE_ENTRY(id, file, table, ns) \
    {L"" file, id##_names, ns::index::count, id##_slots, nullptr},
LibState g_Libraries[LibraryCount] = {TV_DL_LIBRARIES(TV_DL_STATE_ENTRY)};
#undef TV_DL_STATE_ENTRY

bool SystemFolder(std::wstring& folder) {
    wchar_t buffer[MAX_PATH];
    UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    folder.assign(buffer, n);
    return true;
}

bool ValidLibrary(Library lib) {
    return static_cast<unsigned>(lib) < static_cast<unsigned>(LibraryCount);
}

} // namespace

LoadChoice ChooseLibraryPath(const char* dllName, const char* systemFolder, std::string& path) {
    return Choose(dllName, systemFolder, path);
}

LoadChoice ChooseLibraryPath(const wchar_t* dllName, const wchar_t* systemFolder,
                             std::wstring& path) {
    return Choose(dllName, systemFolder, path);
}

std::wstring LibraryPath(Library lib) {
    std::wstring folder, path;
    if (!ValidLibrary(lib) || !SystemFolder(folder))
        return path;
    if (ChooseLibraryPath(g_Libraries[lib].file, folder.c_str(), path) != LoadChoice::FullPath)
        path.clear();
    return path;
}

DWORD Load(Library lib) {
    if (!ValidLibrary(lib))
        return ERROR_MOD_NOT_FOUND;
    LibState& state = g_Libraries[lib];
    if (state.module)
        return 0;
    std::wstring path = LibraryPath(lib);
    if (path.empty())
        return ERROR_MOD_NOT_FOUND;
    // Altered search path: the library's own dependencies resolve from the
    // system folder too, not from the launcher's folder.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return ERROR_MOD_NOT_FOUND;
    // The download worker may bind WinINet while the main thread does: the
    // first one wins, the other gives its reference back.
    if (InterlockedCompareExchangePointer(const_cast<void**>(&state.module), module, nullptr))
        FreeLibrary(module);
    return 0;
}

bool Unload(Library lib) {
    if (!ValidLibrary(lib))
        return false;
    LibState& state = g_Libraries[lib];
    void* module = InterlockedExchangePointer(const_cast<void**>(&state.module), nullptr);
    for (unsigned i = 0; i < state.count; ++i)
        state.slots[i] = nullptr;
    if (!module)
        return false;
    FreeLibrary(static_cast<HMODULE>(module));
    return true;
}

bool IsLoaded(Library lib) {
    return ValidLibrary(lib) && g_Libraries[lib].module != nullptr;
}

HMODULE Module(Library lib) {
    return ValidLibrary(lib) ? static_cast<HMODULE>(g_Libraries[lib].module) : nullptr;
}

FARPROC Resolve(Library lib, unsigned index, DWORD* error) {
    DWORD dummy;
    if (!error)
        error = &dummy;
    *error = Load(lib);
    if (*error)
        return nullptr;
    LibState& state = g_Libraries[lib];
    if (index >= state.count) {
        *error = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    FARPROC p = state.slots[index];
    if (!p) {
        p = GetProcAddress(static_cast<HMODULE>(state.module), state.names[index]);
        if (!p) {
            *error = ERROR_PROC_NOT_FOUND;
            return nullptr;
        }
        state.slots[index] = p;
    }
    return p;
}

namespace detail {
#define TV_DL_NAMES(id, file, table, ns) id##_names,
const char* const* const EntryNames[LibraryCount] = {TV_DL_LIBRARIES(TV_DL_NAMES)};
#undef TV_DL_NAMES
#define TV_DL_COUNTS(id, file, table, ns) ns::index::count,
const unsigned EntryCounts[LibraryCount] = {TV_DL_LIBRARIES(TV_DL_COUNTS)};
#undef TV_DL_COUNTS
} // namespace detail

} // namespace dl
} // namespace tv

namespace {
// A name no library can have. It is handed back to delay loading in place of
// a library that must not come from anywhere but the system folder, so that
// delay loading's own load fails and reports it, instead of searching for
// the bare name beside the program or in the current folder.
const char kNoSuchLibrary[] = "*";
} // namespace

extern "C" FARPROC WINAPI DelayLoadNotifyHook(unsigned notification, DelayLoadInfo* info) {
    if (notification != dliNotePreLoadLibrary || !info || info->cb < 16 || !info->szDll)
        return nullptr;
    char folder[MAX_PATH];
    UINT n = GetSystemDirectoryA(folder, MAX_PATH);
    std::string path;
    tv::dl::LoadChoice choice = n == 0 || n >= MAX_PATH
                                    ? tv::dl::LoadChoice::Refuse
                                    : tv::dl::ChooseLibraryPath(info->szDll, folder, path);
    if (choice == tv::dl::LoadChoice::Default)
        return nullptr;
    if (choice == tv::dl::LoadChoice::FullPath) {
        if (HMODULE module = LoadLibraryA(path.c_str()))
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(module));
    }
    // Refused, or not loadable from the system folder: delay loading takes
    // the name from this record when the hook answers nothing.
    info->szDll = kNoSuchLibrary;
    return nullptr;
}

// Installed as the toolchain's delay-load notification hook.
PfnDliHook __pfnDliNotifyHook2 = DelayLoadNotifyHook;
