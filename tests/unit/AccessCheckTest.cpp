// Who may change a file or folder, read from its security descriptor: only
// SYSTEM, the Administrators and TrustedInstaller keep it protected.
#include "foundation/AccessCheck.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <sddl.h>

namespace {

bool LetsUsersChange(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        ADD_FAILURE() << "bad SDDL";
        return true;
    }
    bool changeable = SecurityLetsUsersChange(descriptor);
    LocalFree(descriptor);
    return changeable;
}

const wchar_t kInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

} // namespace

TEST(AccessCheck, OnlySystemAdministratorsAndTheInstallerServiceMayChange) {
    const std::wstring ti = kInstaller;
    struct Row {
        std::wstring sddl;
        bool changeable;
    } rows[] = {
        // Program Files: users may read and run.
        {L"O:BAG:SYD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", false},
        {L"O:" + ti + L"G:SYD:P(A;;FA;;;" + ti + L")(A;;0x1200a9;;;BA)(A;;0x1200a9;;;WD)", false},
        // A user, Users, Authenticated Users or Everyone that may write.
        {L"O:BAG:SYD:(A;;FA;;;BA)(A;;FA;;;BU)", true},
        {L"O:BAG:SYD:(A;;FA;;;BA)(A;;0x100116;;;AU)", true},
        {L"O:BAG:SYD:(A;;FA;;;BA)(A;;GW;;;WD)", true},
        {L"O:BAG:SYD:(A;;FA;;;BA)(A;;SD;;;S-1-5-21-1-2-3-1001)", true},        // delete, then put another there
        {L"O:BAG:SYD:(A;;FA;;;BA)(A;;WD;;;S-1-5-21-1-2-3-1001)", true},        // rewrite the access list
        {L"O:BAG:SYD:(A;;FA;;;BA)(A;;0x40;;;BU)", true},                       // delete children of a folder
        // The owner can always rewrite the access list.
        {L"O:S-1-5-21-1-2-3-1001G:SYD:(A;;FA;;;BA)", true},
        // No access list: everyone may do everything.
        {L"O:BAG:SY", true},
        // Passed on to children only, or denying: not a right on this object.
        {L"O:BAG:SYD:(A;;FA;;;BA)(A;OICIIO;FA;;;CO)(A;OICIIO;GA;;;BU)", false},
        {L"O:BAG:SYD:(A;;FA;;;BA)(D;;FA;;;BU)", false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.changeable, LetsUsersChange(row.sddl.c_str())) << row.sddl.c_str();
}

TEST(AccessCheck, WhatCannotBeReadCountsAsChangeable) {
    EXPECT_TRUE(SecurityLetsUsersChange(nullptr));
    EXPECT_TRUE(CanUsersChange(nullptr));
    EXPECT_TRUE(CanUsersChange(L""));
    std::wstring dir = tvtest::MakeScratchDir(L"accesscheck_" + std::to_wstring(GetCurrentProcessId()));
    EXPECT_TRUE(CanUsersChange((dir + L"\\missing.exe").c_str()));
    // Wine gives the user who made it full control of the folder.
    EXPECT_TRUE(CanUsersChange(dir.c_str()));
    tvtest::RemoveTree(dir);
}
