#pragma once
// What the instance tests share: product codes that are never installed, and
// a suite fixture that installs the two products of the test family
// (TvInstA.msi, TvInstB.msi) once per test process and removes them after.
#include <gtest/gtest.h>
#include "support/InstallFixtures.h"

namespace tvtest {

const wchar_t kNotInstalledC[] = L"{3A9B2C71-0D4E-4F58-A6B3-7E1C2D9F0A64}";
const wchar_t kNotInstalledD[] = L"{9E4D1F20-5C3B-4A76-8B21-0F6E3A7D2C95}";
const wchar_t kNotInstalledDefault[] = L"{C41B7E93-2F5A-4D08-9E67-3B1A0C5D8E26}";

class InstalledFamily : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lock_ = new InstallLock();
        products_ = new InstanceProducts();
    }
    static void TearDownTestSuite() {
        delete products_;
        delete lock_;
    }
    void SetUp() override { ASSERT_TRUE(products_->ok()) << "the instance packages did not install"; }

private:
    static inline InstallLock* lock_ = nullptr;
    static inline InstanceProducts* products_ = nullptr;
};

} // namespace tvtest
