// The session: properties, Setup.INI readers, command-line builders,
// extraction from the setup stream, installed-product queries and folders.
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/Action.h"
#include "launcher/SetupSettings.h"
#include "launcher/DeleteAction.h"
#include "launcher/InstanceManager.h"
#include "ui/SplashWindow.h"
#include "foundation/Log.h"
#include "foundation/SetupUtils.h"
#include "foundation/FileSystem.h"
#include "foundation/OsRequirements.h"
#include "foundation/ErrorReporting.h"
#include "foundation/DelayLoad.h"
#include "foundation/SehGuard.h"
#include "ui/TvSetupDlg.h"
#include "ui/LocalizedStrings.h"
#include <shellapi.h>
#include <cwchar>
#include <cwctype>

// Follows m_setupFolder through SetSetupFolder, cut at 1,023 characters.
wchar_t g_SetupFolder[1024];
// Rewritten by SetSourcePath for each folder it accepts; a refused folder leaves it as it was.
wchar_t g_SetupIniPath[1024];
wchar_t g_CommandLinePassword[100];

namespace {

// Cuts silently at size - 1 characters and terminates the result; null gives empty text. Where a
// cut path would name something else, the caller has to check the length first.
void CopyTo(wchar_t* dst, size_t size, const wchar_t* src) {
    lstrcpynW(dst, src ? src : L"", static_cast<int>(size));
}

} // namespace

// Works in whole hundredths of the total. For a total of 1050 the step is 10, so 525 done gives
// 52, and 1050 done gives 105, which is capped to 100. A total below 100 has a step of 0 and
// reports 0 throughout, which also avoids a division by zero.
DWORD GetPercent(DWORD done, DWORD total) {
    unsigned long long step = total / 100;
    if (done == 0 || step == 0) return 0;
    unsigned long long percent = static_cast<unsigned long long>(done) / step;
    return percent > 100 ? 100 : static_cast<DWORD>(percent);
}

// ---------------------------------------------------------------------------

Session::Session(HINSTANCE instance, SetupSettings* settings)
    : m_settings(settings), m_instance(instance) {
    // The splash window, the stream and the instance manager belong to the session and are deleted
    // in its destructor.
    m_splash = new SplashWindow(settings);
    wchar_t module[1024] = {};
    GetModuleFileNameW(instance, module, 1024);
    m_stream = new STREAM(module);
    m_instanceManager = new InstanceManager(this);
    SecureZeroMemory(m_setupPassword, sizeof(m_setupPassword));
}

Session::~Session() {
    // The progress window code is told first, while the session and its members still exist.
    TvSetupDlg::SessionEnded(this);
    delete m_progressDialog;
    delete m_stream;
    delete m_splash;
    delete m_instanceManager;
    // SecureZeroMemory, because an ordinary clear of memory about to be freed may be optimized
    // away.
    SecureZeroMemory(m_setupPassword, sizeof(m_setupPassword));
}

bool Session::OnProgress(DWORD done, DWORD total) {
    return TvSetupDlg::SetProgress(static_cast<int>(GetPercent(done, total))) != 0;
}

void Session::OnFileStart(DWORD kind, const wchar_t* name) {
    zString label;
    if (kind == 0) label = m_settings->LoadString(1664);
    else if (kind == 1) label = m_settings->LoadString(1714);
    zString text;
    text.Format(L"%s: %s", label.c_str(), name ? name : L"");
    SetStatusText(text.c_str());
}

// --- properties -------------------------------------------------------------

zString Session::GetProperty(int id) const {
    auto it = m_properties.find(id);
    return it == m_properties.end() ? zString() : it->second;
}

bool Session::HasProperty(int id) const { return m_properties.count(id) != 0; }

// An empty value removes the property, unless force keeps it as present but empty. HasProperty
// sees that difference, and the version tests below depend on it.
void Session::SetProperty(int id, const zString& value, bool force) {
    if (value.length() == 0 && !force) m_properties.erase(id);
    else m_properties[id] = value;
}

