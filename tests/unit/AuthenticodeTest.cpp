// Signature checks against WinVerifyTrust and CryptoAPI under Wine, on files
// signed with osslsigncode by the build's test publishers (the fixtures of
// tests/standins/authenticode). Answers that Wine cannot give (a tampered
// package, revocation) go through the trust decision with the inputs the
// system would hand it.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <new>
#include <string>
#include <vector>
#include "download/Authenticode.h"
#include "support/SigningFixtures.h"
#include "support/TestProcess.h"

using tvtest::SigningFixture;

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class Authenticode : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(tvtest::TrustTestRoot()); }
};

// A certificate context of one of the fixtures' DER files.
struct Certificate {
    PCCERT_CONTEXT context = nullptr;
    explicit Certificate(const wchar_t* name) {
        std::string der = tvtest::ReadFileBytes(SigningFixture(name));
        context = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()));
    }
    ~Certificate() {
        if (context) CertFreeCertificateContext(context);
    }
};

// The chain CryptoAPI builds for a fixture certificate, with its CA certificate
// offered as an extra store (as a signature carries it).
struct Chain {
    PCCERT_CHAIN_CONTEXT context = nullptr;
    Chain(const wchar_t* leaf, const wchar_t* ca) {
        Certificate cert(leaf), issuer(ca);
        HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        if (issuer.context) CertAddCertificateContextToStore(extra, issuer.context, CERT_STORE_ADD_ALWAYS, nullptr);
        CERT_CHAIN_PARA para = {};
        para.cbSize = sizeof(para);
        if (cert.context) CertGetCertificateChain(nullptr, cert.context, nullptr, extra, &para, 0, nullptr, &context);
        CertCloseStore(extra, 0);
    }
    ~Chain() {
        if (context) CertFreeCertificateChain(context);
    }
};

} // namespace

// Every pinned check in one table: the program and the package, each
// certificate file, with and without the older check behind it.
TEST_F(Authenticode, PinnedSignerTable) {
    struct Row {
        const wchar_t* file;  // "tiny-pubA" and so on; ".exe" and ".msi" are both checked
        const wchar_t* cert;
        int noFallback;       // the answer with no-fallback set
        int fallback;         // the answer without it
        bool exeOnly;
    } rows[] = {
        {L"tiny-pubA", L"pubA.ser", 0, 0, false},
        // Another publisher of the same CA: the older check (which takes any
        // publisher, and says yes here) is never asked.
        {L"tiny-pubB", L"pubA.ser", 1621, 1621, false},
        {L"tiny-pubA", L"pubB.ser", 1621, 1621, false},
        // Same issuer and serial number as the pinned certificate, other key.
        {L"tiny-twinA", L"pubA.ser", 1621, 1621, false},
        {L"tiny-pubA", L"twinA.ser", 1621, 1621, false},
        {L"tiny-pubA", L"ca.ser", 1621, 1621, false},
        {L"tiny-pubA", L"no such.ser", 1621, 1621, false},
        {L"tiny-pubA", L"pubA.cer", 1621, 1621, false},  // bare DER, not a serialized element
        {L"tiny-pubA", L"ca-crl.ser", 1621, 1621, false},
        {L"tiny", L"pubA.ser", 1621, 1621, false},
        // Wine accepts the tampered package: TrustDecisionRows has its answer.
        {L"tiny-pubA-tampered", L"pubA.ser", 1621, 1621, true},
        {L"tiny-self", L"pubA.ser", 1621, 1621, false},
        // The pinned signer itself untrusted (self-signed, an untrusted root,
        // expired): final without fallback; otherwise the older check decides,
        // and Wine's says yes.
        {L"tiny-self", L"self.ser", 1621, 0, false},
        {L"tiny-untrusted", L"untrusted.ser", 1621, 0, false},
        {L"tiny-expired", L"expired.ser", 1621, 0, false},
    };
    for (const auto& row : rows) {
        for (const wchar_t* ext : {L".exe", L".msi"}) {
            if (row.exeOnly && std::wstring(ext) == L".msi") continue;
            std::wstring file = SigningFixture(std::wstring(row.file) + ext);
            std::wstring cert = SigningFixture(row.cert);
            SCOPED_TRACE(Narrow(std::wstring(row.file) + ext + L" / " + row.cert));
            EXPECT_EQ(row.noFallback, VerifyFileSignature(file.c_str(), cert.c_str(), true));
            EXPECT_EQ(row.fallback, VerifyFileSignature(file.c_str(), cert.c_str(), false));
            EXPECT_EQ(row.noFallback == 0, VerifySignerCertificate(file.c_str(), cert.c_str()) != FALSE);
        }
    }
}

