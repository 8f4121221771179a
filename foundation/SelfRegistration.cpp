/*
 * Registers or unregisters a COM server file, choosing the way by the file's extension. The DLL
 * and type-library ways run alike: clear the error record and store the path as its text, redirect
 * HKEY_CLASSES_ROOT if only the user is meant, load the file, make the registration call, and
 * record a failing call's code beside that path. RegisterDll joins the two and reads the recorded
 * code to decide whether the second is tried, so the codes steer control as well as report.
 * Executables run as a separate process, which a redirection made here would not reach.
 */
#include "foundation/SelfRegistration.h"

#include "foundation/FileSystem.h"
#include "foundation/ProcessControl.h"
#include "foundation/SystemFacts.h"

#include <oleauto.h>
#include <vector>

namespace {

const DWORD kExeServerTimeout = 5000;

void BeginRegistration(const zString& path) {
    ClearLastErrors();
    SetLastErrorText(path);
}

// Records the code with the text that BeginRegistration stored, so a failure stays paired with its
// file; call it only after BeginRegistration.
void Fail(DWORD code) { RecordError(code, g_LastErrorText); }

// The per-user part of a registration: Windows 2000 or later and the
// redirection in force; the guard removes it on every way out.
bool RedirectForUser(bool perUser, ClassesRootOverrideGuard& guard) {
    if (!perUser) return true;
    if (!IsNt5OrLater()) return false;
    bool overridden = false;
    if (!OverrideClassesRoot(overridden)) return false;
    guard.Arm();
    return true;
}

struct TypeLibHolder {
    ITypeLib* lib = nullptr;
    ~TypeLibHolder() {
        if (lib) lib->Release();
    }
};

struct LibraryHolder {
    HMODULE module = nullptr;
    ~LibraryHolder() {
        if (module) FreeLibrary(module);
    }
};

// The extension from the last "." of the file name, or "".
zStringI Extension(const zString& path) {
    size_t slash = path.ReverseFind(L'\\');
    size_t forward = path.ReverseFind(L'/');
    // The later of the two separators starts the file name, and a dot before it belongs to a
    // folder. In "C:\app.v2\setup" the dot is at 6 and the backslash at 9, so the result is empty.
    if (forward != zString::npos && (slash == zString::npos || forward > slash)) slash = forward;
    size_t dot = path.ReverseFind(L'.');
    if (dot == zString::npos || (slash != zString::npos && dot < slash)) return zStringI();
    return zStringI(path.Mid(dot).c_str());
}

} // namespace

bool OverrideClassesRoot(bool& overridden) {
    RegKeyHolder classes;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, KEY_WRITE, classes.Receive()) != ERROR_SUCCESS)
        return false;
    // The redirection keeps its own reference to the key.
    overridden = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes) == ERROR_SUCCESS;
    return overridden;
}

bool RegisterExeServer(const zString& path, bool registerIt) {
    BeginRegistration(path);
    const zString verb(L"open");
    int r = LaunchProcess(path, zString(registerIt ? L" /REGSERVER" : L" /UNREGSERVER"), zString(), kLaunchWait,
                          kExeServerTimeout, SW_SHOWNORMAL, 0, &verb);
    return r == kLaunchSucceeded;
}

bool RegisterDllServer(const zString& path, bool registerIt, bool perUser) {
    BeginRegistration(path);
    ClassesRootOverrideGuard redirection;
    if (!RedirectForUser(perUser, redirection)) return false;
    // Declared after the redirection, so the DLL is unloaded first, while the redirection still
    // holds.
    LibraryHolder library;
    // The altered search path makes Windows look for the DLL's own dependencies in the DLL's
    // folder instead of this program's.
    library.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library.module) {
        Fail(GetLastError());
        return false;
    }
    typedef HRESULT(STDAPICALLTYPE * EntryFn)();
    auto entry = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(
        GetProcAddress(library.module, registerIt ? "DllRegisterServer" : "DllUnregisterServer")));
    if (!entry) {
        // RegisterDll looks for exactly this code before it tries the type library; another code
        // here would end that fallback.
        Fail(ERROR_PROC_NOT_FOUND);
        return false;
    }
    HRESULT hr = entry();
    if (FAILED(hr)) {
        Fail(static_cast<DWORD>(hr));
        return false;
    }
    return true;
}

bool RegisterTypeLibrary(const zString& path, bool registerIt, bool perUser) {
    BeginRegistration(path);
    ClassesRootOverrideGuard redirection;
    if (!RedirectForUser(perUser, redirection)) return false;
    TypeLibHolder library;
    // Also reads a library embedded in a DLL, which is why RegisterDll can pass its file on to
    // this method.
    HRESULT hr = LoadTypeLib(path.c_str(), &library.lib);
    if (SUCCEEDED(hr)) {
        if (registerIt) {
            // The call takes a writable path it does not write.
            std::vector<wchar_t> copy(path.c_str(), path.c_str() + path.length() + 1);
            hr = RegisterTypeLib(library.lib, copy.data(), nullptr);
        } else {
            TLIBATTR* attr = nullptr;
            hr = library.lib->GetLibAttr(&attr);
            if (SUCCEEDED(hr)) {
                hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                       attr->syskind);
                // The attributes belong to the library and identify the registration to remove, so
                // they are given back only after that call.
                library.lib->ReleaseTLibAttr(attr);
            }
        }
    }
    if (FAILED(hr)) {
        Fail(static_cast<DWORD>(hr));
        return false;
    }
    return true;
}

bool RegisterDll(const zString& path, bool registerIt, bool perUser) {
    if (RegisterDllServer(path, registerIt, perUser)) return true;
    // Only a DLL without the entry point is taken for a type library.
    if (g_LastErrorCode != ERROR_PROC_NOT_FOUND) return false;
    // Starts with a cleared record and a redirection of its own; the one from the first attempt
    // has ended by now, so the two never overlap.
    return RegisterTypeLibrary(path, registerIt, perUser);
}

bool SelfRegister(const zString& path, bool registerIt, bool perUser) {
    if (path.empty()) return false;
    zStringI ext = Extension(path);
    if (ext == L".EXE") {
        if (perUser) return false;  // an executable registers for the machine only
        return RegisterExeServer(path, registerIt);
    }
    if (ext == L".TLB") return RegisterTypeLibrary(path, registerIt, perUser);
    if (ext == L".DLL" || ext == L".OCX") return RegisterDll(path, registerIt, perUser);
    return false;
}