void Session::SetPropertyFromIni(int id, const wchar_t* section, const wchar_t* key, const wchar_t* def) {
    SetProperty(id, GetIniString(section, key, def), false);
}

// The separator goes in only between two texts, so a first append has none in front. The property
// is created even when the text is empty.
void Session::AppendProperty(int id, const zString& text, const wchar_t* separator) {
    zString& p = m_properties[id];
    if (p.length() != 0 && separator) p.Append(separator);
    p.Append(text);
}

// --- Setup.INI --------------------------------------------------------------

zString Session::GetIniString(const wchar_t* section, const wchar_t* key, const wchar_t* def) {
    // The disk step reads Setup.INI through this function itself: it must
    // not start another one.
    if (m_setupIni.Path().length() == 0 && !m_inDiskAction) {
        DiskAction disk(1106, this);
        // A failed disk step gives empty text, not the caller's default. GetIniInt turns that into
        // its own default, but GetIniBool answers false even when its default is true.
        if (!disk.Execute()) return zString();
    }
    // The default stands for a missing key too, not only for a missing
    // section.
    const IniFile::Section* s = m_setupIni.FindSection(section ? section : L"");
    if (!s || !key) return zString(def);
    auto it = s->find(zString(key));
    if (it == s->end()) return zString(def);
    // Whole, however long: a cut value would name something else. What a
    // value goes into checks that it fits there.
    return it->second;
}

// The default stands for a missing or empty value only. Text that is no number, such as "abc",
// gives 0.
DWORD Session::GetIniInt(const wchar_t* section, const wchar_t* key, DWORD def, int base) {
    zString text = GetIniString(section, key, L"");
    if (text.length() == 0) return def;
    return wcstoul(text.c_str(), nullptr, base);
}

// Only the first character counts: "Yes" is true, while "1" and "true" are false.
bool Session::GetIniBool(const wchar_t* section, const wchar_t* key, bool def) {
    zString text = GetIniString(section, key, def ? L"Y" : L"N");
    wchar_t c = text.length() ? text.c_str()[0] : 0;
    return c == L'Y' || c == L'y';
}

// Unlike GetIniString this never starts the disk step, so before Setup.INI is read no section is
// found.
const IniFile::Section* Session::FindIniSection(const wchar_t* section) const {
    return m_setupIni.FindSection(section);
}

// Adds to the list without clearing it, in the order of the map and not of the file. Something has
// to have loaded Setup.INI first; InstanceManager does so by reading the count through
// GetIniString.
bool Session::GetIniSectionKeys(const wchar_t* section, std::vector<zString>& keys) {
    const auto* s = FindIniSection(section);
    if (!s) return false;
    for (const auto& kv : *s) keys.push_back(zString(kv.first.c_str()));
    return true;
}

// --- command lines ----------------------------------------------------------

void Session::AddEngineArgument(const wchar_t* sw, const wchar_t* value, bool forceQuotes) {
    // Without a switch the value is appended exactly as given, with no blank and no quotes, and
    // does not reach the script's command line.
    if (!sw) {
        if (value) m_engineCmdLine.Append(value);
        return;
    }
    zString v(value);
    zString engine(L" ");
    engine.Append(sw);
    if (v.length() != 0) engine.Append(QuoteCommandLineValue(v, forceQuotes));

    m_engineCmdLine.Append(engine);

    // Whether the switch also goes to the script depends on [Startup]
    // ScriptDriven. While the switches are parsed Setup.INI is not read yet:
    // reading it then would run the disk step before the switches (silent,
    // language) have been applied, so the decision waits until it is read.
    PendingScriptArgument a{zString(sw), v, forceQuotes};
    m_pendingScript.push_back(a);
    if (m_setupIni.Path().length() != 0) FlushScriptArguments();
}

