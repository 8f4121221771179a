/*
 * Answers whether an account other than LocalSystem, the Administrators group or TrustedInstaller
 * could alter a file. CanUsersChange fetches the owner and DACL of a path, and
 * SecurityLetsUsersChange walks them. Whatever cannot be read or understood answers true, so false
 * means that the complete check succeeded.
 */
#include "foundation/AccessCheck.h"
#include "foundation/FileSystem.h"
#include <aclapi.h>

namespace {

// Rights that let the holder put other content in place.
const ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                  GENERIC_ALL | MAXIMUM_ALLOWED;

bool SameAs(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(known);
    return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

// NT SERVICE\TrustedInstaller.
bool IsTrustedInstaller(PSID sid) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SidHolder installer;
    if (!AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, 956008885u, 3418522649u, 1831038044u,
                                  1853292631u, 2271478464u, 0, 0, installer.Receive()))
        return false;
    return EqualSid(sid, installer.Get()) != FALSE;
}

bool IsTrusted(PSID sid) {
    return sid && IsValidSid(sid) &&
           (SameAs(sid, WinLocalSystemSid) || SameAs(sid, WinBuiltinAdministratorsSid) || IsTrustedInstaller(sid));
}

} // namespace

bool SecurityLetsUsersChange(PSECURITY_DESCRIPTOR descriptor) {
    if (!descriptor || !IsValidSecurityDescriptor(descriptor)) return true;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // The owner counts even without an entry of its own, because Windows lets an owner rewrite the
    // DACL.
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !IsTrusted(owner)) return true;
    BOOL present = FALSE;
    PACL acl = nullptr;
    // A missing or null DACL grants everyone full access, unlike an empty one, which grants
    // nothing.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || !acl) return true;
    ACL_SIZE_INFORMATION info = {};
    if (!GetAclInformation(acl, &info, sizeof(info), AclSizeInformation)) return true;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(acl, i, &entry)) return true;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
        // Such an entry only passes to children and has no effect on this object.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        // Deny entries are not offset against allow entries, so a right granted by one and denied
        // by another can still answer true.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
        ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kChangeRights) && !IsTrusted(reinterpret_cast<PSID>(&allowed->SidStart))) return true;
    }
    return false;
}

bool CanUsersChange(const wchar_t* path) {
    if (!path || !*path) return true;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return true;
    // The owner and DACL pointers point into this one allocation, so it may be freed only after
    // the check.
    LocalMemHolder holder(descriptor);
    return SecurityLetsUsersChange(descriptor);
}
