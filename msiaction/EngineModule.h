#pragma once
// The script engine library "TVSetup.dll": loaded into the launcher and
// called through its entry RunTVMSISetup, with a progress callback object.
#include <windows.h>
#include <unknwn.h>
#include "foundation/zString.h"

class Session;

// {B47B5571-6E39-46D9-804A-C897991B4F3F}
extern const IID IID_ISetupInitializationProgress;

struct ISetupInitializationProgress : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Begin() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProgress(int percent) = 0;
    virtual HRESULT STDMETHODCALLTYPE End() = 0;
};

// The callback object handed to the engine: drives the progress window.
class CScriptInitProgressHandler : public ISetupInitializationProgress {
public:
    static CScriptInitProgressHandler* Create();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Begin() override;
    HRESULT STDMETHODCALLTYPE SetProgress(int percent) override;
    HRESULT STDMETHODCALLTYPE End() override;
    virtual ~CScriptInitProgressHandler() = default;
private:
    CScriptInitProgressHandler() = default;
    ULONG m_refs = 0;
};

// The engine's entry RunTVMSISetup: the package (or product code), the
// source flag, the engine's command line, the progress object, the language
// and the launcher's name; the callee removes its arguments.
typedef int(WINAPI* RunSetupFn)(const wchar_t*, int, const wchar_t*, ISetupInitializationProgress*, int,
                                const wchar_t*);

class EngineModule {
public:
    explicit EngineModule(const zString& path);
    ~EngineModule();
    EngineModule(const EngineModule&) = delete;
    EngineModule& operator=(const EngineModule&) = delete;

    // Loaded and exporting RunTVMSISetup; stores and reports 1670 otherwise.
    int HasEntryPoint();
    // The engine's result for the package (or, for a patch, the product code).
    int Run(Session* session, const zString& text);
    void Free();

private:
    zString m_path;
    HMODULE m_module = nullptr;
};