void Session::FlushScriptArguments() {
    if (m_pendingScript.empty()) return;
    std::vector<PendingScriptArgument> pending;
    // The list is emptied before GetIniInt, which may run the disk step. If that step adds an
    // argument or flushes again, the ones taken here are not appended a second time.
    pending.swap(m_pendingScript);
    DWORD scriptMode = GetIniInt(L"Startup", L"ScriptDriven", 0, 10);
    for (const auto& a : pending) {
        const wchar_t* sw = a.sw.c_str();
        // Switches containing "no_engine" or "auto" in any case, and exactly "-d" or "/d", go to
        // the script in every mode. The rest go only with ScriptDriven=3, and "/v" not even then:
        // "/s" is passed on with 3 and dropped with 0.
        bool toScript = ContainsNoCase(sw, L"no_engine") || ContainsNoCase(sw, L"auto") ||
                        wcscmp(sw, L"-d") == 0 || wcscmp(sw, L"/d") == 0 ||
                        (scriptMode == 3 && wcscmp(sw, L"/v") != 0);
        if (!toScript) continue;
        zString script(L" ");
        script.Append(a.sw);
        if (a.value.length() != 0) script.Append(QuoteCommandLineValue(a.value, a.forceQuotes));
        m_scriptCmdLine.Append(script);
    }
}

// Flushes first, so the result includes switches parsed before Setup.INI was read. The flush can
// itself cause that reading, so this should not be called before the switches have been applied.
// The reference is to the member and shows later additions.
const zString& Session::GetScriptCommandLine() {
    FlushScriptArguments();
    return m_scriptCmdLine;
}

void Session::AddMinorUpgradeArgs() {
    zString props = GetProperty(kPropMsiProperties);
    zString t;
    if (props.Find(L"REINSTALL", 0) == zString::npos) t.Append(L" REINSTALL=ALL");
    if (props.Find(L"REINSTALLMODE", 0) == zString::npos) t.Append(L" REINSTALLMODE=vomus");
    if (props.Find(L"TV_MINOR_UPGRADE", 0) == zString::npos) t.Append(L" TV_MINOR_UPGRADE=1");
    // The same text goes to the properties and, as one quoted /v value, to the engine's command
    // line, so that both carry the same arguments. When nothing was missing neither is touched.
    if (t.length() != 0) {
        AppendProperty(kPropMsiProperties, t, L" ");
        AddEngineArgument(L"/v", t.c_str(), true);
    }
}

// An argument whose text is already in the properties is left out, so applying the same instance
// again adds nothing new.
void Session::AddReinstallArgs(const std::vector<zString>& list) {
    zString props = GetProperty(kPropMsiProperties);
    zString t;
    for (const auto& e : list) {
        if (props.Find(e, 0) == zString::npos) {
            t.Append(L" ");
            t.Append(e);
        }
    }
    if (t.length() != 0) {
        AppendProperty(kPropMsiProperties, t, L" ");
        AddEngineArgument(L"/v", t.c_str(), true);
    }
}

void Session::ScheduleReboot(bool flag) {
    // Only the change from off to on adds the property; repeated calls with true do not pile it
    // up.
    if (flag && !m_rebootScheduled) {
        AppendProperty(kPropMsiProperties, zString(L"TVSCHEDULEREBOOT=1"), L" ");
        AddEngineArgument(L"/v", L"TVSCHEDULEREBOOT=1", true);
    }
    m_rebootScheduled = flag ? 1 : 0;
}

// --- extraction -------------------------------------------------------------

bool Session::StreamHasFile(const wchar_t* name) const {
    return m_stream && StreamHasEntry(m_stream, name);
}

