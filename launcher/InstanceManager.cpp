/*
 * Loads the instance list and the upgrade rules through the session, asks Windows Installer which
 * instances are present and settles on one for the run. ChooseInstance drives this: both lists are
 * loaded, a refused list stops the choice, DetectInstalled fills in the state, and IsValidChoice
 * tests an id and applies it. The order matters, because detection walks the loaded map and
 * ApplyInstance picks its arguments by the installed mark. Loading and detection each run once,
 * guarded by a flag, and leave their results in m_instances.
 */
#include "launcher/InstanceManager.h"

#include "launcher/ComException.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "msiaction/MsiAction.h"
#include "ui/MultiInstanceDlg.h"
#include "foundation/Log.h"
#include "foundation/ErrorReporting.h"

#include <cerrno>
#include <cwchar>
#include <new>

// A macro rather than a function, so that __LINE__ is the line of the call.
#define INSTLOG(...) LogF(L"session", __LINE__, __VA_ARGS__)

namespace {

const wchar_t kPrefix[] = L"InstanceId";
// Must stay the length of kPrefix without its terminator: it is both the compare length and the
// offset of the number.
const size_t kPrefixLength = 10;

// A decimal number filling the whole text (a leading minus allowed).
bool ParseWholeNumber(const wchar_t* text, long long& value) {
    const wchar_t* p = text;
    if (*p == L'-') ++p;
    if (!*p) return false;
    for (const wchar_t* q = p; *q; ++q)
        if (*q < L'0' || *q > L'9') return false;
    errno = 0;
    // The digits were checked above, so the only failure left is overflow. It is mapped to -1 or
    // 10000, both outside 0..9999, so that LoadInstances refuses the id by its ordinary range
    // test.
    value = wcstoll(text, nullptr, 10);
    // Beyond 64 bits: as absurd as any other number past the limit.
    if (errno == ERANGE) value = *text == L'-' ? -1 : static_cast<long long>(kMaxInstanceId) + 1;
    return true;
}

} // namespace

InstanceManager::InstanceManager(Session* session) : m_session(session) {}

// Drops both lists at once, so that no half-read list is used. m_refused stays set, which lets
// StopIfRefused tell a broken file from one without instances.
void InstanceManager::Refuse(const wchar_t* what, const zString& detail) {
    INSTLOG(L"Setup.INI %s refused: %s", what, detail.c_str());
    m_refused = true;
    m_instances.clear();
    m_upgradeRules.clear();
}

// False only for a refused count; a missing or non-numeric one is 0 and true. Digits at the start
// are enough: "12abc" counts as 12, while "-1" and "10001" are refused.
bool InstanceManager::ReadCount(const wchar_t* section, int& count) {
    count = 0;
    zString text = m_session->GetIniString(section, L"count", L"");
    if (text.empty()) return true;
    errno = 0;
    wchar_t* end = nullptr;
    long long n = wcstoll(text.c_str(), &end, 10);
    if (end == text.c_str()) return true;  // no number: 0, as the other counts of the file
    if (errno == ERANGE || n < 0 || n > kMaxInstanceCount) {
        zString detail;
        detail.Format(L"[%s] count=%s", section, text.c_str());
        Refuse(L"count", detail);
        return false;
    }
    count = static_cast<int>(n);
    return true;
}

zString InstanceManager::ListValue(const wchar_t* section, int index) {
    zString key;
    key.Format(L"%s%d", L"key", index);
    return m_session->GetIniString(section, key.c_str(), L"");
}

void InstanceManager::LoadInstances() {
    if (m_instancesLoaded) return;
    // Set before the work, so that an empty or refused list is not read a second time.
    m_instancesLoaded = 1;
    int n = 0;
    if (!ReadCount(L"Instances", n)) return;
    for (int i = 0; i < n; ++i) {
        zString name = ListValue(L"Instances", i);
        // Malformed names are passed over: no prefix, no number.
        if (name.length() <= kPrefixLength || wcsncmp(name.c_str(), kPrefix, kPrefixLength) != 0) continue;
        long long number = 0;
        if (!ParseWholeNumber(name.c_str() + kPrefixLength, number)) continue;
        if (number < 0 || number > kMaxInstanceId) {
            Refuse(L"instance id", name);
            return;
        }
        const int id = static_cast<int>(number);
        std::vector<zString> keys;
        m_session->GetIniSectionKeys(name.c_str(), keys);
        for (const zString& k : keys) {
            if (k.empty()) continue;
            zString value = m_session->GetIniString(name.c_str(), k.c_str(), L"");
            // The map entry comes into being with its first non-empty value, so a listed section
            // that is missing or has only empty values adds no instance. Names such as
            // "InstanceId7" and "InstanceId07" share id 7, and for a key in both the later one
            // wins.
            if (!value.empty()) m_instances[id].values[zStringI(k.c_str())] = value;
        }
    }
    // The default product joins only a non-empty map; otherwise HasInstances would be true for a
    // setup without instances.
    if (m_instances.empty()) return;
    InstanceData& def = m_instances[kInstanceDefault];
    def.values[zStringI(L"ProductCode")] = m_session->GetProperty(kPropProductCode);
    def.values[zStringI(L"UpgradeCode")] = m_session->GetProperty(kPropUpgradeCode);
    def.values[zStringI(L"PackageCode")] = m_session->GetProperty(kPropPackageCode);
    def.values[zStringI(L"ProductVersion")] = m_session->GetProperty(kPropProductVersion);
}

