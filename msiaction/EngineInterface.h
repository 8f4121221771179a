#pragma once
// What passes between the launcher and the script engine library
// "TVSetup.dll": its two entries (stdcall, exported under their plain
// names) and the progress callback interface it is handed.
#include <windows.h>
#include <unknwn.h>

// {B47B5571-6E39-46D9-804A-C897991B4F3F}
inline const IID IID_ISetupInitializationProgress = {
    0xB47B5571, 0x6E39, 0x46D9, {0x80, 0x4A, 0xC8, 0x97, 0x99, 0x1B, 0x4F, 0x3F}};

// Called by the engine on the launcher's main thread while it initialises.
struct ISetupInitializationProgress : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Begin() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProgress(int percent) = 0; // 0..100
    virtual HRESULT STDMETHODCALLTYPE End() = 0;                    // E_ABORT: the user cancelled
};

// "RunTVMSISetup": package path or product code, flag (1: the first text is
// a product code), engine command line, progress object, language id (0 for
// a single language), "setup.exe" or the launcher's path or file name.
typedef int(WINAPI* RunTVMSISetupFn)(const wchar_t* first, int flag, const wchar_t* commandLine,
                                     ISetupInitializationProgress* progress, int languageId, const wchar_t* last);

// "RunTVMSIMajorUpgradeRemoval": the four parts of the "removeasmajorupgrade" value.
typedef int(WINAPI* RunTVMSIMajorUpgradeRemovalFn)(const wchar_t* text1, int number1, int number2,
                                                   const wchar_t* text2);

// The results the launcher gives a meaning of its own (everything else is a failure).
enum EngineResult {
    kEngineSuccess = 0,
    kEngineCancelled = -3,
    kEngineBadCommandLine = -4,
    kEngineNoPrivileges = -7,
    kEngineResumeAfterReboot = -8,
    kEngineNoLibrary = 7001,
};
