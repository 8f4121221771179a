// The session's installed-product queries and the upgrade check against a
// real product: the wixl-built test package installed by Wine's msiexec.
#include <gtest/gtest.h>
#include "support/TestProcess.h"
#include "support/InstallFixtures.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "foundation/DelayLoad.h"
#include <string>

namespace {

// The package's upgrade code, the key under which FindRelatedProduct looks for the installed
// product.
const wchar_t kPropsUpgradeCode[] = L"{40FB6F3A-4571-4857-9A6A-CFB3E8AEFA3C}";
// Expected to be unknown to the installer. The related-product test also passes it as an upgrade
// code, where it must match nothing either.
const wchar_t kAbsentProduct[] = L"{0B7AE9B1-64D4-4C39-9C1B-2E4D3A9D9F11}";

// The package is installed once for the whole suite, while settings, session and scratch folder
// are new for each test. Tests may change the session freely but must leave the installed product
// as it is, because later tests query the same one.
class InstalledProduct : public ::testing::Test {
protected:
    // Taken before msiexec starts and released after UninstallProps, so the installed product
    // exists only while the lock is held.
    static tvtest::InstallLock* lock;
    static std::wstring packageCode;

    static void SetUpTestSuite() {
        lock = new tvtest::InstallLock();
        wchar_t sys[MAX_PATH];
        GetSystemDirectoryW(sys, MAX_PATH);
        // The result of msiexec is not looked at here. A failed install shows up as an empty
        // packageCode, which SetUp asserts on.
        tvtest::RunChild(tvtest::Quote(std::wstring(sys) + L"\\msiexec.exe") + L" /i " +
                             tvtest::Quote(tvtest::FixturePath(L"TvProps.msi")) + L" /qn",
                         120000);
        // On input n is the buffer size in characters, terminator included; a braced code needs 39
        // of the 64.
        wchar_t code[64] = {};
        DWORD n = 64;
        if (tv::msi::MsiGetProductInfoW(tvtest::kPropsProductCode, L"PackageCode", code, &n) == ERROR_SUCCESS)
            packageCode = code;
    }
    static void TearDownTestSuite() {
        // Uninstall before the lock goes, or the product would still be there while another holder
        // runs.
        tvtest::UninstallProps();
        delete lock;
        lock = nullptr;
    }

    std::wstring dir;
    SetupSettings settings{GetModuleHandleW(nullptr)};
    Session* session = nullptr;

    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // product that is not there.
        ASSERT_FALSE(packageCode.empty()) << "the test package did not install";
        dir = tvtest::MakeScratchDir(L"session_product_" + std::to_wstring(GetCurrentProcessId()));
        tvtest::WriteFileBytes(dir + L"\\Setup.INI", "[Startup]\r\nPackageName=p.msi\r\n");
        g_Settings = &settings;
        settings.SetSilent(true);
        session = new Session(GetModuleHandleW(nullptr), &settings);
        IniFile& f = session->GetSetupIni();
        // The file is named and loaded by hand, so the queries work on this Setup.INI and not on
        // one the session would look for.
        f.SetPath((dir + L"\\Setup.INI").c_str());
        f.Load();
    }
    void TearDown() override {
        // The session holds a pointer to settings, so it goes before the global is cleared and
        // before the member is destroyed.
        delete session;
        g_Settings = nullptr;
        tvtest::RemoveTree(dir);
    }
};

tvtest::InstallLock* InstalledProduct::lock = nullptr;
std::wstring InstalledProduct::packageCode;

TEST_F(InstalledProduct, QueriesReadTheInstalledProduct) {
    zString code(tvtest::kPropsProductCode);
    EXPECT_TRUE(IsProductCodeInstalled(code));
    EXPECT_FALSE(IsProductCodeInstalled(zString(kAbsentProduct)));
    EXPECT_STREQ(L"1.0.0.0", session->GetVersionString(code).c_str());
    EXPECT_STREQ(L"", session->GetVersionString(zString(kAbsentProduct)).c_str());

    // From here on the product code is no argument: both queries take it from this property, so
    // changing the property changes the product asked about.
    session->SetProperty(kPropProductCode, code);
    EXPECT_TRUE(session->IsProductInstalled());
    // 1033 is 0x0409, the language the package was built with; an unknown product gives 0 instead.
    EXPECT_EQ(1033, session->GetProductLanguage());
    session->SetProperty(kPropProductCode, zString(kAbsentProduct));
    EXPECT_EQ(0, session->GetProductLanguage());
}

