#pragma once
// Points the test program's import of a system function at a hook while the
// spy lives. The launcher's code is linked into the test program, so its
// calls go through that import table: a test sees exactly what the launcher
// hands the system, and may pass it on to the original.
#include <windows.h>
#include <cstring>

namespace tvtest {

class ImportSpy {
public:
    ImportSpy(const char* module, const char* name, void* hook) {
        auto base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
            if (_stricmp(reinterpret_cast<char*>(base + imp->Name), module) != 0) continue;
            auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
            auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (strcmp(reinterpret_cast<char*>(byName->Name), name) != 0) continue;
                slot_ = &slots->u1.Function;
                original_ = reinterpret_cast<void*>(*slot_);
                Set(hook);
                return;
            }
        }
    }
    ~ImportSpy() {
        if (slot_) Set(original_);
    }
    ImportSpy(const ImportSpy&) = delete;
    ImportSpy& operator=(const ImportSpy&) = delete;
    bool ok() const { return slot_ != nullptr; }
    void* original() const { return original_; }

private:
    void Set(void* target) {
        DWORD old;
        VirtualProtect(slot_, sizeof(*slot_), PAGE_READWRITE, &old);
        *slot_ = reinterpret_cast<ULONG_PTR>(target);
        VirtualProtect(slot_, sizeof(*slot_), old, &old);
    }
    decltype(IMAGE_THUNK_DATA::u1.Function)* slot_ = nullptr;
    void* original_ = nullptr;
};

} // namespace tvtest