bool Session::ExtractFile(const wchar_t* name, bool report, bool force, const wchar_t* target, bool record) {
    // True here means there was nothing to do, not that a file was written. Even force has no
    // effect unless this is a full setup.
    if (!((UsesTempFolder() || force) && IsFullSetup())) return true;
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));

    wchar_t path[1024] = {};
    bool pathOk = true;
    if (target && *target) {
        pathOk = PathFitsMaxPath(target, L"an extracted file");
        if (pathOk) CopyTo(path, 1024, target);
    } else {
        // A name from Setup.INI or the stream becomes a file directly in
        // the temporary folder only when it is one plain name, and only at a
        // path the system and the installer can open.
        zString joined;
        pathOk = MakeEntryOutputPath(g_TempFolder, name, joined) && PathFitsMaxPath(joined.c_str(), L"an extracted file");
        if (pathOk) CopyTo(path, 1024, joined.c_str());
    }

    // The shown name: the target's file name when the entry name ends
    // with "." + that name.
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* targetName = slash ? slash + 1 : path;
    zString shown(name);
    zString suffix(L".");
    suffix.Append(targetName);
    // An entry "Disk1.setup.exe" written to a target ending in "\setup.exe" is shown as
    // "setup.exe". The length test demands at least one character in front of the suffix.
    if (*targetName && shown.length() > suffix.length() && EndsWithNoCase(shown.c_str(), suffix.c_str()))
        shown = targetName;
    OnFileStart(0, shown.c_str());

    LogF(L"session", __LINE__, L"Extracting '%s' to %s", name, path);
    // A file of that name that this run did not write stays as it is.
    if (pathOk && !DeleteAction::MayWrite(path)) pathOk = false;
    // The target is recorded (here only, once) before extraction so that a
    // failed or cancelled extraction leaves nothing behind after the run.
    if (record && pathOk) {
        DeleteAction del;
        del.AddFile(path);
    }
    // A path turned down by one of the checks above ends here like a failed extraction, with the
    // same report, and the stream is not touched.
    bool ok = pathOk && m_stream && m_stream->Extract(zString(name), zString(path), this) != 0;
    if (ok) {
        SetCursor(previous);
        return true;
    }
    SetCursor(previous);
    // A cancelled run still gets false, but neither an error dialog nor a log line. With report
    // false g_ResultCode stays as it was, and the caller has to deal with the failure.
    if (!g_Cancelled) {
        if (report) {
            g_ResultCode = 1152;
            ReportError(1152, name);
        }
        LogF(L"session", __LINE__, L"Extraction of '%s' failed", name);
    }
    return false;
}

// Chooses the output path of each entry for ExtractAll, with the checks ExtractFile makes: one
// plain name, a path that fits, and no overwriting of a file this run did not write. outPath is
// set only when all of them pass, and the file is recorded for deletion before it is written.
bool Session::OnExtractEntry(STREAM_ENTRY* entry, void* context, zString& outPath) {
    Session* self = static_cast<Session*>(context);
    zString label = self->m_settings->LoadString(1664);
    zString text;
    text.Format(L"%s: %s", label.c_str(), entry->name.c_str());
    self->SetStatusText(text.c_str());
    zString path;
    if (!MakeEntryOutputPath(g_TempFolder, entry->name.c_str(), path)) return false;
    if (!PathFitsMaxPath(path.c_str(), L"an extracted file")) return false;
    if (!DeleteAction::MayWrite(path.c_str())) return false;
    outPath = path;
    DeleteAction del;
    del.AddFile(path.c_str());
    return true;
}

bool Session::ExtractAllFiles() {
    if (!m_stream || !m_stream->ExtractAll(&Session::OnExtractEntry, this, this)) {
        g_ResultCode = 1152;
        ReportError(1152, L"");
        return false;
    }
    return true;
}

bool Session::ExtractSetupIni() {
    Log(L"Extracting setup.ini...", L"session", __LINE__);
    if (!ExtractFile(L"Setup.INI", true, false, nullptr, true)) return false;
    // Moves the source folder to the temporary folder, and with it g_SetupIniPath, so that later
    // readers open the Setup.INI there.
    SetSourcePath(g_TempFolder);
    return true;
}

