// Bridge to the script engine library.
#include "msiaction/EngineModule.h"
#include "foundation/AccessCheck.h"
#include "foundation/zpath.h"
#include "launcher/ArgumentList.h"
#include "msiaction/IniProfile.h"
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include <cwctype>
#include <new>

namespace {

// Loads the script engine library from one full path, calls its exports and passes its
// initialisation progress on to the launcher's window. The constructor makes the checks and loads
// the library. HasEntryPoint can then confirm the main export, but each run method looks up its
// own entry again and does not depend on that call. A failed load or a missing entry puts 1670
// into g_ResultCode, and the library stays loaded until Free or the destructor.
const wchar_t kSource[] = L"TvMsiHelper";
const wchar_t kEngineName[] = L"TVSetup.dll";
// Stored and reported when the library cannot be loaded or lacks an entry.
const DWORD kEngineUnusable = 1670;

// "X:\..." or "\\server\...": a path that names one file without any search.
bool IsFullPath(const zString& path) {
    // Each test stops at the terminator, so short text is not read past its end. "C:name" is
    // refused because it depends on the drive's current folder.
    const wchar_t* p = path.c_str();
    if (p[0] == L'\\' && p[1] == L'\\') return p[2] != 0;
    return iswalpha(p[0]) && p[1] == L':' && p[2] == L'\\';
}

zString LauncherPath() {
    wchar_t path[1024];
    DWORD n = GetModuleFileNameW(msiglue::Instance(), path, 1024);
    // A return equal to the buffer size means the path was cut off; it is dropped, since a
    // shortened path would name something else.
    return (n == 0 || n >= 1024) ? zString() : zString(path);
}

// A new progress object with the bridge's own reference.
CScriptInitProgressHandler* NewProgress() {
    CScriptInitProgressHandler* progress = CScriptInitProgressHandler::Create();
    // Null when memory runs out, which ReleaseProgress accepts.
    if (progress) progress->AddRef();
    return progress;
}

void ReleaseProgress(CScriptInitProgressHandler* progress) {
    // Gives up only the bridge's reference; the object lives on while the engine still holds one.
    if (progress) progress->Release();
}

// A missing entry is a failure, never the engine's success (0).
int EntryMissing(const wchar_t* entry) {
    // Also reached when the library was never loaded, because Entry gives null in both cases.
    MSILOG_AS(kSource, L"Could not find entry point in TVSetup.dll");
    MSILOG_AS(kSource, L"TVSetup.dll exports no %s", entry);
    g_ResultCode = kEngineUnusable;
    return static_cast<int>(kEngineUnusable);
}

} // namespace

zString GetEngineDllPath() {
    zString launcher = LauncherPath();
    // The empty result is no full path, so the EngineModule constructor refuses it with
    // ERROR_BAD_PATHNAME.
    if (launcher.empty()) return zString();
    return zpath::Combine(zpath::GetDirectory(launcher), kEngineName);
}

// A path in the temporary folder passes before the permission tests. Elsewhere the folder counts
// as much as the file, because whoever can change the folder can replace the file in it.
bool IsEngineLocationTrusted(const zString& path) {
    if (IsInTempFolder(path.c_str())) return true;
    zString folder = zpath::GetDirectory(path);
    return !folder.empty() && !CanUsersChange(folder.c_str()) && !CanUsersChange(path.c_str());
}

// ---- The progress object ---------------------------------------------------

CScriptInitProgressHandler* CScriptInitProgressHandler::Create() {
    return new (std::nothrow) CScriptInitProgressHandler();
}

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

// The count is not interlocked, so the references must be taken and released on one thread.
ULONG STDMETHODCALLTYPE CScriptInitProgressHandler::AddRef() { return ++m_refs; }

ULONG STDMETHODCALLTYPE CScriptInitProgressHandler::Release() {
    // The count is copied first because the member no longer exists after the delete.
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
    // On a cancel the progress window is left showing, as only the normal end hides it.
    if (msiglue::WaitSplashTime()) return E_ABORT;
    msiglue::HideProgressWindow();
    return S_OK;
}

// ---- The library -------------------------------------------------------------

