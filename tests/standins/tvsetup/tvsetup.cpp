// Stand-in for the outside script engine library "TVSetup.dll": records the
// arguments of each entry, drives the progress object it is handed through
// Begin, SetProgress (50) and End, and returns TV_STANDIN_RESULT.
// Record: RunTVMSISetup <first> <flag> <command line> <progress: 0/1>
//         <language> <last> <End's HRESULT> <msi.dll loaded: 0/1>
#include "../standin_record.h"
#include <unknwn.h>

// The launcher's progress callback, as the engine sees it.
struct ISetupInitializationProgress : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Begin() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProgress(int percent) = 0;
    virtual HRESULT STDMETHODCALLTYPE End() = 0;
};

static const IID kProgressIid = {0xB47B5571, 0x6E39, 0x46D9, {0x80, 0x4A, 0xC8, 0x97, 0x99, 0x1B, 0x4F, 0x3F}};

extern "C" __declspec(dllexport) int WINAPI RunTVMSISetup(const wchar_t* first, int flag, const wchar_t* commandLine,
                                                         ISetupInitializationProgress* progress, int languageId,
                                                         const wchar_t* last) {
    HRESULT endResult = 0;
    if (progress) {
        ISetupInitializationProgress* p = nullptr;
        // The object must answer for its own interface; use it through that answer.
        if (SUCCEEDED(progress->QueryInterface(kProgressIid, reinterpret_cast<void**>(&p))) && p) {
            p->Begin();
            p->SetProgress(50);
            endResult = p->End();
            p->Release();
        } else {
            endResult = E_NOINTERFACE;
        }
    }
    wchar_t hr[16];
    swprintf(hr, 16, L"0x%08lx", static_cast<unsigned long>(endResult));
    standin::Record(L"RunTVMSISetup\t" + standin::Text(first) + L"\t" + standin::Num(flag) + L"\t" +
                    standin::Text(commandLine) + L"\t" + (progress ? L"1" : L"0") + L"\t" +
                    standin::Num(languageId) + L"\t" + standin::Text(last) + L"\t" + hr + L"\t" +
                    (GetModuleHandleW(L"msi.dll") ? L"1" : L"0"));
    return standin::Result();
}

extern "C" __declspec(dllexport) int WINAPI RunTVMSIMajorUpgradeRemoval(const wchar_t* text1, int number1, int number2,
                                                                       const wchar_t* text2) {
    standin::Record(L"RunTVMSIMajorUpgradeRemoval\t" + standin::Text(text1) + L"\t" + standin::Num(number1) + L"\t" +
                    standin::Num(number2) + L"\t" + standin::Text(text2));
    return standin::Result();
}