bool Session::ExtractLanguageIni() {
    for (LANGID lang : m_settings->GetSupportedLanguages()) {
        zString name = SetupSettings::LanguageFileName(lang);
        if (!ExtractFile(name.c_str(), true, false, nullptr, true)) return false;
    }
    return true;
}

// The property holds the full target path, and its last part is the entry's name in the stream.
// Force is set because the file is needed there even when the run does not use the temporary
// folder.
bool Session::ExtractLanguageTransform() {
    zString target = GetProperty(kPropLangTransform);
    const wchar_t* slash = wcsrchr(target.c_str(), L'\\');
    zString name(slash ? slash + 1 : target.c_str());
    return ExtractFile(name.c_str(), true, true, target.c_str(), true);
}

// Reads an ini file that is already loaded and never starts the disk step. A missing or empty
// value, or an exception while reading, gives the default; text that is no number gives 0.
int GetIniFileInt(const IniFile& ini, const wchar_t* section, const wchar_t* key, int def) {
    wchar_t buffer[1024] = {};
    try {
        ini.GetValue(section, key, L"", buffer, 1024);
    } catch (...) {
        return def;
    }
    if (!buffer[0]) return def;
    return _wtoi(buffer);
}

// --- installed product ------------------------------------------------------

UINT MsiProductInfo(const wchar_t* productCode, const wchar_t* property, wchar_t* buffer, DWORD size) {
    // The buffer is empty after a failure, so a caller may use it without looking at the result,
    // as MatchesRelatedProduct does for the language. The size is passed as a copy because Windows
    // Installer overwrites it with the length.
    if (buffer && size) buffer[0] = 0;
    DWORD chars = size;
    UINT r = tv::CallMsiGuarded(
        [&]() -> UINT { return tv::msi::MsiGetProductInfoW(productCode, property, buffer, &chars); },
        static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    if (r != ERROR_SUCCESS && buffer && size) buffer[0] = 0;
    return r;
}

bool MsiProductPropertyQuery(const wchar_t* productCode, const wchar_t* property, wchar_t* buffer, DWORD size) {
    if (buffer && size) buffer[0] = 0;
    UINT r = tv::CallMsiGuarded(
        [&]() -> UINT {
            // Opening a product can bring up the installer's own windows; this setting keeps them
            // away. It applies to the whole process and is not put back here.
            tv::msi::MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
            MSIHANDLE product = 0;
            UINT e = tv::msi::MsiOpenProductW(productCode, &product);
            if (e != ERROR_SUCCESS) return e;
            DWORD chars = size;
            e = tv::msi::MsiGetProductPropertyW(product, property, buffer, &chars);
            // The handle is closed whether or not the property could be read; e already holds the
            // result to return.
            tv::msi::MsiCloseHandle(product);
            return e;
        },
        static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    if (r != ERROR_SUCCESS && buffer && size) buffer[0] = 0;
    return r == ERROR_SUCCESS;
}

// productCode has to hold 39 characters, a product code of 38 and the terminator. To list every
// product the index starts at 0 and grows by one until the result is no longer ERROR_SUCCESS.
UINT MsiRelatedProduct(const wchar_t* upgradeCode, DWORD index, wchar_t* productCode) {
    productCode[0] = 0;
    return tv::CallMsiGuarded(
        [&]() -> UINT { return tv::msi::MsiEnumRelatedProductsW(upgradeCode, 0, index, productCode); },
        static_cast<UINT>(ERROR_MOD_NOT_FOUND));
}

// A product counts as installed when its package code can be read; every other result, whatever
// the reason, means not installed.
bool IsProductCodeInstalled(const zString& productCode) {
    wchar_t buffer[260];
    return MsiProductInfo(productCode.c_str(), L"PackageCode", buffer, 260) == ERROR_SUCCESS;
}

// On failure out keeps its old value. A property longer than 259 characters does not fit the
// buffer and counts as a failure.
bool GetInstalledProductProperty(const zString& productCode, const wchar_t* property, zString& out) {
    wchar_t buffer[260] = {};
    if (!MsiProductPropertyQuery(productCode.c_str(), property, buffer, 260)) return false;
    out = buffer;
    return true;
}

// The chosen instance's own code comes first, and the property stands in when the instance has
// none. GetPackageCode and GetProductVersion work alike, except that the manager tries the default
// instance before they turn to the property.
zString Session::GetProductCode() {
    if (m_instancesInUse) {
        zString v = m_instanceManager->GetInstanceProductCode(m_instanceId);
        if (v.length()) return v;
    }
    return GetProperty(kPropProductCode);
}

zString Session::GetPackageCode() {
    if (m_instancesInUse) {
        zString v = m_instanceManager->GetInstancePackageCode(m_instanceId);
        if (v.length()) return v;
    }
    return GetProperty(kPropPackageCode);
}

zString Session::GetProductVersion() {
    if (m_instancesInUse) {
        zString v = m_instanceManager->GetInstanceProductVersion(m_instanceId);
        if (v.length()) return v;
    }
    return GetProperty(kPropProductVersion);
}

bool Session::IsProductInstalled() {
    if (m_instancesInUse) return m_instanceManager->IsInstanceInstalled(m_instanceId);
    return IsProductCodeInstalled(GetProductCode());
}

// 0 when the product is not installed or its language cannot be read; the text "1033" gives
// 0x0409.
LANGID Session::GetProductLanguage() {
    zString value;
    if (!GetInstalledProductProperty(GetProductCode(), L"ProductLanguage", value)) return 0;
    return static_cast<LANGID>(wcstoul(value.c_str(), nullptr, 10));
}

zString Session::GetInstallLocation(const zString& productCode) {
    wchar_t buffer[260] = {};
    if (MsiProductInfo(productCode.c_str(), L"InstallLocation", buffer, 260) != ERROR_SUCCESS) return zString();
    return zString(buffer);
}

zString Session::GetVersionString(const zString& productCode) {
    wchar_t buffer[260] = {};
    if (MsiProductInfo(productCode.c_str(), L"VersionString", buffer, 260) != ERROR_SUCCESS) return zString();
    return zString(buffer);
}

// Applies one upgrade rule to one installed product. An empty bound or language list is not
// tested. The attribute bits are those of the Windows Installer Upgrade table: a rule with bit 2
// never matches, and 0x100 and 0x200 make the minimum and the maximum inclusive. A product of
// exactly the minimum version therefore passes with 0x100 and fails without it.
bool Session::MatchesRelatedProduct(const zString& productCode, const zString& minVersion,
                                    const zString& maxVersion, const zString& languages, DWORD attributes) {
    if (attributes & 2) return false;
    zString v = GetVersionString(productCode);
    if (minVersion.length()) {
        int r = CompareVersions(v.c_str(), minVersion.c_str());
        if (r == 1 || (r == 0 && !(attributes & 0x100))) return false;
    }
    if (maxVersion.length()) {
        int r = CompareVersions(v.c_str(), maxVersion.c_str());
        if (r == -1 || (r == 0 && !(attributes & 0x200))) return false;
    }
    if (languages.length()) {
        wchar_t lang[260] = {};
        MsiProductInfo(productCode.c_str(), L"Language", lang, 260);
        bool in = languages.ContainsToken(L',', lang);
        // Bit 0x400 turns the list into one of excluded languages. With "1033,1031" and a product
        // in 1033, in is true: the product passes when the bit is clear and is rejected when it is
        // set.
        if (in == ((attributes & 0x400) != 0)) return false;
    }
    return true;
}

zString Session::FindRelatedProduct(const zString& upgradeCode, const zString& minVersion,
                                    const zString& maxVersion, const zString& languages, DWORD attributes) {
    // Ends at the first result other than success, be it the end of the list or an error. The
    // first product that matches wins, in the order Windows Installer lists them.
    for (DWORD index = 0;; ++index) {
        wchar_t product[39] = {};
        if (MsiRelatedProduct(upgradeCode.c_str(), index, product) != ERROR_SUCCESS) break;
        zString code(product);
        if (MatchesRelatedProduct(code, minVersion, maxVersion, languages, attributes)) return code;
    }
    return zString();
}

// --- folders and packages ---------------------------------------------------

void Session::SetLauncherPath(const wchar_t* path) {
    if (path && *path) {
        m_launcherPath = path;
        return;
    }
    wchar_t module[1024] = {};
    GetModuleFileNameW(m_instance, module, 1024);
    m_launcherPath = module;
}

void Session::SetSetupFolder(const wchar_t* folder) {
    m_setupFolder = folder ? folder : L"";
    CopyTo(g_SetupFolder, 1024, m_setupFolder.c_str());
    // The source folder follows the setup folder only until one has been accepted, since
    // SetSourcePath sets the flag itself. m_setupFolder has to be assigned before this call
    // because relative paths are resolved against it.
    if (!m_sourcePathSet) SetSourcePath(m_setupFolder.c_str());
}

void Session::SetSourcePath(const wchar_t* path) {
    wchar_t folder[1024] = {};
    if (!path) path = L"";
    if (IsRelativePath(path)) {
        wchar_t base[1024] = {};
        // A relative path starts from the setup folder, or from the launcher's own folder while no
        // setup folder is known.
        if (m_setupFolder.length()) {
            CopyTo(base, 1024, m_setupFolder.c_str());
        } else {
            wchar_t name[1024] = {};
            SplitPath(m_launcherPath.c_str(), base, name);
        }
        CombinePath(folder, base, path);
    } else {
        CopyTo(folder, 1024, path);
    }
    // The source folder holds at most MAX_PATH - 1 characters: a longer
    // folder is refused rather than cut to a different folder.
    if (wcslen(folder) >= MAX_PATH) {
        LogF(L"session", __LINE__, L"Source folder too long: %s", folder);
        return;
    }
    // Reached only with a folder that fits, so nothing is cut here. The folder, the flag and the
    // path of Setup.INI change together; after a refusal all three keep their earlier values.
    CopyTo(m_sourceFolder, MAX_PATH, folder);
    m_sourcePathSet = 1;
    CombinePath(g_SetupIniPath, m_sourceFolder, L"Setup.INI");
}

zString Session::GetFilesFolder() const {
    return zString(m_mediaKind != 2 ? g_TempFolder : m_sourceFolder);
}

// The address of another file beside the package: the base part of the package's Location value is
// joined to fileName with a slash. The section read is the one named after the package.
zString Session::GetLocation(const wchar_t* fileName) {
    zString package = GetProperty(kPropPackageName);
    zString location = GetIniString(package.c_str(), L"Location", L"");
    wchar_t base[1024] = {}, name[1024] = {};
    SplitUrlPath(location.c_str(), base, name);
    zString out;
    out.Format(L"%s/%s", base, fileName ? fileName : L"");
    return out;
}

// Only a PackageName beginning with "*" says there is no package; a missing or empty name still
// counts as having one.
bool Session::HasMsiPackage() {
    zString name = GetIniString(L"Startup", L"PackageName", L"");
    return !(name.length() && name.c_str()[0] == L'*');
}

// Looks straight into the loaded Setup.INI, so before that file is read the type is 0 and the
// answer false.
bool Session::IsWebInstallPackage() {
    zString package = GetProperty(kPropPackageName);
    return GetIniFileInt(m_setupIni, package.c_str(), L"Type", 0) == 3;
}

bool Session::HasClickOncePackage() {
    zString name = GetIniString(L"Startup", L"ClickOncePackage", L"");
    // A value that begins with a blank counts as no package, just like an empty one.
    return name.length() != 0 && name.c_str()[0] != L' ';
}

bool Session::LaunchClickOnce() {
    zString n = GetIniString(L"Startup", L"ClickOncePackage", L"");
    if (n.length() == 0) return false;
    wchar_t folder[1024] = {}, name[1024] = {}, path[1024] = {};
    SplitPath(m_launcherPath.c_str(), folder, name);
    // Beside the launcher when it lies there, else the text as it is (a URL);
    // a text that fits neither is not opened cut.
    zString target = n;
    if (CombinePath(path, folder, n.c_str()) && PathExists(zString(path), PathFile)) target = path;
    if (target.length() >= 1024) {
        LogF(L"session", __LINE__, L"ClickOncePackage of %u characters is too long to open",
             static_cast<unsigned>(target.length()));
        return false;
    }
    HINSTANCE r = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success as a value above 32; smaller values are error codes.
    return reinterpret_cast<INT_PTR>(r) > 32;
}

DWORD Session::GetBillboardType() const {
    auto it = m_properties.find(kPropBillboardType);
    if (it == m_properties.end()) return 0;
    return wcstoul(it->second.c_str(), nullptr, 10);
}

// An absent property 4 compares as missing (0): both tests hold.
bool Session::RequiredMsiVersionA() const {
    zString v = GetProperty(kPropMsiVersion);
    // An absent property is passed as null and one that is present but empty as "", so that
    // CompareVersions can tell them apart.
    return CompareVersions(HasProperty(kPropMsiVersion) ? v.c_str() : nullptr, L"1.20.1827.0") >= 0;
}

bool Session::RequiredMsiVersionB() const {
    zString v = GetProperty(kPropMsiVersion);
    return CompareVersions(HasProperty(kPropMsiVersion) ? v.c_str() : nullptr, L"2.9.0.0") < 1;
}

void ForwardTimerTick(int step) { TvSetupDlg::StepProgress(step); }

// --- OS requirement source ---------------------------------------------------

void SessionOsSource::GetOsVersion(DWORD& major, DWORD& minor, DWORD& build, DWORD& platform) {
    const OsInfo& os = m_session->GetOsInfo();
    major = os.major;
    minor = os.minor;
    build = os.build;
    platform = os.platformId;
}

DWORD SessionOsSource::GetIniNumber(const wchar_t* section, const wchar_t* key) {
    return m_session->GetIniInt(section, key, 0, 10);
}

// Adds the names to keys as std::wstring; when the section is missing it answers false and leaves
// keys as it was.
bool SessionOsSource::GetIniSectionKeys(const wchar_t* section, std::vector<std::wstring>& keys) {
    std::vector<zString> k;
    if (!m_session->GetIniSectionKeys(section, k)) return false;
    for (const auto& x : k) keys.push_back(x.c_str());
    return true;
}

std::wstring SessionOsSource::GetRequiredMsiVersion() {
    // The text is copied into the returned string before the temporary property value is
    // destroyed.
    return m_session->GetProperty(kPropMsiVersion).c_str();
}

// --- progress window --------------------------------------------------------

void Session::ShowStatusString(HWND control, UINT id) {
    if (!control || !IsWindow(control)) return;
    zString text = m_settings->LoadString(id);
    // This text has a placeholder for the product family name, so the plain string loaded above is
    // replaced by the formatted one.
    if (id == 1106) {
        text = m_settings->LoadStringFormat(1106, GetProductFamilyName(false).c_str());
    }
    SetWindowTextW(control, text.c_str());
}

void Session::SetStatusText(const wchar_t* text) {
    // Extraction reports each file through here even when no window is up or it has already been
    // destroyed; the text is then dropped.
    if (m_statusControl && IsWindow(m_statusControl)) SetWindowTextW(m_statusControl, text);
}

void Session::SetDialogTitle(const wchar_t* text) {
    if (m_messageControl && IsWindow(m_messageControl)) SetWindowTextW(m_messageControl, text);
}
