#include "support/SigningFixtures.h"

#include <wincrypt.h>
#include "support/TestProcess.h"

namespace tvtest {

std::wstring SigningFixture(const std::wstring& name) { return BinDir() + L"fixtures\\authenticode\\" + name; }

bool TrustTestRoot() {
    std::string der = ReadFileBytes(SigningFixture(L"ca.cer"));
    if (der.empty()) return false;
    PCCERT_CONTEXT ca = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                     static_cast<DWORD>(der.size()));
    if (!ca) return false;
    // Tests of a run start at the same time: one adds, the others wait and
    // only read. Writing the store again (even the same certificate) while
    // another process builds a chain made that chain miss its root.
    HANDLE lock = CreateMutexW(nullptr, FALSE, L"TvTestRootStoreLock");
    if (lock) WaitForSingleObject(lock, 60000);
    bool present = false;
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"Root");
    if (root) {
        PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca, nullptr);
        present = found != nullptr;
        if (found) CertFreeCertificateContext(found);
        CertCloseStore(root, 0);
    }
    if (!present) {
        root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        // The registry store is written when it is closed.
        if (root) {
            present = CertAddCertificateContextToStore(root, ca, CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
            CertCloseStore(root, 0);
        }
    }
    if (lock) {
        ReleaseMutex(lock);
        CloseHandle(lock);
    }
    CertFreeCertificateContext(ca);
    return present;
}

} // namespace tvtest
