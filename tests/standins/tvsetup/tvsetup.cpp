// Stand-in for the outside script engine library "TVSetup.dll": records the
// arguments of each entry, uses the progress object it is handed as an
// engine would (QueryInterface for its interface, Begin, SetProgress (50),
// End, Release), and returns TV_STANDIN_RESULT. The entries have exactly
// the types the launcher calls them through.
// Record, one tab-separated line per call:
//   RunTVMSISetup <first> <flag> <command line> <progress: 0/1> <language>
//     <last> <End's HRESULT> <msi.dll loaded: 0/1> <refs> <foreign QI>
//     <resource: 0/1/-> <own path>
//   where <refs> is "<count after an AddRef of its own>/<count after its last
//   Release>" ("-" without an object), <foreign QI> the HRESULT of a
//   QueryInterface for an interface the object does not have and whether it
//   cleared the pointer ("0x80004002 null"), <resource> whether the file
//   named by TV_STANDIN_RESOURCE existed during the call.
//   RunTVMSIMajorUpgradeRemoval <text1> <number1> <number2> <text2>
//     <msi.dll loaded: 0/1> <own path>
// Built with TV_STANDIN_NO_REMOVAL it lacks the second entry.
#include "../standin_record.h"
#include "msiaction/EngineInterface.h"
#include <type_traits>

namespace {

HMODULE g_self = nullptr;

std::wstring Hr(HRESULT hr) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

std::wstring OwnPath() {
    wchar_t path[1024] = L"";
    GetModuleFileNameW(g_self, path, 1024);
    return path;
}

const wchar_t* MsiLoaded() { return GetModuleHandleW(L"msi.dll") ? L"1" : L"0"; }

std::wstring ResourcePresent() {
    wchar_t path[1024] = L"";
    if (GetEnvironmentVariableW(L"TV_STANDIN_RESOURCE", path, 1024) == 0) return L"-";
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? L"1" : L"0";
}

// Some interface the progress object has no business answering for.
const IID kForeignIid = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_self = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) int WINAPI RunTVMSISetup(const wchar_t* first, int flag, const wchar_t* commandLine,
                                                         ISetupInitializationProgress* progress, int languageId,
                                                         const wchar_t* last) {
    const std::wstring msi = MsiLoaded();
    HRESULT endResult = 0;
    std::wstring refs = L"-", foreign = L"-";
    if (progress) {
        void* other = reinterpret_cast<void*>(1);
        HRESULT hr = progress->QueryInterface(kForeignIid, &other);
        foreign = Hr(hr) + (other ? L" set" : L" null");
        ISetupInitializationProgress* p = nullptr;
        // The object must answer for its own interface; use it through that answer.
        if (SUCCEEDED(progress->QueryInterface(IID_ISetupInitializationProgress, reinterpret_cast<void**>(&p))) && p) {
            ULONG held = p->AddRef();
            p->Release();
            p->Begin();
            p->SetProgress(50);
            endResult = p->End();
            ULONG left = p->Release();
            refs = standin::Num(held) + L"/" + standin::Num(left);
        } else {
            endResult = E_NOINTERFACE;
        }
    }
    standin::Record(L"RunTVMSISetup\t" + standin::Text(first) + L"\t" + standin::Num(flag) + L"\t" +
                    standin::Text(commandLine) + L"\t" + (progress ? L"1" : L"0") + L"\t" +
                    standin::Num(languageId) + L"\t" + standin::Text(last) + L"\t" + Hr(endResult) + L"\t" + msi +
                    L"\t" + refs + L"\t" + foreign + L"\t" + ResourcePresent() + L"\t" + OwnPath());
    return standin::Result();
}
static_assert(std::is_same_v<decltype(&RunTVMSISetup), RunTVMSISetupFn>, "the launcher calls it through this type");

#ifndef TV_STANDIN_NO_REMOVAL
extern "C" __declspec(dllexport) int WINAPI RunTVMSIMajorUpgradeRemoval(const wchar_t* text1, int number1, int number2,
                                                                       const wchar_t* text2) {
    standin::Record(L"RunTVMSIMajorUpgradeRemoval\t" + standin::Text(text1) + L"\t" + standin::Num(number1) + L"\t" +
                    standin::Num(number2) + L"\t" + standin::Text(text2) + L"\t" + MsiLoaded() + L"\t" + OwnPath());
    return standin::Result();
}
static_assert(std::is_same_v<decltype(&RunTVMSIMajorUpgradeRemoval), RunTVMSIMajorUpgradeRemovalFn>,
              "the launcher calls it through this type");
#endif