TEST_F(Authenticode, AnyPublisherTable) {
    struct Row {
        const wchar_t* file;
        int expected;
    } rows[] = {
        {L"tiny-pubA.exe", 0},          {L"tiny-pubB.msi", 0},          {L"tiny-twinA.exe", 0},
        {L"tiny.exe", 1621},            {L"tiny.msi", 1621},            {L"tiny-pubA-tampered.exe", 1621},
        {L"tiny-self.exe", 1621},       {L"tiny-untrusted.msi", 1621},  {L"tiny-expired.exe", 1621},
        {L"no such file.exe", 1621},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.expected, VerifyFileSignedAndTrusted(SigningFixture(row.file).c_str())) << Narrow(row.file);
}

// The decision with the answers Windows gives and Wine does not, on real
// chains and on chains whose status says what a revocation check found.
TEST_F(Authenticode, TrustDecisionRows) {
    Chain good(L"pubA.cer", L"ca.cer"), self(L"self.cer", L"self.cer"), expired(L"expired.cer", L"ca.cer"),
        untrusted(L"untrusted.cer", L"rogueca.cer");
    ASSERT_TRUE(good.context && self.context && expired.context && untrusted.context);
    ASSERT_EQ(0u, good.context->TrustStatus.dwErrorStatus);

    auto withErrors = [&](DWORD errors) {
        CERT_CHAIN_CONTEXT c = *good.context;
        c.TrustStatus.dwErrorStatus = errors;
        return c;
    };
    const CERT_CHAIN_CONTEXT offline = withErrors(kRevocationUnknownErrors);
    const CERT_CHAIN_CONTEXT noRevocationInfo = withErrors(CERT_TRUST_REVOCATION_STATUS_UNKNOWN);
    const CERT_CHAIN_CONTEXT revoked = withErrors(CERT_TRUST_IS_REVOKED);
    const CERT_CHAIN_CONTEXT offlineUntrusted = withErrors(kRevocationUnknownErrors | CERT_TRUST_IS_UNTRUSTED_ROOT);

    struct Row {
        const char* what;
        LONG result;
        PCCERT_CHAIN_CONTEXT chain;
        bool trusted;
    } rows[] = {
        {"valid", 0, good.context, true},
        {"tampered package, as Windows answers", TRUST_E_BAD_DIGEST, good.context, false},
        {"self-signed, as Windows answers", CERT_E_UNTRUSTEDROOT, self.context, false},
        {"self-signed, as Wine answers", 0, self.context, false},
        {"untrusted root, as Wine answers", 0, untrusted.context, false},
        {"expired, as Windows answers", CERT_E_EXPIRED, expired.context, false},
        {"expired, as Wine answers", 0, expired.context, false},
        {"revocation server offline", CERT_E_REVOCATION_FAILURE, &offline, true},
        {"no revocation information", CERT_E_REVOCATION_FAILURE, &noRevocationInfo, true},
        {"offline, and an untrusted root", CERT_E_REVOCATION_FAILURE, &offlineUntrusted, false},
        {"revocation failure without a revocation error", CERT_E_REVOCATION_FAILURE, good.context, false},
        {"revoked", CERT_E_REVOKED, &revoked, false},
        {"revoked, answered 0", 0, &revoked, false},
        {"no signer chain", 0, nullptr, false},
        {"unsigned", TRUST_E_NOSIGNATURE, nullptr, false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.trusted, DecideSignatureTrust(row.result, row.chain)) << row.what;
}

// The checks take their verdict from the decision in force: a tampered
// package, which Wine accepts, is refused with the answer Windows gives.
TEST_F(Authenticode, DecisionSeamDecidesForBothChecks) {
    std::wstring tampered = SigningFixture(L"tiny-pubA-tampered.msi");
    std::wstring cert = SigningFixture(L"pubA.ser");
    ASSERT_EQ(0, VerifyFileSignedAndTrusted(tampered.c_str()));  // Wine's own answer
    {
        tvtest::ScopedTrustDecision badDigest(
            [](LONG, PCCERT_CHAIN_CONTEXT chain) { return DecideSignatureTrust(TRUST_E_BAD_DIGEST, chain); });
        EXPECT_EQ(1621, VerifyFileSignedAndTrusted(tampered.c_str()));
        EXPECT_EQ(1621, VerifyFileSignature(tampered.c_str(), cert.c_str(), true));
    }
    {
        // Trusted whatever the chain: the pin still decides.
        tvtest::ScopedTrustDecision always([](LONG, PCCERT_CHAIN_CONTEXT) { return true; });
        EXPECT_EQ(1621, VerifyFileSignature(SigningFixture(L"tiny-pubB.exe").c_str(), cert.c_str(), false));
    }
    EXPECT_EQ(0, VerifyFileSignedAndTrusted(tampered.c_str()));  // the standard decision is back
}

// A fault or an exception during the check is a refusal, not a crash.
TEST_F(Authenticode, FailureInsideTheCheckIsNotTrusted) {
    std::wstring file = SigningFixture(L"tiny-pubA.exe");
    std::wstring cert = SigningFixture(L"pubA.ser");
    TrustDecision faulting = [](LONG, PCCERT_CHAIN_CONTEXT) -> bool {
        *static_cast<volatile int*>(nullptr) = 1;
        return true;
    };
    TrustDecision throwing = [](LONG, PCCERT_CHAIN_CONTEXT) -> bool { throw std::bad_alloc(); };
    for (TrustDecision decision : {faulting, throwing}) {
        tvtest::ScopedTrustDecision seam(decision);
        EXPECT_EQ(1621, VerifyFileSignature(file.c_str(), cert.c_str(), true));
        EXPECT_EQ(1621, VerifyFileSignedAndTrusted(file.c_str()));
        EXPECT_FALSE(VerifySignerCertificate(file.c_str(), cert.c_str()));
    }
    EXPECT_EQ(0, VerifyFileSignature(file.c_str(), cert.c_str(), true));
}

TEST_F(Authenticode, CertificateFileForms) {
    Certificate signer(L"pubA.cer");
    ASSERT_TRUE(signer.context);
    std::wstring dir = tvtest::MakeScratchDir(L"certificate files");

    // What the system's own writer makes: property elements before the certificate.
    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(signer.context);
    const wchar_t name[] = L"pinned";
    CRYPT_DATA_BLOB friendly = {sizeof(name), reinterpret_cast<BYTE*>(const_cast<wchar_t*>(name))};
    ASSERT_TRUE(CertSetCertificateContextProperty(copy, CERT_FRIENDLY_NAME_PROP_ID, 0, &friendly));
    DWORD size = 0;
    ASSERT_TRUE(CertSerializeCertificateStoreElement(copy, 0, nullptr, &size));
    std::string written(size, '\0');
    ASSERT_TRUE(CertSerializeCertificateStoreElement(copy, 0, reinterpret_cast<BYTE*>(&written[0]), &size));
    CertFreeCertificateContext(copy);
    ASSERT_GT(size, signer.context->cbCertEncoded + 12);

    std::string element = tvtest::ReadFileBytes(SigningFixture(L"pubA.ser"));
    ASSERT_FALSE(element.empty());
    struct Row {
        const char* what;
        std::string bytes;
        BOOL equal;
    } rows[] = {
        {"the fixture's element", element, TRUE},
        {"the system's serialized form", written.substr(0, size), TRUE},
        {"truncated", element.substr(0, element.size() - 5), FALSE},
        {"header only", element.substr(0, 12), FALSE},
        {"empty", std::string(), FALSE},
        {"another publisher", tvtest::ReadFileBytes(SigningFixture(L"twinA.ser")), FALSE},
    };
    int i = 0;
    for (const auto& row : rows) {
        std::wstring path = dir + L"\\cert " + std::to_wstring(i++) + L".ser";
        ASSERT_TRUE(tvtest::WriteFileBytes(path, row.bytes));
        EXPECT_EQ(row.equal, CompareSignerWithCertFile(signer.context, path.c_str())) << row.what;
    }
    EXPECT_FALSE(CompareSignerWithCertFile(nullptr, SigningFixture(L"pubA.ser").c_str()));
    EXPECT_FALSE(CompareSignerWithCertFile(signer.context, nullptr));
    EXPECT_FALSE(CompareSignerWithCertFile(signer.context, dir.c_str()));  // a folder
    tvtest::RemoveTree(dir);
}

TEST_F(Authenticode, OlderCheckAnswers) {
    EXPECT_EQ(0, VerifyFileTrustLegacy(SigningFixture(L"tiny-pubA.exe").c_str(), nullptr));
    EXPECT_EQ(1621, VerifyFileTrustLegacy(SigningFixture(L"tiny.exe").c_str(), nullptr));
    EXPECT_EQ(1621, VerifyFileTrustLegacy(SigningFixture(L"tiny-pubA-tampered.exe").c_str(), nullptr));
    EXPECT_EQ(1621, VerifyFileTrustLegacy(nullptr, nullptr));
}
