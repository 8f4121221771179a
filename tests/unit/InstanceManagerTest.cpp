// The instance lists of Setup.INI, the installed-state detection against two
// real products of one family (wixl packages installed by Wine's msiexec),
// and the silent choice with the installer arguments it adds.
#include <gtest/gtest.h>
#include "launcher/InstanceManager.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "support/InstallFixtures.h"
#include "support/StreamPacker.h"
#include "InstanceFamily.h"
#include "support/TestProcess.h"

#include <memory>
#include <string>

namespace {

using tvtest::InstalledFamily;
using tvtest::kNotInstalledC;
using tvtest::kNotInstalledD;
const wchar_t* const kDefaultProduct = tvtest::kNotInstalledDefault;
// Instance 2 carries this code, and the detection test expects no related product for it, so it
// has to differ from the upgrade code that products A and B share.
const wchar_t kOtherUpgradeCode[] = L"{E7A05C3D-9B14-4F2E-8D61-5A3C7B0E9F12}";

// A session over a Setup.INI written for the test, with [Startup]'s
// product values already in its properties.
class InstanceSession {
public:
    // The order of the steps counts. The file is on disk before Load reads it, and g_Settings
    // points at the settings before the Session is built. The product code is put in by hand,
    // because here only the ini file is loaded and nothing else fills that property.
    explicit InstanceSession(const std::wstring& ini, bool silent = true, int operation = kOpInstall)
        : settings_(GetModuleHandleW(nullptr)) {
        // The process id keeps test processes that run side by side apart, and the counter does
        // the same for the sessions of one process, since the table tests build a new session for
        // each row.
        dir_ = tvtest::MakeScratchDir(L"instances_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                      std::to_wstring(++counter_));
        tvtest::WriteFileBytes(dir_ + L"\\Setup.INI", tvtest::Narrow(ini, CP_ACP));
        g_Settings = &settings_;
        settings_.SetSilent(silent);
        session_.reset(new Session(GetModuleHandleW(nullptr), &settings_));
        IniFile& f = session_->GetSetupIni();
        f.SetPath((dir_ + L"\\Setup.INI").c_str());
        f.Load();
        session_->SetProperty(kPropProductCode, zString(kDefaultProduct));
        session_->SetMsiOperation(operation);
    }
    // The session goes first because it was given a pointer to settings_. Only then is the global
    // cleared and the folder with its Setup.INI removed.
    ~InstanceSession() {
        session_.reset();
        g_Settings = nullptr;
        tvtest::RemoveTree(dir_);
    }
    Session& session() { return *session_; }
    SetupSettings& settings() { return settings_; }
    InstanceManager& manager() { return *session_->GetInstanceManager(); }
    std::wstring properties() { return session_->GetProperty(kPropMsiProperties).c_str(); }

private:
    static int counter_;
    std::wstring dir_;
    SetupSettings settings_;
    std::unique_ptr<Session> session_;
};
int InstanceSession::counter_ = 0;

// Instance 0 is product A (installed); instance 1 is not installed but
// finds product B through the upgrade rules; instance 2 is free.
std::wstring FamilyIni(const std::wstring& upgradeRules) {
    // Key numbers and instance ids differ on purpose: key2 is no instance and key3 names
    // InstanceId2. The section InstanceId3 exists but has no key, so it must not be loaded.
    // InstanceId1 has neither a name nor a version.
    return std::wstring(L"[Startup]\r\nPackageName=p.msi\r\n") +
           L"[Instances]\r\ncount=4\r\nkey0=InstanceId0\r\nkey1=InstanceId1\r\nkey2=Foo\r\nkey3=InstanceId2\r\n" +
           L"[InstanceId0]\r\nProductCode=" + tvtest::kInstanceAProductCode +
           L"\r\nProductName=Instance zero\r\nProductVersion=1.0.0.0\r\n" + L"[InstanceId1]\r\nProductCode=" +
           kNotInstalledC + L"\r\nUpgradeCode=" + tvtest::kInstanceUpgradeCode + L"\r\n" +
           L"[InstanceId2]\r\nProductCode=" + kNotInstalledD + L"\r\nUpgradeCode=" + kOtherUpgradeCode +
           L"\r\nProductName=Instance two\r\n" + L"[InstanceId3]\r\nProductCode=" + kNotInstalledD + L"\r\n" +
           upgradeRules;
}

const wchar_t kRules[] = L"[UpgardeTable]\r\ncount=2\r\nkey0=short@rule\r\nkey1=x@1.5.0.0@@@256\r\n";

// Each row changes only the upgrade rules and looks at what that does to instance 1. Instances 0
// and 2 must come out the same in every row.
TEST_F(InstalledFamily, DetectionFindsInstalledAndRelatedInstances) {
    struct Row {
        const char* name;
        const wchar_t* rules;
        const wchar_t* relatedOf1;  // instance 1's related product
        BYTE rulesTriedOf1;
    } rows[] = {
        // A rule that admits B (version 2.0 from 1.5 on).
        {"rule_admits", kRules, tvtest::kInstanceBProductCode, 0},
        // A rule that admits neither: the first related product all the same.
        {"rule_rejects", L"[UpgardeTable]\r\ncount=1\r\nkey0=x@3.0.0.0@@@256\r\n", tvtest::kInstanceAProductCode, 1},
        // No rules: no search at all.
        {"no_rules", L"", L"", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        InstanceSession s(FamilyIni(r.rules));
        InstanceManager& m = s.manager();
        ASSERT_TRUE(m.HasInstances());
        // The rules are loaded before detection, which needs them to search for related products.
        // Without any rule instance 1 ends with an empty relatedProduct, although its upgrade code
        // has installed products.
        m.LoadUpgradeTable();
        m.DetectInstalled();
        const auto& all = m.GetInstances();
        ASSERT_EQ(4u, all.size());  // -1, 0, 1, 2: "Foo" and the unlisted section are not instances
        EXPECT_EQ(1u, all.count(-1));
        EXPECT_TRUE(all.at(0).installed);
        EXPECT_FALSE(all.at(1).installed);
        EXPECT_STREQ(r.relatedOf1, all.at(1).relatedProduct.c_str());
        EXPECT_EQ(r.rulesTriedOf1, all.at(1).rulesTried);
        EXPECT_FALSE(all.at(2).installed);
        EXPECT_STREQ(L"", all.at(2).relatedProduct.c_str());
        EXPECT_TRUE(m.IsInUse(0));
        // An instance is in use when it is installed itself or has a related product. Instance 1
        // is therefore in use in the first two rows and free in the third, while
        // IsInstanceInstalled below stays false for it in all three.
        EXPECT_EQ(r.relatedOf1[0] != 0, m.IsInUse(1));
        EXPECT_FALSE(m.IsInUse(2));
        EXPECT_FALSE(m.IsInUse(-1));
        EXPECT_TRUE(m.IsInstanceInstalled(0));
        EXPECT_FALSE(m.IsInstanceInstalled(1));
    }
}

// ChooseInstance is called on a fresh manager, with no list, rule or detection call before it, so
// it has to do that work itself. The row names tell what the negative ids mean: -4 none given, -3
// not a number, -2 all, -1 the default product.
TEST_F(InstalledFamily, SilentChoiceAddsTheInstallersArguments) {
    const std::wstring slashN = std::wstring(L"/n ") + tvtest::kInstanceAProductCode;
    struct Row {
        const char* name;
        int operation;
        int idIn;
        bool ok;
        int idOut;
        bool changed;
        DWORD result;        // g_ResultCode when not ok
        std::wstring props;  // property 7 afterwards
        // The engine's command line does not repeat the whole property. For a free instance the
        // property holds TRANSFORMS and MSINEWINSTANCE=1, but the engine line ends with
        // MSINEWINSTANCE=1 alone inside /v"...".
        std::wstring engine; // what the engine command line ends with
    } rows[] = {
        {"none_install", kOpInstall, -4, true, -1, true, 0, L"", L""},
        {"none_patch", kOpPatch, -4, true, -2, true, 0, L"", L""},
        {"installed", kOpInstall, 0, true, 0, false, 0, L" " + slashN, L" /v\" " + slashN + L"\""},
        {"free", kOpInstall, 2, true, 2, false, 0, L" TRANSFORMS=\":InstanceId2.mst\"  MSINEWINSTANCE=1",
         L" /v\" MSINEWINSTANCE=1\""},
        // A related product alone does not make an instance installed.
        {"related_only", kOpInstall, 1, true, 1, false, 0, L" TRANSFORMS=\":InstanceId1.mst\"  MSINEWINSTANCE=1",
         L" /v\" MSINEWINSTANCE=1\""},
        {"default", kOpInstall, -1, true, -1, false, 0, L"", L""},
        {"unknown", kOpInstall, 7, false, 7, false, 1709, L"", L""},
        {"not_a_number", kOpInstall, -3, false, -3, false, 1709, L"", L""},
        {"all_without_patch", kOpInstall, -2, false, -2, false, 1709, L"", L""},
        // The default product of a patch has no instance transform.
        {"default_patch", kOpPatch, -1, true, -1, false, 0, L"", L""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new session for each row, because a choice adds to the properties and the next row
        // would otherwise see the arguments of the one before.
        InstanceSession s(FamilyIni(kRules), true, r.operation);
        g_ResultCode = 0;
        int id = r.idIn;
        bool changed = false;
        EXPECT_EQ(r.ok, s.manager().ChooseInstance(id, changed));
        EXPECT_EQ(r.idOut, id);
        EXPECT_EQ(r.changed, changed);
        // The code was set to 0 above, so a successful choice must leave it alone, and only a
        // refused one may set it.
        EXPECT_EQ(r.ok ? 0u : r.result, g_ResultCode);
        EXPECT_EQ(r.props, s.properties());
        std::wstring engine = s.session().GetEngineCommandLine().c_str();
        // Compares just the tail. The min keeps the start position from wrapping below zero when
        // the engine line is shorter than the expected ending; the comparison then fails instead
        // of substr throwing.
        EXPECT_EQ(r.engine, engine.substr(engine.size() - std::min(engine.size(), r.engine.size())));
        // An empty expected ending matches any command line, so these rows need their own check
        // that no instance argument was added.
        if (r.engine.empty()) {
            EXPECT_EQ(std::wstring::npos, engine.find(L"MSINEWINSTANCE"));
            EXPECT_EQ(std::wstring::npos, engine.find(L"/n "));
        }
    }
}

TEST_F(InstalledFamily, SessionAnswersForTheChosenInstance) {
    InstanceSession s(FamilyIni(kRules));
    // Both properties are set before the manager is first asked for anything, because the default
    // instance gets its values from the session's properties.
    s.session().SetProperty(kPropPackageCode, zString(L"{00000000-0000-0000-0000-0000000000AA}"));
    s.session().SetProperty(kPropProductVersion, zString(L"9.9.9.9"));
    InstanceManager& m = s.manager();
    ASSERT_TRUE(m.HasInstances());
    EXPECT_STREQ(kNotInstalledD, m.GetInstanceProductCode(2).c_str());
    // Values the instance lacks come from the default instance.
    EXPECT_STREQ(L"{00000000-0000-0000-0000-0000000000AA}", m.GetInstancePackageCode(2).c_str());
    EXPECT_STREQ(L"9.9.9.9", m.GetInstanceProductVersion(2).c_str());
    EXPECT_STREQ(L"1.0.0.0", m.GetInstanceProductVersion(0).c_str());
    // The ini file spells the key ProductName; the lookup has to ignore case.
    EXPECT_STREQ(L"Instance two", m.GetInstanceValue(2, L"productname", false).c_str());
    // The fallback to the default instance serves only ids that are in the list. An unknown id
    // gives an empty string, not the default product's value.
    EXPECT_STREQ(L"", m.GetInstanceValue(7, L"ProductName", false).c_str());
    EXPECT_STREQ(L"", m.GetInstanceProductCode(7).c_str());
}

// ---- The lists alone: no installed product needed ---------------------------

TEST(InstanceLists, MalformedEntriesAreSkippedAndAbsurdOnesRefused) {
    // There are three outcomes: entries that are no instance are passed over, a list left without
    // instances stays empty, and an absurd count or id refuses the whole list. The limit for ids
    // lies between 9999, which loads, and 10000, which is refused.
    struct Row {
        const char* name;
        std::wstring instances;  // the [Instances] section and what it names
        std::vector<int> ids;    // loaded, in order; empty with refused
        bool refused;
    } rows[] = {
        {"one_and_foo", L"[Instances]\r\ncount=2\r\nkey0=InstanceId0\r\nkey1=Foo\r\n[InstanceId0]\r\nProductCode=x\r\n",
         {-1, 0}, false},
        {"count_limits_keys", L"[Instances]\r\ncount=1\r\nkey0=InstanceId4\r\nkey1=InstanceId5\r\n"
                              L"[InstanceId4]\r\nA=1\r\n[InstanceId5]\r\nA=1\r\n", {-1, 4}, false},
        {"prefix_case", L"[Instances]\r\ncount=1\r\nkey0=instanceid3\r\n[instanceid3]\r\nA=1\r\n", {}, false},
        {"no_number", L"[Instances]\r\ncount=2\r\nkey0=InstanceId\r\nkey1=InstanceIdx\r\n[InstanceIdx]\r\nA=1\r\n",
         {}, false},
        {"number_and_text", L"[Instances]\r\ncount=1\r\nkey0=InstanceId3a\r\n[InstanceId3a]\r\nA=1\r\n", {}, false},
        {"empty_section", L"[Instances]\r\ncount=1\r\nkey0=InstanceId3\r\n[InstanceId3]\r\nA=\r\n", {}, false},
        {"missing_count", L"[Instances]\r\nkey0=InstanceId3\r\n[InstanceId3]\r\nA=1\r\n", {}, false},
        {"negative_count", L"[Instances]\r\ncount=-1\r\nkey0=InstanceId3\r\n[InstanceId3]\r\nA=1\r\n", {}, true},
        {"huge_count", L"[Instances]\r\ncount=4294967295\r\n", {}, true},
        {"negative_id", L"[Instances]\r\ncount=1\r\nkey0=InstanceId-1\r\n[InstanceId-1]\r\nProductCode=x\r\n", {}, true},
        {"huge_id", L"[Instances]\r\ncount=1\r\nkey0=InstanceId10000\r\n[InstanceId10000]\r\nA=1\r\n", {}, true},
        {"overflowing_id", L"[Instances]\r\ncount=1\r\nkey0=InstanceId99999999999999999999\r\n", {}, true},
        {"largest_id", L"[Instances]\r\ncount=1\r\nkey0=InstanceId9999\r\n[InstanceId9999]\r\nA=1\r\n", {-1, 9999},
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        InstanceSession s(L"[Startup]\r\nPackageName=p.msi\r\n" + r.instances);
        InstanceManager& m = s.manager();
        // The default instance -1 is added only beside at least one real instance, so a list
        // without any is expected to be empty and not {-1}.
        EXPECT_EQ(!r.ids.empty(), m.HasInstances());
        EXPECT_EQ(r.refused, m.IsRefused());
        std::vector<int> ids;
        for (const auto& e : m.GetInstances()) ids.push_back(e.first);
        EXPECT_EQ(r.ids, ids);
        g_ResultCode = 0;
        // Setting the result code is left to StopIfRefused. A list that is merely empty does not
        // stop the setup, and the code stays 0.
        EXPECT_EQ(r.refused, m.StopIfRefused());
        EXPECT_EQ(r.refused ? 1153u : 0u, g_ResultCode);
    }
    // The default instance carries [Startup]'s four values, even empty ones.
    InstanceSession s(L"[Startup]\r\nPackageName=p.msi\r\n[Instances]\r\ncount=1\r\nkey0=InstanceId0\r\n"
                      L"[InstanceId0]\r\nA=1\r\n");
    // Set before the lists are first used, so that the default instance below picks it up. The
    // package code is left unset to show that an empty value still gets its entry.
    s.session().SetProperty(kPropUpgradeCode, zString(L"{U}"));
    ASSERT_TRUE(s.manager().HasInstances());
    const auto& def = s.manager().GetInstances().at(-1).values;
    EXPECT_EQ(4u, def.size());
    EXPECT_STREQ(kDefaultProduct, def.at(zStringI(L"ProductCode")).c_str());
    EXPECT_STREQ(L"{U}", def.at(zStringI(L"UpgradeCode")).c_str());
    EXPECT_STREQ(L"", def.at(zStringI(L"PackageCode")).c_str());
}

// The instance list is valid and id 0 is in it, so only the count of -5 in the rules section can
// make the choice fail. The failure must also leave no installer argument in the properties.
TEST(InstanceLists, AbsurdUpgradeTableCountStopsTheChoice) {
    InstanceSession s(L"[Startup]\r\nPackageName=p.msi\r\n[Instances]\r\ncount=1\r\nkey0=InstanceId0\r\n"
                      L"[InstanceId0]\r\nProductCode=x\r\n[UpgardeTable]\r\ncount=-5\r\n");
    ASSERT_TRUE(s.manager().HasInstances());
    int id = 0;
    bool changed = false;
    g_ResultCode = 0;
    EXPECT_FALSE(s.manager().ChooseInstance(id, changed));
    EXPECT_EQ(1153u, g_ResultCode);
    EXPECT_EQ(L"", s.properties());
}

} // namespace