EngineModule::EngineModule(const zString& path, Origin origin) : m_path(path) {
    // The tests run in order and the first that fails decides err; only a path that passes them
    // all reaches LoadLibraryW. The error is fetched before logging, which could overwrite it.
    DWORD err = 0;
    if (!IsFullPath(m_path)) {
        err = ERROR_BAD_PATHNAME;
        MSILOG_AS(kSource, L"Engine library path '%s' is not a full path; it is not looked for", m_path.c_str());
    } else if (GetFileAttributesW(m_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        err = GetLastError();
        MSILOG_AS(kSource, L"Engine library '%s' is missing (error %u)", m_path.c_str(), static_cast<unsigned>(err));
    } else if (origin == kFound && !IsEngineLocationTrusted(m_path)) {
        err = ERROR_ACCESS_DENIED;
        MSILOG_AS(kSource, L"Engine library '%s' is not loaded: users other than the administrators can change it "
                           L"or its folder", m_path.c_str());
    } else {
        m_module = LoadLibraryW(m_path.c_str());
        if (!m_module) {
            err = GetLastError();
            MSILOG_AS(kSource, L"Engine library '%s' could not be loaded (error %u)", m_path.c_str(),
                      static_cast<unsigned>(err));
        }
    }
    // Every failure above meets here and is reported once. The constructor does not throw, so the
    // caller learns of it from HasEntryPoint or g_ResultCode.
    if (!m_module) {
        MSILOG_AS(kSource, L"Failed to load TVSetup.dll");
        g_ResultCode = kEngineUnusable;
        ReportError(static_cast<int>(kEngineUnusable), m_path.c_str(), err);
    }
}

EngineModule::~EngineModule() { Free(); }

void EngineModule::Free() {
    if (m_module) FreeLibrary(m_module);
    // Clearing the handle makes a second call, such as the destructor's, do nothing, and makes
    // later entry lookups fail cleanly with null.
    m_module = nullptr;
}

FARPROC EngineModule::Entry(const char* name) const { return m_module ? GetProcAddress(m_module, name) : nullptr; }

int EngineModule::HasEntryPoint() {
    // No report here, since the constructor has already made one for a library that did not load.
    if (!m_module) return 0;
    if (Entry("RunTVMSISetup")) return 1;
    // Read at once, before logging can change it. Only the main export is tested, not the one for
    // major upgrade removal.
    DWORD err = GetLastError();
    MSILOG_AS(kSource, L"Could not find entry point in TVSetup.dll");
    g_ResultCode = kEngineUnusable;
    ReportError(static_cast<int>(kEngineUnusable), m_path.c_str(), err);
    return 0;
}

int EngineModule::Run(Session* session, const zString& text) {
    // With a single supported language the engine gets 0 instead of an id.
    const int langId = msiglue::SupportedLanguageCount() > 1 ? msiglue::LanguageInUse() : 0;
    auto entry = reinterpret_cast<RunTVMSISetupFn>(reinterpret_cast<void*>(Entry("RunTVMSISetup")));
    if (!entry) return EntryMissing(L"RunTVMSISetup");
    CScriptInitProgressHandler* progress = NewProgress();
    const zString launcher = LauncherPath();
    const bool source = session->GetSourceFlag();
    // With the source flag set the engine gets the caller's text and flag 0; otherwise the text is
    // ignored and the product code goes with flag 1.
    const zString first = source ? text : session->GetProductCode();
    // Masking applies to the log line only; the engine receives the full command line below.
    MSILOG_AS(kSource, L"Launching Vendra engine: %s, %s, %d", first.c_str(),
              MaskProperties(MaskPasswordSwitch(session->GetEngineCommandLine())).c_str(), langId);
    // When the stream carries the engine library the last argument is the fixed name, otherwise
    // the launcher's full path.
    const zString last = session->StreamHasFile(kEngineName) ? zString(L"setup.exe") : launcher;
    int result = entry(first.c_str(), source ? 0 : 1, session->GetEngineCommandLine().c_str(), progress, langId,
                       last.c_str());
    ReleaseProgress(progress);
    return result;
}

int EngineModule::RunForProduct(const zString& commandLine) {
    auto entry = reinterpret_cast<RunTVMSISetupFn>(reinterpret_cast<void*>(Entry("RunTVMSISetup")));
    if (!entry) return EntryMissing(L"RunTVMSISetup");
    const zString launcher = LauncherPath();
    IniProfile ini(zpath::Combine(zpath::GetDirectory(launcher), L"setup.ini").c_str());
    ini.Load();
    wchar_t productCode[260];
    // A missing key gives an empty product code, which is still passed on with flag 1.
    ini.GetString(L"Startup", L"ProductCode", L"", productCode, 260);
    // The launcher's own command line: its password switch stays out of the log.
    MSILOG_AS(kSource, L"Launching Vendra engine: %s, %s, %d", productCode,
              MaskProperties(MaskPasswordSwitch(commandLine)).c_str(), 0);
    CScriptInitProgressHandler* progress = NewProgress();
    // Unlike Run, this passes only the launcher's file name, and language 0 whatever the number of
    // supported languages.
    const zString name = zpath::GetFileName(launcher);
    int result = entry(productCode, 1, commandLine.c_str(), progress, 0, name.c_str());
    ReleaseProgress(progress);
    return result;
}

int EngineModule::RunMajorUpgradeRemoval(const zString& text1, int number1, int number2, const zString& text2) {
    auto entry = reinterpret_cast<RunTVMSIMajorUpgradeRemovalFn>(
        reinterpret_cast<void*>(Entry("RunTVMSIMajorUpgradeRemoval")));
    // HasEntryPoint does not cover this export, so this is its only test. The caller gets 1670
    // when it is missing, otherwise the engine's own result.
    if (!entry) return EntryMissing(L"RunTVMSIMajorUpgradeRemoval");
    return entry(text1.c_str(), number1, number2, text2.c_str());
}