void InstanceManager::LoadUpgradeTable() {
    if (m_upgradeTableLoaded) return;
    m_upgradeTableLoaded = 1;
    int n = 0;
    if (!ReadCount(L"UpgardeTable", n)) return;
    for (int i = 0; i < n; ++i) {
        zString rule = ListValue(L"UpgardeTable", i);
        if (!rule.empty()) m_upgradeRules.push_back(rule);
    }
}

// Needs both lists loaded. An instance that is not installed is searched for under its own upgrade
// code, without falling back to the default's: first by the rules in file order until one finds a
// product, then by the plain search below. Without rules neither search runs.
void InstanceManager::DetectInstalled() {
    if (m_installedKnown) return;
    m_installedKnown = 1;
    for (auto& entry : m_instances) {
        InstanceData& data = entry.second;
        data.installed = IsProductCodeInstalled(GetInstanceProductCode(entry.first)) ? 1 : 0;
        if (data.installed || m_upgradeRules.empty()) continue;
        zString upgradeCode = GetInstanceValue(entry.first, L"UpgradeCode", false);
        for (const zString& rule : m_upgradeRules) {
            if (!data.relatedProduct.empty()) break;
            std::vector<zString> fields;
            rule.Split(L'@', 0, fields);
            if (fields.size() < 5) {
                // A rule without all five fields says nothing it could be held to.
                INSTLOG(L"Upgrade rule skipped (fewer than five fields): %s", rule.c_str());
                continue;
            }
            // Fields 1 to 4 are the minimum version, maximum version, languages and attributes;
            // field 0 is not used here. The attributes are decimal text: "256" is bit 0x100, which
            // lets a product of exactly the minimum version match.
            DWORD attributes = wcstoul(fields[4].c_str(), nullptr, 10);
            data.relatedProduct = m_session->FindRelatedProduct(upgradeCode, fields[1], fields[2], fields[3], attributes);
        }
        if (data.relatedProduct.empty()) {
            wchar_t product[39] = {};
            // The fallback takes the first product registered under the upgrade code, with no test
            // of version or language. The buffer holds a 38-character product code and its
            // terminator.
            if (MsiRelatedProduct(upgradeCode.c_str(), 0, product) == ERROR_SUCCESS) data.relatedProduct = product;
            data.rulesTried = 1;
        }
    }
}

bool InstanceManager::StopIfRefused() {
    if (!m_refused) return false;
    g_ResultCode = 1153;
    ReportError(1153);
    return true;
}

bool InstanceManager::HasInstances() {
    LoadInstances();
    return !m_instances.empty();
}

bool InstanceManager::IsInUse(int id) const {
    auto it = m_instances.find(id);
    return it != m_instances.end() && (it->second.installed || !it->second.relatedProduct.empty());
}

// Uses the stored answer once DetectInstalled has run; before that, or for an id outside the map,
// it asks Windows Installer.
bool InstanceManager::IsInstanceInstalled(int id) {
    auto it = m_instances.find(id);
    if (m_installedKnown && it != m_instances.end()) return it->second.installed != 0;
    return IsProductCodeInstalled(GetInstanceProductCode(id));
}

zString InstanceManager::GetInstanceValue(int id, const wchar_t* key, bool fallback) {
    zString value;
    auto it = m_instances.find(id);
    if (it != m_instances.end() && key) {
        auto v = it->second.values.find(zStringI(key));
        if (v != it->second.values.end()) value = v->second;
    }
    // The inner call passes false, so the recursion ends after one step.
    if (value.empty() && fallback && id != kInstanceDefault) return GetInstanceValue(kInstanceDefault, key, false);
    return value;
}

zString InstanceManager::GetInstanceProductCode(int id) { return GetInstanceValue(id, L"ProductCode", false); }
zString InstanceManager::GetInstancePackageCode(int id) { return GetInstanceValue(id, L"PackageCode", true); }
zString InstanceManager::GetInstanceProductVersion(int id) { return GetInstanceValue(id, L"ProductVersion", true); }