TEST_F(InstalledProduct, RelatedProductFollowsTheUpgradeTableRules) {
    struct Row {
        const wchar_t* minimum;
        const wchar_t* maximum;
        const wchar_t* languages;
        DWORD attributes;
        bool found;
    } rows[] = {
        {L"", L"", L"", 0, true},
        {L"", L"", L"", 2, false},            // detect only
        {L"1.0.0.0", L"", L"", 0, false},     // minimum exclusive
        {L"1.0.0.0", L"", L"", 0x100, true},  // minimum inclusive
        {L"1.0.0.1", L"", L"", 0x100, false},
        {L"", L"1.0.0.0", L"", 0, false},     // maximum exclusive
        {L"", L"1.0.0.0", L"", 0x200, true},
        {L"", L"0.9", L"", 0x200, false},
        {L"", L"", L"1031,1033", 0, true},
        {L"", L"", L"1031", 0, false},
        {L"", L"", L"1033", 0x400, false},    // languages exclusive
        {L"", L"", L"1031", 0x400, true},
    };
    for (const auto& r : rows) {
        zString found = session->FindRelatedProduct(zString(kPropsUpgradeCode), zString(r.minimum),
                                                    zString(r.maximum), zString(r.languages), r.attributes);
        EXPECT_EQ(r.found ? std::wstring(tvtest::kPropsProductCode) : std::wstring(), std::wstring(found.c_str()))
            << "min " << r.minimum << " max " << r.maximum << " lang " << r.languages << " attr " << r.attributes;
    }
    EXPECT_STREQ(L"", session->FindRelatedProduct(zString(kAbsentProduct), zString(), zString(), zString(), 0).c_str());
}

TEST_F(InstalledProduct, UpgradeCheckAgainstTheInstalledProduct) {
    struct Row {
        const wchar_t* productCode;
        bool samePackage;
        const wchar_t* version;
        int mode;
        bool result;
        int modeAfter;
        bool minorArgs;
    } rows[] = {
        {tvtest::kPropsProductCode, true, L"1.0.0.0", 0, true, 2, false},
        {tvtest::kPropsProductCode, false, L"0.9.0.0", 1, false, 1, false},
        {tvtest::kPropsProductCode, false, L"2.0.0.0", 1, true, 1, true},
        {tvtest::kPropsProductCode, false, L"0.9.0.0", 0, false, 0, false},  // asked: yes, but later installed
        {tvtest::kPropsProductCode, false, L"2.0.0.0", 0, true, 0, true},
        {tvtest::kPropsProductCode, false, L"2.0.0.0", 2, true, 2, false},   // no check
        {kAbsentProduct, false, L"2.0.0.0", 1, true, 1, false},
    };
    for (const auto& r : rows) {
        // The check writes the mode and the MSI properties, so a session used for an earlier row
        // would carry its results into the next. TearDown deletes the last one.
        delete session;
        session = new Session(GetModuleHandleW(nullptr), &settings);
        IniFile& f = session->GetSetupIni();
        f.SetPath((dir + L"\\Setup.INI").c_str());
        f.Load();
        session->SetProperty(kPropProductCode, zString(r.productCode));
        std::wstring pc = packageCode;
        // The comparison of package codes ignores case.
        for (auto& c : pc) c = static_cast<wchar_t>(towlower(c));
        // With samePackage unset, a made-up code makes the package differ from the installed one
        // although the product code may be equal.
        session->SetProperty(kPropPackageCode, zString(r.samePackage ? pc.c_str() : L"{00000000-0000-0000-0000-000000000001}"));
        session->SetProperty(kPropProductVersion, zString(r.version));
        session->SetUpgradeMode(r.mode);
        EXPECT_EQ(r.result, session->UpgradeCheck()) << r.productCode << " " << r.version << " mode " << r.mode;
        EXPECT_EQ(r.modeAfter, session->GetUpgradeMode()) << r.version << " mode " << r.mode;
        EXPECT_EQ(r.minorArgs, session->GetProperty(kPropMsiProperties).Find(L"TV_MINOR_UPGRADE=1", 0) != zString::npos)
            << r.version << " mode " << r.mode;
    }
}

} // namespace
