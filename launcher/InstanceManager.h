#pragma once
// Product instances of a run. "Setup.INI" lists them ([Instances] count and
// key0.. naming sections "InstanceId<n>") with rules for finding an
// installed instance through its upgrade code ([UpgardeTable], spelled as
// the files spell it). The manager finds out which are installed, picks the
// instance for the run (command line, silent rule or the instance dialog)
// and adds its installer arguments to the session's properties: "/n" and
// the product code for an installed instance, MSINEWINSTANCE=1 and the
// package's own instance transform for a new one.
#include <map>
#include <vector>
#include "foundation/zString.h"

class Session;

// Instance ids besides the instances' own numbers (0 and above).
enum InstanceIdValue {
    kInstanceNone = -4,     // none chosen
    kInstanceInvalid = -3,  // an "instance=" value that was no number
    kInstanceAll = -2,      // every instance (a patch)
    kInstanceDefault = -1,  // the product as [Startup] describes it
};

// Limits of [Instances] and [UpgardeTable]: a count or an id beyond them is
// a broken file, refused rather than looped over.
const int kMaxInstanceCount = 10000;
const int kMaxInstanceId = 9999;

struct InstanceData {
    BYTE installed = 0;       // its ProductCode is installed
    zString relatedProduct;   // an installed product found through the upgrade rules
    BYTE rulesTried = 0;      // the fallback search of the related product has run
    std::map<zStringI, zString> values;  // its non-empty values (keys without case)
};

class InstanceManager {
public:
    explicit InstanceManager(Session* session);

    // Loads the lists; true when at least one instance was loaded.
    bool HasInstances();
    // True to go on (instanceId may change; changed says so); false with
    // g_ResultCode set.
    bool ChooseInstance(int& instanceId, bool& changed);

    bool IsInstanceInstalled(int id);
    zString GetInstanceProductCode(int id);
    zString GetInstancePackageCode(int id);
    zString GetInstanceProductVersion(int id);
    // "" when the id or key is absent; with fallback an empty value is the
    // default instance's.
    zString GetInstanceValue(int id, const wchar_t* key, bool fallback);

    void LoadInstances();
    void LoadUpgradeTable();
    void DetectInstalled();
    // Tests the choice and, for an instance of the map, applies it.
    bool IsValidChoice(int id);
    void ApplyInstance(int id);

    // The lists were refused ([Instances] or [UpgardeTable] out of range).
    bool IsRefused() const { return m_refused; }
    // When refused: stores and reports 1153 (the file cannot be read as it
    // stands) and answers true.
    bool StopIfRefused();
    const std::map<int, InstanceData>& GetInstances() const { return m_instances; }
    // Installed or with a related product.
    bool IsInUse(int id) const;
    Session* GetSession() const { return m_session; }

private:
    bool ReadCount(const wchar_t* section, int& count);
    // The value of key<index> of a counted list.
    zString ListValue(const wchar_t* section, int index);
    void Refuse(const wchar_t* what, const zString& detail);

    std::map<int, InstanceData> m_instances;
    Session* m_session;
    BYTE m_instancesLoaded = 0;
    BYTE m_upgradeTableLoaded = 0;
    BYTE m_installedKnown = 0;
    std::vector<zString> m_upgradeRules;
    bool m_refused = false;
};
