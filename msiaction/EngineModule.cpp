// Bridge to the script engine library.
#include "msiaction/EngineModule.h"
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"

const IID IID_ISetupInitializationProgress = {
    0xB47B5571, 0x6E39, 0x46D9, {0x80, 0x4A, 0xC8, 0x97, 0x99, 0x1B, 0x4F, 0x3F}};

CScriptInitProgressHandler* CScriptInitProgressHandler::Create() { return new CScriptInitProgressHandler(); }

HRESULT STDMETHODCALLTYPE CScriptInitProgressHandler::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISetupInitializationProgress)) {
        *out = static_cast<ISetupInitializationProgress*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CScriptInitProgressHandler::AddRef() { return ++m_refs; }

ULONG STDMETHODCALLTYPE CScriptInitProgressHandler::Release() {
    ULONG r = --m_refs;
    if (r == 0) delete this;
    return r;
}

HRESULT STDMETHODCALLTYPE CScriptInitProgressHandler::Begin() {
    msiglue::SetProgressStatus(1624);
    msiglue::SetProgress(0);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CScriptInitProgressHandler::SetProgress(int percent) {
    msiglue::SetProgress(percent);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CScriptInitProgressHandler::End() {
    msiglue::SetProgress(100);
    if (msiglue::WaitSplashTime()) return E_ABORT;
    msiglue::HideProgressWindow();
    return S_OK;
}

EngineModule::EngineModule(const zString& path) : m_path(path) {
    m_module = LoadLibraryW(m_path.c_str());
    if (!m_module) {
        DWORD err = GetLastError();
        MSILOG_AS(L"TvMsiHelper", L"Failed to load TVSetup.dll");
        g_ResultCode = 1670;
        ReportError(1670, m_path.c_str(), err);
    }
}

EngineModule::~EngineModule() { Free(); }

void EngineModule::Free() {
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
}

int EngineModule::HasEntryPoint() {
    if (!m_module) return 0;
    if (GetProcAddress(m_module, "RunTVMSISetup")) return 1;
    DWORD err = GetLastError();
    g_ResultCode = 1670;
    ReportError(1670, m_path.c_str(), err);
    return 0;
}

int EngineModule::Run(Session* session, const zString& text) {
    int langId = msiglue::SupportedLanguageCount() > 1 ? msiglue::LanguageInUse() : 0;
    CScriptInitProgressHandler* progress = CScriptInitProgressHandler::Create();
    if (progress) progress->AddRef();
    auto entry = m_module ? reinterpret_cast<RunSetupFn>(
                                reinterpret_cast<void*>(GetProcAddress(m_module, "RunTVMSISetup")))
                          : nullptr;
    if (!entry) {
        MSILOG_AS(L"TvMsiHelper", L"Could not find entry point in TVSetup.dll");
        if (progress) progress->Release();
        return 0;
    }
    wchar_t launcher[1024];
    DWORD n = GetModuleFileNameW(msiglue::Instance(), launcher, 1024);
    if (n == 0 || n >= 1024) launcher[0] = 0;
    const bool source = session->GetSourceFlag();
    zString first = source ? text : session->GetProductCode();
    MSILOG_AS(L"TvMsiHelper", L"Launching Vendra engine: %s, %s, %d", first.c_str(),
              MaskProperties(session->GetEngineCommandLine()).c_str(), langId);
    zString last = session->StreamHasFile(L"TVSetup.dll") ? zString(L"setup.exe") : zString(launcher);
    int result = entry(first.c_str(), source ? 0 : 1, session->GetEngineCommandLine().c_str(), progress, langId,
                       last.c_str());
    if (progress) progress->Release();
    return result;
}
