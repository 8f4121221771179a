#include "support/SigningFixtures.h"

#include <wincrypt.h>
#include "support/TestProcess.h"

namespace tvtest {

std::wstring SigningFixture(const std::wstring& name) { return BinDir() + L"fixtures\\authenticode\\" + name; }

bool TrustTestRoot() {
    std::string der = ReadFileBytes(SigningFixture(L"ca.cer"));
    if (der.empty()) return false;
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root) return false;
    // The registry store is written when it is closed.
    BOOL ok = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
    CertCloseStore(root, 0);
    return ok != FALSE;
}

} // namespace tvtest