// Not a pure test: an id found in the map also gets its installer arguments added. The default
// product of an ordinary run and "every instance" of a patch are accepted before that and add
// none; in a patch the default has to be in the map like any other id.
bool InstanceManager::IsValidChoice(int id) {
    if (id == kInstanceNone || id == kInstanceInvalid) return false;
    const bool patch = m_session->GetMsiOperation() == kOpPatch;
    if ((id == kInstanceDefault && !patch) || (id == kInstanceAll && patch)) return true;
    if (!m_instances.count(id)) return false;
    ApplyInstance(id);
    return true;
}

void InstanceManager::ApplyInstance(int id) {
    auto it = m_instances.find(id);
    if (it == m_instances.end()) return;
    std::vector<zString> list;
    // An installed instance is addressed by its product code. One that is not installed, say id 3,
    // gets MSINEWINSTANCE=1 and the transform ":InstanceId3.mst".
    if (it->second.installed) {
        zString code = GetInstanceProductCode(id);
        if (!code.empty()) {
            zString arg;
            arg.Format(L"/n %s", code.c_str());
            list.push_back(arg);
        }
    } else if (id >= 0) {
        list.push_back(zString(L"MSINEWINSTANCE=1"));
        // The leading colon names a transform stored inside the package.
        zString transform;
        transform.Format(L":InstanceId%d.mst", id);
        zString properties = m_session->GetProperty(kPropMsiProperties);
        AddTransformToCommandLine(transform, properties);
        // Has to come before AddReinstallArgs, which appends to the same property: storing this
        // earlier copy afterwards would wipe out what was appended.
        m_session->SetProperty(kPropMsiProperties, properties);
    } else {
        // The default product is the package itself: it has no instance transform.
        INSTLOG(L"Default instance not installed: no instance arguments");
    }
    m_session->AddReinstallArgs(list);
}

bool InstanceManager::ChooseInstance(int& instanceId, bool& changed) {
    LoadInstances();
    LoadUpgradeTable();
    // Tested after both loads, so that a bad count in either list stops the run before any product
    // is queried.
    if (StopIfRefused()) return false;
    DetectInstalled();
    const int entryId = instanceId;
    SetupSettings* settings = m_session->GetSettings();
    const bool patch = m_session->GetMsiOperation() == kOpPatch;
    const bool silent = !settings->IsUIAllowed();
    // A silent run cannot ask, so "none chosen" (-4) becomes -2 for a patch and -1 otherwise.
    // IsValidChoice accepts both, and changed comes out true because the id differs from entryId.
    if (silent && instanceId == kInstanceNone) instanceId = patch ? kInstanceAll : kInstanceDefault;
    if (IsValidChoice(instanceId)) {
        changed = instanceId != entryId;
        return true;
    }
    if (silent) {
        INSTLOG(L"Instance %d is not one of the setup's instances", instanceId);
        g_ResultCode = 1709;
        return false;
    }
    // IsInUse reads what DetectInstalled stored. The dialog is shown only when at least one
    // instance is installed or has a related product.
    bool anyInUse = false;
    for (const auto& entry : m_instances) anyInUse = anyInUse || IsInUse(entry.first);
    if (!anyInUse) {
        instanceId = kInstanceDefault;
        return true;
    }
    try {
        ComOwner<CMultiInstanceDlg> dialog(
            patch ? new (std::nothrow) CMultiInstancePatchDlg(this, m_session->GetModuleInstance(), settings)
                  : new (std::nothrow) CMultiInstanceDlg(this, m_session->GetModuleInstance(), settings));
        INT_PTR r = dialog->DoModal();
        if (r == IDCANCEL) {
            g_ResultCode = static_cast<DWORD>(-1);
            return false;
        }
        instanceId = dialog->GetChosenInstance();
    } catch (const com_exception& e) {
        INSTLOG(L"Instance dialog failed: 0x%08x", static_cast<unsigned>(e.Error()));
        g_ResultCode = static_cast<DWORD>(e.Error());
        return false;
    }
    settings->SetProductCode(GetInstanceProductCode(instanceId));
    zString name = GetInstanceValue(instanceId, L"ProductName", false);
    if (!name.empty()) settings->SetProductName(name);
    // The dialog's answer passes the same test as an id from the command line, and this call is
    // what adds the instance's arguments.
    if (IsValidChoice(instanceId)) {
        changed = instanceId != entryId;
        return true;
    }
    INSTLOG(L"Instance %d chosen in the dialog is not valid", instanceId);
    g_ResultCode = 1709;
    return false;
}
