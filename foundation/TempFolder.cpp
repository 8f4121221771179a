/*
 * Makes new folders and unused names, by default under the system's temporary folder. A private
 * folder gets its access list at the moment it is created, from a security object that must live
 * until the creating call returns. CreateTempName instead proposes names in a loop, settles the
 * extension and only then tests the final name, because a change of extension can turn a free name
 * into a taken one. The functions that return text give an empty one on failure.
 */
#include "foundation/TempFolder.h"
#include "foundation/FileSystem.h"
#include "foundation/SystemFacts.h"
#include <aclapi.h>
#include <cwctype>

namespace {

// The private folder's security descriptor and everything it points at.
class PrivateFolderSecurity {
public:
    PrivateFolderSecurity() : m_acl(nullptr) {}
    // Not copyable: m_attributes points at this object's own m_descriptor, which points at m_acl,
    // and a second owner would free the list twice.
    PrivateFolderSecurity(const PrivateFolderSecurity&) = delete;
    PrivateFolderSecurity& operator=(const PrivateFolderSecurity&) = delete;
    ~PrivateFolderSecurity() {
        if (m_acl)
            LocalFree(m_acl);
    }

    // Must return true before Attributes() is used. The steps build on each other: the SIDs, the
    // list made from them, the descriptor that refers to the list, and last the attributes.
    bool Build() {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                      m_system.Receive()) ||
            !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                      DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                      m_admins.Receive()) ||
            !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                      DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0,
                                      m_users.Receive()))
            return false;
        EXPLICIT_ACCESSW entries[3];
        ZeroMemory(entries, sizeof(entries));
        Entry(entries[0], m_system.Get(), TRUSTEE_IS_WELL_KNOWN_GROUP, FILE_ALL_ACCESS);
        Entry(entries[1], m_admins.Get(), TRUSTEE_IS_GROUP, FILE_ALL_ACCESS);
        Entry(entries[2], m_users.Get(), TRUSTEE_IS_WELL_KNOWN_GROUP,
              FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
        if (SetEntriesInAclW(3, entries, nullptr, &m_acl) != ERROR_SUCCESS)
            return false;
        if (!InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, m_acl, FALSE) ||
            // Protected: nothing inherited from the temporary folder is merged in.
            !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return false;
        ZeroMemory(&m_attributes, sizeof(m_attributes));
        m_attributes.nLength = sizeof(m_attributes);
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        return true;
    }

    SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

private:
    static void Entry(EXPLICIT_ACCESSW& e, PSID sid, TRUSTEE_TYPE type, DWORD mask) {
        e.grfAccessPermissions = mask;
        e.grfAccessMode = GRANT_ACCESS;
        // Files and subfolders made later inside the folder inherit these rights.
        e.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        e.Trustee.pMultipleTrustee = nullptr;
        e.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = type;
        e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    }

    SidHolder m_system, m_admins, m_users;
    PACL m_acl;
    SECURITY_DESCRIPTOR m_descriptor;
    SECURITY_ATTRIBUTES m_attributes;
};

zString GuidName() {
    zString guid;
    NewGuidString(guid);
    if (guid.empty())
        return guid;
    return L"{" + guid + L"}";
}

// "_tv1A2B.tmp" -> "_tv1A2B": only the name's own trailing ".tmp".
void StripTmpExtension(zString& name) {
    // start is where the last part of the path begins, and the four characters compared must lie
    // within that part. A folder x.tmp earlier in the path is left alone.
    zString::size_type slash = name.ReverseFind(L'\\');
    zString::size_type start = slash == zString::npos ? 0 : slash + 1;
    if (name.length() >= start + 4 &&
        zStringI(name.Mid(name.length() - 4)) == zStringI(L".tmp"))
        name.Erase(name.length() - 4);
}

// GetTempFileNameW uses the low 16 bits of its number, so 65535 is the last one that gives a new
// name.
const unsigned kMaxTries = 65535;

} // namespace

zString SystemTempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // On success the count leaves out the terminator; when the buffer is too small it is the size
    // needed, which is greater than MAX_PATH.
    if (n == 0 || n > MAX_PATH)
        return zString();
    zString folder(buffer, n);
    if (folder.LastChar() != L'\\')
        folder += L'\\';
    return folder;
}

zString CreatePrivateTempFolder() {
    PrivateFolderSecurity security;
    if (!security.Build())
        return zString();
    zString temp = SystemTempFolder();
    zString name = GuidName();
    if (temp.empty() || name.empty())
        return zString();
    zString path = temp + name;
    if (!CreateDirectoryWA(path, security.Attributes()))
        return zString();
    return path + L"\\";
}

bool CreateFreshFolder(const zString& path) {
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (!IsAdmin())
        return CreateDirectoryWA(path, nullptr) != FALSE;
    PrivateFolderSecurity security;
    if (!security.Build())
        return false;
    return CreateDirectoryWA(path, security.Attributes()) != FALSE;
}

bool IsGuidText(const wchar_t* text) {
    if (!text)
        return false;
    size_t n = wcslen(text);
    // Braces take two of the 38 characters. Stepping past the first leaves 36 to check, so the
    // dash positions 8, 13, 18 and 23 hold for both forms.
    if (n == 38) {
        if (text[0] != L'{' || text[37] != L'}')
            return false;
        ++text;
        n = 36;
    }
    if (n != 36)
        return false;
    for (size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != L'-' : !iswxdigit(text[i]))
            return false;
    }
    return true;
}

zString CreateTempName(bool asFile, const zString& extension, const zString& folderIn) {
    zString folder = folderIn.empty() ? SystemTempFolder() : folderIn;
    if (folder.empty())
        return zString();
    if (folder.LastChar() != L'\\')
        folder += L'\\';
    // The result is not tested here: a folder that could not be made shows up below, when
    // GetTempFileNameW or the second CreateDirectoryTree fails.
    CreateDirectoryTree(folder);
    zString ext(extension);
    if (ext.CharAt(L'.', 0))
        ext.Erase(0, 1);

    // For files n is also the number in the name: 0 lets the system choose one, and later turns
    // try _tv1.tmp, _tv2.tmp and so on. For folders each turn takes a new GUID.
    for (unsigned n = 0; n <= kMaxTries; ++n) {
        zString name;
        if (asFile) {
            wchar_t buffer[MAX_PATH];
            if (!GetTempFileNameW(folder.c_str(), L"_tv", n, buffer))
                return zString();
            // With 0 the system made the file to reserve the name: remove it.
            if (n == 0)
                DeleteFileW(buffer);
            name = buffer;
        } else {
            zString guid = GuidName();
            if (guid.empty())
                return zString();
            name = folder + guid;
        }
        if (ext.empty())
            StripTmpExtension(name);
        else
            ChangeExtension(name, ext);
        if (!asFile)
            name += L'\\';
        // GetTempFileNameW checks only its own .tmp name, and only for number 0, so the final name
        // is tested here.
        if (PathExists(name, PathFile | PathFolder))
            continue;
        if (!asFile && !CreateDirectoryTree(name))
            return zString();
        return name;
    }
    return zString();
}
