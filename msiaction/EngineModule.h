#pragma once
// The script engine library "TVSetup.dll": loaded into the launcher by its
// full path and called through its entries, with a progress callback
// object of our own (a small COM object; no class library hosts it).
#include <windows.h>
#include "foundation/zString.h"
#include "msiaction/EngineInterface.h"

class Session;

// The folder of the launcher's module (g_Instance) joined with
// "TVSetup.dll"; empty when the module's path does not fit 1,024 characters.
zString GetEngineDllPath();

// Whether a library found lying at `path` may be loaded: it lies directly in
// the run's own temporary folder, or neither it nor its folder can be
// changed by anyone but the system and the administrators. A library planted
// beside a launcher where users can write never runs.
bool IsEngineLocationTrusted(const zString& path);

// The callback object handed to the engine: drives the progress window.
// Made with a count of 0; whoever keeps it AddRefs it, the last Release
// deletes it. One thread only (the engine calls back on the main thread).
class CScriptInitProgressHandler : public ISetupInitializationProgress {
public:
    static CScriptInitProgressHandler* Create();
    // IUnknown and ISetupInitializationProgress only.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // Status text 1624 and the bar at 0.
    HRESULT STDMETHODCALLTYPE Begin() override;
    // The bar at percent; a cancel in the window is not passed on here.
    HRESULT STDMETHODCALLTYPE SetProgress(int percent) override;
    // The bar at 100, then the rest of the splash time: E_ABORT when the user
    // cancelled (the window stays), else the window is hidden and S_OK.
    HRESULT STDMETHODCALLTYPE End() override;
    virtual ~CScriptInitProgressHandler() = default;

private:
    CScriptInitProgressHandler() = default;
    ULONG m_refs = 0;
};

class EngineModule {
public:
    // Where the library file came from: found lying somewhere (loaded only
    // where IsEngineLocationTrusted allows), or a copy this run made itself.
    enum Origin { kFound, kOwnCopy };

    // Loads the library by its full path (never by search). When it cannot
    // be loaded (not a full path, missing, not trusted where it lies, not a
    // library) 1670 is stored and reported with the path and the reason is
    // logged.
    explicit EngineModule(const zString& path, Origin origin = kFound);
    ~EngineModule();
    EngineModule(const EngineModule&) = delete;
    EngineModule& operator=(const EngineModule&) = delete;

    // Loaded and exporting RunTVMSISetup; 0 otherwise, a loaded library
    // without the entry storing and reporting 1670.
    int HasEntryPoint();
    // RunTVMSISetup for the session's package (or, for a patch, the product
    // code): the engine's result unchanged.
    int Run(Session* session, const zString& text);
    // RunTVMSISetup for the product of the "setup.ini" beside the launcher,
    // resuming after a restart: the engine's result.
    int RunForProduct(const zString& commandLine);
    // RunTVMSIMajorUpgradeRemoval with the four parts of the removal text.
    int RunMajorUpgradeRemoval(const zString& text1, int number1, int number2, const zString& text2);
    void Free();
    bool IsLoaded() const { return m_module != nullptr; }
    const zString& Path() const { return m_path; }

private:
    FARPROC Entry(const char* name) const;

    zString m_path;
    HMODULE m_module = nullptr;
};
