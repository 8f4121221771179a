#pragma once
// Records what the launcher hands CreateDirectoryW while the spy lives: the
// number of calls, the attributes' size field and the access list as SDDL
// (Wine keeps no access list on a folder to read back). The launcher looks
// CreateDirectoryW up by name at run time, so the spy sits on GetProcAddress.
#include <windows.h>
#include <sddl.h>
#include <cstring>
#include <string>
#include "support/ImportSpy.h"

namespace tvtest {

class CreateDirectorySpy {
public:
    CreateDirectorySpy() : spy_("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&HookedGetProcAddress)) {
        getProcAddress_ = spy_.original();
        calls = 0;
        attributesLength = 0;
        sddl.clear();
    }
    bool ok() const { return spy_.ok(); }

    static inline int calls = 0;
    static inline DWORD attributesLength = 0; // of the last call; 0 without attributes
    static inline std::wstring sddl;          // of the last call; "(none)" without a descriptor

private:
    static BOOL WINAPI HookedCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
        ++calls;
        attributesLength = attributes ? attributes->nLength : 0;
        sddl = L"(none)";
        LPWSTR text = nullptr;
        if (attributes && attributes->lpSecurityDescriptor &&
            ConvertSecurityDescriptorToStringSecurityDescriptorW(attributes->lpSecurityDescriptor, SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &text, nullptr)) {
            sddl = text;
            LocalFree(text);
        }
        return reinterpret_cast<decltype(&CreateDirectoryW)>(createDirectory_)(path, attributes);
    }
    static FARPROC WINAPI HookedGetProcAddress(HMODULE module, LPCSTR name) {
        FARPROC proc = reinterpret_cast<decltype(&GetProcAddress)>(getProcAddress_)(module, name);
        if (proc && HIWORD(reinterpret_cast<ULONG_PTR>(name)) && strcmp(name, "CreateDirectoryW") == 0) {
            createDirectory_ = reinterpret_cast<void*>(proc);
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&HookedCreateDirectory));
        }
        return proc;
    }
    static inline void* getProcAddress_ = nullptr;
    static inline void* createDirectory_ = nullptr;
    ImportSpy spy_;
};

} // namespace tvtest
